// The bit reader driven by a script of reads over data it may run past, and the 5-bit
// text code in both directions.
#include "TBX_SYS_FuncShare.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

// Thirty-two characters, one for each value of a 5-bit group.
static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte gives up to 15 script ops, cut to fit the input; for example, size 4 with
    // data[0] = 10 gives script 3 and no data bytes.
    size_t script = data[0] % 16;
    if (script + 1 > size) {
        script = size - 1;
    }
    const uint8_t* ops = data + 1;
    size_t n = size - 1 - script;
    // At least one byte is allocated, so the cursor points into a real buffer even when n is 0.
    auto bytes = std::make_unique<unsigned char[]>(n ? n : 1);
    std::memcpy(bytes.get(), data + 1 + script, n);

    const unsigned char* p = bytes.get();
    int bit = 0;
    int left = static_cast<int>(n);
    for (size_t i = 0; i < script; ++i) {
        uint8_t op = ops[i];
        switch (op % 3) {
        case 0:
            TBX_F_SYS_MG_get_one_bit(&p, &bit, &left);
            break;
        case 1:
            // The count is op less 60, so both negative and large counts reach the reader.
            TBX_F_SYS_MG_read_bits(&p, &bit, &left, static_cast<int>(op) - 60);
            break;
        default:
            TBX_F_SYS_MG_get_ue(&p, &bit, &left);
            break;
        }
        // After every op the cursor stays in the data, the bit index within a byte, and consumed
        // plus remaining bytes equals n.
        if (p < bytes.get() || p > bytes.get() + n || left < 0 || bit < 0 || bit > 7 ||
            static_cast<size_t>(p - bytes.get()) + static_cast<size_t>(left) != n) {
            abort();
        }
    }

    // Encode the bytes, decode the text, compare.
    size_t need = (n * 8 + 4) / 5 + 1;
    // need is five bits per character, rounded up, plus a terminator: n = 3 gives 24 bits, 5
    // characters, need 6.
    auto text = std::make_unique<char[]>(need);
    if (!TBX_F_SYS_BIT_Encode(bytes.get(), static_cast<int>(n), kAlphabet, text.get(),
                              static_cast<int>(need))) {
        abort();
    }
    if (n > 0) {
        auto back = std::make_unique<unsigned char[]>(n);
        int len = static_cast<int>(n);
        if (!TBX_F_SYS_BIT_Decode(text.get(), kAlphabet, back.get(), &len) || len != static_cast<int>(n) ||
            std::memcmp(back.get(), bytes.get(), n) != 0) {
            abort();
        }
    }

    // The raw bytes as a text to decode.
    auto raw = std::make_unique<char[]>(n + 1);
    std::memcpy(raw.get(), bytes.get(), n);
    raw[n] = '\0';
    // Arbitrary bytes are decoded into 0 to 6 bytes, so writes past a small buffer are seen.
    int cap = static_cast<int>(n % 7);
    auto out = std::make_unique<unsigned char[]>(cap ? static_cast<size_t>(cap) : 1);
    int len = cap;
    TBX_F_SYS_BIT_Decode(raw.get(), kAlphabet, out.get(), &len);
    return 0;
}
