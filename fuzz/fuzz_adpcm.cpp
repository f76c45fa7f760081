// IMA ADPCM block decoder on device bytes: every block of the input is decoded with the
// sample count and output mode the first byte picks. The decoders must stay inside their
// tables and buffers whatever the head says (ASan), and agree with themselves: the stereo
// stride repeats the mono samples, an out-of-range step index in the head decodes as 88,
// the first sample is the head's, and the stream decoder given an out-of-range index in
// its state decodes as with the clamped one.
#include "TBX_PVM_CODEC_Adpcm.h"
#include "TBX_PVM_CODEC_ImaAdpcm.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t mode = data[0];
    // 505 samples in 256 bytes as the devices send them, or another count up to that.
    const int samples = (mode & 0x80) ? 505 : 1 + data[1] % 505;
    const size_t blockLen = 4 + static_cast<size_t>(samples) / 2;
    const int companded = mode & 1;
    data += 2;
    size -= 2;
    for (size_t at = 0; at + blockLen <= size; at += blockLen) {
        std::vector<uint8_t> block(data + at, data + at + blockLen);
        std::vector<short> mono(static_cast<size_t>(samples));
        std::vector<short> stereo(static_cast<size_t>(samples) * 2);
        const int last =
            ima_adpcm_decoder(companded, reinterpret_cast<char*>(block.data()), mono.data(), samples, 1);
        ima_adpcm_decoder(companded, reinterpret_cast<char*>(block.data()), stereo.data(), samples, 2);
        Check(last == mono.back());
        for (int i = 0; i < samples; ++i) {
            Check(stereo[2 * i] == mono[i] && stereo[2 * i + 1] == mono[i]);
        }
        if (!companded) {
            Check(mono[0] == static_cast<int16_t>(block[0] | (block[1] << 8)));
        }
        if (block[2] > 88) {
            std::vector<uint8_t> clamped = block;
            clamped[2] = 88;
            std::vector<short> ref(static_cast<size_t>(samples));
            ima_adpcm_decoder(companded, reinterpret_cast<char*>(clamped.data()), ref.data(), samples, 1);
            Check(ref == mono);
        }
        Check(std::memcmp(block.data(), data + at, blockLen) == 0); // the input is only read
    }

    // The stream decoder over the whole input, from a state the input gives.
    if (size >= 3) {
        const int n = static_cast<int>((size - 3) * 2);
        adpcm_state_t given{static_cast<short>(data[0] | (data[1] << 8)), static_cast<signed char>(data[2])};
        const int idx = given.index < 0 ? 0 : (given.index > 88 ? 88 : given.index);
        adpcm_state_t clamped{given.valprev, static_cast<signed char>(idx)};
        std::vector<uint8_t> codes(data + 3, data + size);
        std::vector<short> a(static_cast<size_t>(n) + 1), b(static_cast<size_t>(n) + 1);
        adpcm_decoder(reinterpret_cast<char*>(codes.data()), a.data(), n, &given);
        adpcm_decoder(reinterpret_cast<char*>(codes.data()), b.data(), n, &clamped);
        Check(a == b && given.valprev == clamped.valprev && given.index == clamped.index);
        Check(given.index >= 0 && given.index <= 88);
        Check(n == 0 || given.valprev == a[static_cast<size_t>(n) - 1]);
    }
    return 0;
}
