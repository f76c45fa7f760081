// MJPEG and MPEG-4 clips for the GZJK tests: made by ffmpeg once per cache folder, with
// ffmpeg's framemd5 of every frame and ffprobe's key flags.
#pragma once

#include <string>
#include <vector>

namespace gzjktest {

struct Clip {
    std::string path;
    std::vector<std::string> md5;
    std::vector<bool> key;
};

// in_sKind: "mjpeg" or "mpeg4"; 12 frames of 320x240.
Clip MakeClip(const std::string& in_sKind);

} // namespace gzjktest
