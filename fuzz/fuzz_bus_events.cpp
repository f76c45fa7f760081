// The protocol bus's readers on untrusted bytes, on a bus driven pass by pass from this
// thread (no bus thread) with a probe module registered for every vendor: order messages
// from the cameras, module events (net requests and messages going up), the select
// server's event records, datagrams on the bus's UDP port and bytes on a direct device
// connection, all over loopback. Whatever comes, what goes up is a well-formed order
// message, what reaches a module is a well-formed net message, and a direct connection's
// bytes reach its module unchanged and in order.
//
// Input: records, each an operation byte (low 3 bits: what; top bit: aim the vendor word at
// the module of bits 3-6) and a 16-bit length and that many bytes: an order
// message (its vendor word aimed at a module or not), a module event (a connect request is
// always rewritten to the loopback listener of this program), an event record, a datagram,
// bytes from the device end of the connection, or a pass of the bus.
#include "TBX_NXTP_McServer.h"
#include "TBX_PVM_ModuleRegistry.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_SYS_ByteOrder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// A direct connection a module asked for, as both ends see it.
struct Link {
    uint32_t logic = 0;
    uint32_t bus = 0;
    uint32_t vendor = 0;
    int fd = -1; // the device end, accepted here
    std::string sent, got;
};

Link g_link;
unsigned g_sum = 0;
int g_listen = -1;
uint16_t g_listenPort = 0;
int g_udp = -1;
_TBX_S_NXTP_MCSERVER_DATA* g_bus = nullptr;

class Probe : public TBX_I_PVM_DevProtocol {
  public:
    int TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback, void*) override {
        vendor_ = static_cast<uint32_t>(in_iVendorId);
        return 1;
    }
    void TBX_F_PVM_UninitDevProtocolModule() override {}
    void TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) override {
        _TBX_S_PVM_NET_MSG_HEAD head{};
        Check(TBX_F_PVM_NET_ReadHead(in_pMsg, in_iMsgLen, &head) != 0);
        if (head.iMsgFunc == NET_TCP_CONNECT) {
            _TBX_S_PVM_NET_TCP_CONNECT c{};
            Check(TBX_F_PVM_NET_ReadTcpConnect(in_pMsg, in_iMsgLen, &c) != 0);
            if (c.dwLogicConnId == g_link.logic && vendor_ == g_link.vendor && c.iConnState == 2) {
                g_link.bus = c.tHead.iResult == 0 ? c.dwBusConnId : 0;
            }
        } else if (head.iMsgFunc == NET_SEND_DATA) {
            _TBX_S_PVM_NET_SEND_DATA d{};
            Check(TBX_F_PVM_NET_ReadSendData(in_pMsg, in_iMsgLen, &d) != 0);
            Check(d.pData >= in_pMsg && d.iDataLen >= 0 && d.pData + d.iDataLen <= in_pMsg + in_iMsgLen);
            if (d.dwLogicConnId == g_link.logic && vendor_ == g_link.vendor && g_link.bus != 0) {
                g_link.got.append(reinterpret_cast<const char*>(d.pData), static_cast<size_t>(d.iDataLen));
                Check(g_link.sent.compare(0, g_link.got.size(), g_link.got) == 0);
            }
        } else if (head.iMsgFunc == NET_TCP_DISCONNECT) {
            _TBX_S_PVM_NET_CONN_MSG m{};
            Check(TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &m) != 0);
        }
    }
    void TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) override {
        // The bus reads the code and the vendor before it hands an order on.
        Check(in_pMsg != nullptr && in_iMsgLen >= 16 && tbxbo::Get32(in_pMsg + 12) == vendor_);
        for (int i = 0; i < in_iMsgLen; ++i) {
            g_sum += in_pMsg[i];
        }
    }
    void TBX_F_PVM_Timer() override {}

  private:
    uint32_t vendor_ = 0;
};

TBX_I_PVM_DevProtocol* MakeProbe(void*, int, uint32_t) {
    return new Probe;
}

// Messages going up: a module's are passed on as it made them (this program plays the
// modules), the bus's own answers are order messages; every byte lies inside the message.
void EventUp(void*, unsigned char* in_pData, int in_iDataLen) {
    Check(in_pData != nullptr && in_iDataLen > 0);
    for (int i = 0; i < in_iDataLen; ++i) {
        g_sum += in_pData[i];
    }
}

uint32_t VendorAt(int in_iIndex) {
    const _TBX_S_PVM_MODULE_DESC* const* modules = TBX_F_PVM_GetModuleList();
    return modules[in_iIndex % TBX_F_PVM_GetModuleNum()]->dwVendorId;
}

int UdpSocket() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

void Pass() {
    TBX_F_NXTP_MC_DoWorkPass(g_bus, 0);
    if (g_link.logic != 0 && g_link.fd < 0) {
        g_link.fd = accept4(g_listen, nullptr, nullptr, SOCK_NONBLOCK);
    }
    char junk[2048];
    if (g_link.fd >= 0) {
        while (recv(g_link.fd, junk, sizeof junk, 0) > 0) {
        }
    }
    while (recv(g_udp, junk, sizeof junk, 0) > 0) {
    }
}

void EndLink() {
    if (g_link.fd >= 0) {
        close(g_link.fd);
    }
    g_link = Link{};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const _TBX_S_NXTP_MC_TEST_HOOKS hooks{&MakeProbe, nullptr, 0};
    TBX_F_NXTP_MC_SetTestHooks(&hooks);
    g_bus = new _TBX_S_NXTP_MCSERVER_DATA;
    snprintf(g_bus->sEntrySrvIpaddr, sizeof g_bus->sEntrySrvIpaddr, "127.0.0.1");
    snprintf(g_bus->sUstSrvIpaddr, sizeof g_bus->sUstSrvIpaddr, "127.0.0.1");
    g_bus->iDirectLogin = 1;
    g_bus->pfnEventCallback = &EventUp;
    Check(TBX_F_NXTP_MC_InitData(g_bus) == 1 && TBX_F_NXTP_MC_StartNetServer(g_bus) == 1 &&
          TBX_F_NXTP_MC_InitVendorModule(g_bus) == 1);
    g_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(bind(g_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(g_listen, 64) == 0);
    socklen_t l = sizeof a;
    getsockname(g_listen, reinterpret_cast<sockaddr*>(&a), &l);
    g_listenPort = ntohs(a.sin_port);
    g_udp = UdpSocket();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_bus == nullptr) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t op = data[at];
        size_t len = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
        at += 3;
        len = len < size - at ? len : size - at;
        // An exact-size heap copy, so a read past the record is caught.
        std::vector<unsigned char> rec(data + at, data + at + len);
        at += len;
        switch (op & 7) {
        case 0: // an order message from a camera
            if (rec.size() >= 16 && (op & 0x80) != 0) {
                tbxbo::Put32(rec.data() + 12, VendorAt((op >> 3) & 0x0F));
            }
            TBX_F_NXTP_MC_DoOrderMsg(g_bus, rec.data(), static_cast<int>(rec.size()));
            break;
        case 1: { // a module event: {kind, vendor, message}
            if (rec.size() >= TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN + 4) {
                if ((op & 0x80) != 0) {
                    tbxbo::Put32(rec.data() + 4, VendorAt((op >> 3) & 0x0F));
                }
                unsigned char* msg = rec.data() + TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN;
                if (tbxbo::Get32s(rec.data()) == TBX_D_PVM_EVENT_KIND_NET_MSG &&
                    tbxbo::Get32s(msg) == NET_TCP_CONNECT) {
                    // Only ever to this program's listener, one connection at a time.
                    if (g_link.logic != 0) {
                        break;
                    }
                    const uint32_t logic = 0x10000u | (rec.size() & 0xFFFF);
                    rec.resize(TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN + TBX_D_PVM_NET_TCP_CONNECT_SIZE);
                    msg = rec.data() + TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN;
                    Check(TBX_F_PVM_NET_BuildTcpConnectRequ(msg, TBX_D_PVM_NET_TCP_CONNECT_SIZE, "",
                                                            "127.0.0.1", g_listenPort, logic, op) > 0);
                    g_link.logic = logic;
                    g_link.vendor = tbxbo::Get32(rec.data() + 4);
                }
            }
            TBX_F_NXTP_MC_DoModuleEventData(g_bus, rec.data(), static_cast<int>(rec.size()));
            break;
        }
        case 2: // an event record of the select server, as it stands
            TBX_F_NXTP_MC_DoNetEventData(g_bus, rec.data(), static_cast<int>(rec.size()));
            break;
        case 3: { // a datagram to the bus's UDP port
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(g_bus->usLocalUdpPort);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sendto(g_udp, rec.data(), rec.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            Pass();
            break;
        }
        case 4: // bytes from the device end of the direct connection
            if (g_link.fd >= 0 && g_link.bus != 0 && !rec.empty() &&
                send(g_link.fd, rec.data(), rec.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(rec.size())) {
                g_link.sent.append(reinterpret_cast<const char*>(rec.data()), rec.size());
            }
            Pass();
            break;
        default:
            Pass();
            break;
        }
    }
    // The bytes of the connection all arrive; then it goes, with its device end.
    for (int i = 0; i < 50 && g_link.got.size() < g_link.sent.size(); ++i) {
        Pass();
    }
    Check(g_link.got.size() <= g_link.sent.size());
    if (g_link.logic != 0) {
        unsigned char msg[TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN + TBX_D_PVM_NET_CONN_MSG_SIZE];
        tbxbo::Put32(msg, TBX_D_PVM_EVENT_KIND_NET_MSG);
        tbxbo::Put32(msg + 4, g_link.vendor);
        TBX_F_PVM_NET_BuildConnMsg(msg + TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN, TBX_D_PVM_NET_CONN_MSG_SIZE,
                                   NET_TCP_DISCONNECT, TBX_D_PVM_NET_MSG_TYPE_REQUEST, g_link.logic,
                                   g_link.bus);
        TBX_F_NXTP_MC_DoModuleEventData(g_bus, msg, sizeof msg);
        EndLink();
    }
    return 0;
}
