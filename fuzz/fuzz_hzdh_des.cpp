// The login cipher on arbitrary keys and data: deciphering gives back the zero-padded input, the
// output length is the input length rounded up to 8, and nothing past the input is read (the
// input is a heap block of its own size).
#include "CDes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const unsigned flags = data[0] & TBX_D_DES_STANDARD;
    size_t keyLen = data[1] % 21;
    data += 2;
    size -= 2;
    if (keyLen > size) {
        keyLen = size;
    }
    std::vector<uint8_t> key(data, data + keyLen);
    data += keyLen;
    size -= keyLen;
    if (size == 0 || size > 4096) {
        return 0;
    }
    std::vector<uint8_t> in(data, data + size);
    const size_t rounded = (size + 7) / 8 * 8;
    std::vector<uint8_t> enc(rounded);
    std::vector<uint8_t> dec(rounded);
    long outLen = 0;
    CDes des(flags);
    const uint8_t* k = key.empty() ? data : key.data();
    if (des.Encryption(enc.data(), in.data(), static_cast<long>(size), k, static_cast<int>(key.size()),
                       &outLen) != 1 ||
        outLen != static_cast<long>(rounded)) {
        abort();
    }
    CDes other(flags);
    if (other.Decryption(dec.data(), enc.data(), static_cast<long>(rounded), k,
                         static_cast<int>(key.size())) != 1) {
        abort();
    }
    in.resize(rounded, 0);
    if (dec != in) {
        abort();
    }
    return 0;
}
