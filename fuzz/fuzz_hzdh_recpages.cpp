// Device answer pages of a record query into the HZDH module. A device is logged in and one
// or two record queries are sent (the input picks the layouts, the range and the channel);
// then the input is the order connection's byte stream in pieces of any size (pages whose
// entries hold any dates, extensions of any length) with timer passes between them. Whatever
// the module sends up must be well formed, and every order is answered at most once.
#include "TBX_SYS_ByteOrder.h"
#include "hzdh_fuzz.h"

#include <vector>

namespace {

using namespace modfuzz;
using hzdhfuzz::Harness;

void PutDate(std::vector<unsigned char>& b, size_t at, uint16_t year, uint8_t day, uint8_t hour) {
    tbxbo::Put16(b.data() + at, year);
    tbxbo::Put16(b.data() + at + 2, 1);
    b[at + 4] = day;
    b[at + 5] = hour;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    const uint8_t setup = in.U8();
    Harness h(TBX_D_VENDOR_ID_HZDH);
    const uint32_t order = h.LogIn(TBX_D_VENDOR_ID_HZDH, 0);
    for (int q = 0; q < 1 + (setup & 1); ++q) {
        const uint8_t pick = in.U8();
        if (pick & 1) {
            std::vector<unsigned char> b(68, 0);
            tbxbo::Put32(b.data() + 4, static_cast<uint32_t>(static_cast<int8_t>(in.U8())));
            PutDate(b, 40, static_cast<uint16_t>(2000 + in.U8()), 1, 0);
            PutDate(b, 52, static_cast<uint16_t>(2000 + in.U8()), static_cast<uint8_t>(in.U8() % 40), 23);
            h.OrderWithId(ORDER_NSP_QUERY_FILE, b);
        } else {
            std::vector<unsigned char> b(36, 0);
            PutDate(b, 4, static_cast<uint16_t>(2000 + in.U8()), 1, 0);
            PutDate(b, 16, static_cast<uint16_t>(2000 + in.U8()), static_cast<uint8_t>(in.U8() % 40), 23);
            tbxbo::Put32(b.data() + 28, in.U8());
            h.OrderWithId(ORDER_QUERY_RECFILE, b);
        }
    }
    for (int ops = 0; in.More() && ops < 400; ++ops) {
        const uint8_t op = in.U8();
        if (op % 4 == 3) {
            g_nowMs += static_cast<int64_t>(op >> 2) * 1000;
            h.Timer();
            continue;
        }
        const std::vector<unsigned char> piece = in.Bytes(in.U16() % 8192);
        h.Data(order, piece.data(), piece.size());
    }
    return 0;
}
