// Base64 decoding of untrusted text, and the RC4 + Base64 decipher on top of it: no read
// or write outside the buffers, as many bytes as the leading run of Base64 characters
// carries, and decoded bytes that encode and decode back to themselves.
#include "TBX_BST_Base64.h"
#include "TBX_ENC_Rc4Base64.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks an output capacity; the rest is the text (cut at a zero).
    const int cap = size > 0 ? data[0] % 64 + 1 : 1;
    const std::string text(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    const char* t = text.c_str();

    // The leading run of alphabet characters decides the size: 3 bytes per group of 4,
    // then 1 for 2 characters and 2 for 3.
    size_t run = 0;
    for (; run < text.size(); ++run) {
        const char c = text[run];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '/')) {
            break;
        }
    }
    const int expect = static_cast<int>(run / 4 * 3 + (run % 4 == 0 ? 0 : run % 4 - 1));

    const int bound = Base64decode_len(t);
    std::vector<char> out(static_cast<size_t>(bound));
    const int n = Base64decode(out.data(), t);
    if (n != expect || TBX_F_BST_Base64DecodedLen(t) != n || n + 1 > bound ||
        out[static_cast<size_t>(n)] != '\0') {
        abort();
    }

    // Exactly cap bytes on the heap, so any write past them is caught.
    char* tight = static_cast<char*>(malloc(static_cast<size_t>(cap)));
    const int m = TBX_F_BST_Base64DecodeEx(tight, cap, t);
    if (n > 0 && n + 1 <= cap) {
        if (m != n || memcmp(tight, out.data(), static_cast<size_t>(n)) != 0) {
            abort();
        }
    } else if (m != 0 || tight[0] != '\0') {
        abort();
    }
    free(tight);

    if (n > 0) {
        std::vector<char> again(static_cast<size_t>(Base64encode_len(n)));
        if (Base64encode(again.data(), out.data(), n) != Base64encode_len(n)) {
            abort();
        }
        std::vector<char> back(static_cast<size_t>(Base64decode_len(again.data())));
        if (Base64decode(back.data(), again.data()) != n ||
            memcmp(back.data(), out.data(), static_cast<size_t>(n)) != 0) {
            abort();
        }
    }

    static const char kKey[] = "fuzz key";
    unsigned char* plain = static_cast<unsigned char*>(malloc(static_cast<size_t>(cap)));
    int plainLen = -1;
    const int r = TBX_F_ENC_ByteDecryption(kKey, sizeof(kKey) - 1, t, plain, cap, &plainLen);
    // Deciphering refuses only what does not fit.
    if (r != (n + 1 <= cap ? 1 : 0) || plainLen != (r == 1 ? n : 0)) {
        abort();
    }
    free(plain);
    return 0;
}
