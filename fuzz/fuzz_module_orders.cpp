// Random order and net messages into device protocol modules through both of their
// inputs, the way the bus would deliver them: orders with every code and random bodies,
// net messages of every function, answers to the module's own connect requests, data and
// notices for its connections, and timer passes. Whatever a module sends up must be a
// well-formed message: net requests and order messages with consistent lengths, answers
// only to orders that were sent (once, with their code), events with valid bodies.
//
// The modules are a reader module of the test's own, the further-vendor frame's test module
// and the module registry's list; the first input byte picks one. Every module runs on a
// clock that timer passes move on.
#include "../tests/vendorbase/frame_test_module.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_ModuleRegistry.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// A module built only from the contract's pieces: it reads every head and body with the
// shared readers, answers in place or from a kept copy, and raises events, so the readers
// and builders are exercised until the real modules join the table.
class ReaderModule : public TBX_I_PVM_DevProtocol {
  public:
    ~ReaderModule() override { TBX_F_PVM_UninitDevProtocolModule(); }
    int TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback in_pfnCallback,
                                        void* in_pUser) override {
        vendor_ = static_cast<uint32_t>(in_iVendorId);
        cb_ = in_pfnCallback;
        user_ = in_pUser;
        return 1;
    }
    void TBX_F_PVM_UninitDevProtocolModule() override {
        for (auto& [logic, cam] : conns_) {
            unsigned char m[TBX_D_PVM_NET_CONN_MSG_SIZE];
            TBX_F_PVM_NET_BuildConnMsg(m, sizeof m, NET_TCP_DISCONNECT, 0, logic, cam.busId);
            Up(TBX_D_PVM_EVENT_KIND_NET_MSG, m, sizeof m);
        }
        conns_.clear();
    }
    void TBX_F_PVM_Timer() override {}

    void TBX_F_PVM_InputUpOrderData(unsigned char* msg, int len) override {
        _TBX_S_PVM_ORDER_MSG_HEAD h;
        const unsigned char* body = nullptr;
        int bodyLen = 0;
        if (!TBX_F_PVM_ORDER_ReadHead(msg, len, &h) || !TBX_F_PVM_ORDER_GetBody(msg, len, &body, &bodyLen)) {
            return;
        }
        if (h.iOrderCode == ORDER_FORCE_I_FRAME || h.iOrderCode == ORDER_MEDIA_DATA ||
            h.iOrderCode == ORDER_RAW_DATA || TBX_F_PVM_OB_GetLayoutLen(h.iOrderCode) < 0 ||
            h.iOrderCode == ORDER_ALARM_DATA || h.iOrderCode == ORDER_NOTIFY_DISCONNECT ||
            h.iOrderCode == EVENT_REC_DOWNLOAD_DATA || h.iOrderCode == EVENT_REC_DOWNLOAD_STATE) {
            return; // never answered, or not handled
        }
        if (!TBX_F_PVM_OB_CheckBody(h.iOrderCode, body, bodyLen)) {
            Answer(msg, len, 1001);
            return;
        }
        switch (h.iOrderCode) {
        case ORDER_CAMERA_CONNECT:
            Connect(msg, len, body, bodyLen);
            return;
        case ORDER_QUERY_RECFILE: {
            // Two entries in a new buffer that begins with the request.
            _TBX_S_PVM_OB_QUERY_RECFILE q;
            TBX_F_PVM_OB_Read(body, bodyLen, &q);
            const int head = TBX_D_PVM_ORDER_BODY_OFFSET + TBX_D_PVM_OB_QUERY_RECFILE_ENTRY_OFFSET;
            std::vector<unsigned char> r(head + 2 * TBX_D_PVM_REC_FILE_INFO_SIZE);
            Check(TBX_F_PVM_ORDER_BuildNewResponse(msg, len, head, 0, static_cast<int>(r.size()), r.data(),
                                                   static_cast<int>(r.size())) == static_cast<int>(r.size()));
            q.iFileNum = 2;
            TBX_F_PVM_OB_WriteReplyFields(&q, r.data() + TBX_D_PVM_ORDER_BODY_OFFSET,
                                          static_cast<int>(r.size()) - TBX_D_PVM_ORDER_BODY_OFFSET);
            _TBX_S_PVM_REC_FILE_INFO f{};
            f.tStartTime = q.tStartTime;
            f.tEndTime = q.tEndTime;
            for (int i = 0; i < 2; ++i) {
                TBX_F_PVM_OB_WriteRecFileInfo(&f, r.data() + head + i * TBX_D_PVM_REC_FILE_INFO_SIZE,
                                              TBX_D_PVM_REC_FILE_INFO_SIZE);
            }
            Up(TBX_D_PVM_EVENT_KIND_ORDER_MSG, r.data(), static_cast<int>(r.size()));
            return;
        }
        case ORDER_CAMERA_QUERY_CONN_MODE: {
            _TBX_S_PVM_OB_QUERY_CONN_MODE q;
            TBX_F_PVM_OB_Read(body, bodyLen, &q);
            q.iConnMode = TBX_D_PVM_NET_CONN_PATH_DIRECT;
            Check(TBX_F_PVM_OB_WriteReplyFields(&q, msg + TBX_D_PVM_ORDER_BODY_OFFSET, bodyLen) == 1);
            Answer(msg, len, 0);
            return;
        }
        default:
            Answer(msg, len, 0);
            return;
        }
    }

    void TBX_F_PVM_InputNetData(unsigned char* msg, int len) override {
        _TBX_S_PVM_NET_MSG_HEAD h;
        if (!TBX_F_PVM_NET_ReadHead(msg, len, &h)) {
            return;
        }
        switch (h.iMsgFunc) {
        case NET_TCP_CONNECT: {
            _TBX_S_PVM_NET_TCP_CONNECT a;
            if (!TBX_F_PVM_NET_ReadTcpConnect(msg, len, &a)) {
                return;
            }
            auto it = conns_.find(a.dwLogicConnId);
            if (it == conns_.end() || it->second.order.empty()) {
                return;
            }
            it->second.busId = a.dwBusConnId;
            if (a.iConnState != TBX_D_PVM_NET_CONN_STATE_FINISHED) {
                return;
            }
            std::vector<unsigned char> order;
            order.swap(it->second.order);
            if (a.tHead.iResult != 0) {
                conns_.erase(it);
            }
            Answer(order.data(), static_cast<int>(order.size()), a.tHead.iResult == 0 ? 0 : 1003);
            return;
        }
        case NET_SEND_DATA: {
            _TBX_S_PVM_NET_SEND_DATA d;
            if (!TBX_F_PVM_NET_ReadSendData(msg, len, &d) || d.iDataLen <= 0) {
                return;
            }
            auto it = conns_.find(d.dwLogicConnId);
            if (it == conns_.end()) {
                return;
            }
            _TBX_S_PVM_OB_RAW_DATA r{it->second.cam, 0, d.pData, d.iDataLen};
            Event(r);
            return;
        }
        case NET_RECV_MEDIA_FRAME: {
            _TBX_S_PVM_NET_MEDIA_FRAME f;
            if (!TBX_F_PVM_NET_ReadRecvMediaFrame(msg, len, &f) || f.iDataLen <= 0) {
                return;
            }
            auto it = conns_.find(f.dwLogicConnId);
            if (it == conns_.end()) {
                return;
            }
            _TBX_S_PVM_OB_MEDIA_DATA m{it->second.cam, f.tFrameHead, 0, f.pData, f.iDataLen};
            Event(m);
            return;
        }
        case NET_REDIRECT_DATA: {
            _TBX_S_PVM_NET_CONN_MSG c;
            if (!TBX_F_PVM_NET_ReadConnMsg(msg, len, &c)) {
                return;
            }
            auto it = conns_.find(c.dwLogicConnId);
            if (it == conns_.end()) {
                return;
            }
            static const unsigned char kZero[20] = {};
            _TBX_S_PVM_OB_MEDIA_DATA m{};
            m.dwCameraConnId = it->second.cam;
            m.tFrameHead.iMediaType = TBX_D_MON_MEDIA_TYPE_STREAM_RESET;
            m.pData = kZero;
            m.iDataLen = sizeof kZero;
            Event(m);
            return;
        }
        case NET_TCP_DISCONNECT: {
            _TBX_S_PVM_NET_CONN_MSG c;
            if (!TBX_F_PVM_NET_ReadConnMsg(msg, len, &c)) {
                return;
            }
            auto it = conns_.find(c.dwLogicConnId);
            if (it == conns_.end()) {
                return;
            }
            unsigned char m[96];
            Check(TBX_F_PVM_ORDER_BuildNotifyDisconnect(vendor_, it->second.cam, 1, "gone", m, sizeof m) ==
                  96);
            Up(TBX_D_PVM_EVENT_KIND_ORDER_MSG, m, sizeof m);
            if (!it->second.order.empty()) {
                std::vector<unsigned char> order;
                order.swap(it->second.order);
                Answer(order.data(), static_cast<int>(order.size()), 1005);
            }
            conns_.erase(it);
            return;
        }
        case NET_RECV_OOB_DATA: {
            _TBX_S_PVM_NET_OOB_DATA o;
            TBX_F_PVM_NET_ReadOobData(msg, len, &o);
            return;
        }
        default:
            return;
        }
    }

  private:
    struct Cam {
        uint32_t cam = 0;
        uint32_t busId = 0;
        std::vector<unsigned char> order; // the connect order until it is answered
    };

    void Up(int kind, unsigned char* data, int len) {
        TBX_F_PVM_SendUpMsg(cb_, user_, kind, vendor_, data, len, "ReaderModule");
    }
    void Answer(unsigned char* msg, int len, int result) {
        Check(TBX_F_PVM_ORDER_SetResponse(msg, len, result) == 1);
        Up(TBX_D_PVM_EVENT_KIND_ORDER_MSG, msg, len);
    }
    template <class T> void Event(const T& body) {
        std::vector<unsigned char> m(static_cast<size_t>(TBX_F_PVM_ORDER_GetEventSize(&body)));
        Check(!m.empty() &&
              TBX_F_PVM_ORDER_BuildEvent(vendor_, &body, m.data(), static_cast<int>(m.size())) ==
                  static_cast<int>(m.size()));
        Up(TBX_D_PVM_EVENT_KIND_ORDER_MSG, m.data(), static_cast<int>(m.size()));
    }
    void Connect(unsigned char* msg, int len, const unsigned char* body, int bodyLen) {
        _TBX_S_PVM_OB_CAMERA_CONNECT c;
        TBX_F_PVM_OB_Read(body, bodyLen, &c);
        int vendor = 0, ch = 0, stream = 0;
        unsigned short port = 0;
        char devId[32], host[128], user[32], pwd[32];
        if (TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(c.sConnParam, &vendor, devId, sizeof devId, host,
                                                      sizeof host, &port, user, sizeof user, pwd, sizeof pwd,
                                                      &ch, &stream) != 1 ||
            conns_.size() >= 64) {
            Answer(msg, len, 1001);
            return;
        }
        const uint32_t logic = static_cast<uint32_t>(conns_.size()) | (++seq_ << 16);
        Cam& cam = conns_[logic];
        cam.cam = c.dwCameraConnId;
        cam.order.assign(msg, msg + len);
        unsigned char req[TBX_D_PVM_NET_TCP_CONNECT_SIZE];
        Check(TBX_F_PVM_NET_BuildTcpConnectRequ(req, sizeof req, devId, host, port, logic,
                                                static_cast<uint8_t>(c.iRealMediaTransMode)) == sizeof req);
        Up(TBX_D_PVM_EVENT_KIND_NET_MSG, req, sizeof req);
    }

    uint32_t vendor_ = 0;
    TBX_PVM_EventCallback cb_ = nullptr;
    void* user_ = nullptr;
    uint32_t seq_ = 0;
    std::map<uint32_t, Cam> conns_;
};

// The modules' clock: timer passes move it on (op 4), so their time limits are reached.
int64_t g_fuzzNowMs = 1000000;
int64_t FuzzClock(void*) {
    return g_fuzzNowMs;
}

struct ModuleEntry {
    const char* name;
    int vendorId;
    TBX_I_PVM_DevProtocol* (*make)(const _TBX_S_SYS_CLOCK&);
};

TBX_I_PVM_DevProtocol* MakeReader(const _TBX_S_SYS_CLOCK&) {
    return new ReaderModule;
}
TBX_I_PVM_DevProtocol* MakeFrame(const _TBX_S_SYS_CLOCK& in_tClock) {
    return new frametest::Module(frametest::DefaultProfile(), in_tClock);
}

// The reader module and the further-vendor frame's test module (a small protocol of the
// tests: login, media connections, a packet cutter), then every module of the registry in
// its order. Seeds in fuzz/corpus/module_orders/ pick theirs by the index here.
std::vector<ModuleEntry> Modules() {
    std::vector<ModuleEntry> m = {{"reader", 4242, &MakeReader}, {"frame", 4321, &MakeFrame}};
    for (int i = 0; i < TBX_F_PVM_GetModuleNum(); ++i) {
        const _TBX_S_PVM_MODULE_DESC* d = TBX_F_PVM_GetModuleList()[i];
        m.push_back({d->sName, static_cast<int>(d->dwVendorId), d->pfnCreate});
    }
    return m;
}
const std::vector<ModuleEntry> kModules = Modules();

const int kOrderCodes[] = {
    0x201, 0x202, 0x203, 0x204, 0x210, 0x211, 0x212, 0x213, 0x214, 0x215, 0x216, 0x217, 0x218, 0x220, 0x221,
    0x303, 0x223, 0x224, 0x225, 0x226, 0x230, 0x231, 0x240, 0x241, 0x250, 0x251, 0x260, 0x261, 0x270, 0x271,
    0x272, 0x273, 0x274, 0x280, 0x281, 0x282, 0x283, 0x285, 0x286, 0x287, 0x288, 0x290, 0x296, 0x297, 0x298,
    0x299, 0x29A, 0x29B, 0x29C, 0x29D, 0x2A0, 0x2A1, 0x2A2, 0x2A3, 0x2A4, 0x2A5, 0x301, 0x302, 0x101, 0x7FF};
const int kNetFuncs[] = {NET_TCP_CONNECT,      NET_TCP_DISCONNECT, NET_SEND_DATA,        NET_REDIRECT_DATA,
                         NET_REQU_CLEAR_CACHE, NET_RECV_OOB_DATA,  NET_RECV_MEDIA_FRAME, 7};

// Reads the fuzz input front to back; past its end every read gives zeros.
struct Input {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    bool More() const { return at < n; }
    uint8_t U8() { return at < n ? p[at++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    std::vector<unsigned char> Bytes(size_t len) {
        std::vector<unsigned char> v(len, 0);
        for (size_t i = 0; i < len && at < n; ++i) {
            v[i] = p[at++];
        }
        return v;
    }
};

// What the bus side knows: orders sent, connect requests seen, and the checks on
// everything the module sends up.
struct Bus {
    uint32_t vendor = 0;
    std::map<uint32_t, int> sentOrders; // transaction id -> code (orders this bus numbered)
    std::set<uint32_t> answered;
    std::vector<std::vector<unsigned char>> connects; // the module's connect requests
    std::vector<uint32_t> cameraIds;

    static void Callback(void* user, int kind, uint32_t vendorId, unsigned char* data, int len) {
        auto* bus = static_cast<Bus*>(user);
        Check(bus != nullptr && data != nullptr && len > 0 && vendorId == bus->vendor);
        std::vector<unsigned char> m(data, data + len);
        if (kind == TBX_D_PVM_EVENT_KIND_NET_MSG) {
            bus->OnNet(m);
        } else {
            Check(kind == TBX_D_PVM_EVENT_KIND_ORDER_MSG);
            bus->OnOrder(m);
        }
    }

    void OnNet(const std::vector<unsigned char>& m) {
        _TBX_S_PVM_NET_MSG_HEAD h;
        Check(TBX_F_PVM_NET_ReadHead(m.data(), static_cast<int>(m.size()), &h) != 0);
        Check(h.iBodyLen == static_cast<int>(m.size()) - TBX_D_PVM_NET_MSG_HEAD_SIZE);
        const int min = TBX_F_PVM_NET_GetLayoutLen(h.iMsgFunc);
        Check(h.iMsgFunc == NET_TCP_CONNECT || h.iMsgFunc == NET_TCP_DISCONNECT ||
              h.iMsgFunc == NET_SEND_DATA || h.iMsgFunc == NET_REQU_CLEAR_CACHE ||
              h.iMsgFunc == NET_SWITCH_MEDIA_TRANS_MODE);
        Check(static_cast<int>(m.size()) >= min);
        if (h.iMsgFunc == NET_TCP_CONNECT) {
            Check(m.size() == TBX_D_PVM_NET_TCP_CONNECT_SIZE && h.iMsgType == TBX_D_PVM_NET_MSG_TYPE_REQUEST);
            if (connects.size() < 256) {
                connects.push_back(m);
            }
        }
    }

    void OnOrder(const std::vector<unsigned char>& m) {
        _TBX_S_PVM_ORDER_MSG_HEAD h;
        Check(TBX_F_PVM_ORDER_ReadHead(m.data(), static_cast<int>(m.size()), &h) != 0);
        Check(h.dwVendorId == vendor);
        // HZDH and HZZL send an order they do not handle back as it came, only its result set
        // to 2016: an answer that keeps the request's message type.
        // EPMY sends the public-address request back up with the address in it, its message
        // type and result as they came.
        const bool echo = ((vendor == TBX_D_VENDOR_ID_HZDH || vendor == TBX_D_VENDOR_ID_HZZL) &&
                           h.iResult == TBX_D_PVM_ERRORCODE_NOT_SUPPORTED) ||
                          (vendor == TBX_D_VENDOR_ID_EPMY && h.iOrderCode == ORDER_Dev_PublicIpAddr);
        if (h.dwTransId != 0 || h.iMsgType == TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE || echo) {
            // An answer (orders may come with transaction id 0): to an order that was sent,
            // with its code, at most once. An answer in place keeps the body length word
            // of its request, whatever that said.
            auto it = sentOrders.find(h.dwTransId);
            if (it != sentOrders.end()) {
                Check(it->second == h.iOrderCode);
                Check(answered.insert(h.dwTransId).second);
                Check(h.iMsgType == TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE || echo);
                // Neither is ever answered, except that HZDH and HZZL echo a key-frame request,
                // which they do not handle, like any other such order.
                Check(h.iOrderCode != ORDER_MEDIA_DATA && (h.iOrderCode != ORDER_FORCE_I_FRAME || echo));
            }
            return;
        }
        // An event (transaction id 0, type 0 or 2): one of the event codes, with a body its
        // readers accept.
        Check(h.iBodyLen == static_cast<int>(m.size()) - TBX_D_PVM_ORDER_BODY_OFFSET);
        Check(h.iOrderCode == ORDER_MEDIA_DATA || h.iOrderCode == ORDER_ALARM_DATA ||
              h.iOrderCode == ORDER_NOTIFY_DISCONNECT || h.iOrderCode == ORDER_RAW_DATA ||
              h.iOrderCode == EVENT_REC_DOWNLOAD_DATA || h.iOrderCode == EVENT_REC_DOWNLOAD_STATE);
        Check(h.iResult == 0);
        Check(TBX_F_PVM_OB_CheckBody(h.iOrderCode, m.data() + TBX_D_PVM_ORDER_BODY_OFFSET,
                                     static_cast<int>(m.size()) - TBX_D_PVM_ORDER_BODY_OFFSET) == 1);
    }
};

// A well-formed connection string for a connect order, so the module gets as far as its
// connection requests.
std::vector<unsigned char> ConnectBody(Input& in, uint32_t cam) {
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    c.dwCameraConnId = cam;
    char devId[8] = {};
    if (in.U8() & 1) {
        devId[0] = 'D';
        devId[1] = static_cast<char>('0' + in.U8() % 10);
    }
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, 1, devId, "127.0.0.1", in.U16(), "u", "p",
                                              in.U8() % 4, in.U8() % 2);
    c.iRealMediaTransMode = in.U8() % 3;
    std::vector<unsigned char> b(1616);
    TBX_F_PVM_OB_Write(&c, b.data(), 1616);
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The modules log every order; the lines are not what is under test.
    static const bool quiet = (TBX_F_LOG_SR_SetIfShowLog(0), TBX_F_LOG_SR_SetIfWriteLogToFile(0), true);
    (void)quiet;
    Input in{data, size};
    g_fuzzNowMs = 1000000;
    const ModuleEntry& entry = kModules[in.U8() % kModules.size()];
    Bus bus;
    bus.vendor = static_cast<uint32_t>(entry.vendorId);
    TBX_I_PVM_DevProtocol* module = entry.make(_TBX_S_SYS_CLOCK{&FuzzClock, nullptr});
    Check(module != nullptr);
    if (module->TBX_F_PVM_InitDevProtocolModule(entry.vendorId, &Bus::Callback, &bus) != 1) {
        delete module;
        return 0;
    }
    uint32_t counter = 0;
    uint32_t busIds = 0x10000;
    for (int ops = 0; in.More() && ops < 200; ++ops) {
        const uint8_t op = in.U8();
        switch (op % 8) {
        case 0: { // an order with a known code, numbered by this bus
            const int code = kOrderCodes[in.U8() % (sizeof kOrderCodes / sizeof kOrderCodes[0])];
            size_t len = in.U16() % 2048;
            const int layout = TBX_F_PVM_OB_GetLayoutLen(code);
            if ((op & 0x10) && layout > 0) {
                len = static_cast<size_t>(layout) + len % 64; // most orders arrive whole
            }
            uint32_t cam = bus.cameraIds.empty() || (op & 0x20)
                               ? in.U32()
                               : bus.cameraIds[in.U8() % bus.cameraIds.size()];
            std::vector<unsigned char> body =
                code == ORDER_CAMERA_CONNECT && (op & 0x40) ? ConnectBody(in, cam) : in.Bytes(len);
            if (body.size() >= 4) {
                TBX_F_PVM_MSG_SetU32(body.data(), cam);
                if (code == ORDER_CAMERA_CONNECT && bus.cameraIds.size() < 64) {
                    bus.cameraIds.push_back(cam);
                }
            }
            const uint32_t trans = 0x80000000u | ++counter;
            bus.sentOrders[trans] = code;
            std::vector<unsigned char> msg(TBX_D_PVM_ORDER_BODY_OFFSET + body.size());
            TBX_F_PVM_MSG_SetU32(msg.data(), static_cast<uint32_t>(code));
            TBX_F_PVM_MSG_SetU32(msg.data() + 8, trans);
            TBX_F_PVM_MSG_SetU32(msg.data() + 12, bus.vendor);
            TBX_F_PVM_MSG_SetU32(msg.data() + 20,
                                 (op & 0x80) ? in.U32() : static_cast<uint32_t>(body.size()));
            if (!body.empty()) {
                memcpy(msg.data() + TBX_D_PVM_ORDER_BODY_OFFSET, body.data(), body.size());
            }
            module->TBX_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
            break;
        }
        case 1: { // an order message exactly as the input gives it (the bus routes by vendor)
            std::vector<unsigned char> msg = in.Bytes(in.U16() % 4096);
            if (msg.size() >= 16) {
                TBX_F_PVM_MSG_SetU32(msg.data() + 12, bus.vendor);
                msg[11] &= 0x7F; // never one of the ids this bus numbers and checks
            }
            module->TBX_F_PVM_InputUpOrderData(msg.empty() ? nullptr : msg.data(),
                                               static_cast<int>(msg.size()));
            break;
        }
        case 2: { // a net message of a known function with a random body
            const int func = kNetFuncs[in.U8() % (sizeof kNetFuncs / sizeof kNetFuncs[0])];
            std::vector<unsigned char> body = in.Bytes(in.U16() % 1024);
            std::vector<unsigned char> msg(TBX_D_PVM_NET_MSG_HEAD_SIZE + body.size());
            _TBX_S_PVM_NET_MSG_HEAD h{func, in.U8() % 3, 0, static_cast<int32_t>(in.U32()),
                                      static_cast<int32_t>(body.size())};
            TBX_F_PVM_NET_WriteHead(&h, msg.data(), static_cast<int>(msg.size()));
            if (!body.empty()) {
                memcpy(msg.data() + TBX_D_PVM_NET_MSG_HEAD_SIZE, body.data(), body.size());
            }
            module->TBX_F_PVM_InputNetData(msg.data(), static_cast<int>(msg.size()));
            break;
        }
        case 3: { // a net message exactly as the input gives it
            std::vector<unsigned char> msg = in.Bytes(in.U16() % 2048);
            module->TBX_F_PVM_InputNetData(msg.empty() ? nullptr : msg.data(), static_cast<int>(msg.size()));
            break;
        }
        case 4: { // timer passes: the clock moves on by up to 109 minutes when asked, and by
                  // up to 255 seconds each time
            if (op & 0x80) {
                g_fuzzNowMs += static_cast<int64_t>(in.U16()) * 100;
            }
            const uint8_t t = in.U8();
            g_fuzzNowMs += static_cast<int64_t>(t) * 1000;
            for (int i = t % 4; i >= 0; --i) {
                module->TBX_F_PVM_Timer();
            }
            break;
        }
        case 5: { // the bus answers one of the module's connect requests
            if (bus.connects.empty()) {
                break;
            }
            std::vector<unsigned char> m = bus.connects[in.U8() % bus.connects.size()];
            const uint8_t how = in.U8();
            const int state =
                (how & 1) ? TBX_D_PVM_NET_CONN_STATE_CONNECTING : TBX_D_PVM_NET_CONN_STATE_FINISHED;
            const int result = (how & 2) ? static_cast<int>(in.U16()) : 0;
            TBX_F_PVM_NET_SetTcpConnectAnswer(m.data(), static_cast<int>(m.size()), result,
                                              busIds + (how >> 4), state, (how >> 2) & 3, "127.0.0.1", 5800);
            module->TBX_F_PVM_InputNetData(m.data(), static_cast<int>(m.size()));
            break;
        }
        case 6: { // device bytes, a media frame or out-of-band data on one of its connections
            if (bus.connects.empty()) {
                break;
            }
            const std::vector<unsigned char>& c = bus.connects[in.U8() % bus.connects.size()];
            const uint32_t logic = TBX_F_PVM_MSG_GetU32(c.data() + 316);
            const uint8_t kind = in.U8();
            std::vector<unsigned char> bytes = in.Bytes(in.U16() % 4096);
            std::vector<unsigned char> m(TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE + bytes.size());
            int n = 0;
            if (kind % 3 == 0) {
                n = TBX_F_PVM_NET_BuildSendData(m.data(), static_cast<int>(m.size()), logic, busIds, in.U32(),
                                                0, bytes.data(), static_cast<int>(bytes.size()));
            } else if (kind % 3 == 1) {
                _TBX_S_MON_MEDIA_FRAME_HEAD fh{};
                std::vector<unsigned char> hb = in.Bytes(TBX_D_MON_MEDIA_FRAME_HEAD_SIZE);
                TBX_F_MON_MEDIA_FRAME_HEAD_Read(hb.data(), TBX_D_MON_MEDIA_FRAME_HEAD_SIZE, &fh);
                n = TBX_F_PVM_NET_BuildRecvMediaFrame(m.data(), static_cast<int>(m.size()), logic, busIds,
                                                      &fh, bytes.data(), static_cast<int>(bytes.size()));
            } else {
                n = TBX_F_PVM_NET_BuildOobData(m.data(), static_cast<int>(m.size()), logic, busIds,
                                               bytes.data(), static_cast<int>(bytes.size()));
            }
            Check(n > 0);
            module->TBX_F_PVM_InputNetData(m.data(), n);
            break;
        }
        case 7: { // the bus reports one of its connections closed or re-routed
            if (bus.connects.empty()) {
                break;
            }
            const std::vector<unsigned char>& c = bus.connects[in.U8() % bus.connects.size()];
            unsigned char m[TBX_D_PVM_NET_CONN_MSG_SIZE];
            TBX_F_PVM_NET_BuildConnMsg(m, sizeof m, (in.U8() & 1) ? NET_REDIRECT_DATA : NET_TCP_DISCONNECT, 0,
                                       TBX_F_PVM_MSG_GetU32(c.data() + 316), busIds);
            module->TBX_F_PVM_InputNetData(m, sizeof m);
            break;
        }
        }
    }
    module->TBX_F_PVM_UninitDevProtocolModule();
    module->TBX_F_PVM_UninitDevProtocolModule();
    delete module;
    return 0;
}
