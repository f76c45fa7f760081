/*
 * Makes, or reuses from the cache folder, an H.264 clip and an A-law track with ffmpeg, then reads
 * back the per-frame MD5 list and key flags that ffmpeg and ffprobe wrote beside them and checks
 * their counts.
 */
#include "vendor_media.h"

#include "test_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tbxtest {

VendorMedia MakeVendorMedia(const std::string& in_sName, size_t in_ulFrames, int in_iNoiseSeed) {
    VendorMedia m;
    const std::string dir = CacheDir() + "/" + in_sName;
    // a.keys is written last, so its presence marks a finished folder. Work goes into a folder
    // named after the pid and is renamed into place only when all four commands succeed, so a
    // half-made folder is never read; if another run renamed first, the rename fails quietly and
    // the temporary folder is removed.
    if (!std::filesystem::exists(dir + "/a.keys")) {
        const std::string tmp = dir + ".tmp." + std::to_string(getpid());
        std::filesystem::create_directories(tmp);
        const bool made =
            RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v " +
                       std::to_string(in_ulFrames) + " -pix_fmt yuv420p -c:v libx264 -g 10 -bf 0 -f h264 " +
                       tmp + "/a.h264") == 0 &&
            RunCommand("ffmpeg -v error -y -i " + tmp + "/a.h264 -c copy -f framemd5 " + tmp + "/a.md5") ==
                0 &&
            RunCommand("ffmpeg -v error -y -f lavfi -i "
                       "anoisesrc=color=pink:sample_rate=8000:seed=" +
                       std::to_string(in_iNoiseSeed) +
                       ":amplitude=0.4 -t 0.5 -ac 1 "
                       "-c:a pcm_alaw -f alaw " +
                       tmp + "/a.alaw") == 0 &&
            RunCommand("ffprobe -v error -show_entries packet=flags -of csv=p=0 " + tmp + "/a.h264 > " + tmp +
                       "/a.keys") == 0;
        if (made) {
            std::error_code ec;
            std::filesystem::rename(tmp, dir, ec);
        }
        std::filesystem::remove_all(tmp);
    }
    m.h264 = dir + "/a.h264";
    m.alaw = dir + "/a.alaw";
    std::ifstream md5(dir + "/a.md5");
    for (std::string line; std::getline(md5, line);) {
        // Lines starting with "#" are framemd5's header; the hash is the last comma field, with
        // its leading spaces removed.
        if (!line.empty() && line[0] != '#') {
            m.md5.push_back(line.substr(line.rfind(',') + 1));
            m.md5.back().erase(0, m.md5.back().find_first_not_of(' '));
        }
    }
    std::ifstream keys(dir + "/a.keys");
    for (std::string line; std::getline(keys, line);) {
        if (!line.empty()) {
            // ffprobe's flags column begins with K for a key frame, so "K__" gives true and "___"
            // false.
            m.key.push_back(line[0] == 'K');
        }
    }
    m.alawBytes = ReadFile(m.alaw);
    // Half a second of mono A-law at 8000 samples a second, one byte each, is 4000 bytes. A cached
    // folder made with another frame count fails the count check rather than being rebuilt.
    m.ok = m.md5.size() == in_ulFrames && m.key.size() == in_ulFrames && m.alawBytes.size() == 4000;
    return m;
}

} // namespace tbxtest
