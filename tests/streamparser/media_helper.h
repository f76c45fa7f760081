// Test media made by ffmpeg and the writers in tools/, and helpers to feed parsers in pieces.
#pragma once

#include "DH_FRAME_INFO.h"
#include "StreamParser.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace sptest {

using Bytes = std::vector<uint8_t>;

// The parts one after another.
Bytes Cat(std::initializer_list<Bytes> parts);
// The low n bytes of v, little-endian.
Bytes Le(uint32_t v, int n);
// The start code 00 00 01 last.
Bytes Code(uint8_t last);
// Pseudo-random payload bytes with the high bit set: no start code or ASF packet sign inside.
Bytes Pay(size_t n, uint64_t seed);

// Paths of the generated media, cached in the build tree. Empty strings when ffmpeg is missing.
struct Media {
    std::string h264; // raw H.264, 352x288, 25 fps, a key picture every 12
    std::string m4v;  // raw MPEG-4 Part 2, same pictures
    std::string alaw; // 8 kHz A-law, 2 s
    std::string avi;  // AVI: MPEG-4 video 320x240 and A-law audio
};

// Makes (or reuses) the media; false with a reason when ffmpeg or ffprobe is missing.
bool EnsureMedia(Media* out, std::string* why);

// Runs `command` with a temporary path appended and moves the result to `path`, unless `path`
// exists already; safe when test programs make the same file at once.
bool MakeFile(const std::string& path, const std::string& command);

// Runs a writer from tools/ (arguments after the script name, `out` among them) unless `out`
// exists already.
bool RunWriter(const std::string& script, const std::vector<std::string>& args, const std::string& out);

// One access unit as ffmpeg lists it.
struct SourceUnit {
    std::string md5;
    bool key = false;
    size_t size = 0;
};
// `ffmpeg <in_args> -i path -map <map> -c copy -f framemd5 -` and, for video, ffprobe's key flags.
std::vector<SourceUnit> SourceUnits(const std::string& path, const std::string& in_args,
                                    const std::string& map, bool keys);

// A frame copied out of a parser.
struct Taken {
    int type = 0;
    int subtype = 0;
    int encode = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> data;
};

// MD5 (hex) of each block, computed by python3's hashlib.
std::vector<std::string> Md5s(const std::vector<std::vector<uint8_t>>& blocks);

// Piece sizes that cover `total` bytes: random in [1, maxPiece].
std::vector<size_t> RandomPieces(size_t total, uint64_t seed, size_t maxPiece);

// Feeds one input, kept in *held because the frames point into it, and copies out every frame
// record it gives.
std::vector<DH_FRAME_INFO> FeedRecords(StreamParser* parser, std::vector<Bytes>* held, Bytes in);

// Feeds `bytes` in the given pieces (each piece a separate heap block, so reading outside it is
// caught), taking every frame after each input; keeps the valid audio and video frames.
std::vector<Taken> FeedAndTake(StreamParser* parser, const std::vector<uint8_t>& bytes,
                               const std::vector<size_t>& pieces);

std::vector<Taken> OfType(const std::vector<Taken>& frames, int type);

// Expects the same frames (type, kind of picture, bytes) in the same order.
void ExpectSameFrames(const std::vector<Taken>& got, const std::vector<Taken>& want);

// Expects the video frames to be the first `videoCount` units of `video` (MD5 by python3's
// hashlib, key flags) and the audio frames the first `audioCount` units of `audio`, in order.
void ExpectSourceUnits(const std::vector<Taken>& frames, const std::vector<SourceUnit>& video,
                       const std::vector<SourceUnit>& audio, size_t videoCount, size_t audioCount);

} // namespace sptest
