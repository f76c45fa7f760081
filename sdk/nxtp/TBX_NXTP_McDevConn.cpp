/*
 * Runs a module's connection to a cloud device, from the first request to its deletion. A connect
 * request first tries a LAN address the device's own cloud setup confirmed. Otherwise it makes or
 * reuses a device record in pNetDevConn, sends a setup request over the cloud link, and
 * hole-punches with UDP test messages to the LAN, public and relay addresses the answer lists.
 * When punching times out or the cloud advises it, the flow falls back to the UDP relay or to a
 * TCP relay: ask the cloud, open a TCP connection, send the relay setup, read its answer. Answers
 * find their device by the session flag and P2P session id that NewSession makes for each request.
 * The device also has to be in the flow state that waits for that answer. One timer pass per bus
 * pass handles retries, time-outs, keep-alives and the idle time-out, and any step may delete the
 * device.
 */
#include "TBX_NXTP_McDevConn.h"

#include "TBX_LOG_Server.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_NXTP_DevConnText.h"
#include "TBX_NXTP_LogicConnText.h"
#include "TBX_NXTP_McLogicConn.h"
#include "TBX_NXTP_McLogin.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Random.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

typedef _TBX_S_NXTP_MCSERVER_DATA Bus;
typedef _TBX_S_NXTP_NET_DEV_CONN_DATA Dev;

void LogFail(const char* in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText, 2);
}

void ShowInfo(const char* in_sText) {
    TBX_F_LOG_SR_ShowInfo(in_sText);
}

// Every flow change also restamps llStateTime, which DevTimer's per-state time-outs measure from;
// setting iFlowState without it would let a new state inherit the time already spent in the old
// one.
void SetFlow(Bus* io_pServer, Dev* io_pDev, int32_t in_iState) {
    io_pDev->iFlowState = in_iState;
    io_pDev->llStateTime = TBX_F_NXTP_MC_Now(io_pServer);
}

// Setup and relay requests travel over the cloud link, so both the online state and a nonzero link
// id are needed before anything is asked.
bool IsOnline(Bus* in_pServer) {
    return in_pServer->iUstState.load() == TBX_D_NXTP_UST_STATE_ONLINE && in_pServer->dwCloudLinkId != 0;
}

// True only for non-empty text that inet_pton reads as an IPv4 dotted address, so host names and
// empty fields never become test or connect targets.
bool IsDottedAddress(const char* in_sText) {
    in_addr a{};
    return in_sText != nullptr && in_sText[0] != 0 && inet_pton(AF_INET, in_sText, &a) == 1;
}

// Wraps a body in a request packet with the other head fields zero and sends it over the cloud
// link; 0 when the packet cannot be built, otherwise the link send's own result.
int SendLink(Bus* io_pServer, uint32_t in_dwFuncId, const unsigned char* in_pBody, int in_iBodyLen) {
    std::vector<unsigned char> packet;
    if (TBX_F_NXTP_STCP_BuildPacket(TBX_D_MON_COM_PACKET_REQUEST, in_dwFuncId, 0, 0, 0, in_pBody, in_iBodyLen,
                                    &packet) != 1) {
        return 0;
    }
    return TBX_F_NXTP_MC_SendPacketToCloudLink(io_pServer, packet.data(), static_cast<int>(packet.size()));
}

// Tells the cloud that this session (flag, relay session value, P2P id) is finished; the send
// result is not checked.
void CloseSession(Bus* io_pServer, Dev* in_pDev) {
    unsigned char body[TBX_D_NXTP_STCP_CLOSE_SESSION_SIZE];
    TBX_F_NXTP_STCP_BuildCloseSessionBody(in_pDev->sDevId, in_pDev->sSessionFlag,
                                          in_pDev->tSetup.dwRelaySessionValue, in_pDev->dwP2pSessionId, body);
    SendLink(io_pServer, STCP_CLOSE_SESSION, body, sizeof body);
}

// Event order message: event id, event type, three zero words, body length (full size minus the
// body offset), 32-byte device id and the state. It goes up only when every write fit. The setup
// answer handler sends 1 for an accepted setup and 0 for a refusal.
void SendDevStateUp(Bus* io_pServer, const char* in_sDevId, int32_t in_iState) {
    unsigned char msg[TBX_D_NXTP_EVENT_SRV_DEV_STATE_NOTIFY_SIZE];
    tbxbo::Writer w(msg, sizeof msg);
    w.I32(TBX_D_NXTP_EVENT_SRV_DEV_STATE_NOTIFY);
    w.I32(TBX_D_PVM_ORDER_MSG_TYPE_EVENT);
    w.U32(0);
    w.U32(0);
    w.I32(0);
    w.I32(TBX_D_NXTP_EVENT_SRV_DEV_STATE_NOTIFY_SIZE - TBX_D_PVM_ORDER_BODY_OFFSET);
    w.Text(in_sDevId, 32);
    w.I32(in_iState);
    if (w.Ok()) {
        TBX_F_NXTP_MC_SendMsgToUp(io_pServer, msg, sizeof msg);
    }
}

// The test body carries the address it is sent to, and DoTestAnswer accepts an answer only from
// that same address and port. Its words 64 and 68 hold the relay session value and the P2P session
// id that the answer is matched by. Keep-alives are sent every few seconds and so are not written
// to the info display.
int SendTestMsg(Bus* io_pServer, Dev* in_pDev, const char* in_sIpaddr, uint16_t in_usPort,
                uint32_t in_dwKind) {
    _TBX_S_NXTP_STCP_TEST_MSG m{};
    tbxbo::CopyText(m.sSessionFlag, sizeof m.sSessionFlag, in_pDev->sSessionFlag);
    m.dwWord64 = in_pDev->tSetup.dwRelaySessionValue;
    m.dwWord68 = in_pDev->dwP2pSessionId;
    tbxbo::CopyText(m.sIpaddr, sizeof m.sIpaddr, in_sIpaddr);
    m.usPort = in_usPort;
    m.dwKind = in_dwKind;
    unsigned char body[TBX_D_NXTP_STCP_TEST_MSG_SIZE];
    TBX_F_NXTP_STCP_BuildTestMsgBody(&m, body);
    // A keep-alive carries its send tick in the extra id, for the delay estimate.
    const uint32_t tick = in_dwKind == TBX_D_NXTP_TEST_KIND_KEEPALIVE
                              ? static_cast<uint32_t>(TBX_F_NXTP_MC_Now(io_pServer))
                              : 0;
    std::vector<unsigned char> packet;
    if (TBX_F_NXTP_STCP_BuildPacket(TBX_D_MON_COM_PACKET_REQUEST, STCP_SEND_TEST_MSG, 0, tick, 0, body,
                                    sizeof body, &packet) != 1) {
        return 0;
    }
    if (in_dwKind != TBX_D_NXTP_TEST_KIND_KEEPALIVE) {
        TBX_F_LOG_SR_ShowInfoF(TBX_D_NXTP_DC_TEXT_TEST_SEND, in_sIpaddr, static_cast<int>(in_usPort),
                               static_cast<int>(in_dwKind));
    }
    return TBX_F_NXTP_MC_SendPlainUdpPacket(io_pServer, in_sIpaddr, in_usPort, packet.data(),
                                            static_cast<int>(packet.size()));
}

// Stamps the round tick that DevTimer measures the next round from. LAN and public addresses are
// tried only when the bus is not in UDP trans mode and the setup gave no mode advice, while a
// valid relay address is always tried. Example: three LAN entries of which two parse, plus a
// public and a relay address, give four datagrams in one round.
void SendHoleRound(Bus* io_pServer, Dev* io_pDev) {
    io_pDev->dwHoleTick = static_cast<uint32_t>(TBX_F_NXTP_MC_Now(io_pServer));
    const _TBX_S_NXTP_STCP_SETUP_ANSWER& s = io_pDev->tSetup;
    if (io_pServer->iUdpTransConn.load() == 0 && s.iModeAdvice == 0) {
        for (int i = 0; i < s.tDevLocal.iNum && i < TBX_D_NXTP_ADDR_TABLE_MAX_NUM; ++i) {
            if (IsDottedAddress(s.tDevLocal.sIpaddr[i]) && s.tDevLocal.usPort != 0) {
                SendTestMsg(io_pServer, io_pDev, s.tDevLocal.sIpaddr[i], s.tDevLocal.usPort,
                            TBX_D_NXTP_TEST_KIND_LAN);
            }
        }
        if (IsDottedAddress(s.sPublicIpaddr) && s.usPublicPort != 0) {
            SendTestMsg(io_pServer, io_pDev, s.sPublicIpaddr, s.usPublicPort, TBX_D_NXTP_TEST_KIND_PUBLIC);
        }
    }
    if (IsDottedAddress(s.sRelayIpaddr) && s.usRelayPort != 0) {
        SendTestMsg(io_pServer, io_pDev, s.sRelayIpaddr, s.usRelayPort, TBX_D_NXTP_TEST_KIND_RELAY);
    }
}

// The LAN address and device port the search found for a cloud id, only when the device's
// last cloud setup listed that address among its own: a LAN reply alone could send the
// device's traffic to whoever answered the search with its id. The row's device port is
// the TCP port of direct setups; its second device port is the device's UDP port. 1/0.
int QueryLanAddr(Bus* in_pServer, const char* in_sDevId, char out_sIpaddr[16], uint16_t* out_pusPort,
                 bool in_bUdpPort = false) {
    // The local UDP mode keeps LAN devices off direct TCP; their UDP port stays usable.
    if (!in_bUdpPort && in_pServer->iLocalUdpMode.load() != 0) {
        return 0;
    }
    // The kept table is filled only by a successful cloud setup answer, so a device never set up
    // through the cloud gets no LAN address here.
    const auto kept = in_pServer->mapDevLocalTable.find(in_sDevId);
    if (kept == in_pServer->mapDevLocalTable.end()) {
        return 0;
    }
    _TBX_S_MPI_MON_SEARCH_DEV_DATA row;
    if (TBX_F_NXTP_MC_INSS_QueryDevData(in_pServer, in_sDevId, &row) != 1) {
        return 0;
    }
    // Direct TCP setups take the row's first device port; hole punching asks for the second, the
    // device's UDP port.
    const uint16_t port = in_bUdpPort ? row.usSecondDevPort : row.usDevPort;
    if (port == 0) {
        return 0;
    }
    const _TBX_S_NXTP_ADDR_TABLE& table = kept->second;
    for (int i = 0; i < row.iAdapterNum && i < TBX_D_MPI_MON_SEARCH_MAX_ADAPTER_NUM; ++i) {
        const _TBX_S_MPI_MON_SEARCH_ADAPTER& a = row.tAdapter[i];
        if (a.iKind != TBX_D_MPI_MON_SEARCH_ADAPTER_KIND_REACHABLE || !IsDottedAddress(a.sIpaddr)) {
            continue;
        }
        for (int j = 0; j < table.iNum && j < TBX_D_NXTP_ADDR_TABLE_MAX_NUM; ++j) {
            if (strncmp(table.sIpaddr[j], a.sIpaddr, sizeof a.sIpaddr) == 0) {
                tbxbo::CopyText(out_sIpaddr, 16, a.sIpaddr);
                *out_pusPort = port;
                return 1;
            }
        }
    }
    return 0;
}

// Works on a copy of the request with only host and port replaced, so the direct setup sees an
// ordinary host connect and the caller's request stays as it was.
_TBX_S_NXTP_LOGIC_TCP_CONN_DATA* SetupLanDirect(Bus* io_pServer, uint32_t in_dwVendorId,
                                                const _TBX_S_PVM_NET_TCP_CONNECT& in_tRequ,
                                                const unsigned char* in_pMsg, int in_iMsgLen,
                                                const char* in_sIpaddr, uint16_t in_usPort) {
    _TBX_S_PVM_NET_TCP_CONNECT requ = in_tRequ;
    tbxbo::CopyText(requ.sHost, sizeof requ.sHost, in_sIpaddr);
    requ.usPort = in_usPort;
    return TBX_F_NXTP_MC_SDDC_SetupDirectDevConnect(io_pServer, in_dwVendorId, requ, in_pMsg, in_iMsgLen);
}

// A new session flag and P2P session id for the next request about the device.
void NewSession(Bus* io_pServer, Dev* io_pDev) {
    in_addr pub{};
    // When the public address does not parse, inet_pton leaves pub zero and the flag is made with
    // address 0.
    inet_pton(AF_INET, io_pServer->sPublicIpaddr, &pub);
    TBX_F_NXTP_STCP_MakeSessionFlag(io_pDev->sDevId, ntohl(pub.s_addr), io_pServer->usPublicPort,
                                    static_cast<uint32_t>(time(nullptr)), TBX_F_SYS_Random32() & 0x7FFF,
                                    io_pServer->dwSessionFlagCounter++, io_pDev->sSessionFlag);
    // The low 16 bits are the device's slot and the high 16 bits are random. Example: slot 5 and
    // random 0xABCD give 0xABCD0005; the setup and relay answers find their device by this id.
    io_pDev->dwP2pSessionId = (io_pDev->dwSlot & 0xFFFF) | ((TBX_F_SYS_Random32() & 0xFFFF) << 16);
}

// On success the device is in TCP relay mode and state TCP_RELAY_REQUESTED, which the trans answer
// handler matches together with the fresh P2P id. On offline or a failed send it returns 0 with
// the flow state unchanged, and the caller decides whether to delete.
int TBX_F_NXTP_MC_DTT_StartDevTcpTransConnectFlow(Bus* io_pServer, Dev* io_pDev) {
    ShowInfo(TBX_D_NXTP_DC_TEXT_TCP_RELAY);
    if (!IsOnline(io_pServer)) {
        LogFail(TBX_D_NXTP_LC_TEXT_TCP_RELAY_OFFLINE);
        return 0;
    }
    char clientId[128];
    {
        // sClientId is read only under mtxInfo; the copy lets the body be built after the lock is
        // released.
        std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
        tbxbo::CopyText(clientId, sizeof clientId, io_pServer->sClientId);
    }
    NewSession(io_pServer, io_pDev);
    unsigned char body[TBX_D_NXTP_STCP_TCP_TRANS_REQU_SIZE];
    TBX_F_NXTP_STCP_BuildTcpTransRequBody(io_pDev->sDevId, clientId, io_pDev->sSessionFlag,
                                          io_pDev->dwP2pSessionId, body);
    if (SendLink(io_pServer, STCP_REQU_SETUP_TCP_TRANS_CONNECT, body, sizeof body) != 1) {
        LogFail(TBX_D_NXTP_LC_TEXT_TCP_RELAY_SEND_FAIL);
        return 0;
    }
    io_pDev->iConnMode = TBX_D_NXTP_DC_MODE_TCP_RELAY;
    SetFlow(io_pServer, io_pDev, TBX_D_NXTP_DEV_FLOW_TCP_RELAY_REQUESTED);
    return 1;
}

// Port id 0 never matches, because a device's dwRelayTcpPortId of 0 means it has no relay port.
Dev* FindByRelayPort(Bus* in_pServer, uint32_t in_dwPortId) {
    if (in_dwPortId == 0) {
        return nullptr;
    }
    for (Dev* dev : in_pServer->pNetDevConn) {
        if (dev != nullptr && dev->iKind == TBX_D_NXTP_NET_DEV_KIND_CLOUD &&
            dev->dwRelayTcpPortId == in_dwPortId) {
            return dev;
        }
    }
    return nullptr;
}

// Returns 0 when the device has no relay port; otherwise 1 only when the net layer reports 1 for
// the send.
int SendRelay(Bus* io_pServer, Dev* in_pDev, uint32_t in_dwFuncId, uint16_t in_wDirection,
              const unsigned char* in_pBody, int in_iBodyLen) {
    std::vector<unsigned char> packet;
    if (in_pDev->dwRelayTcpPortId == 0 || TBX_F_NXTP_STCP_BuildPacket(in_wDirection, in_dwFuncId, 0, 0, 0,
                                                                      in_pBody, in_iBodyLen, &packet) != 1) {
        return 0;
    }
    return TBX_F_NETCOM_SendTcpDataEx(io_pServer->pNetServer, in_pDev->dwRelayTcpPortId, packet.data(),
                                      static_cast<int>(packet.size()), 0, 0, 0, 0) == 1
               ? 1
               : 0;
}

// Acts only in TCP_RELAY_ANSWER, so a repeated or late answer does nothing. A nonzero result
// deletes the device. Success resets the data, send and idle times the connected timer measures,
// then starts the logical connections that were waiting.
void DoRelaySetupAnswer(Bus* io_pServer, Dev* io_pDev, uint32_t in_dwResult) {
    if (io_pDev->iFlowState != TBX_D_NXTP_DEV_FLOW_TCP_RELAY_ANSWER) {
        return;
    }
    if (in_dwResult != 0) {
        TBX_F_LOG_SR_WriteLogF(2, TBX_D_NXTP_LC_TEXT_TCP_RELAY_SETUP_FAIL, static_cast<long>(in_dwResult));
        TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, io_pDev, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        return;
    }
    SetFlow(io_pServer, io_pDev, TBX_D_NXTP_DEV_FLOW_CONNECTED);
    const int64_t now = TBX_F_NXTP_MC_Now(io_pServer);
    io_pDev->llLastDataTime = now;
    io_pDev->llActiveSendTime = now;
    io_pDev->llIdleSince = 0;
    ShowInfo(TBX_D_NXTP_DC_TEXT_CONNECTED);
    TBX_F_NXTP_MC_CD_StartWaitLogicConns(io_pServer, io_pDev);
}

// The UDP path's entry to the connected state. It stamps llActiveAnswerTime too, because the UDP
// keep-alive time-out in DevTimer reads it, and it closes the cloud session now that punching is
// over.
void EnterConnected(Bus* io_pServer, Dev* io_pDev) {
    SetFlow(io_pServer, io_pDev, TBX_D_NXTP_DEV_FLOW_CONNECTED);
    const int64_t now = TBX_F_NXTP_MC_Now(io_pServer);
    io_pDev->llLastDataTime = now;
    io_pDev->llActiveAnswerTime = now;
    io_pDev->llActiveSendTime = now;
    io_pDev->llIdleSince = 0;
    CloseSession(io_pServer, io_pDev);
    ShowInfo(TBX_D_NXTP_DC_TEXT_CONNECTED);
}

// Fallback and advice paths: a failure deletes the device.
void GoToRelay(Bus* io_pServer, Dev* io_pDev) {
    int ok;
    // A relay capability below 2 leads to a new setup request that asks for the UDP relay;
    // anything higher leads to the TCP trans flow.
    if (io_pDev->tSetup.byRelayCapability < 2) {
        if (io_pDev->iAskedRelay != 0) {
            // The relay was tested already and stayed silent too: asking for it again would
            // keep the waiting connections waiting for ever.
            LogFail("TBX_F_NXTP_MC_CD_DoDevConnTimer relay test timeout.");
            TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, io_pDev, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return;
        }
        ShowInfo(TBX_D_NXTP_DC_TEXT_UDP_RELAY);
        ok = TBX_F_NXTP_MC_CD_StartConnectDevFlow(io_pServer, io_pDev, 1);
    } else {
        ok = TBX_F_NXTP_MC_DTT_StartDevTcpTransConnectFlow(io_pServer, io_pDev);
    }
    if (ok != 1) {
        TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, io_pDev, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
    }
}

// True when any logical connection slot of the device is in use.
bool HasLogicConn(const Dev* in_pDev) {
    for (const _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn : in_pDev->pLogicConn) {
        if (conn != nullptr) {
            return true;
        }
    }
    return false;
}

// One pass of a device's timer; false when the device was deleted.
bool DevTimer(Bus* io_pServer, Dev* io_pDev, int64_t in_llNow) {
    // Time spent in the current flow state, counted from the last SetFlow.
    const int64_t inState = in_llNow - io_pDev->llStateTime;
    switch (io_pDev->iFlowState) {
    case TBX_D_NXTP_DEV_FLOW_CREATED:
        // A failed start leaves the device in CREATED, so it is retried every
        // TBX_D_NXTP_DC_RETRY_MS until the cloud is reachable.
        if (in_llNow - io_pDev->llRetryTime >= TBX_D_NXTP_DC_RETRY_MS) {
            io_pDev->llRetryTime = in_llNow;
            TBX_F_NXTP_MC_CD_StartConnectDevFlow(io_pServer, io_pDev, io_pServer->iUdpTransConn.load());
        }
        return true;
    case TBX_D_NXTP_DEV_FLOW_SETUP_SENT:
        if (inState > TBX_D_NXTP_DC_SETUP_TIMEOUT_MS) {
            TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, io_pDev, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return false;
        }
        return true;
    case TBX_D_NXTP_DEV_FLOW_HOLE_PUNCHING: {
        int sec;
        {
            std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
            sec = io_pServer->iHoleTestSec;
        }
        // Punching lasts at least 2 s; an iHoleTestSec of 0 or 1 still waits 2000 ms before
        // falling back.
        if (sec < 2) {
            sec = 2;
        }
        if (inState >= static_cast<int64_t>(sec) * 1000) {
            CloseSession(io_pServer, io_pDev);
            ShowInfo(TBX_D_NXTP_DC_TEXT_FALLBACK);
            const uint32_t slot = io_pDev->dwSlot; // the record may be gone after the fall back
            GoToRelay(io_pServer, io_pDev);
            // The device survives only if its slot still holds this same pointer after the fall
            // back.
            return io_pServer->pNetDevConn[slot] == io_pDev;
        }
        // Unsigned 32-bit arithmetic keeps the round interval right across a tick wrap. Example: a
        // stored tick of 0xFFFFFF00 and a current tick of 0x00000100 give 0x200, which is 512 ms.
        if (static_cast<uint32_t>(in_llNow) - io_pDev->dwHoleTick >= TBX_D_NXTP_DC_HOLE_ROUND_MS) {
            SendHoleRound(io_pServer, io_pDev);
        }
        return true;
    }
    case TBX_D_NXTP_DEV_FLOW_TCP_RELAY_REQUESTED:
    case TBX_D_NXTP_DEV_FLOW_TCP_RELAY_OPENING:
    case TBX_D_NXTP_DEV_FLOW_TCP_RELAY_ANSWER:
        // A relay or server that never answers must not hold the waiting connections for ever.
        if (inState > TBX_D_NXTP_DC_RELAY_WAIT_MS) {
            LogFail("TBX_F_NXTP_MC_CD_DoDevConnTimer tcp trans timeout.");
            TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, io_pDev, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return false;
        }
        return true;
    case TBX_D_NXTP_DEV_FLOW_CONNECTED:
        break;
    default:
        return true;
    }
    // On the TCP relay, llLastDataTime is refreshed here by STCP active answers, so a relay that
    // stops answering them is deleted with code 0 as a normal end.
    if (io_pDev->iConnMode == TBX_D_NXTP_DC_MODE_TCP_RELAY) {
        if (in_llNow - io_pDev->llLastDataTime > TBX_D_NXTP_DC_ACTIVE_TIMEOUT_MS) {
            LogFail(TBX_D_NXTP_LC_TEXT_KEEPALIVE_TIMEOUT2);
            TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, io_pDev, 0);
            return false;
        }
        // The active message goes out every TBX_D_NXTP_DC_TCP_ACTIVE_MS whatever the result of the
        // send; a lost link shows up through the time-out above.
        if (in_llNow - io_pDev->llActiveSendTime >= TBX_D_NXTP_DC_TCP_ACTIVE_MS) {
            io_pDev->llActiveSendTime = in_llNow;
            unsigned char body[TBX_D_NXTP_STCP_ACTIVE_MSG_SIZE];
            TBX_F_NXTP_STCP_BuildActiveBody(body);
            SendRelay(io_pServer, io_pDev, STCP_ACTIVE_MSG, TBX_D_MON_COM_PACKET_REQUEST, body, sizeof body);
        }
    }
    // Connected: keep-alive, the logical connections' timers, then the idle time-out.
    if (io_pDev->iConnMode == TBX_D_NXTP_DC_MODE_UDP && io_pDev->usReachedPort != 0) {
        // Both keep-alive answers and data must have been missing for the whole time-out, so
        // either one keeps the UDP connection up.
        if (in_llNow - io_pDev->llActiveAnswerTime > TBX_D_NXTP_DC_ACTIVE_TIMEOUT_MS &&
            in_llNow - io_pDev->llLastDataTime > TBX_D_NXTP_DC_ACTIVE_TIMEOUT_MS) {
            LogFail(TBX_D_NXTP_DC_TEXT_KEEPALIVE_TIMEOUT1);
            TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, io_pDev, 0);
            return false;
        }
        if (in_llNow - io_pDev->llActiveSendTime >= TBX_D_NXTP_DC_UDP_ACTIVE_MS) {
            io_pDev->llActiveSendTime = in_llNow;
            SendTestMsg(io_pServer, io_pDev, io_pDev->sReachedIpaddr, io_pDev->usReachedPort,
                        TBX_D_NXTP_TEST_KIND_KEEPALIVE);
        }
    }
    // The slot is taken before the logical timers run, because one of them may delete the device
    // and free this record.
    const uint32_t slot = io_pDev->dwSlot;
    for (_TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn : io_pDev->pLogicConn) {
        if (conn != nullptr && !TBX_F_NXTP_MC_LA_DoLogicTcpConnTimer(io_pServer, io_pDev, conn, in_llNow)) {
            return false;
        }
    }
    // A logical timer that returned true may still have removed the device, so its slot is checked
    // again.
    if (io_pServer->pNetDevConn[slot] != io_pDev) {
        return false;
    }
    // Any logical connection keeps the device busy and ends the idle count.
    if (HasLogicConn(io_pDev)) {
        io_pDev->llIdleSince = 0;
        return true;
    }
    // The idle count starts at the first pass with no logical connection.
    if (io_pDev->llIdleSince == 0) {
        io_pDev->llIdleSince = in_llNow;
    }
    // Example: a configured 5 s under a 30 s minimum becomes 30 s, and the device is deleted 30000
    // ms after its last logical connection went.
    int32_t idleSec = io_pServer->iIdleDevTimeoutSec.load();
    if (idleSec < TBX_D_NXTP_MIN_IDLE_DEV_TIMEOUT_SEC) {
        idleSec = TBX_D_NXTP_MIN_IDLE_DEV_TIMEOUT_SEC;
    }
    if (in_llNow - io_pDev->llIdleSince >= static_cast<int64_t>(idleSec) * 1000) {
        ShowInfo(TBX_D_NXTP_DC_TEXT_IDLE);
        TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, io_pDev, 0);
        return false;
    }
    return true;
}

// Devices with an empty flag are skipped, so a message with an empty flag never matches. The P2P
// id is compared only when the caller asks for it.
Dev* FindBySession(Bus* in_pServer, const char* in_sFlag, uint32_t in_dwP2pSessionId,
                   bool in_bNeedSessionId) {
    for (Dev* dev : in_pServer->pNetDevConn) {
        if (dev == nullptr || dev->iKind != TBX_D_NXTP_NET_DEV_KIND_CLOUD || dev->sSessionFlag[0] == 0) {
            continue;
        }
        if (strncmp(dev->sSessionFlag, in_sFlag, sizeof dev->sSessionFlag) != 0) {
            continue;
        }
        if (in_bNeedSessionId && dev->dwP2pSessionId != in_dwP2pSessionId) {
            continue;
        }
        return dev;
    }
    return nullptr;
}

void DoTestRequest(Bus* io_pServer, const char* in_sPeerIpaddr, uint16_t in_usPeerPort,
                   std::vector<unsigned char>& io_packet, const _TBX_S_NXTP_STCP_TEST_MSG& in_tMsg) {
    // The device's own request carries its P2P session id at 64.
    Dev* dev = FindBySession(io_pServer, in_tMsg.sSessionFlag, 0, false);
    if (dev == nullptr) {
        return; // nobody's session: no echo to strangers
    }
    // While punching, a public test that carries this session's P2P id but comes from another
    // address or port than the setup gave replaces the public address and port. Later hole rounds
    // then aim at the mapping the device's NAT really uses.
    if (dev->iFlowState == TBX_D_NXTP_DEV_FLOW_HOLE_PUNCHING &&
        in_tMsg.dwKind == TBX_D_NXTP_TEST_KIND_PUBLIC && in_tMsg.dwWord64 == dev->dwP2pSessionId &&
        (strcmp(in_sPeerIpaddr, dev->tSetup.sPublicIpaddr) != 0 ||
         in_usPeerPort != dev->tSetup.usPublicPort)) {
        tbxbo::CopyText(dev->tSetup.sPublicIpaddr, sizeof dev->tSetup.sPublicIpaddr, in_sPeerIpaddr);
        dev->tSetup.usPublicPort = in_usPeerPort;
    }
    // The request is echoed with only the direction at byte 18 set to response. The sender's own
    // fields, including a keep-alive's tick in the extra id, come back to it unchanged.
    tbxbo::Put16(io_packet.data() + 18, TBX_D_MON_COM_PACKET_RESPONSE);
    TBX_F_NXTP_MC_SendPlainUdpPacket(io_pServer, in_sPeerIpaddr, in_usPeerPort, io_packet.data(),
                                     static_cast<int>(io_packet.size()));
}

void DoTestAnswer(Bus* io_pServer, const char* in_sPeerIpaddr, uint16_t in_usPeerPort,
                  const _TBX_S_SMP_COM_PACKET_HEAD& in_tHead, const _TBX_S_NXTP_STCP_TEST_MSG& in_tMsg) {
    // An answer needs both the session flag and the P2P id at word 68, so answers to an earlier
    // session of the same device are dropped.
    Dev* dev = FindBySession(io_pServer, in_tMsg.sSessionFlag, in_tMsg.dwWord68, true);
    if (dev == nullptr) {
        return;
    }
    // Only the address tested may answer for it.
    if (strcmp(in_sPeerIpaddr, in_tMsg.sIpaddr) != 0 || in_usPeerPort != in_tMsg.usPort) {
        return;
    }
    const int64_t now = TBX_F_NXTP_MC_Now(io_pServer);
    // Once connected, only keep-alive answers count. Each one refreshes llActiveAnswerTime and,
    // when it carries a tick, updates the delay estimate.
    if (dev->iFlowState == TBX_D_NXTP_DEV_FLOW_CONNECTED) {
        if (in_tMsg.dwKind != TBX_D_NXTP_TEST_KIND_KEEPALIVE) {
            return;
        }
        dev->llActiveAnswerTime = now;
        if (in_tHead.dwExtraId != 0) {
            // Example: a tick sent at 5000 and answered at 5120 gives a delay of 120 ms.
            const int32_t delay = static_cast<int32_t>(static_cast<uint32_t>(now) - in_tHead.dwExtraId);
            // A smoothed average weighted 30/70: an estimate of 100 and a new delay of 200 give
            // (6000 + 7000) / 100 = 130. The first sample is taken as it is.
            dev->iActiveDelayMs =
                dev->iActiveDelayMs != 0 ? (delay * 30 + dev->iActiveDelayMs * 70) / 100 : delay;
            // 0 means no estimate yet, so a smoothed result of 0 is stored as 10.
            if (dev->iActiveDelayMs == 0) {
                dev->iActiveDelayMs = 10;
            }
        }
        return;
    }
    // Only answers while punching, and only of kinds up to the LAN kind, finish hole punching.
    if (dev->iFlowState != TBX_D_NXTP_DEV_FLOW_HOLE_PUNCHING || in_tMsg.dwKind > TBX_D_NXTP_TEST_KIND_LAN) {
        return;
    }
    // The first accepted answer finishes punching, because EnterConnected leaves the punching
    // state; later answers reach the keep-alive branch above.
    dev->iUdpMediaFlag = 0;
    TBX_F_LOG_SR_ShowInfoF(TBX_D_NXTP_DC_TEXT_TEST_RESULT, static_cast<int>(in_tMsg.dwKind), in_sPeerIpaddr,
                           static_cast<int>(in_usPeerPort));
    if (in_tMsg.dwKind == TBX_D_NXTP_TEST_KIND_LAN) {
        dev->iReachedBy = TBX_D_NXTP_TEST_KIND_LAN;
    } else if (in_tMsg.dwKind == TBX_D_NXTP_TEST_KIND_RELAY) {
        dev->iReachedBy = TBX_D_NXTP_TEST_KIND_RELAY;
        // Media goes through the relay only when the device reported UDP media capability.
        dev->iUdpMediaFlag = dev->tSetup.byUdpMediaCapability != 0 ? 1 : 0;
    } else {
        dev->iReachedBy = TBX_D_NXTP_TEST_KIND_PUBLIC;
    }
    tbxbo::CopyText(dev->sReachedIpaddr, sizeof dev->sReachedIpaddr, in_sPeerIpaddr);
    dev->usReachedPort = in_usPeerPort;
    char lanIpaddr[16];
    uint16_t lanPort = 0;
    if (in_tMsg.dwKind != TBX_D_NXTP_TEST_KIND_LAN &&
        QueryLanAddr(io_pServer, dev->sDevId, lanIpaddr, &lanPort, true) == 1) {
        // A device on our own LAN is reached there rather than through the public address or
        // the relay; its stream-0 TCP port is no longer the one to use directly.
        TBX_F_LOG_SR_ShowInfoF(TBX_D_NXTP_DC_TEXT_FORCE_LAN, lanIpaddr, static_cast<int>(lanPort));
        tbxbo::CopyText(dev->sReachedIpaddr, sizeof dev->sReachedIpaddr, lanIpaddr);
        dev->usReachedPort = lanPort;
        dev->tSetup.tDevLocal.usTcpPort = 0;
        dev->iReachedBy = TBX_D_NXTP_TEST_KIND_LAN;
        dev->iUdpMediaFlag = 0;
    }
    // The device is connected before the waiting logical connections are started, so they find it
    // connected.
    EnterConnected(io_pServer, dev);
    TBX_F_NXTP_MC_CD_StartWaitLogicConns(io_pServer, dev);
}

} // namespace

// Null for a null or empty id; only cloud devices are compared, and the first match is returned.
_TBX_S_NXTP_NET_DEV_CONN_DATA* TBX_F_NXTP_MC_CD_QueryDevById(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                             const char* in_sDevId) {
    if (in_pServer == nullptr || in_sDevId == nullptr || in_sDevId[0] == 0) {
        return nullptr;
    }
    for (Dev* dev : in_pServer->pNetDevConn) {
        if (dev != nullptr && dev->iKind == TBX_D_NXTP_NET_DEV_KIND_CLOUD &&
            strncmp(dev->sDevId, in_sDevId, sizeof dev->sDevId) == 0) {
            return dev;
        }
    }
    return nullptr;
}

void TBX_F_NXTP_MC_CD_DeleteDev(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev,
                                int32_t in_iFailCode) {
    if (io_pDev == nullptr) {
        return;
    }
    // A code of 0 leaves any earlier fail code in place.
    if (in_iFailCode != 0) {
        io_pDev->iFailCode = in_iFailCode;
    }
    const uint32_t relayPort = io_pDev->dwRelayTcpPortId;
    io_pDev->dwRelayTcpPortId = 0; // first: the port's deletion must not come back here
    if (relayPort != 0) {
        TBX_F_NXTP_MC_DeleteNetPortData(io_pServer, relayPort);
    }
    TBX_F_NXTP_MC_NETDEV_DeleteNetDevConnData(io_pServer, io_pDev);
}

// Each call makes a new session flag and P2P id, so answers to an earlier request of this device
// no longer match it.
int TBX_F_NXTP_MC_CD_StartConnectDevFlow(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                         _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev, int in_iRelay) {
    if (io_pServer == nullptr || io_pDev == nullptr) {
        return 0;
    }
    if (!IsOnline(io_pServer)) {
        ShowInfo(TBX_D_NXTP_DC_TEXT_FLOW_OFFLINE);
        return 0;
    }
    _TBX_S_NXTP_STCP_SETUP_REQU requ{};
    {
        std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
        tbxbo::CopyText(requ.sClientId, sizeof requ.sClientId, io_pServer->sClientId);
    }
    NewSession(io_pServer, io_pDev);
    tbxbo::CopyText(requ.sDevId, sizeof requ.sDevId, io_pDev->sDevId);
    tbxbo::CopyText(requ.sSessionFlag, sizeof requ.sSessionFlag, io_pDev->sSessionFlag);
    requ.dwP2pSessionId = io_pDev->dwP2pSessionId;
    requ.iNatType = io_pServer->iNatType;
    requ.iNatValue = io_pServer->iNatValue;
    tbxbo::CopyText(requ.sPublicIpaddr, sizeof requ.sPublicIpaddr, io_pServer->sPublicIpaddr);
    requ.usPublicPort = io_pServer->usPublicPort;
    // The bus's own local addresses and UDP port go to the device so it can test them from its
    // side.
    for (int i = 0; i < io_pServer->iLocalIpaddrNum && i < TBX_D_NXTP_ADDR_TABLE_MAX_NUM; ++i) {
        tbxbo::CopyText(requ.tLocal.sIpaddr[i], 16, io_pServer->sLocalIpaddr[i]);
    }
    requ.tLocal.iNum = io_pServer->iLocalIpaddrNum;
    requ.tLocal.usPort = io_pServer->usLocalUdpPort;
    requ.iAskRelay = in_iRelay != 0 ? 1 : 0;
    unsigned char body[TBX_D_NXTP_STCP_SETUP_REQU_SIZE];
    TBX_F_NXTP_STCP_BuildSetupRequBody(&requ, body);
    if (SendLink(io_pServer, STCP_REQU_SETUP_CONNECT, body, sizeof body) != 1) {
        return 0;
    }
    // iAskedRelay is recorded only after the send succeeded; GoToRelay reads it to avoid asking
    // for the relay twice.
    io_pDev->iAskedRelay = requ.iAskRelay;
    SetFlow(io_pServer, io_pDev, TBX_D_NXTP_DEV_FLOW_SETUP_SENT);
    return 1;
}

// A module's connect to a cloud device: a LAN direct setup when the device's confirmed LAN address
// is known, otherwise a logical connection on the device record, shared with other connections to
// the same id. Null means the request is refused.
_TBX_S_NXTP_LOGIC_TCP_CONN_DATA*
TBX_F_NXTP_MC_SDDC_SetupP2pDevConnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwVendorId,
                                      const _TBX_S_PVM_NET_TCP_CONNECT& in_tRequ,
                                      const unsigned char* in_pMsg, int in_iMsgLen) {
    if (io_pServer == nullptr || in_pMsg == nullptr || in_iMsgLen <= 0) {
        return nullptr;
    }
    char lanIpaddr[16] = {};
    uint16_t lanPort = 0;
    if (QueryLanAddr(io_pServer, in_tRequ.sDevId, lanIpaddr, &lanPort) == 1) {
        TBX_F_LOG_SR_ShowInfoF(TBX_D_NXTP_LC_TEXT_LAN_DIRECT11, lanIpaddr, static_cast<int>(lanPort));
        return SetupLanDirect(io_pServer, in_dwVendorId, in_tRequ, in_pMsg, in_iMsgLen, lanIpaddr, lanPort);
    }
    // An existing record is reused whatever its flow state, so later connections join the flow
    // already running.
    Dev* dev = TBX_F_NXTP_MC_CD_QueryDevById(io_pServer, in_tRequ.sDevId);
    if (dev == nullptr) {
        dev = TBX_F_NXTP_MC_NETDEV_CreateNetDevConnData(io_pServer, in_tRequ.sDevId,
                                                        TBX_D_NXTP_NET_DEV_KIND_CLOUD);
        if (dev == nullptr) {
            return nullptr;
        }
        ShowInfo(TBX_D_NXTP_DC_TEXT_START_FLOW);
        SetFlow(io_pServer, dev, TBX_D_NXTP_DEV_FLOW_CREATED);
        dev->llRetryTime = TBX_F_NXTP_MC_Now(io_pServer);
        // When the first setup cannot be sent and the request allows no LAN fallback, the new
        // record is deleted and the request refused.
        if (TBX_F_NXTP_MC_CD_StartConnectDevFlow(io_pServer, dev, io_pServer->iUdpTransConn.load()) != 1) {
            if (in_tRequ.dwLanFallback != 1) {
                TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, dev, 0);
                return nullptr;
            }
            // The cloud is down: the LAN address, when there is one, instead of waiting.
            if (QueryLanAddr(io_pServer, in_tRequ.sDevId, lanIpaddr, &lanPort) == 1) {
                ShowInfo(TBX_D_NXTP_LC_TEXT_LAN_DIRECT);
                TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, dev, 0);
                return SetupLanDirect(io_pServer, in_dwVendorId, in_tRequ, in_pMsg, in_iMsgLen, lanIpaddr,
                                      lanPort);
            }
        }
    }
    // Creation failure returns null and the device record stays.
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn = TBX_F_NXTP_MC_LOGIC_CreateLogicTcpConnData(io_pServer, dev);
    if (conn == nullptr) {
        return nullptr;
    }
    tbxbo::CopyText(conn->sHost, sizeof conn->sHost, in_tRequ.sHost);
    conn->usPort = in_tRequ.usPort;
    TBX_F_NXTP_MC_LOGIC_TakeConnectRequ(conn, in_dwVendorId, in_tRequ);
    // The connection waits on the device flow; StartWaitLogicConns starts it once the device is
    // connected.
    conn->iRoute = TBX_D_NXTP_LOGIC_ROUTE_DEV_CONN;
    conn->iState = TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_DEV_CONN;
    conn->llStateTime = TBX_F_NXTP_MC_Now(io_pServer);
    // The module's original request message is kept with the connection.
    conn->vRequ.assign(in_pMsg, in_pMsg + in_iMsgLen);
    // A new connection ends any idle count the device had started.
    dev->llIdleSince = 0;
    if (dev->iFlowState == TBX_D_NXTP_DEV_FLOW_CONNECTED) {
        ShowInfo(TBX_D_NXTP_LC_TEXT_ALREADY_CONNECTED);
        // A start that fails deletes the connection; the caller's refusal is its one answer.
        conn->iConnectAnswered = 1;
        int ok;
        // A connected device starts its new connection at once over the mode it is using.
        if (dev->iConnMode == TBX_D_NXTP_DC_MODE_TCP_RELAY) {
            ShowInfo(TBX_D_NXTP_LC_TEXT_START_LOGIC_TCP);
            ok = TBX_F_NXTP_MC_StartLogicTcpConnect(io_pServer, dev, conn);
        } else {
            ShowInfo(TBX_D_NXTP_LC_TEXT_START_LOGIC_RB_UDP);
            ok = TBX_F_NXTP_MC_CD_StartLogic_RbUdpConnect(io_pServer, dev, conn);
        }
        if (ok != 1) {
            return nullptr;
        }
        conn->iConnectAnswered = 0;
    }
    return conn;
}

void TBX_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_CONNECT(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                      uint32_t in_dwResult, const unsigned char* in_pBody,
                                                      int in_iBodyLen) {
    if (io_pServer == nullptr || in_pBody == nullptr || in_iBodyLen < 0) {
        return;
    }
    // A refusal carries the session id at 224 and, when long enough, the capability at 490.
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
    // Without the session id at 224 no device can be matched, so the answer is dropped.
    r.Seek(224);
    const uint32_t sessionId = r.U32();
    if (!r.Ok()) {
        return;
    }
    r.Seek(490);
    // This read is not checked; an answer that ends before offset 490 leaves refusedCap as 0.
    const uint16_t refusedCap = r.U16();
    Dev* dev = nullptr;
    for (Dev* d : io_pServer->pNetDevConn) {
        // Only a device that still waits for a setup answer and has this P2P id takes it, so stale
        // or repeated answers are dropped.
        if (d != nullptr && d->iKind == TBX_D_NXTP_NET_DEV_KIND_CLOUD && d->dwP2pSessionId == sessionId &&
            d->iFlowState == TBX_D_NXTP_DEV_FLOW_SETUP_SENT) {
            dev = d;
            break;
        }
    }
    if (dev == nullptr) {
        return;
    }
    ShowInfo(TBX_D_NXTP_DC_TEXT_SETUP_ANSWER);
    if (in_dwResult != TBX_D_NXTP_SETUP_RESULT_OK) {
        SendDevStateUp(io_pServer, dev->sDevId, 0);
        int32_t code = TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL;
        if (in_dwResult == TBX_D_NXTP_SETUP_RESULT_NO_UDP) {
            LogFail(TBX_D_NXTP_DC_TEXT_NO_UDP);
            const uint16_t cap = refusedCap; // 0 when the body ends before it
            // A "no UDP" refusal from a device that can use the TCP relay moves to the trans flow;
            // if that start fails, the device is deleted with the open failure code.
            if (TBX_F_NXTP_STCP_IfTcpRelayCapable(cap)) {
                dev->tSetup.usCapability = cap;
                dev->tSetup.byRelayCapability = static_cast<uint8_t>(cap & 0x0F);
                CloseSession(io_pServer, dev);
                ShowInfo(TBX_D_NXTP_DC_TEXT_FLOW4);
                if (TBX_F_NXTP_MC_DTT_StartDevTcpTransConnectFlow(io_pServer, dev) == 1) {
                    return;
                }
            }
        } else if (in_dwResult == TBX_D_NXTP_SETUP_RESULT_OFFLINE) {
            LogFail(TBX_D_NXTP_DC_TEXT_DEV_OFFLINE);
            // An offline device is deleted with its own error code.
            code = TBX_D_PVM_ERRORCODE_DEV_OFFLINE;
        } else {
            TBX_F_LOG_SR_WriteLogF(2, TBX_D_NXTP_DC_TEXT_FAIL_CODE, static_cast<long>(in_dwResult));
        }
        TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, dev, code);
        return;
    }
    SendDevStateUp(io_pServer, dev->sDevId, 1);
    _TBX_S_NXTP_STCP_SETUP_ANSWER answer;
    if (TBX_F_NXTP_STCP_ReadSetupAnswer(in_pBody, in_iBodyLen, &answer) != 1) {
        LogFail("TBX_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_CONNECT iDataLen error.");
        TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, dev, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        return;
    }
    // An over-long address list is only logged; the answer is still used.
    if (answer.iDevLocalNumOnWire > TBX_D_NXTP_ADDR_TABLE_MAX_NUM) {
        TBX_F_LOG_SR_WriteLogF(2, TBX_D_NXTP_DC_TEXT_ADDR_COUNT,
                               static_cast<unsigned>(answer.iDevLocalNumOnWire));
    }
    dev->tSetup = answer;
    // At capacity, a new device id removes the map's first entry so the table stays within
    // TBX_D_NXTP_MAX_NET_DEV_NUM entries; an id already present just overwrites its own entry.
    if (io_pServer->mapDevLocalTable.size() >= TBX_D_NXTP_MAX_NET_DEV_NUM &&
        io_pServer->mapDevLocalTable.count(dev->sDevId) == 0) {
        io_pServer->mapDevLocalTable.erase(io_pServer->mapDevLocalTable.begin());
    }
    // Kept per device id, and used by QueryLanAddr to confirm LAN search results.
    io_pServer->mapDevLocalTable[dev->sDevId] = answer.tDevLocal;
    TBX_F_LOG_SR_ShowInfoF(TBX_D_NXTP_DC_TEXT_SETUP_OK, answer.sPublicIpaddr,
                           static_cast<int>(answer.usPublicPort));
    // Relay advice skips punching: TCP trans when the capability allows it, else a new setup
    // asking for the UDP relay.
    if (answer.iModeAdvice == TBX_D_NXTP_MODE_ADVICE_RELAY) {
        CloseSession(io_pServer, dev);
        ShowInfo(TBX_D_NXTP_DC_TEXT_START2);
        const int ok = TBX_F_NXTP_STCP_IfTcpRelayCapable(answer.usCapability)
                           ? TBX_F_NXTP_MC_DTT_StartDevTcpTransConnectFlow(io_pServer, dev)
                           : TBX_F_NXTP_MC_CD_StartConnectDevFlow(io_pServer, dev, 1);
        if (ok != 1) {
            TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, dev, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        }
        return;
    }
    dev->iConnMode = TBX_D_NXTP_DC_MODE_UDP;
    // The first hole round goes out at once; DevTimer sends the later rounds.
    SetFlow(io_pServer, dev, TBX_D_NXTP_DEV_FLOW_HOLE_PUNCHING);
    SendHoleRound(io_pServer, dev);
}

void TBX_F_NXTP_MC_DoPlainMsg_STCP_SEND_TEST_MSG(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                 const char* in_sPeerIpaddr, uint16_t in_usPeerPort,
                                                 const unsigned char* in_pPacket, int in_iPacketLen) {
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    // The packet is dropped unless its total length lies between the head length and the datagram
    // size and its body fits inside that total.
    if (io_pServer == nullptr || in_sPeerIpaddr == nullptr ||
        TBX_F_MON_COM_PACKET_ReadHead(in_pPacket, in_iPacketLen, &outer, &head) != 1 ||
        outer.dwTotalLen < TBX_D_MON_COM_PACKET_HEAD_LEN ||
        outer.dwTotalLen > static_cast<uint32_t>(in_iPacketLen) ||
        head.dwBodyLen > outer.dwTotalLen - TBX_D_MON_COM_PACKET_HEAD_LEN) {
        return;
    }
    _TBX_S_NXTP_STCP_TEST_MSG msg;
    if (TBX_F_NXTP_STCP_ReadTestMsg(in_pPacket + TBX_D_MON_COM_PACKET_HEAD_LEN,
                                    static_cast<int>(head.dwBodyLen), &msg) != 1) {
        return;
    }
    if (head.wDirection == TBX_D_MON_COM_PACKET_REQUEST) {
        // Only the packet's own total length is copied for the echo, leaving out any bytes after
        // it in the datagram.
        std::vector<unsigned char> packet(in_pPacket, in_pPacket + outer.dwTotalLen);
        DoTestRequest(io_pServer, in_sPeerIpaddr, in_usPeerPort, packet, msg);
    } else {
        DoTestAnswer(io_pServer, in_sPeerIpaddr, in_usPeerPort, head, msg);
    }
}

// Every cloud device gets one timer pass with the same now. A device deleted during its pass frees
// only its own slot, and the loop goes on to the next slot.
void TBX_F_NXTP_MC_CD_DoDevConnTimer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return;
    }
    const int64_t now = TBX_F_NXTP_MC_Now(io_pServer);
    for (Dev*& slot : io_pServer->pNetDevConn) {
        Dev* dev = slot;
        if (dev == nullptr || dev->iKind != TBX_D_NXTP_NET_DEV_KIND_CLOUD) {
            continue;
        }
        DevTimer(io_pServer, dev, now);
    }
}

// The cloud's answer to a TCP trans request; only a device in TCP_RELAY_REQUESTED with this P2P id
// takes it.
void TBX_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_TCP_TRANS_CONNECT(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                                uint32_t in_dwResult,
                                                                const unsigned char* in_pBody,
                                                                int in_iBodyLen) {
    _TBX_S_NXTP_STCP_TCP_TRANS_ANSWER answer{};
    if (io_pServer == nullptr || TBX_F_NXTP_STCP_ReadTcpTransAnswer(in_pBody, in_iBodyLen, &answer) != 1) {
        return;
    }
    Dev* dev = nullptr;
    for (Dev* d : io_pServer->pNetDevConn) {
        if (d != nullptr && d->iKind == TBX_D_NXTP_NET_DEV_KIND_CLOUD &&
            d->dwP2pSessionId == answer.dwP2pSessionId &&
            d->iFlowState == TBX_D_NXTP_DEV_FLOW_TCP_RELAY_REQUESTED) {
            dev = d;
            break;
        }
    }
    if (dev == nullptr) {
        return;
    }
    ShowInfo(TBX_D_NXTP_LC_TEXT_TCP_RELAY_ANSWER);
    if (in_dwResult != 0) {
        TBX_F_LOG_SR_WriteLogF(2, TBX_D_NXTP_LC_TEXT_TCP_RELAY_REFUSED, static_cast<int>(in_dwResult));
        TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, dev, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        return;
    }
    ShowInfo(TBX_D_NXTP_LC_TEXT_TCP_RELAY_OK);
    tbxbo::CopyText(dev->sRelayTcpIpaddr, sizeof dev->sRelayTcpIpaddr, answer.sRelayTcpIpaddr);
    dev->usRelayTcpPort = answer.usRelayTcpPort;
    // The relay session value replaces the one from the setup answer; the relay setup body and
    // test messages carry it.
    dev->tSetup.dwRelaySessionValue = answer.dwRelaySessionValue;
    uint32_t portId = 0;
    _TBX_S_NXTP_NET_PORT_DATA* port = nullptr;
    // The relay must give a dotted address and a nonzero port; when the net layer connects but no
    // port record can be made, the TCP connect is closed again.
    if (IsDottedAddress(answer.sRelayTcpIpaddr) && answer.usRelayTcpPort != 0 &&
        TBX_F_NETCOM_AddTcpConnect(io_pServer->pNetServer, answer.sRelayTcpIpaddr, answer.usRelayTcpPort,
                                   &portId) == 1) {
        port = TBX_F_NXTP_MC_CreateNetPortData(io_pServer, portId, 0, TBX_D_NXTP_NET_PORT_USE_RELAY_TCP);
        if (port == nullptr) {
            TBX_F_NETCOM_CloseTcpConnect(io_pServer->pNetServer, portId);
        }
    }
    if (port == nullptr) {
        LogFail(
            "TBX_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_TCP_TRANS_CONNECT TBX_F_NETCOM_AddTcpConnect fail.");
        TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, dev, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        return;
    }
    port->iConnectState = TBX_D_NXTP_NET_PORT_STATE_CONNECTING;
    port->llStateTime = TBX_F_NXTP_MC_Now(io_pServer);
    tbxbo::CopyText(port->sPeerIpaddr, sizeof port->sPeerIpaddr, answer.sRelayTcpIpaddr);
    port->usPeerPort = answer.usRelayTcpPort;
    // Port and device refer to each other by id, the port to the device record and the device to
    // the port, so a result or deletion on either side finds the other.
    port->dwNetDevConnId = dev->dwRecordId;
    dev->dwRelayTcpPortId = portId;
    SetFlow(io_pServer, dev, TBX_D_NXTP_DEV_FLOW_TCP_RELAY_OPENING);
}

// Outcome of opening the relay TCP connection. Anything but a successful connect for a device in
// TCP_RELAY_OPENING deletes the port, and the device with it.
void TBX_F_NXTP_MC_DTT_DoRelayConnectResult(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                            int in_iResult) {
    _TBX_S_NXTP_NET_PORT_DATA* port = TBX_F_NXTP_MC_QueryNetPortData(io_pServer, in_dwPortId);
    Dev* dev = FindByRelayPort(io_pServer, in_dwPortId);
    if (port == nullptr || dev == nullptr || dev->iFlowState != TBX_D_NXTP_DEV_FLOW_TCP_RELAY_OPENING ||
        in_iResult != TBX_D_NETCOM_CONNECT_OK) {
        // The device goes with its relay connection (see TBX_F_NXTP_MC_DTT_RelayPortGone).
        TBX_F_NXTP_MC_DeleteNetPortData(io_pServer, in_dwPortId);
        return;
    }
    port->iConnectState = TBX_D_NXTP_NET_PORT_STATE_CONNECTED;
    port->llStateTime = TBX_F_NXTP_MC_Now(io_pServer);
    // On the open connection the relay setup carries the session flag, the relay session value and
    // the P2P id; a failed send deletes the port.
    unsigned char body[TBX_D_NXTP_TRSP_SETUP_SIZE];
    TBX_F_NXTP_TRSP_BuildSetupBody(dev->sSessionFlag, dev->tSetup.dwRelaySessionValue, dev->dwP2pSessionId,
                                   body);
    if (SendRelay(io_pServer, dev, TRSP_HMA_SETUP_TCP_CONNECT, TBX_D_MON_COM_PACKET_REQUEST, body,
                  sizeof body) != 1) {
        TBX_F_NXTP_MC_DeleteNetPortData(io_pServer, in_dwPortId);
        return;
    }
    SetFlow(io_pServer, dev, TBX_D_NXTP_DEV_FLOW_TCP_RELAY_ANSWER);
}

// Bytes from a relay TCP port are buffered on the port record and cut into whole packets, each one
// handled before the next is cut.
void TBX_F_NXTP_MC_STD_DoTransSrvRecvEvent(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                           const unsigned char* in_pData, int in_iDataLen) {
    _TBX_S_NXTP_NET_PORT_DATA* port = TBX_F_NXTP_MC_QueryNetPortData(io_pServer, in_dwPortId);
    if (port == nullptr || in_pData == nullptr || in_iDataLen <= 0) {
        return;
    }
    port->vRecvBuf.insert(port->vRecvBuf.end(), in_pData, in_pData + in_iDataLen);
    std::vector<unsigned char> packet;
    for (;;) {
        port = TBX_F_NXTP_MC_QueryNetPortData(io_pServer, in_dwPortId); // a handler may have closed it
        // Below the outer head length there cannot be a whole packet yet, so the rest waits in the
        // buffer for more data.
        if (port == nullptr || port->vRecvBuf.size() < TBX_D_MON_COM_PACKET_OUTER_LEN) {
            return;
        }
        size_t skip = 0;
        size_t len = 0;
        const int r = TBX_F_NXTP_STCP_SplitNext(TBX_D_NXTP_SPLIT_MODE_RELAY_TCP, port->vRecvBuf.data(),
                                                port->vRecvBuf.size(), &skip, &len);
        if (r == TBX_D_NXTP_SPLIT_ERROR) {
            LogFail("TBX_F_NXTP_MC_STD_DoTransSrvRecvEvent dwNetHeadFlag error.");
            // A bad head flag makes the stream unreadable, so the port is closed and its device
            // goes with it.
            TBX_F_NXTP_MC_DeleteNetPortData(io_pServer, in_dwPortId);
            return;
        }
        if (r == TBX_D_NXTP_SPLIT_NEED_MORE) {
            return;
        }
        // The packet is copied out before the buffer is trimmed, because a handler may close the
        // port and free the buffer.
        packet.assign(port->vRecvBuf.begin(), port->vRecvBuf.begin() + static_cast<std::ptrdiff_t>(len));
        port->vRecvBuf.erase(port->vRecvBuf.begin(),
                             port->vRecvBuf.begin() + static_cast<std::ptrdiff_t>(len));
        // A port with no device left stops here; the remaining bytes stay buffered.
        Dev* dev = FindByRelayPort(io_pServer, in_dwPortId);
        if (dev == nullptr) {
            return;
        }
        _TBX_S_MON_COM_PACKET_OUTER outer{};
        _TBX_S_SMP_COM_PACKET_HEAD head{};
        if (!TBX_F_MON_COM_PACKET_ReadHead(packet.data(), static_cast<int>(packet.size()), &outer, &head)) {
            continue; // the splitter hands over whole heads only
        }
        const uint32_t func = head.dwFunctionId;
        const bool answer = head.wDirection == TBX_D_MON_COM_PACKET_RESPONSE;
        // Relay setup packets are only ever answers to handle; other directions of this function
        // are dropped.
        if (func == TRSP_HMA_SETUP_TCP_CONNECT) {
            if (answer) {
                DoRelaySetupAnswer(io_pServer, dev, head.dwResult);
            }
            continue;
        }
        // Other packets count only once the device is connected.
        if (dev->iFlowState != TBX_D_NXTP_DEV_FLOW_CONNECTED) {
            continue;
        }
        // Only active answers refresh llLastDataTime here, and that value feeds the relay time-out
        // in DevTimer.
        if (func == STCP_ACTIVE_MSG && answer) {
            dev->llLastDataTime = TBX_F_NXTP_MC_Now(io_pServer);
        }
        TBX_F_NXTP_MC_LC_DoDevPacket(io_pServer, TBX_D_NXTP_LC_PATH_RELAY_TCP, in_dwPortId, packet.data(),
                                     static_cast<int>(packet.size()));
    }
}

// Called when a relay port goes away. The port id is cleared first so that DeleteDev does not
// delete the same port again. A connected device ends with code 0, and any other state ends as an
// open failure.
void TBX_F_NXTP_MC_DTT_RelayPortGone(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId) {
    Dev* dev = io_pServer != nullptr ? FindByRelayPort(io_pServer, in_dwPortId) : nullptr;
    if (dev == nullptr) {
        return;
    }
    dev->dwRelayTcpPortId = 0;
    TBX_F_NXTP_MC_CD_DeleteDev(
        io_pServer, dev,
        dev->iFlowState == TBX_D_NXTP_DEV_FLOW_CONNECTED ? 0 : TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
}

// Deletes every cloud device in TCP relay mode, whatever its flow state, with fail code 0.
void TBX_F_NXTP_MC_CD_DeleteRelayDevs(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return;
    }
    for (Dev* dev : io_pServer->pNetDevConn) {
        if (dev != nullptr && dev->iKind == TBX_D_NXTP_NET_DEV_KIND_CLOUD &&
            dev->iConnMode == TBX_D_NXTP_DC_MODE_TCP_RELAY) {
            TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, dev, 0);
        }
    }
}
