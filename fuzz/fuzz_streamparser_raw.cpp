// RwStream on a byte stream cut into inputs at random places; the first byte chooses the kind
// (raw MPEG-4, chunk-fed, AVI contents).
#include "RwStream.h"
#include "streamparser_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static std::vector<unsigned char> buf(TBX_D_SP_WORK_BUF_SIZE); // made once: large blocks are slow to map
    DH_FRAME_INFO avi{};
    avi.nFrameRate = 25;
    avi.nWidth = 352;
    avi.nHeight = 288;
    avi.nBitsPerSample = 8;
    avi.nSamplesPerSecond = 8000;
    const int kind = data[0] % 3;
    RwStream p(buf.data(), kind, &avi);
    if (kind == TBX_D_SP_MPEG_SH) {
        // As the chunk parser drives it: frames accumulate until the reader has taken them.
        DH_FRAME_INFO desc{};
        desc.nWidth = 704;
        p.GetShFrameInfo(&desc);
    }
    void (*afterTake)(StreamParser*) = nullptr;
    if (kind == TBX_D_SP_MPEG_SH) {
        afterTake = [](StreamParser* sp) { static_cast<RwStream*>(sp)->ReSet(1); };
    }
    spfuzz::Drive(&p, data + 1, size - 1, afterTake);
    if (kind == TBX_D_SP_MPEG_SH) {
        p.ReSet(1);
        p.ReSet(0);
    }
    return 0;
}
