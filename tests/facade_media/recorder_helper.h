// Feeding a player's recorder like a player does, and reading its files back with ffprobe,
// ffmpeg and the box lister mp4_boxes.py.
#pragma once

#include "KXSPlayerRecorder.h"
#include "media_helper.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rectest {

// Hands each packet to the recorder as a frame record (codec type, head rate and size as given).
void Feed(KXSPlayerRecorder& recorder, const std::vector<mediatest::Packet>& packets, size_t from, size_t to,
          uint32_t codecType = 0, uint32_t headRate = 25, int width = 0, int height = 0);

// Collects the paths the delegate is told, and the failures (cause, path kept) with them.
struct Finished {
    std::mutex lock;
    std::vector<std::string> paths;
    std::vector<std::pair<int32_t, std::string>> failed;
    void attach(KXSPlayerRecorder& recorder);
    std::vector<std::string> get();
    std::vector<std::pair<int32_t, std::string>> failures();
};

// `ffprobe -count_frames` of the first video stream: codec_name, codec_tag_string, width, height,
// nb_read_frames, r_frame_rate, duration.
std::map<std::string, std::string> Probe(const std::string& path);
// Sizes and key flags of the packets of the file's first video stream.
std::vector<std::pair<size_t, bool>> ProbePackets(const std::string& path);
// stdout + stderr of `ffmpeg -v error -xerror -i path -f null -`; exit status in *status.
std::string DecodeErrors(const std::string& path, int* status);
// The lines of mp4_boxes.py for the file ("error ..." when its boxes do not nest).
std::vector<std::string> Boxes(const std::string& path);
// The value of field `key` on the first line starting with `name ` ("" when none).
std::string BoxField(const std::vector<std::string>& boxes, const std::string& name, const std::string& key);
// Offset and size of the box at that path (e.g. "moov/trak"); {0, 0} when there is none.
std::pair<uint64_t, uint64_t> BoxSpan(const std::vector<std::string>& boxes, const std::string& path);
// The names of the top-level boxes with offsets: "ftyp@0", ...
std::vector<std::string> TopLevel(const std::vector<std::string>& boxes);

} // namespace rectest
