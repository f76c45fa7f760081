// The further-vendor frame's hot paths, with the frame test protocol of the tests:
// - media packets cut from NET_SEND_DATA pieces of 64 KiB and sent up as ORDER_MEDIA_DATA
//   events (bytes/s and frames/s by packet size);
// - an order for an unknown camera with every camera slot taken (256 devices x 32 cameras),
//   the longest linear search of the tables.
#include "../tests/vendorbase/frame_test_module.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_VendorConnParam.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// The log lines of each order are part of the cost, but not the console's.
struct QuietLog {
    // Constructed as a global, so logging is off before BENCHMARK_MAIN starts any benchmark.
    QuietLog() {
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    }
} g_quietLog;

// The module's event callback target. It counts every event and keeps a copy of the last net
// message sized like a TCP connect request. That copy later supplies both the logic id and the
// answer.
struct Sink {
    std::vector<unsigned char> lastConnect;
    int64_t messages = 0;
    static void Callback(void* user, int kind, uint32_t, unsigned char* data, int len) {
        auto* s = static_cast<Sink*>(user);
        ++s->messages;
        if (kind == TBX_D_PVM_EVENT_KIND_NET_MSG && len == TBX_D_PVM_NET_TCP_CONNECT_SIZE) {
            s->lastConnect.assign(data, data + len);
        }
    }
};

// The same vendor goes to module init, every order header and every connection parameter.
constexpr int kVendor = 4321;

// Builds an order as a 24-byte header followed by body. The code, 0x80000001 and the vendor are
// filled in by BuildMsg.
std::vector<unsigned char> Order(int code, const std::vector<unsigned char>& body) {
    std::vector<unsigned char> m(24 + body.size());
    TBX_F_PVM_ORDER_BuildMsg(m.data(), static_cast<int>(m.size()), code, 0, 0x80000001u, kVendor, 0,
                             body.data(), static_cast<int>(body.size()));
    return m;
}

std::vector<unsigned char> ConnectOrder(uint32_t cam, uint16_t port, int channel) {
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    c.dwCameraConnId = cam;
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, kVendor, "", "127.0.0.1", port, "admin", "pw",
                                              channel, 0);
    std::vector<unsigned char> body(TBX_F_PVM_OB_GetSize(&c));
    TBX_F_PVM_OB_Write(&c, body.data(), static_cast<int>(body.size()));
    return Order(ORDER_CAMERA_CONNECT, body);
}

// Frame-test packet layout: 'F', 'T', the type byte, a zero, a 32-bit body length at offset 4,
// then the body. A 2-byte body gives a 10-byte packet.
std::vector<unsigned char> Packet(int type, const std::vector<unsigned char>& body) {
    std::vector<unsigned char> p = {'F', 'T', static_cast<unsigned char>(type), 0, 0, 0, 0, 0};
    TBX_F_PVM_MSG_SetU32(p.data() + 4, static_cast<uint32_t>(body.size()));
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// Turns the last captured connect request into a finished, direct-path answer on busId and feeds
// it back. It must follow the order that produced that request.
void Answer(frametest::Module& m, Sink& s, uint32_t busId) {
    std::vector<unsigned char> a = s.lastConnect;
    TBX_F_PVM_NET_SetTcpConnectAnswer(a.data(), static_cast<int>(a.size()), 0, busId,
                                      TBX_D_PVM_NET_CONN_STATE_FINISHED, TBX_D_PVM_NET_CONN_PATH_DIRECT,
                                      nullptr, 0);
    m.TBX_F_PVM_InputNetData(a.data(), static_cast<int>(a.size()));
}

// Wraps bytes in a 40-byte send-data head addressed to the logic id and bus, as if they came from
// the network.
void Deliver(frametest::Module& m, uint32_t logic, uint32_t busId, const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> d(40 + bytes.size());
    TBX_F_PVM_NET_BuildSendData(d.data(), static_cast<int>(d.size()), logic, busId, 0, 0, bytes.data(),
                                static_cast<int>(bytes.size()));
    m.TBX_F_PVM_InputNetData(d.data(), static_cast<int>(d.size()));
}

// Setup runs in a fixed order. First the connect order, whose connection is answered on bus 1,
// followed by the login answer. Then the realplay order, whose second connection is answered on
// bus 2, followed by the play answer. Media is only cut after both steps.
void BM_CutMediaPackets(benchmark::State& state) {
    const int frameSize = static_cast<int>(state.range(0));
    frametest::Module m;
    Sink s;
    m.TBX_F_PVM_InitDevProtocolModule(kVendor, &Sink::Callback, &s);
    std::vector<unsigned char> o = ConnectOrder(0x10001, 5800, 1);
    m.TBX_F_PVM_InputUpOrderData(o.data(), static_cast<int>(o.size()));
    // The logic id sits at offset 316 of the captured request. Replies must be addressed to it.
    const uint32_t orderLogic = TBX_F_PVM_MSG_GetU32(s.lastConnect.data() + 316);
    Answer(m, s, 1);
    Deliver(m, orderLogic, 1, Packet(frametest::kLoginAnswer, {0, 0}));
    std::vector<unsigned char> open = Order(ORDER_OPEN_REALPLAY, std::vector<unsigned char>(12, 0));
    // Offset 24 is the first body word, set to the camera id of the earlier connect order.
    TBX_F_PVM_MSG_SetU32(open.data() + 24, 0x10001);
    m.TBX_F_PVM_InputUpOrderData(open.data(), static_cast<int>(open.size()));
    const uint32_t mediaLogic = TBX_F_PVM_MSG_GetU32(s.lastConnect.data() + 316);
    Answer(m, s, 2);
    Deliver(m, mediaLogic, 2, Packet(frametest::kPlayAnswer, {0, 0}));

    // A stream of frames, delivered in 64 KiB pieces that cut packets anywhere.
    std::vector<unsigned char> frame(static_cast<size_t>(frameSize) + 1, 0x5A);
    frame[0] = 1;
    std::vector<unsigned char> stream;
    // Packets are appended until the stream reaches 4 MiB. With 512-byte frames each packet is 8 +
    // 513 = 521 bytes, so 8051 packets make 4194571 bytes.
    while (stream.size() < 4u << 20) {
        std::vector<unsigned char> p = Packet(frametest::kMedia, frame);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    const size_t piece = 65536;
    // Callbacks raised during setup are excluded, so frames_per_s counts only those fired inside
    // the timed loop.
    const int64_t before = s.messages;
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t n = std::min(piece, stream.size() - at);
            Deliver(m, mediaLogic, 2,
                    std::vector<unsigned char>(stream.begin() + at, stream.begin() + at + n));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    // kIsRate divides the callback count by the elapsed time.
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(s.messages - before), benchmark::Counter::kIsRate);
    m.TBX_F_PVM_UninitDevProtocolModule();
}
BENCHMARK(BM_CutMediaPackets)->Arg(512)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond);

// Fills 256 devices, each with 32 cameras. Every device has its own port, 1000 + d, and camera ids
// run from 0x100000 to 0x101FFF.
void BM_UnknownCameraFullTables(benchmark::State& state) {
    frametest::Module m;
    Sink s;
    m.TBX_F_PVM_InitDevProtocolModule(kVendor, &Sink::Callback, &s);
    for (int d = 0; d < 256; ++d) {
        for (int c = 0; c < 32; ++c) {
            std::vector<unsigned char> o = ConnectOrder(static_cast<uint32_t>(0x100000 + d * 32 + c),
                                                        static_cast<uint16_t>(1000 + d), c);
            m.TBX_F_PVM_InputUpOrderData(o.data(), static_cast<int>(o.size()));
        }
    }
    // With fewer than 256 devices the tables are not full, and the lookup below would not be the
    // longest one.
    if (m.TBX_F_PVM_DP_GetDevNum() != 256) {
        state.SkipWithError("tables not full");
        return;
    }
    // Camera 0xDEAD at offset 24 is outside the filled id range, so every lookup searches all
    // slots.
    std::vector<unsigned char> ptz = Order(ORDER_PTZ, std::vector<unsigned char>(20, 0));
    TBX_F_PVM_MSG_SetU32(ptz.data() + 24, 0xDEAD);
    for (auto _ : state) {
        // A fresh copy each iteration, so every call gets the same bytes.
        std::vector<unsigned char> msg = ptz;
        m.TBX_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
    }
    m.TBX_F_PVM_UninitDevProtocolModule();
}
BENCHMARK(BM_UnknownCameraFullTables)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
