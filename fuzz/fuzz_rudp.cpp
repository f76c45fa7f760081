// Stateful fuzzing of the reliable-UDP module: one live connection (opened passively or
// actively by the first byte), then a run of operations read from the input - datagrams
// whose magic, size and checksum the harness fixes (so the fields behind them get
// exercised), raw datagrams, clock steps with timer passes and the application's calls.
// Every datagram the module sends must be well formed, and the connection's books must
// stay consistent and bounded.
#include "TBX_LOG_Server.h"
#include "TBX_RB_UDP_Module.h"
#include "TBX_RB_UDP_PrWork.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Hands out the input byte by byte. Once it is used up, every read gives zero instead of failing,
// so an operation cut short still runs with zeroed fields.
struct Reader {
    const uint8_t* p;
    size_t n;
    bool Empty() const { return n == 0; }
    uint8_t U8() {
        if (n == 0) {
            return 0;
        }
        n--;
        return *p++;
    }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    void Bytes(uint8_t* out, size_t k) {
        for (size_t i = 0; i < k; ++i) {
            out[i] = U8();
        }
    }
};

// The clock reading starts at 5000 and only moves in the time case. lastSent is indexed by the top
// four bits of a sent datagram's flags, so its 16 slots cover every value. Each slot keeps the
// source connection id of the last datagram sent with those bits.
struct World {
    int64_t now = 5000;
    uint32_t lastSent[16] = {};
};

constexpr uint32_t kPeerIp = 0x0A000002;
constexpr uint16_t kPeerPort = 5000;
constexpr uint32_t kPeerId = 0x5EE00001;

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// Checks each datagram the module sends: the head must read, and the magic, the size field equal
// to len, the head checksum and the RUT flag must hold. Priority must be 0 to 3 and the length
// within the maximum. Returning 1 reports the send as done.
int SendCallback(void* user, uint32_t, uint32_t, uint16_t, const unsigned char* data, int len, int priority,
                 uint32_t, uint32_t, int) {
    auto* w = static_cast<World*>(user);
    _TBX_S_RB_UDP_COM_HEAD h{};
    Check(TBX_F_RB_UDP_SP_ReadHead(data, len, &h) == 1);
    Check(h.dwPacketFlag == TBX_D_RB_UDP_PACKET_FLAG);
    Check(h.wPacketSize == len);
    Check(TBX_F_RB_UDP_SP_CheckHeadCheckSum(data) == 1);
    Check((h.wFlags & TBX_D_RB_UDP_FLAG_RUT) != 0);
    Check(priority >= 0 && priority <= 3);
    Check(len <= TBX_D_RB_UDP_MAX_DATAGRAM);
    w->lastSent[h.wFlags >> 12] = h.dwSrcConnId;
    return 1;
}

// Reading the last byte lets the sanitizer catch a buffer shorter than the length it was reported
// with.
int OobCallback(void*, uint32_t, uint32_t, uint16_t, uint32_t, const unsigned char* data, int len) {
    Check(data != nullptr && len > 0);
    volatile uint8_t sink = data[len - 1];
    (void)sink;
    return 1;
}

int64_t Clock(void* user) {
    return static_cast<World*>(user)->now;
}

// Rebuilds the connection's counters from its lists and compares them. The payload in flight and
// waiting is each packet size less the head length. The out-of-order cache bytes must also stay
// within their bound. A connection the query no longer finds is skipped.
void CheckBooks(_TBX_S_RB_UDP_MODULE_DATA* m, uint32_t id) {
    const _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = TBX_F_RB_UDP_PR_QueryLogicConnData(m, id);
    if (c == nullptr) {
        return;
    }
    int64_t flight = 0;
    for (const _TBX_S_RB_UDP_SEND_NODE* n = c->pFlightHead; n != nullptr; n = n->pNext) {
        flight += n->iPacketSize - TBX_D_RB_UDP_HEAD_LEN;
    }
    int64_t waiting = 0;
    for (const _TBX_S_RB_UDP_SEND_NODE* n = c->pWaitHead; n != nullptr; n = n->pNext) {
        waiting += n->iPacketSize - TBX_D_RB_UDP_HEAD_LEN;
    }
    Check(flight == c->iFlightBytes);
    Check(waiting == c->iWaitBytes);
    int64_t ooo = 0;
    for (const _TBX_S_RB_UDP_RECV_NODE* n = c->pRecvCacheList; n != nullptr; n = n->pNext) {
        ooo += n->iLen;
    }
    Check(ooo == c->iRecvCacheBytes);
    Check(ooo <= TBX_D_RB_UDP_MAX_OOO_BYTES);
    Check(c->iRecvBufLen - c->iRecvReadPos <=
          TBX_D_RB_UDP_RECV_CAPACITY + TBX_D_RB_UDP_MAX_DATAGRAM + TBX_D_RB_UDP_MAX_OOO_BYTES);
    Check(c->iCacheLen >= 0 && c->iCacheLen <= TBX_D_RB_UDP_MAX_PROBE_SIZE);
}

// The head is written with a zero checksum field, then the checksum is set, and only then is the
// payload copied in behind the head.
std::vector<uint8_t> Datagram(uint32_t dst, uint32_t src, uint32_t seq, uint32_t ack, uint16_t flags,
                              uint16_t window, const uint8_t* payload, size_t len) {
    std::vector<uint8_t> d(TBX_D_RB_UDP_HEAD_LEN + len);
    _TBX_S_RB_UDP_COM_HEAD h{TBX_D_RB_UDP_PACKET_FLAG,       dst, src, seq, ack, flags, window, 0,
                             static_cast<uint16_t>(d.size())};
    TBX_F_RB_UDP_SP_WriteHead(d.data(), &h);
    TBX_F_RB_UDP_SP_SetHeadCheckSum(d.data());
    if (len > 0) {
        memcpy(d.data() + TBX_D_RB_UDP_HEAD_LEN, payload, len);
    }
    return d;
}

void Feed(_TBX_S_RB_UDP_MODULE_DATA* m, const std::vector<uint8_t>& d, uint32_t ip = kPeerIp,
          uint16_t port = kPeerPort) {
    TBX_F_RB_UDP_InputRecvUdpData(m, 1, ip, port, d.data(), static_cast<int>(d.size()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    Reader in{data, size};
    World w;
    _TBX_S_SYS_CLOCK clock;
    clock.pfnNow = &Clock;
    clock.pUser = &w;
    _TBX_S_RB_UDP_MODULE_DATA* m =
        TBX_F_RB_UDP_CreateRbUdpModule(&SendCallback, &w, &OobCallback, nullptr, &clock);
    // Mode bit 0 picks an active open and bit 1 adds the EFS flag to the handshake. The next four
    // bytes are the peer's initial sequence, and the four after are the module's own.
    const uint8_t mode = in.U8();
    const uint32_t peerIsn = in.U32();
    TBX_F_RB_UDP_SetInitSequence(m, in.U32());

    // The live connection.
    uint32_t id = 0;
    const uint16_t efs = (mode & 2) ? TBX_D_RB_UDP_FLAG_EFS : 0;
    // Active open: the module sends first, then the peer answers with flags 0x4900 and an ack of
    // the module's initial sequence plus one.
    if (mode & 1) {
        TBX_F_RB_UDP_SetupLogicConnect(m, 1, kPeerIp, kPeerPort, &id);
        const uint32_t isn = TBX_F_RB_UDP_PR_QueryLogicConnData(m, id)->dwInitSeq;
        Feed(m, Datagram(id, kPeerId, peerIsn, isn + 1, 0x4900 | efs, 0xFFFF, nullptr, 0));
    } else {
        // Passive open: a 0x4100 datagram to id 0 makes the module answer. Its reply has 4 in the
        // top flag bits, so lastSent[0x4] gives the new connection's id. A 0x0900 datagram with
        // seq peerIsn + 1 then completes the open.
        Feed(m, Datagram(0, kPeerId, peerIsn, 0, 0x4100 | efs, 0xFFFF, nullptr, 0));
        id = w.lastSent[0x4];
        Feed(m, Datagram(id, kPeerId, peerIsn + 1, TBX_F_RB_UDP_PR_QueryLogicConnData(m, id)->dwInitSeq + 1,
                         0x0900 | efs, 0xFFFF, nullptr, 0));
    }

    // Large enough for every operation: up to 65535 bytes read in case 4, 6000 sent in case 3, and
    // 1599 of payload in case 0.
    std::vector<uint8_t> buf(70000);
    int ops = 0;
    while (!in.Empty() && ops++ < 4000) {
        const _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = TBX_F_RB_UDP_PR_QueryLogicConnData(m, id);
        // The next expected sequence and the oldest unacknowledged one let case 0 aim seq and ack
        // into the window. For example, seq = rcvNext + 300 lands 300 bytes ahead.
        const uint32_t rcvNext = c ? c->dwRecvNextSeq : 0;
        const uint32_t sndUna = c ? (c->pFlightHead ? c->pFlightHead->dwSeqNum : c->dwSendNextSeq) : 0;
        switch (in.U8() % 10) {
        case 0: { // a datagram with magic, size and checksum made right
            const uint8_t sel = in.U8();
            const uint16_t flags = in.U16();
            const uint32_t seq = (sel & 1) ? in.U32() : rcvNext + in.U16();
            const uint32_t ack = (sel & 2) ? in.U32() : sndUna + in.U16();
            // Sel bit 2 clear sends to the live connection. Set together with bit 3 it sends to 0,
            // otherwise to an id read from the input.
            const uint32_t dst = (sel & 4) ? ((sel & 8) ? 0 : in.U32()) : id;
            const uint16_t window = in.U16();
            const size_t len = in.U16() % 1600;
            in.Bytes(buf.data(), len);
            // With both sel bits 4 and 5 set, the datagram comes from port 5001 of the next
            // address, as if the peer had moved.
            const bool moved = (sel & 0x30) == 0x30;
            Feed(m, Datagram(dst, kPeerId, seq, ack, flags, window, buf.data(), len),
                 moved ? kPeerIp + 1 : kPeerIp, moved ? kPeerPort + 1 : kPeerPort);
            break;
        }
        case 1: { // raw bytes
            const size_t len = in.U8();
            in.Bytes(buf.data(), len);
            TBX_F_RB_UDP_InputRecvUdpData(m, 1, kPeerIp, kPeerPort, buf.data(), static_cast<int>(len));
            break;
        }
        case 2: { // time passes
            const uint8_t scale = in.U8();
            // With the low two scale bits zero, a step is ten times the read value, up to 655350.
            // Otherwise it is up to 65535.
            w.now += static_cast<int64_t>(in.U16()) * ((scale & 3) == 0 ? 10 : 1);
            TBX_F_RB_UDP_Timer(m);
            break;
        }
        case 3: {
            // Always between 1 and 6000 bytes, so an empty send is never made.
            const size_t len = in.U16() % 6000 + 1;
            memset(buf.data(), 0x42, len);
            TBX_F_RB_UDP_SendData(m, id, buf.data(), static_cast<int>(len), in.U8());
            break;
        }
        case 4:
            TBX_F_RB_UDP_RecvData(m, id, in.U16(), buf.data(), nullptr, nullptr, nullptr);
            break;
        case 5:
            TBX_F_RB_UDP_CloseLogicConnect(m, id);
            break;
        case 6: {
            const size_t len = in.U8();
            in.Bytes(buf.data(), len);
            TBX_F_RB_UDP_SendOobData(m, id, buf.data(), static_cast<int>(len));
            break;
        }
        case 7:
            TBX_F_RB_UDP_SetCacheSend(m, id, in.U8() & 1);
            break;
        case 8: {
            _TBX_S_RB_UDP_BODY_MSG_DATA msg{};
            // Takes every pending message until none is left.
            while (TBX_F_RB_UDP_GetMsgData(m, &msg)) {
            }
            break;
        }
        // Either an active open to port 5002 or a passive open arriving from the address two above
        // the peer's, with a random source id and sequence.
        default: { // another connection comes or goes
            uint32_t other = 0;
            if (in.U8() & 1) {
                TBX_F_RB_UDP_SetupLogicConnect(m, 1, kPeerIp, static_cast<uint16_t>(kPeerPort + 2), &other);
            } else {
                Feed(m, Datagram(0, in.U32(), in.U32(), 0, 0x4100, 0, nullptr, 0), kPeerIp + 2, kPeerPort);
            }
            break;
        }
        }
        // The books are checked after every operation, including the ones that closed the live
        // connection.
        CheckBooks(m, id);
    }
    TBX_F_RB_UDP_DestroyRbUdpModule(m);
    return 0;
}
