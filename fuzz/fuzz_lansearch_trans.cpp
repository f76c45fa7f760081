// What a transaction receives on its socket may come from any host. The input is
// [16-bit little-endian sender port][datagram]; the judge must take only a whole datagram
// of the awaited type and id from the device port, and hand over its body exactly.
#include "TBX_MPI_MON_SearchDev.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

constexpr uint32_t kType = 16;
constexpr uint32_t kId = 0x11223344u;
constexpr unsigned short kDevPort = 28450;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const unsigned short port = static_cast<unsigned short>(data[0] | (data[1] << 8));
    const size_t len = size - 2;
    std::unique_ptr<unsigned char[]> exact(new unsigned char[len == 0 ? 1 : len]);
    if (len > 0) {
        std::memcpy(exact.get(), data + 2, len);
    }
    auto* previous = static_cast<unsigned char*>(std::malloc(4));
    unsigned char* reply = previous;
    int replyLen = -1;
    int result = -1;
    const int ok = TBX_F_MPI_MON_SEARCH_DoTransReply(exact.get(), static_cast<int>(len), port, kType, kId,
                                                     kDevPort, &reply, &replyLen, &result);
    if (ok == 1) {
        Check(port == kDevPort && len >= 16 && len <= 0xFFFF);
        Check(exact[6] == kType && std::memcmp(exact.get() + 8, "\x44\x33\x22\x11", 4) == 0);
        Check(replyLen == static_cast<int>(len) - 16);
        if (replyLen > 0) {
            Check(reply != previous &&
                  std::memcmp(reply, exact.get() + 16, static_cast<size_t>(replyLen)) == 0 &&
                  reply[replyLen] == 0);
        } else {
            Check(reply == previous);
        }
        const uint32_t r = static_cast<uint32_t>(exact[12]) | (static_cast<uint32_t>(exact[13]) << 8) |
                           (static_cast<uint32_t>(exact[14]) << 16) |
                           (static_cast<uint32_t>(exact[15]) << 24);
        Check(static_cast<uint32_t>(result) == r);
    } else {
        Check(reply == previous && replyLen == -1 && result == -1);
    }
    std::free(reply);
    return 0;
}
