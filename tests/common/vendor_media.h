// The media the further-vendor device tests stream: a 320x240 H.264 clip (a key frame every 10
// frames, no B-frames) and half a second of A-law, made by ffmpeg once per cache folder, with
// ffmpeg's own reading of the clip as the oracle: the framemd5 of every frame and ffprobe's
// key flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tbxtest {

struct VendorMedia {
    std::string h264;
    std::string alaw;
    std::vector<std::string> md5;
    std::vector<bool> key;
    std::vector<uint8_t> alawBytes;
    bool ok = false; // every file made and read back whole
};

// in_sName names the cache folder; a folder made by an earlier run is read again. The seed
// picks the audio's noise.
VendorMedia MakeVendorMedia(const std::string& in_sName, size_t in_ulFrames, int in_iNoiseSeed = 3);

} // namespace tbxtest
