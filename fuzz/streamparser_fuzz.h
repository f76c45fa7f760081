// Shared driver of the stream parser fuzz targets: the first two bytes choose how the rest is
// cut into inputs; every input is a heap block of its own size and every frame's bytes are read,
// so a read outside an input, the work buffer or a frame shows up at once.
#pragma once

#include "DH_FRAME_INFO.h"
#include "StreamParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace spfuzz {

// afterTake (may be null) runs once the frames of an input are all taken.
inline void Drive(StreamParser* parser, const uint8_t* data, size_t size,
                  void (*afterTake)(StreamParser*) = nullptr) {
    if (size < 2) {
        return;
    }
    uint64_t x = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(data[0]) << 8) ^ data[1];
    const size_t maxPiece = 1 + (static_cast<size_t>(data[1]) * 37) % 4096;
    data += 2;
    size -= 2;
    size_t pos = 0;
    volatile unsigned sink = 0;
    while (pos < size) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        size_t len = 1 + static_cast<size_t>(x % maxPiece);
        if (len > size - pos) {
            len = size - pos;
        }
        std::vector<uint8_t> piece(data + pos, data + pos + len);
        pos += len;
        parser->ParseData(piece.data(), static_cast<int>(piece.size()));
        int taken = 0;
        while (DH_FRAME_INFO* f = parser->GetNextFrame()) {
            if (f->nDataLength < 0) {
                abort();
            }
            if (f->nDataLength > 0 && (f->nType == 1 || f->nType == 2)) {
                unsigned sum = 0;
                for (int64_t i = 0; i < f->nDataLength; ++i) {
                    sum += f->pContent[i];
                }
                sink = sink + sum;
            }
            if (++taken > 1000000) {
                abort(); // a parser that never runs dry
            }
        }
        if (afterTake) {
            afterTake(parser);
        }
    }
    (void)sink;
}

} // namespace spfuzz
