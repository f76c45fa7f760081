/*
 * Builds test media by running ffmpeg, caching each file by a name made from its parameters, and
 * splits raw streams into packets using the sizes ffprobe lists. It also computes ffmpeg's own
 * per-frame md5s and RGB pictures, which the tests use as reference results. PacketSource hands
 * those packets to a decoder thread the way a player does, and Md5Collector hashes the thread's
 * current picture at each feedback. DeliveryWatch installs a probe that records, per view, the
 * last picture decoded and the last one delivered, in a map shared under one mutex.
 */
#include "media_helper.h"

#include "test_support.h"

#include "KXMediaStages.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <unistd.h>

extern "C" {
#include <libavutil/md5.h>
}

namespace mediatest {

namespace {
struct Stages {
    // -1 means no picture has been reported for this stage yet.
    int64_t decoded = -1;
    int64_t delivered = -1;
};
std::mutex g_stagesLock;
// Keyed by view pointer; written by probe callbacks on whichever thread raises a stage and read by
// caughtUp, so every access holds g_stagesLock.
std::map<const void*, Stages> g_stages;

void OnMediaStage(const void* view, KXMediaStage stage, uint64_t picture) {
    // Other stages are ignored; each kept stage overwrites the view's previous number, so only the
    // latest picture per stage is remembered.
    if (stage != KXMediaStage::Decoded && stage != KXMediaStage::Delivered) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_stagesLock);
    Stages& s = g_stages[view];
    (stage == KXMediaStage::Decoded ? s.decoded : s.delivered) = static_cast<int64_t>(picture);
}
} // namespace

DeliveryWatch::DeliveryWatch() {
    {
        std::lock_guard<std::mutex> guard(g_stagesLock);
        // Clearing before installing the probe keeps stages left by an earlier watch from making
        // caughtUp true too early.
        g_stages.clear();
    }
    KXSetMediaStageProbe(&OnMediaStage);
}

DeliveryWatch::~DeliveryWatch() {
    KXSetMediaStageProbe(nullptr);
}

bool DeliveryWatch::caughtUp(const void* view) const {
    std::lock_guard<std::mutex> guard(g_stagesLock);
    const auto it = g_stages.find(view);
    // Needs at least one decoded picture and equal numbers; e.g. decoded 34 with delivered 33
    // gives false.
    return it != g_stages.end() && it->second.decoded >= 0 && it->second.delivered == it->second.decoded;
}

std::string MakeMedia(const std::string& name, const std::string& args) {
    const std::string path = tbxtest::CacheDir() + "/facade_media_" + name;
    // An existing file is returned without rerunning ffmpeg, so a change of args under the same
    // name keeps the old file.
    if (std::filesystem::exists(path)) {
        return path;
    }
    // Test programs run side by side: each writes its own file and renames it into place.
    const std::filesystem::path ext = std::filesystem::path(name).extension();
    // The pid keeps concurrent runs from writing the same temporary file; the rename then puts a
    // finished file at the cached path.
    const std::string tmp = path + ".tmp" + std::to_string(getpid()) + ext.string();
    if (tbxtest::RunCommand("ffmpeg -v error -nostdin -y " + args + " '" + tmp + "' 2>&1") != 0) {
        // The partial output is removed and "" is returned, which callers check with
        // ASSERT_FALSE(path.empty()).
        std::filesystem::remove(tmp);
        return "";
    }
    std::filesystem::rename(tmp, path);
    return path;
}

std::string MakeStream(const std::string& codec, const std::string& pixFmt, int width, int height, int frames,
                       int gop, const std::string& extra) {
    std::ostringstream name;
    // Every parameter goes into the name so each distinct request gets its own cached file; extra
    // is folded in as a hash taken mod 100000.
    name << codec << "_" << pixFmt << "_" << width << "x" << height << "_" << frames << "_g" << gop
         << (extra.empty() ? "" : "_x" + std::to_string(std::hash<std::string>{}(extra) % 100000)) << "."
         << (codec == "hevc" ? "hevc" : "h264");
    std::ostringstream args;
    // testsrc2 rounds sizes to even numbers; testsrc keeps odd ones.
    const char* source = (width % 2 == 0 && height % 2 == 0) ? "testsrc2" : "testsrc";
    args << "-f lavfi -i " << source << "=size=" << width << "x" << height << ":rate=25 -frames:v " << frames
         << " -pix_fmt " << pixFmt << " ";
    if (codec == "hevc") {
        // keyint and min-keyint equal to gop, with scenecut and B-frames off, put key frames
        // exactly every gop frames: 35 frames at gop 10 give keys at 0, 10, 20 and 30.
        args << "-c:v libx265 -x265-params log-level=error:repeat-headers=1:open-gop=0:keyint=" << gop
             << ":min-keyint=" << gop << ":scenecut=0:bframes=0 -f hevc";
    } else {
        args << "-c:v libx264 -g " << gop << " -keyint_min " << gop
             << " -sc_threshold 0 -bf 0 -x264-params repeat-headers=1 -f h264";
    }
    if (!extra.empty()) {
        args << " " << extra;
    }
    return MakeMedia(name.str(), args.str());
}

std::vector<Packet> ReadPackets(const std::string& path) {
    std::string out;
    if (tbxtest::RunCommand(
            "ffprobe -v error -show_entries packet=size,flags -of default=nw=1 '" + path + "'", &out) != 0) {
        return {};
    }
    const std::vector<uint8_t> file = tbxtest::ReadFile(path);
    std::vector<Packet> packets;
    std::istringstream in(out);
    std::string line;
    // -1 means no size has been read since the last flags line, so a flags line without a size
    // fails.
    long long size = -1;
    size_t covered = 0;
    // Raw streams are cut into back-to-back packets; ffprobe's positions of some raw demuxers are
    // those of their read blocks, so the sizes alone place the packets.
    while (std::getline(in, line)) {
        if (line.rfind("size=", 0) == 0) {
            size = std::stoll(line.substr(5));
        } else if (line.rfind("flags=", 0) == 0) {
            if (size <= 0 || covered + static_cast<size_t>(size) > file.size()) {
                return {};
            }
            Packet p;
            p.bytes.assign(file.begin() + static_cast<long>(covered),
                           file.begin() + static_cast<long>(covered) + size);
            p.key = line.find('K') != std::string::npos;
            packets.push_back(std::move(p));
            covered += static_cast<size_t>(size);
            size = -1;
        }
    }
    // The sizes must add up to the whole file; leftover bytes make the result empty.
    if (covered != file.size()) {
        return {};
    }
    return packets;
}

std::vector<std::string> FrameMd5s(const std::string& path) {
    std::string out;
    if (tbxtest::RunCommand("ffmpeg -v error -nostdin -i '" + path +
                                "' -sws_flags bilinear -pix_fmt yuyv422 -fps_mode passthrough -f framemd5 -",
                            &out) != 0) {
        return {};
    }
    std::vector<std::string> md5s;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The md5 is the last comma-separated field of each framemd5 line; the leading spaces are
        // then trimmed.
        const size_t comma = line.rfind(',');
        std::string md5 = line.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

std::vector<uint8_t> FfmpegRgb(const std::string& path, int n, int width, int height) {
    std::string out;
    std::ostringstream cmd;
    // The comma inside eq is escaped for the filter graph; n counts decoded frames from 0.
    cmd << "ffmpeg -v error -nostdin -i '" << path << "' -vf 'select=eq(n\\," << n << "),scale=" << width
        << ":" << height
        << "' -sws_flags bilinear -fps_mode passthrough -frames:v 1 -pix_fmt rgb24 -f rawvideo -";
    if (tbxtest::RunCommand(cmd.str(), &out) != 0) {
        return {};
    }
    return std::vector<uint8_t>(out.begin(), out.end());
}

std::string Md5Hex(const uint8_t* bytes, size_t len) {
    uint8_t digest[16];
    av_md5_sum(digest, bytes, len);
    char hex[33];
    for (int i = 0; i < 16; ++i) {
        // Each byte becomes two lowercase hex digits; the size of 3 leaves room for the
        // terminating NUL inside hex[33].
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return std::string(hex, 32);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 0;
    }
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    if (sum == 0) {
        return std::numeric_limits<double>::infinity();
    }
    // For example, a mean squared error of 1 gives 10·log10(65025), about 48.13 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

PacketSource::PacketSource(std::vector<Packet> packets, uint32_t codecType, size_t first)
    : packets_(std::move(packets)), codecType_(codecType), next_(first) {}

MediaDataFramePtr PacketSource::getVideoData() {
    while (next_.load() < packets_.size()) {
        // Checked before next_ advances, so a withheld packet is still the next one offered once
        // allowed grows.
        if (handedOut.load() >= allowed.load()) {
            return nullptr;
        }
        const size_t index = next_.fetch_add(1);
        const Packet& p = packets_[index];
        if (p.key) {
            keySeen_ = true;
        }
        // Skipped packets do not count toward handedOut; from start 4 with the first key at 10,
        // one call passes over 4–9 and hands out packet 10.
        if (!keySeen_) {
            continue;
        }
        MediaDataFramePtr frame = MediaData_FRAME_Copy(p.bytes.data(), p.bytes.size());
        frame->codecType = codecType_;
        frame->frameType = p.key ? 1 : 2;
        // The pts is the packet index, so it lines up with the position in FrameMd5s.
        frame->pts = index;
        if (firstHanded.load() == SIZE_MAX) {
            firstHanded.store(index);
        }
        handedOut.fetch_add(1);
        return frame;
    }
    return nullptr;
}

void Md5Collector::decodeFeedback(uint64_t pts, int64_t) {
    KXPicturePtr picture = thread_->currentPicture();
    std::lock_guard<std::mutex> guard(lock_);
    // This is the thread's picture at feedback time, or "none" when it has none; count_ rises
    // after the push, so a waiter that sees n can read n entries.
    md5s_.push_back(picture ? Md5Hex(picture->bytes.data(), picture->bytes.size()) : "none");
    pts_.push_back(pts);
    count_.fetch_add(1);
}

std::vector<std::string> Md5Collector::md5s() const {
    std::lock_guard<std::mutex> guard(lock_);
    return md5s_;
}

std::vector<uint64_t> Md5Collector::ptss() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pts_;
}

} // namespace mediatest
