/*
 * Builds a cached test clip for each kind. On first use, ffmpeg encodes 12 testsrc frames in a
 * folder private to this process, records framemd5 hashes and ffprobe packet flags, and renames
 * the folder into place. Every call then reads those files into a Clip.
 */
#include "gzjk_clip_helper.h"

#include "test_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace gzjktest {

Clip MakeClip(const std::string& in_sKind) {
    const std::string dir = tbxtest::CacheDir() + "/gzjk_" + in_sKind;
    const std::string file = dir + "/a." + (in_sKind == "mjpeg" ? "mjpeg" : "m4v");
    // a.keys is written last, so its presence means the whole cache was made.
    if (!std::filesystem::exists(dir + "/a.keys")) {
        const std::string tmp = dir + ".tmp." + std::to_string(getpid());
        std::filesystem::create_directories(tmp);
        const std::string out = tmp + "/" + std::filesystem::path(file).filename().string();
        const std::string codec =
            in_sKind == "mjpeg" ? "-c:v mjpeg -f mjpeg " : "-c:v mpeg4 -g 5 -bf 0 -f m4v ";
        const bool made =
            tbxtest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 12 "
                                "-pix_fmt yuvj420p " +
                                codec + out) == 0 &&
            tbxtest::RunCommand("ffmpeg -v error -y -i " + out + " -c copy -f framemd5 " + tmp + "/a.md5") ==
                0 &&
            tbxtest::RunCommand("ffprobe -v error -show_entries packet=flags -of csv=p=0 " + out + " > " +
                                tmp + "/a.keys") == 0;
        if (made) {
            std::error_code ec;
            // If another process already placed the folder, the rename fails quietly and this copy
            // is discarded.
            std::filesystem::rename(tmp, dir, ec);
        }
        std::filesystem::remove_all(tmp);
    }
    Clip c;
    c.path = file;
    std::ifstream md5(dir + "/a.md5");
    for (std::string line; std::getline(md5, line);) {
        if (!line.empty() && line[0] != '#') {
            // The hash is the last comma field of a framemd5 line, with its leading spaces
            // removed.
            std::string m = line.substr(line.rfind(',') + 1);
            c.md5.push_back(m.erase(0, m.find_first_not_of(' ')));
        }
    }
    std::ifstream keys(dir + "/a.keys");
    for (std::string line; std::getline(keys, line);) {
        if (!line.empty()) {
            // Flags read "K" first for a key packet, "_" otherwise.
            c.key.push_back(line[0] == 'K');
        }
    }
    return c;
}

} // namespace gzjktest
