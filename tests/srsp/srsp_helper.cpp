/*
 * Test support for the SRSP protocol module. ProbeModule subclasses the protocol and gives both
 * its main clock and its pace clock a settable time value, `now`. It also catches three probe
 * order codes so a test can open camera connections and create or answer transactions directly;
 * every other order goes to the base class. Free functions build SRSP packets and walk a FakeBus
 * through the connect, consult and login exchange in that order. Other helpers filter captured
 * up-messages, collect log records from a queue, and exchange control lines with a peer process
 * over loopback TCP.
 */
#include "srsp_helper.h"

#include "../protocols/fixture_helper.h"

#include "TBX_LOG_Server.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace srsptest {

// Both the base protocol and the pace timer get Clock with this object as user data. As a result,
// all timing the module does follows `now` and not wall time.
ProbeModule::ProbeModule() : TBX_C_PVM_DP_SRSP_Protocol(_TBX_S_SYS_CLOCK{&ProbeModule::Clock, this}) {
    m_tPaceClock = _TBX_S_SYS_CLOCK{&ProbeModule::Clock, this};
}

// Advances `now` by one pace period, then polls the camera's tick queue every 1 ms for up to 10000
// tries until it grows. For example, with a period of 40 and `now` at 1000, the clock moves to
// 1040. Returns false if the camera is unknown, has no pace period or has no queue, or if no tick
// arrives in time.
bool ProbeModule::PaceTick(uint32_t cameraConnId) {
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* c = Camera(cameraConnId);
    if (c == nullptr || c->tBackPlay.dwPacePeriod == 0 || c->tBackPlay.hTickQueue == nullptr) {
        return false;
    }
    // The count is read before the clock moves, so only a tick caused by this advance counts as
    // growth.
    const int before = TBX_F_TOOLS_QUEUE_GetCount(c->tBackPlay.hTickQueue);
    now += c->tBackPlay.dwPacePeriod;
    // The tick thread looks at the clock every few milliseconds.
    for (int i = 0; i < 10000; ++i) {
        if (TBX_F_TOOLS_QUEUE_GetCount(c->tBackPlay.hTickQueue) > before) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

ProbeModule::~ProbeModule() {
    // While this object is whole: the teardown reads the clock.
    TBX_F_PVM_UninitDevProtocolModule();
}

// `user` is the ProbeModule registered in the constructor.
int64_t ProbeModule::Clock(void* user) {
    return static_cast<ProbeModule*>(user)->now;
}

// Intercepts probe order codes and passes any other code to the base class. Messages that are null
// or have an unreadable head are dropped without a reply.
void ProbeModule::TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    if (in_pMsg == nullptr || TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        return;
    }
    const unsigned char* body = in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET;
    const int bodyLen = in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET;
    switch (head.iOrderCode) {
    case kProbeOpenConn: {
        _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_SRSP_GetCameraDataByConnId(head.dwCameraConnId);
        // The connection type sits at body offset 4. A body shorter than 8 bytes gives 0, which
        // then fails the 3 to 5 range check.
        const int type = bodyLen >= 8 ? TBX_F_PVM_MSG_GetS32(body + 4) : 0;
        _TBX_S_PVM_DP_SRSP_BUF* keep = nullptr;
        if (cam != nullptr) {
            // Talk connections keep their order in the talk slot; other types keep it in the
            // camera's own slot.
            keep = type == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK ? &cam->tTalk.tOrder : &cam->tOrder;
        }
        // The checks short-circuit, so the order is kept and the connection opened only if the
        // earlier checks pass. On any failure the kept slot is released and the order is answered
        // with a system error.
        if (cam == nullptr || type < 3 || type > 5 ||
            TBX_F_PVM_SRSP_KeepOrder(keep, in_pMsg, in_iMsgLen) == 0 ||
            TBX_F_PVM_SRSP_OpenCameraConn(cam, type) == nullptr) {
            if (keep != nullptr) {
                TBX_F_PVM_SRSP_FreeBuf(keep);
            }
            TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            return;
        }
        // Each flow state gets a time stamp from `now`, so later timeouts are measured on the fake
        // clock.
        if (type == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA) {
            cam->iCameraWorkMode = TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_REALPLAY;
            cam->iRealPlayFlowState = TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING;
            cam->llStateTime = now;
        } else if (type == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN) {
            cam->iCameraWorkMode = TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_BACKPLAY;
            cam->tBackPlay.iFlowState = TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_CONNECTING;
            cam->tBackPlay.llFlowStateTime = now;
        } else {
            cam->tTalk.iFlowState = TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_CONNECTING;
            cam->tTalk.llFlowStateTime = now;
        }
        return;
    }
    case kProbeTrans: {
        _TBX_S_PVM_DP_SRSP_TRANS_DATA* t =
            TBX_F_PVM_SRSP_CreateTransData(head.dwCameraConnId, in_pMsg, in_iMsgLen);
        // Set to 0 when no transaction is created.
        lastTransId = t != nullptr ? t->dwTransId : 0;
        return;
    }
    case kProbeAnswer:
        // The body must hold at least 12 bytes: the transaction id at offset 4 and the result at
        // offset 8.
        if (bodyLen >= 12) {
            TBX_F_PVM_SRSP_AnswerTransData(TBX_F_PVM_MSG_GetU32(body + 4), TBX_F_PVM_MSG_GetS32(body + 8));
        }
        return;
    default:
        TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_InputUpOrderData(in_pMsg, in_iMsgLen);
        return;
    }
}

int ProbeModule::DevCount() const {
    return TBX_F_PVM_DP_GetDevNum();
}

int ProbeModule::ConnCount() const {
    return TBX_F_PVM_DP_GetLogicTcpConnNum();
}

int ProbeModule::RecvLen(uint32_t logicConnId) {
    const _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* c = TBX_F_PVM_SRSP_GetLogicConnData(logicConnId);
    // Returns -1 for an unknown logic connection, which keeps it apart from an empty receive
    // buffer.
    return c != nullptr ? c->iRecvDataLen : -1;
}

_TBX_S_PVM_DP_SRSP_CAMERA_DATA* ProbeModule::Camera(uint32_t cameraConnId) {
    return TBX_F_PVM_SRSP_GetCameraDataByConnId(cameraConnId);
}

// Lays out a 20-byte header: a fixed word at 0, the total length at 4, func at 8, flags at 10,
// result at 11 and transId at 12. The body follows. An empty body gives a length of 20.
std::vector<uint8_t> SrspPacket(uint16_t func, const std::vector<uint8_t>& body, uint8_t flags,
                                uint8_t result, uint32_t transId) {
    Fix p(20);
    p.u32(0, 0xFFFFEEEEu).u32(4, static_cast<uint32_t>(20 + body.size())).u16(8, func).u8(10, flags);
    p.u8(11, result).u32(12, transId);
    return p.append(body).b;
}

std::vector<uint8_t> WireOf(const UpMsg& m) {
    // Only NET_SEND_DATA messages carry wire bytes. Any other kind gives an empty vector, so size
    // checks on it fail.
    return m.NetFunc() == NET_SEND_DATA ? m.Body() : std::vector<uint8_t>{};
}

std::vector<UpMsg> DeviceConsult(FakeBus& bus, const Link& link, uint8_t result, uint16_t version,
                                 const std::string& token, uint8_t pwdMode) {
    Fix body(92);
    // Offsets are written as packet offset minus the 20-byte header. The 92-byte body makes a
    // 112-byte packet.
    body.u16(46 - 20, version).str(48 - 20, token).u8(108 - 20, pwdMode);
    return bus.DeliverData(link.logic, link.busId, SrspPacket(0x0101, body.b, 1, result));
}

std::vector<UpMsg> DeviceLogin(FakeBus& bus, const Link& link, uint8_t result) {
    if (result != 0) {
        // A refused login carries only the header.
        return bus.DeliverData(link.logic, link.busId, SrspPacket(0x0102, {}, 1, result));
    }
    Fix body(528);
    // Puts the login id at packet offset 308. The 528-byte body makes a 548-byte packet.
    body.s32(308 - 20, kLoginId);
    return bus.DeliverData(link.logic, link.busId, SrspPacket(0x0102, body.b, 1, 0));
}

std::vector<UpMsg> DeviceHeartbeat(FakeBus& bus, const Link& link) {
    return bus.DeliverData(link.logic, link.busId, SrspPacket(0x0001, std::vector<uint8_t>(32, '0'), 1));
}

std::vector<UpMsg> OpenLink(FakeBus& bus, Link& link, uint32_t busId, int path) {
    link.busId = busId;
    // The logic connection id is read at offset 316 of the connect request. The ack should emit
    // nothing; finishing the connect returns what the module sends once linked.
    link.logic = link.request.U32(316);
    EXPECT_TRUE(bus.AckConnect(link.request, busId).empty());
    return bus.FinishConnect(link.request, busId, 0, path, "127.0.0.1", 5800);
}

// Order, then connect request, consult request, login request, and finally one reply that must
// keep the original order with result 0. If no connect request appears, the link is returned with
// its default fields.
Link ConnectAndLogin(FakeBus& bus, uint32_t cam, const Target& t, uint32_t busId, uint16_t version) {
    Link link;
    const std::vector<uint8_t> order = ConnectOrder(kVendor, cam, t, 0x80000000u | cam);
    std::vector<UpMsg> ups = bus.Order(order);
    EXPECT_EQ(ups.size(), 1u);
    if (ups.size() != 1 || ups[0].NetFunc() != NET_TCP_CONNECT) {
        ADD_FAILURE() << "no command connection requested";
        return link;
    }
    link.request = ups[0];
    // The consult goes out once the command connection is up, the login once it is answered.
    std::vector<UpMsg> sent = OpenLink(bus, link, busId);
    EXPECT_EQ(sent.size(), 1u);
    // A default UpMsg stands in for a missing message. Its wire size is 0, so the check fails
    // instead of indexing an empty vector.
    EXPECT_EQ(WireOf(sent.empty() ? UpMsg{} : sent[0]).size(), 112u);
    sent = DeviceConsult(bus, link, 0, version);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(WireOf(sent.empty() ? UpMsg{} : sent[0]).size(), 548u);
    std::vector<UpMsg> answer = DeviceLogin(bus, link);
    EXPECT_EQ(answer.size(), 1u);
    if (answer.size() == 1) {
        EXPECT_TRUE(tbxharness::ReplyKeepsRequest(order, answer[0], true));
        EXPECT_EQ(answer[0].Result(), 0);
    }
    return link;
}

// Picks the same slot the open path uses, frees its data and zeroes every field, so no pending
// order is left.
void DropPendingOrder(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam, int type) {
    _TBX_S_PVM_DP_SRSP_BUF& b =
        type == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK ? cam->tTalk.tOrder : cam->tOrder;
    free(b.pData);
    b = _TBX_S_PVM_DP_SRSP_BUF{};
}

// Keeps the input order.
std::vector<UpMsg> NetOf(const std::vector<UpMsg>& ups, int func) {
    std::vector<UpMsg> out;
    for (const UpMsg& m : ups) {
        if (m.NetFunc() == func) {
            out.push_back(m);
        }
    }
    return out;
}

std::vector<UpMsg> OrdersOf(const std::vector<UpMsg>& ups, int code) {
    std::vector<UpMsg> out;
    for (const UpMsg& m : ups) {
        if (m.OrderCode() == code) {
            out.push_back(m);
        }
    }
    return out;
}

LogCapture::LogCapture() {
    // The queue holds up to 10000 records and becomes the log server's receive queue. The
    // destructor unhooks it before freeing it.
    TBX_F_TOOLS_QUEUE_InitQueue(&queue_, 10000);
    TBX_F_LOG_SR_SetRecvLogQueue(queue_);
}

LogCapture::~LogCapture() {
    TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
    TBX_F_TOOLS_QUEUE_FreeQueue(&queue_);
}

std::vector<std::string> LogCapture::Lines() {
    std::vector<std::string> lines;
    unsigned char rec[TBX_D_LOG_RECORD_SIZE + 8];
    int len = sizeof rec;
    // A timeout of 0 stops the loop once the queue is empty. `len` is reset each pass because the
    // call overwrites it.
    while (TBX_F_TOOLS_QUEUE_GetData(queue_, rec, &len, 0) == 1) {
        // A record: time text (20 bytes), level, then "time  text".
        std::string text(reinterpret_cast<const char*>(rec + 24));
        // Strips the 21-character time prefix. Shorter text is kept whole.
        lines.push_back(text.size() > 21 ? text.substr(21) : text);
        len = sizeof rec;
    }
    return lines;
}

// Sends "CTRL <line>\n" and reads until 3 bytes arrive or the peer closes, then requires the reply
// to be exactly "OK\n".
void PeerCtl(uint16_t port, const std::string& line) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const std::string msg = "CTRL " + line + "\n";
    ASSERT_EQ(write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
    char buf[8] = {};
    ssize_t got = 0;
    while (got < 3) {
        // The last byte of buf is never read into, so it stays a terminated string for the
        // comparison.
        ssize_t n = read(fd, buf + got, sizeof buf - 1 - static_cast<size_t>(got));
        if (n <= 0) {
            break;
        }
        got += n;
    }
    close(fd);
    ASSERT_STREQ(buf, "OK\n") << line;
}

// Reads in 500 ms slices and skips lines that don't start with the prefix, so the deadline can be
// passed by up to one slice. On timeout it records a failure and returns an empty string.
std::string WaitPeerLine(tbxtest::PeerProcess& peer, const std::string& prefix, int timeoutMs) {
    const int64_t deadline = TBX_F_THREAD_MonotonicMs() + timeoutMs;
    while (TBX_F_THREAD_MonotonicMs() < deadline) {
        std::optional<std::string> line = peer.ReadLine(500);
        if (line && line->rfind(prefix, 0) == 0) {
            return *line;
        }
    }
    ADD_FAILURE() << "no line " << prefix;
    return {};
}

} // namespace srsptest
