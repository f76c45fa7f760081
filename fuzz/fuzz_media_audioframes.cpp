// The audio player's frame intake on frames of any length and codec type, into an output of the
// test backend. A frame either is refused (nothing to play, or no format for its type on the
// first frame) or fills the buffer with its PCM - A-law (type 11) decoded, two bytes per code -
// when that fits, and leaves it empty when it does not.
//
// Input: frames, each a codec type byte, a 16-bit little-endian data length and that many bytes
// (the last one may be short).
#include "AudioBackend.h"
#include "G711Codec.h"
#include "RNAudioPlayer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AudioTestBackend backend("");
    AudioBackend::setCurrent(&backend);
    std::mutex lock;
    {
        AudioPlayer engine;
        engine.lock = &lock;
        engine.mute.store(false);
        std::vector<uint8_t> buffer;
        size_t at = 0;
        while (at + 3 <= size) {
            const uint32_t type = data[at];
            size_t len = data[at + 1] | (data[at + 2] << 8);
            at += 3;
            if (len > size - at) {
                len = size - at;
            }
            const uint8_t* bytes = data + at;
            at += len;
            MediaDataFramePtr frame = MediaData_FRAME_Copy(bytes, len);
            if (!frame) {
                abort();
            }
            frame->codecType = type;
            const bool madeBefore = engine.queueMade();
            const bool taken = engine.takeFrame(std::move(frame), &buffer);
            if (len == 0 && taken) {
                abort();
            }
            if (!taken) {
                continue;
            }
            if (!engine.queueMade() || (!madeBefore && engine.bufferByteSize() == 0)) {
                abort();
            }
            const size_t pcm = type == 11 ? 2 * len : len;
            if (pcm > engine.bufferByteSize()) {
                if (!buffer.empty()) {
                    abort();
                }
                continue;
            }
            if (buffer.size() != pcm) {
                abort();
            }
            for (size_t i = 0; i < len && type == 11; ++i) {
                short s;
                memcpy(&s, buffer.data() + 2 * i, 2);
                if (s != alaw2linear(bytes[i])) {
                    abort();
                }
            }
            if (type != 11 && memcmp(buffer.data(), bytes, len) != 0) {
                abort();
            }
        }
    }
    AudioBackend::setCurrent(nullptr);
    return 0;
}
