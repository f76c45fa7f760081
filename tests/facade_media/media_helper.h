// Test media made by the ffmpeg command, cut into frames by ffprobe, and ffmpeg's own pictures
// of it as oracles.
#pragma once

#include "KXDecoderThread.h"
#include "MediaData_FRAME.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mediatest {

// One packet as ffprobe lists it: its bytes and its key flag.
struct Packet {
    std::vector<uint8_t> bytes;
    bool key = false;
};

// Makes (once, cached in the build tree) a file by running
// `ffmpeg -v error -y <args> <path>`; the path, or "" when ffmpeg fails.
std::string MakeMedia(const std::string& name, const std::string& args);
// An elementary video stream of `frames` frames from testsrc2: one key frame every `gop` frames,
// no B-frames, parameter sets repeated before every key frame. codec: "h264" or "hevc".
std::string MakeStream(const std::string& codec, const std::string& pixFmt, int width, int height, int frames,
                       int gop, const std::string& extra = "");
// The packets of a file as ffprobe cuts them; empty when they do not cover the file exactly.
std::vector<Packet> ReadPackets(const std::string& path);
// The md5 of each picture of `ffmpeg -i path -sws_flags bilinear -pix_fmt yuyv422 -f framemd5 -`.
std::vector<std::string> FrameMd5s(const std::string& path);
// Picture n of the file as packed R,G,B at width x height, scaled by ffmpeg with bilinear.
std::vector<uint8_t> FfmpegRgb(const std::string& path, int n, int width, int height);
std::string Md5Hex(const uint8_t* bytes, size_t len);
// Peak signal-to-noise ratio of two byte strings of one length (infinity when equal).
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// A data source that hands frames like a player does: frames before the first key frame are
// dropped, every later one becomes a record. Frames are given out only while `allowed` exceeds
// the number handed out (all of them by default).
class PacketSource : public KXDecodeThreadDataSource {
  public:
    PacketSource(std::vector<Packet> packets, uint32_t codecType, size_t first = 0);
    MediaDataFramePtr getVideoData() override;
    std::atomic<size_t> allowed{SIZE_MAX};
    std::atomic<size_t> handedOut{0};
    // Index (in the packet list) of the first frame handed out, SIZE_MAX before it.
    std::atomic<size_t> firstHanded{SIZE_MAX};
    bool drained() const { return next_.load() >= packets_.size(); }

  private:
    std::vector<Packet> packets_;
    uint32_t codecType_;
    std::atomic<size_t> next_;
    bool keySeen_ = false;
};

// Collects the md5 of every converted picture of a decoder thread, on the decoder thread.
class Md5Collector : public KXDecodeThreadDelegate {
  public:
    explicit Md5Collector(KXDecoderThread* thread) : thread_(thread) {}
    void decodeFeedback(uint64_t pts, int64_t total) override;
    std::vector<std::string> md5s() const;
    std::vector<uint64_t> ptss() const;
    size_t count() const { return count_.load(); }

  private:
    KXDecoderThread* thread_;
    mutable std::mutex lock_;
    std::vector<std::string> md5s_;
    std::vector<uint64_t> pts_;
    std::atomic<size_t> count_{0};
};

// While one lives, hears the media probe: whether the last picture decoded for a view has been
// handed to it. A decoder's delegate hears of a picture before its hand-over is posted, so a
// test that saw the last picture decoded waits for this before it reads the view.
class DeliveryWatch {
  public:
    DeliveryWatch();
    ~DeliveryWatch();
    DeliveryWatch(const DeliveryWatch&) = delete;
    DeliveryWatch& operator=(const DeliveryWatch&) = delete;
    bool caughtUp(const void* view) const;
};

// Waits (polling) until pred() holds or the seconds pass; pred's last value.
template <typename Pred> bool WaitFor(Pred pred, double seconds = 60.0);

} // namespace mediatest

#include <chrono>
#include <thread>

template <typename Pred> bool mediatest::WaitFor(Pred pred, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return pred();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
