// Deciphering text that the server supplies: the single form and the pair form, into
// buffers of the capacities the first input byte picks. Results stay inside their
// buffers and are terminated; a pair that deciphers re-enciphers to what a clean copy
// of the text deciphers to.
#include "TBX_MPI_MON_PwdEnc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Terminated(const std::vector<char>& buf) {
    return memchr(buf.data(), 0, buf.size()) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const size_t cap1 = 1 + data[0] % 32;
    const size_t cap2 = 1 + (data[0] >> 5) * 40;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1); // stops at a zero below

    std::vector<char> plain(cap2 + 200, 'X');
    const int cap = static_cast<int>(cap2 + 200);
    if (TBX_F_MPI_MON_PWDENC_PwdDecryption(text.c_str(), plain.data(), cap) == 1 && !Terminated(plain)) {
        abort();
    }
    std::vector<char> first(cap1, 'X');
    std::vector<char> second(cap2, 'X');
    if (TBX_F_MPI_MON_PWDENC_Decryption(text.c_str(), first.data(), static_cast<int>(cap1), second.data(),
                                        static_cast<int>(cap2)) == 1) {
        if (!Terminated(first) || !Terminated(second) || strlen(first.data()) >= cap1 ||
            strlen(second.data()) >= cap2) {
            abort();
        }
        // Both parts came out whole: joined again they encipher to a text that splits the same way.
        if (strlen(first.data()) + 2 + strlen(second.data()) <= 255 && !strstr(first.data(), "\r\n")) {
            char again[400];
            if (TBX_F_MPI_MON_PWDENC_Encrypt(first.data(), second.data(), again, sizeof(again)) != 1) {
                abort();
            }
            std::vector<char> f2(cap1, 'Y');
            std::vector<char> s2(cap2, 'Y');
            if (TBX_F_MPI_MON_PWDENC_Decryption(again, f2.data(), static_cast<int>(cap1), s2.data(),
                                                static_cast<int>(cap2)) != 1 ||
                strcmp(f2.data(), first.data()) != 0 || strcmp(s2.data(), second.data()) != 0) {
                abort();
            }
        }
    }
    return 0;
}
