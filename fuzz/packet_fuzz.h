// What the fuzz targets of a device protocol's packet cutter share: the input comes in
// pieces, each appended to the bytes the cutter kept, and every packet it cuts is checked.
#pragma once

#include "TBX_LOG_Server.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace packetfuzz {

// The input's first byte sets the piece size (1 + 16 times it); the rest comes in pieces of
// that size. After each piece the cutter (the protocol's next-packet call: bytes, kept length,
// output buffer, its capacity, packet length; 1 when it cut one) runs until it cuts none, which
// must leave no packet and keep no more than it had; each packet goes to onPacket(packet,
// length, capacity, kept length before the cut, kept length after it). The output buffer goes
// to release at the end. Inputs over 4 MiB are skipped.
template <class Cut, class Release, class OnPacket>
int CutInPieces(const uint8_t* data, size_t size, Cut cut, Release release, OnPacket onPacket) {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
    if (size < 1 || size > (1u << 22)) {
        return 0;
    }
    const size_t piece = 1 + static_cast<size_t>(data[0]) * 16;
    std::vector<unsigned char> buf;
    int len = 0;
    unsigned char* out = nullptr;
    int cap = 0;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        buf.resize(static_cast<size_t>(len));
        buf.insert(buf.end(), data + at, data + at + n);
        len = static_cast<int>(buf.size());
        for (;;) {
            const int before = len;
            int outLen = -1;
            if (cut(buf.data(), &len, &out, &cap, &outLen) == 0) {
                Check(outLen == 0 && len >= 0 && len <= before);
                break;
            }
            onPacket(out, outLen, cap, before, len);
        }
    }
    release(out);
    return 0;
}

} // namespace packetfuzz
