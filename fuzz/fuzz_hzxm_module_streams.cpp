// The HZXM module on untrusted device bytes on each of its connection types: a camera is
// logged in (command connection), plays live (media connection) and talks (talk
// connection); then the input is delivered as pieces of device bytes on one of the three
// connections, some wrapped in a well-formed packet head with a message id the module
// handles, with timer passes and talk audio in between. Whatever the module sends up must
// be well formed, and every order is answered at most once.
//
// Input: records of [selector][16-bit length][bytes]. Selector bits 0-1: the connection
// (0 command, 1 media, 2 talk, 3 a stale id); bit 2: a timer pass after it, with the clock
// moved on by a second; bit 3: talk audio from the client first; bits 4-7 with bit 3 clear:
// wrap the bytes in a packet head whose message id is kIds[bits 4-7].
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_HZXM_Protocol.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const uint16_t kIds[16] = {1001, 1006, 1007, 1401, 1411, 1412, 1414, 1431,
                           1433, 1435, 1441, 1504, 1422, 1425, 1043, 1445};

int64_t g_nowMs = 1000000;
int64_t Clock(void*) {
    return g_nowMs;
}

struct Bus {
    std::vector<std::vector<unsigned char>> connects; // the module's connect requests
    std::map<uint32_t, int> answers;                  // transaction id -> answers
    std::vector<std::vector<unsigned char>> pending;  // order messages of the last call

    static void Callback(void* user, int kind, uint32_t vendorId, unsigned char* data, int len) {
        auto* bus = static_cast<Bus*>(user);
        Check(data != nullptr && len > 0 && vendorId == TBX_D_VENDOR_ID_HZXM);
        if (kind == TBX_D_PVM_EVENT_KIND_NET_MSG) {
            _TBX_S_PVM_NET_MSG_HEAD h;
            Check(TBX_F_PVM_NET_ReadHead(data, len, &h) != 0);
            Check(h.iBodyLen == len - TBX_D_PVM_NET_MSG_HEAD_SIZE);
            Check(len >= TBX_F_PVM_NET_GetLayoutLen(h.iMsgFunc));
            Check(h.iMsgFunc == NET_TCP_CONNECT || h.iMsgFunc == NET_TCP_DISCONNECT ||
                  h.iMsgFunc == NET_SEND_DATA || h.iMsgFunc == NET_REQU_CLEAR_CACHE ||
                  h.iMsgFunc == NET_SWITCH_MEDIA_TRANS_MODE);
            if (h.iMsgFunc == NET_TCP_CONNECT) {
                bus->connects.emplace_back(data, data + len);
            }
            return;
        }
        Check(kind == TBX_D_PVM_EVENT_KIND_ORDER_MSG);
        _TBX_S_PVM_ORDER_MSG_HEAD h;
        Check(TBX_F_PVM_ORDER_ReadHead(data, len, &h) != 0);
        if (h.dwTransId != 0) {
            Check(h.iMsgType == TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
            Check(++bus->answers[h.dwTransId] == 1);
            return;
        }
        Check(h.iBodyLen == len - TBX_D_PVM_ORDER_BODY_OFFSET);
        Check(h.iOrderCode == ORDER_MEDIA_DATA || h.iOrderCode == ORDER_NOTIFY_DISCONNECT ||
              h.iOrderCode == ORDER_ALARM_DATA || h.iOrderCode == EVENT_REC_DOWNLOAD_DATA ||
              h.iOrderCode == EVENT_REC_DOWNLOAD_STATE);
        Check(TBX_F_PVM_OB_CheckBody(h.iOrderCode, data + TBX_D_PVM_ORDER_BODY_OFFSET,
                                     len - TBX_D_PVM_ORDER_BODY_OFFSET) == 1);
    }
};

std::vector<unsigned char> Packet(uint16_t id, uint32_t session, const std::string& body) {
    std::vector<unsigned char> p(20 + body.size(), 0);
    p[0] = 0xFF;
    p[1] = 1;
    TBX_F_PVM_MSG_SetU32(p.data() + 4, session);
    TBX_F_PVM_MSG_SetU16(p.data() + 14, id);
    TBX_F_PVM_MSG_SetU32(p.data() + 16, static_cast<uint32_t>(body.size()));
    memcpy(p.data() + 20, body.data(), body.size());
    return p;
}

void Order(TBX_I_PVM_DevProtocol* m, int code, uint32_t trans, const std::vector<unsigned char>& body) {
    std::vector<unsigned char> msg(TBX_D_PVM_ORDER_BODY_OFFSET + body.size());
    TBX_F_PVM_ORDER_BuildMsg(msg.data(), static_cast<int>(msg.size()), code, 0, trans, TBX_D_VENDOR_ID_HZXM,
                             0, body.data(), static_cast<int>(body.size()));
    m->TBX_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
}

// The bus makes the module's newest connection; its logical id.
uint32_t Connect(TBX_I_PVM_DevProtocol* m, Bus& bus, uint32_t busId) {
    Check(!bus.connects.empty());
    std::vector<unsigned char> c = bus.connects.back();
    TBX_F_PVM_NET_SetTcpConnectAnswer(c.data(), static_cast<int>(c.size()), 0, busId,
                                      TBX_D_PVM_NET_CONN_STATE_FINISHED, TBX_D_PVM_NET_CONN_PATH_DIRECT,
                                      "127.0.0.1", 34567);
    m->TBX_F_PVM_InputNetData(c.data(), static_cast<int>(c.size()));
    return TBX_F_PVM_MSG_GetU32(c.data() + 316);
}

void Deliver(TBX_I_PVM_DevProtocol* m, uint32_t logic, uint32_t busId,
             const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> msg(TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + bytes.size());
    Check(TBX_F_PVM_NET_BuildSendData(msg.data(), static_cast<int>(msg.size()), logic, busId, 0, 0,
                                      bytes.data(),
                                      static_cast<int>(bytes.size())) == static_cast<int>(msg.size()));
    m->TBX_F_PVM_InputNetData(msg.data(), static_cast<int>(msg.size()));
}

const char kOk[] = "{ \"Name\" : \"\", \"Ret\" : 100, \"SessionID\" : \"0x00000007\" }";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
    g_nowMs = 1000000;
    Bus bus;
    auto* module = new TBX_C_PVM_DP_HZXM_Protocol(_TBX_S_SYS_CLOCK{&Clock, nullptr});
    Check(module->TBX_F_PVM_InitDevProtocolModule(TBX_D_VENDOR_ID_HZXM, &Bus::Callback, &bus) == 1);

    // A logged-in camera with a live view and a talk.
    const uint32_t cam = 0x00010001u;
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    c.dwCameraConnId = cam;
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, TBX_D_VENDOR_ID_HZXM, "", "127.0.0.1", 34567,
                                              "admin", "pw", 1, 0);
    std::vector<unsigned char> body(1616);
    TBX_F_PVM_OB_Write(&c, body.data(), 1616);
    Order(module, ORDER_CAMERA_CONNECT, 0x80000001u, body);
    uint32_t links[4] = {};
    links[0] = Connect(module, bus, 0x1001);
    const std::string login = "{ \"AliveInterval\" : 20, \"ChannelNum\" : 4, \"DeviceType \" : \"DVR\", "
                              "\"ExtraChannel\" : 0, \"Ret\" : 100, \"SessionID\" : \"0x00000007\" }";
    Deliver(module, links[0], 0x1001, Packet(1001, 7, login));
    std::vector<unsigned char> idBody(12, 0);
    TBX_F_PVM_MSG_SetU32(idBody.data(), cam);
    Order(module, ORDER_OPEN_REALPLAY, 0x80000002u, idBody);
    links[1] = Connect(module, bus, 0x1002);
    Deliver(module, links[1], 0x1002, Packet(1414, 7, kOk));
    std::vector<unsigned char> talkBody(24, 0);
    TBX_F_PVM_MSG_SetU32(talkBody.data(), cam);
    Order(module, ORDER_START_TALK, 0x80000003u, talkBody);
    links[2] = Connect(module, bus, 0x1003);
    Deliver(module, links[2], 0x1003, Packet(1435, 7, kOk));
    Deliver(module, links[0], 0x1001, Packet(1431, 7, kOk));
    Check(bus.answers.size() == 3);
    links[3] = links[1] ^ 0x00010000u;
    const uint32_t busIds[4] = {0x1001, 0x1002, 0x1003, 0x1002};

    size_t at = 0;
    uint32_t trans = 0x80000100u;
    while (at + 3 <= size) {
        const uint8_t sel = data[at];
        size_t len = static_cast<size_t>(data[at + 1] | (data[at + 2] << 8));
        at += 3;
        len = len < size - at ? len : size - at;
        std::vector<unsigned char> bytes(data + at, data + at + len);
        at += len;
        if (sel & 0x08) {
            // Talk audio from the client: the bytes as PCM.
            std::vector<unsigned char> m(68 + bytes.size(), 0);
            TBX_F_PVM_MSG_SetU32(m.data(), cam);
            TBX_F_PVM_MSG_SetU32(m.data() + 64, static_cast<uint32_t>(bytes.size()));
            if (!bytes.empty()) {
                memcpy(m.data() + 68, bytes.data(), bytes.size());
            }
            Order(module, ORDER_MEDIA_DATA, 0, m);
        } else if (sel >> 4) {
            const std::string text(bytes.begin(), bytes.end());
            bytes = Packet(kIds[sel >> 4], 7, text);
        }
        if (!bytes.empty()) {
            Deliver(module, links[sel & 3], busIds[sel & 3], bytes);
        }
        if (sel & 0x04) {
            g_nowMs += 1000;
            module->TBX_F_PVM_Timer();
            Order(module, ORDER_PTZ, ++trans,
                  std::vector<unsigned char>{0x01, 0x00, 0x01, 0x00, 21, 0, 0, 0, 5, 0,
                                             0,    0,    0,    0,    0,  0, 0, 0, 0, 0});
        }
    }
    // The camera goes; its connections with it.
    Order(module, ORDER_CAMERA_DISCONNECT, ++trans, idBody);
    module->TBX_F_PVM_UninitDevProtocolModule();
    module->TBX_F_PVM_UninitDevProtocolModule();
    delete module;
    return 0;
}
