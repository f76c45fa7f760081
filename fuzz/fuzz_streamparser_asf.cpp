// ASFStream on a byte stream cut into inputs at random places. The first two bytes give the
// packet size (any value, also sizes too small for a packet), the third the stream number.
#include "ASFStream.h"
#include "streamparser_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<unsigned char> buf(TBX_D_SP_WORK_BUF_SIZE); // made once: large blocks are slow to map
    if (size < 3) {
        return 0;
    }
    const uint32_t packetSize = static_cast<uint32_t>(data[0] | (data[1] << 8));
    ASFStream p(buf.data(), packetSize, data[2] & 0x1F);
    spfuzz::Drive(&p, data + 3, size - 3);
    return 0;
}
