// The recording writer on arbitrary frames: isIframe and getSPSandPPS on each frame, then the
// frames written into an MP4 file that is closed and checked. Input: frames, each a 16-bit
// big-endian length and that many bytes (the last one may be short; a length of 0 is an empty
// frame).
#include "MP4Maker.h"
#include "TBX_LOG_Server.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The converted sample must be a chain of 4-byte lengths and non-empty NAL units that covers it
// exactly, every unit taken from the frame, and an IDR unit among them exactly when the frame
// counts as an IDR frame.
void CheckConverted(const MP4Maker& maker, const std::vector<uint8_t>& frame, size_t size, bool idr) {
    const std::vector<uint8_t>& s = maker.convertedSample();
    if (size != s.size()) {
        abort();
    }
    bool sawIdr = false;
    size_t at = 0;
    size_t payload = 0;
    while (at < s.size()) {
        if (at + 4 > s.size()) {
            abort();
        }
        const uint32_t len = Be32(&s[at]);
        if (len == 0 || len > s.size() - at - 4) {
            abort();
        }
        sawIdr = sawIdr || (s[at + 4] & 0x1F) == 5;
        payload += len;
        at += 4 + len;
    }
    if (sawIdr != idr || maker.convertedIsSync() != idr || payload > frame.size()) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    // The file is synced when it closes: on a memory file system that costs nothing.
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "tbx_fuzz_mp4_XXXXXX").string();
    const char* dir = mkdtemp(tmpl.data());
    if (dir == nullptr) {
        abort();
    }
    g_dir = dir;
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    while (at < size && frames.size() < 256) {
        size_t len = size - at;
        if (len >= 2) {
            len = std::min<size_t>(static_cast<size_t>(data[at]) << 8 | data[at + 1], size - at - 2);
            at += 2;
        }
        // Each frame gets its own copy, so a read past its end is caught.
        frames.emplace_back(data + at, data + at + len);
        at += len;
    }

    MP4Maker scratch(16);
    for (const std::vector<uint8_t>& f : frames) {
        const uint8_t* p = f.empty() ? nullptr : f.data();
        const bool idr = isIframe(p, f.size());
        CheckConverted(scratch, f, scratch.getSPSandPPS(p, f.size()), idr);
    }

    // The writer: small tables, so full tables are reached too.
    const std::string path = g_dir + "/rec-20240305-060708.mp4";
    unlink(path.c_str());
    MP4Maker maker(8);
    if (!maker.startEx(path)) {
        abort();
    }
    maker.initMP4Ex(25, 64, 48);
    uint64_t written = 0;
    for (const std::vector<uint8_t>& f : frames) {
        const int r = maker.addH264FrameEx(f.empty() ? nullptr : f.data(), f.size());
        written += r == MP4MAKER_FRAME_WRITTEN ? 1 : 0;
        if (r == MP4MAKER_FILE_CLOSING) {
            break;
        }
    }
    if (written != maker.framesCount()) {
        abort();
    }
    const uint64_t bytes = maker.framesSize();
    const std::string closed = maker.stopEx();
    if (closed.empty() != (written == 0)) {
        abort();
    }
    if (!closed.empty()) {
        // ftyp, free, mdat at 28 covering the samples, then one moov box that ends the file.
        struct stat st {};
        FILE* file = fopen(closed.c_str(), "rb");
        if (file == nullptr || fstat(fileno(file), &st) != 0) {
            abort();
        }
        std::vector<uint8_t> bytesRead(static_cast<size_t>(st.st_size));
        const size_t got = fread(bytesRead.data(), 1, bytesRead.size(), file);
        fclose(file);
        const uint64_t moovAt = 36 + bytes;
        if (got != bytesRead.size() || bytesRead.size() < moovAt + 8 || Be32(&bytesRead[28]) != bytes + 8 ||
            Be32(&bytesRead[static_cast<size_t>(moovAt)]) != bytesRead.size() - moovAt) {
            abort();
        }
        unlink(closed.c_str());
    }
    return 0;
}
