// Device byte streams into the HZDH module's playback path. The first input byte picks the
// vendor (2020: stream parser front end; 2190: "ZLAV" frames) and whether a file or a time
// section plays; a device is logged in and the playback set up by a scripted exchange, then
// the input is a stream of records: BACKPLAY_DATA extensions (or the end of a file) on the
// media connection, record pages on the order connection, timer passes with the clock moved
// on, and control, stop and start orders; the camera is disconnected at the end. Whatever the
// module sends up must be well formed, every order is answered at most once, and none after
// its input's camera is gone.
#include "TBX_SYS_ByteOrder.h"
#include "hzdh_fuzz.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace modfuzz;
using hzdhfuzz::Harness;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    // An hour on for every input: what one input left timed is long over at the next.
    g_nowMs += 3600 * 1000;
    const uint8_t setup = in.U8();
    const int vendor = (setup & 1) ? TBX_D_VENDOR_ID_HZZL : TBX_D_VENDOR_ID_HZDH;
    const bool section = (setup >> 1) & 1;

    // One module per vendor serves every input, its camera gone at the end of each: the
    // module's playback pacing runs a timer service whose threads would otherwise start and
    // stop with every input.
    static Harness* const modules[2] = {new Harness(TBX_D_VENDOR_ID_HZDH), new Harness(TBX_D_VENDOR_ID_HZZL)};
    Harness& h = *modules[setup & 1];
    h.NewInput();
    const uint32_t order = h.LogIn(vendor, 0);
    // 2024-05-06 07:08:09 UTC, for 10 minutes.
    static const char kName[] = "RF_0_1714979289_1714979889_6000_3_4660_5.dat";
    uint32_t conn = order;
    if (section) {
        std::vector<unsigned char> b(40, 0);
        tbxbo::Put16(b.data() + 4, 2024);
        tbxbo::Put16(b.data() + 6, 5);
        b[8] = 6;
        tbxbo::Put16(b.data() + 16, 2024);
        tbxbo::Put16(b.data() + 18, 5);
        b[20] = 7;
        h.OrderWithId(ORDER_PLAYBACK_BY_TIMESECT, b);
    } else {
        std::vector<unsigned char> b(160, 0);
        memcpy(b.data() + 4, kName, sizeof kName - 1);
        h.OrderWithId(ORDER_START_PLAY_RECFILE, b);
        conn = h.Connect();
        h.Head(conn, 0xF1);
    }

    for (int ops = 0; in.More() && ops < 400; ++ops) {
        const uint8_t op = in.U8();
        switch (op % 5) {
        case 0:
        case 1: { // media bytes in one BACKPLAY_DATA, or the end of the file
            const std::vector<unsigned char> ext = in.Bytes(in.U16() % 8192);
            std::vector<unsigned char> p(32, 0);
            p[0] = 0xBB;
            if (ext.empty() && (op & 0x80) != 0)
                p[15] = 18;
            tbxbo::Put32(p.data() + 4, static_cast<uint32_t>(ext.size()));
            p.insert(p.end(), ext.begin(), ext.end());
            h.Data(conn, p.data(), p.size());
            break;
        }
        case 2:
            g_nowMs += static_cast<int64_t>(op >> 3) * 1000;
            h.Timer();
            break;
        case 3: { // a record page, or a new media connection's set-up answer
            if ((op & 0x80) != 0) {
                conn = h.Connect();
                h.Head(conn, 0xF1);
                break;
            }
            std::vector<unsigned char> ext = in.Bytes(in.U8());
            std::vector<unsigned char> p(32, 0);
            p[0] = 0xB6;
            tbxbo::Put32(p.data() + 4, static_cast<uint32_t>(ext.size()));
            p.insert(p.end(), ext.begin(), ext.end());
            h.Data(order, p.data(), p.size());
            break;
        }
        default: {
            static const int kCodes[] = {ORDER_CTRL_PLAY_RECFILE, ORDER_STOP_PLAY_RECFILE,
                                         ORDER_START_PLAY_RECFILE};
            const int code = kCodes[(op >> 3) % 3];
            std::vector<unsigned char> b = in.Bytes(in.U8());
            b.resize(std::max<size_t>(b.size(), code == ORDER_START_PLAY_RECFILE ? 160 : 12));
            b[0] = b[1] = b[2] = b[3] = 0;
            h.OrderWithId(code, b);
            break;
        }
        }
    }
    h.Order(ORDER_CAMERA_DISCONNECT, {});
    return 0;
}
