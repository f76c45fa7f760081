// Download reassembly of the stream-server camera fed random splits: the input's first two
// bytes seed the split points, the rest is the stream of records. Whatever the splits, the
// frames (head and data) and the percent come out as from the stream given whole, a broken
// stream is reported the same way, and the bytes kept never exceed one record.
#include "TBX_VPI_NSPB_Camera.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Out {
    std::vector<std::vector<unsigned char>> frames;
};

bool Sink(void* user, const _TBX_S_MON_MEDIA_FRAME_HEAD* head, const unsigned char* data, int len) {
    auto* o = static_cast<Out*>(user);
    if (len < 1) {
        abort();
    }
    std::vector<unsigned char> f(reinterpret_cast<const unsigned char*>(head),
                                 reinterpret_cast<const unsigned char*>(head) + sizeof *head);
    f.insert(f.end(), data, data + len);
    o->frames.push_back(std::move(f));
    return true;
}

// Frames, percent and whether the stream broke.
int Run(const uint8_t* stream, size_t len, uint32_t seed, Out* out, int* percent) {
    TBX_C_VPI_NSPB_DownAssembler a;
    size_t fed = 0;
    int broke = 0;
    while (fed < len) {
        size_t n = len - fed;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            n = 1 + (seed >> 8) % (n < 300 ? n : 300);
        }
        if (!a.Append(stream + fed, n)) {
            abort();
        }
        fed += n;
        const int rc = a.Cut(&Sink, out);
        if (rc == -1) {
            broke = 1;
            break;
        }
        if (rc < 0 || a.Pending() > TBX_D_VPI_NSPB_DOWN_RECORD_MAX) {
            abort();
        }
    }
    *percent = a.Percent();
    return broke;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) {
        return 0;
    }
    const uint32_t seed = 1u + data[0] + 256u * data[1];
    Out whole;
    Out split;
    int pw = 0;
    int ps = 0;
    const int bw = Run(data + 2, size - 2, 0, &whole, &pw);
    const int bs = Run(data + 2, size - 2, seed, &split, &ps);
    // A broken stream stops at the first bad record whatever came before; without one both
    // runs see every record.
    if (bw != bs || whole.frames != split.frames || (bw == 0 && pw != ps)) {
        abort();
    }
    return 0;
}
