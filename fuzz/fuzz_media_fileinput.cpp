// Files of untrusted bytes into the readers that open them with FFmpeg: the stream input
// (opened as the RTSP reader opens its URL) with its packets taken one by one, and the
// remuxer that copies a video file, or a video and an audio file, into an MP4 file. Every
// packet handed on is a fresh buffer of its length rounded up to 8; the reader ends; the
// remuxer reports success or failure and nothing else.
//
// Input: byte 0 picks the reader (0 stream input, 1 remux of one file, 2 remux of the file as
// video and audio); the rest is the file. Files that name other resources (URLs, playlists,
// session descriptions, concatenation lists) are not opened, and the program runs in a
// network namespace of its own where it can make one, so that nothing is fetched.
#include "TBX_LOG_Server.h"
#include "TQVideoDecode.h"
#include "fuzz_check.h"

#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/log.h>
}

namespace {

std::string g_dir;

bool NamesOtherResources(std::string_view bytes) {
    for (std::string_view mark : {"://", "#EXT", "<MPD", "ffconcat", "\nc=", "\rc="}) {
        if (bytes.find(mark) != std::string_view::npos) {
            return true;
        }
    }
    return bytes.substr(0, 2) == "v=";
}

void WriteText(const char* path, const std::string& text) {
    if (FILE* f = fopen(path, "w")) {
        fputs(text.c_str(), f);
        fclose(f);
    }
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(fwrite(data, 1, size, f) == size);
    fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    TBX_F_LOG_SR_SetIfShowLog(0);
    if (unshare(CLONE_NEWNET) != 0) {
        // Without the right to a network namespace: in a user namespace of its own, with this
        // user mapped to itself so that its files stay its own.
        const unsigned uid = getuid();
        const unsigned gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
            WriteText("/proc/self/setgroups", "deny");
            WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
            WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
        }
    }
    char dir[] = "/tmp/fuzz_media_fileinput.XXXXXX";
    Check(mkdtemp(dir) != nullptr);
    g_dir = dir;
    atexit([] { std::filesystem::remove_all(g_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_dir.empty()) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    if (size < 1 || NamesOtherResources(std::string_view(reinterpret_cast<const char*>(data), size))) {
        return 0;
    }
    const std::string in = g_dir + "/input";
    WriteFile(in, data + 1, size - 1);
    const int pick = data[0] % 3;
    if (pick == 0) {
        tag_L264Decode ctx{};
        ctx.iVideoindex = -1;
        if (PlayRTSP(&ctx, in.c_str()) >= 0) {
            (void)RTSPFrameRateNum(&ctx);
            uint8_t* frame = nullptr;
            int len = 0;
            int key = 0;
            for (int n = 0; n < 1000; ++n) {
                if (GetRTSPNextFrame(&ctx, &frame, &len, &key) != 1) {
                    Check(frame == nullptr && len == 0);
                    break;
                }
                Check(frame != nullptr && len > 0 && len % 8 == 0 && (key == 0 || key == 1));
                free(frame);
            }
        }
        StopRTSP(&ctx);
        Check(ctx.sFormatCtx == nullptr);
    } else {
        const std::string out = g_dir + "/out.mp4";
        const int r = pick == 1 ? TQVIDEODECODE_MP4FILE_Write(in.c_str(), out.c_str())
                                : TQVIDEODECODE_WriteMp4File(in.c_str(), in.c_str(), out.c_str());
        Check(r == 0 || r == -1);
        std::filesystem::remove(out);
    }
    return 0;
}
