// The player's A-law decoder on bytes of any length: two bytes of output per code, each the
// code's value, nothing written past them.
#include "G711Codec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int len = static_cast<int>(size);
    std::vector<unsigned char> out(size * 2);
    int count = -1;
    if (g711a_Decode(data, out.data(), len, &count) != 1) {
        abort();
    }
    if (count != (len > 0 ? 2 * len : 0)) {
        abort();
    }
    for (size_t i = 0; i < size; ++i) {
        short s;
        memcpy(&s, out.data() + 2 * i, 2);
        if (s != alaw2linear(data[i])) {
            abort();
        }
    }
    return 0;
}
