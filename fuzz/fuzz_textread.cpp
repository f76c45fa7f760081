// Text cursor readers and byte searches: sections split by a separator, lines ending in
// "\r\n" and a pattern in a byte buffer.
#include "TBX_SYS_FuncShare.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    char separator = static_cast<char>(data[0]);
    int maxLen = data[1] % 40; // 0 included: every section is then too long
    const uint8_t* body = data + 2;
    size_t n = size - 2;

    auto text = std::make_unique<char[]>(n + 1);
    std::memcpy(text.get(), body, n);
    text[n] = '\0';
    auto sect = std::make_unique<char[]>(maxLen > 0 ? static_cast<size_t>(maxLen) : 1);
    const char* p = text.get();
    const char* end = text.get() + std::strlen(text.get());
    for (int guard = 0; guard <= static_cast<int>(n) + 1; ++guard) {
        TBX_F_SYS_StrOp_JumpSpace(&p);
        const char* before = p;
        int rc = TBX_F_SYS_StrOp_GetSectString(&p, separator, maxLen, sect.get());
        if (p < text.get() || p > end) {
            abort();
        }
        if (rc == 0) {
            if (static_cast<int>(std::strlen(sect.get())) >= maxLen) {
                abort();
            }
        } else if (p != before) {
            abort(); // a refused section leaves the cursor where it was
        }
        if (rc != 0) {
            break;
        }
    }

    // Lines: walk the buffer (exactly its size) line by line.
    auto bytes = std::make_unique<unsigned char[]>(n ? n : 1);
    std::memcpy(bytes.get(), body, n);
    const unsigned char* cur = bytes.get();
    int left = static_cast<int>(n);
    int lineLen = 0;
    const unsigned char* next = nullptr;
    int rest = 0;
    while (TBX_F_SYS_GetLineData(cur, left, &lineLen, &next, &rest)) {
        if (lineLen < 2 || next != cur + lineLen || rest != left - lineLen || next[-1] != '\n') {
            abort();
        }
        cur = next;
        left = rest;
    }

    // Pattern search: the pattern is the text up to the first zero byte, cut to 16.
    size_t plen = strnlen(text.get(), 16);
    auto pattern = std::make_unique<char[]>(plen + 1);
    std::memcpy(pattern.get(), text.get(), plen);
    pattern[plen] = '\0';
    const unsigned char* at = nullptr;
    int after = 0;
    size_t skip = n / 3;
    if (TBX_F_SYS_QueryStr(bytes.get() + skip, static_cast<int>(n - skip), pattern.get(), &at, &after)) {
        if (std::memcmp(at, pattern.get(), plen) != 0 || at + after != bytes.get() + n) {
            abort();
        }
    }
    return 0;
}
