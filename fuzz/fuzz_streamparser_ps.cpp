// PSStream on a byte stream cut into inputs at random places.
#include "PSStream.h"
#include "streamparser_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<unsigned char> buf(TBX_D_SP_WORK_BUF_SIZE); // made once: large blocks are slow to map
    PSStream p(buf.data());
    spfuzz::Drive(&p, data, size);
    return 0;
}
