/*
 * Logs the client in to the cloud transfer (UST) server and keeps it online, driven by
 * TBX_F_NXTP_MC_LA_DoUstSrvConnTimer on each bus pass and by the answers it receives. iUstState
 * moves from idle, through a plain-UDP check of a known server address or a full network test, to
 * opening a reliable-UDP cloud link, registering, querying the auth and storage servers, and
 * finally online, where heartbeats and keep-alive datagrams run. Plain datagrams arrive through
 * TBX_F_NXTP_MC_DoPlainUdpData; cloud-link events arrive through
 * TBX_F_NXTP_MC_LA_DoCloudLinkEvent, whose byte stream TBX_F_NXTP_MC_RbUdp_DoRecvData cuts into
 * packets for TBX_F_NXTP_MC_RbUdp_DoSinglePacketData and the answer handlers, which advance the
 * state. Addresses and server data other threads read sit in the bus record under mtxInfo. A
 * failed step calls TBX_F_NXTP_MC_LA_AuthSrvDisconnect, which drops the link and resets the state
 * and every timer to idle.
 */
#include "TBX_NXTP_McLogin.h"

#include "TBX_NXTP_LoginText.h"
#include "TBX_NXTP_McDevConn.h"

#include "TBX_LOG_Server.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_NET_STP_McServer.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Socket.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

typedef _TBX_S_NXTP_MCSERVER_DATA Bus;
using tbxbo::CopyText;

void LogFail(const char* in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText, 2);
}

void ShowInfo(const char* in_sText) {
    TBX_F_LOG_SR_ShowInfo(in_sText);
}

// The bus clock in ms; every time stamp and time-out in this file is measured against it.
int64_t Now(const Bus* in_pServer) {
    return TBX_F_NXTP_MC_Now(in_pServer);
}

// Each state change also stamps llUstStateTime, and the step time-outs of the timer count from
// that stamp. Setting iUstState without this would measure the new state's time-out from the
// previous state's start.
void SetState(Bus* io_pServer, int32_t in_iState) {
    io_pServer->iUstState.store(in_iState);
    io_pServer->llUstStateTime = Now(io_pServer);
}

// Gives 1 only for a dotted IPv4 literal, so a host name, an empty text or null is refused before
// the address is used as a peer.
int IsNumericIpv4(const char* in_sText) {
    in_addr a;
    return in_sText != nullptr && inet_pton(AF_INET, in_sText, &a) == 1 ? 1 : 0;
}

// The current UST address and port (the bus thread is the only writer).
void CurrentUst(Bus* in_pServer, char* out_sIpaddr, uint16_t* out_pusPort) {
    std::lock_guard<std::mutex> lock(in_pServer->mtxInfo);
    // The output buffer must hold at least 16 bytes; the copy is limited to that size.
    CopyText(out_sIpaddr, 16, in_pServer->sUstSrvIpaddr);
    *out_pusPort = in_pServer->usUstSrvPort;
}

// Sends the check request as a plain UDP datagram to the known UST address. It keeps a copy of
// that destination in sCheckIpaddr/usCheckPort so that DoCheckAnswer accepts an answer only from
// there. The shared fields are copied under the lock and the send runs outside it.
int SendCheckUst(Bus* io_pServer) {
    unsigned char body[TBX_D_NXTP_CINP_CHECK_UST_SIZE];
    char ipaddr[16];
    uint16_t port;
    {
        std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
        TBX_F_NXTP_CINP_BuildCheckUstBody(io_pServer->sSrvFlag, body);
        CopyText(ipaddr, sizeof ipaddr, io_pServer->sKnownUstIpaddr);
        port = io_pServer->usKnownUstPort;
    }
    // The destination is recorded before the send, so even a fast answer finds it set.
    CopyText(io_pServer->sCheckIpaddr, sizeof io_pServer->sCheckIpaddr, ipaddr);
    io_pServer->usCheckPort = port;
    std::vector<unsigned char> packet;
    // A body longer than the packet limit makes the build fail, and the caller then treats the
    // check as unsendable.
    if (TBX_F_NXTP_CINP_BuildPacket(TBX_D_MON_COM_PACKET_REQUEST, CINP_CLIENT_CHECK_UST, 0, 0, body,
                                    sizeof body, &packet) != 1) {
        return 0;
    }
    return TBX_F_NXTP_MC_SendPlainUdpPacket(io_pServer, ipaddr, port, packet.data(),
                                            static_cast<int>(packet.size()));
}

// Wraps a body in a request packet and sends it over the reliable-UDP cloud link. Returns 0 when
// the build fails or no cloud link record exists.
int SendLinkRequest(Bus* io_pServer, uint32_t in_dwFuncId, uint32_t in_dwTransId,
                    const unsigned char* in_pBody, int in_iBodyLen) {
    std::vector<unsigned char> packet;
    if (TBX_F_NXTP_CINP_BuildPacket(TBX_D_MON_COM_PACKET_REQUEST, in_dwFuncId, in_dwTransId, 0, in_pBody,
                                    in_iBodyLen, &packet) != 1) {
        return 0;
    }
    return TBX_F_NXTP_MC_SendPacketToCloudLink(io_pServer, packet.data(), static_cast<int>(packet.size()));
}

// The identity fields are read under mtxInfo because other threads share them. The NAT and
// public-address fields are bus-thread fields and are copied without the lock.
int SendRegServer(Bus* io_pServer) {
    _TBX_S_NXTP_CINP_REG_DATA reg{};
    {
        std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
        CopyText(reg.sUserId, sizeof reg.sUserId, io_pServer->sUserId);
        CopyText(reg.sClientId, sizeof reg.sClientId, io_pServer->sClientId);
        reg.iClientType = io_pServer->iClientType;
    }
    reg.iNatType = io_pServer->iNatType;
    reg.iNatValue = io_pServer->iNatValue;
    CopyText(reg.sPublicIpaddr, sizeof reg.sPublicIpaddr, io_pServer->sPublicIpaddr);
    reg.usPublicPort = io_pServer->usPublicPort;
    // At most 4 local addresses are copied, the number of slots the registration body has.
    for (int i = 0; i < io_pServer->iLocalIpaddrNum && i < 4; ++i) {
        CopyText(reg.sLocalIpaddr[i], 16, io_pServer->sLocalIpaddr[i]);
    }
    reg.iLocalIpaddrNum = io_pServer->iLocalIpaddrNum;
    reg.usLocalUdpPort = io_pServer->usLocalUdpPort;
    unsigned char body[TBX_D_NXTP_CINP_REG_SIZE];
    TBX_F_NXTP_CINP_BuildRegBody(&reg, body);
    return SendLinkRequest(io_pServer, CINP_CLIENT_REG_SERVER, 0, body, sizeof body);
}

int SendAuthQuery(Bus* io_pServer) {
    unsigned char body[TBX_D_NXTP_CINP_AUTH_QUERY_SIZE];
    {
        std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
        TBX_F_NXTP_CINP_BuildAuthQueryBody(io_pServer->sUserId, io_pServer->sClientId, body);
    }
    return SendLinkRequest(io_pServer, CINP_QUERY_AUTH_SRV_ADDR, 0, body, sizeof body);
}

// The storage query carries a fixed-size body of zeros.
int SendStorageQuery(Bus* io_pServer) {
    unsigned char body[TBX_D_NXTP_CINP_STORAGE_QUERY_SIZE] = {};
    return SendLinkRequest(io_pServer, CINP_QUERY_STORAGE_SRV_ADDR, 0, body, sizeof body);
}

// A heartbeat has no body; its answer is recognised in TBX_F_NXTP_MC_RbUdp_DoSinglePacketData by
// function id and direction alone.
int SendHeartbeat(Bus* io_pServer) {
    return SendLinkRequest(io_pServer, GCOM_HEARTBEAT, 0, nullptr, 0);
}

// Sends the keep-alive as a plain datagram, not over the link, to the current UST address.
// in_dwTick is placed in the body and comes back in the answer, where DoActiveAnswer matches it.
int SendActive(Bus* io_pServer, uint32_t in_dwTick) {
    char ipaddr[16];
    uint16_t port;
    CurrentUst(io_pServer, ipaddr, &port);
    unsigned char body[TBX_D_NXTP_ACTIVE_MSG_SIZE];
    TBX_F_NXTP_CINP_BuildActiveBody(0, ipaddr, port, in_dwTick, body);
    std::vector<unsigned char> packet;
    if (TBX_F_NXTP_CINP_BuildPacket(TBX_D_MON_COM_PACKET_REQUEST, USTP_NATC_NET_ACTIVE_MSG_EX, 0, 0, body,
                                    sizeof body, &packet) != 1) {
        return 0;
    }
    return TBX_F_NXTP_MC_SendPlainUdpPacket(io_pServer, ipaddr, port, packet.data(),
                                            static_cast<int>(packet.size()));
}

// Reports the known UST address, the auth server, the server flag and the NAT result of the last
// test to the upper module as an event. The message is sent only if every field fitted in the
// fixed-size buffer.
void SendConnSrvInfoUp(Bus* io_pServer) {
    unsigned char msg[TBX_D_NXTP_EVENT_CONN_SRV_INFO_NOTIFY_SIZE];
    tbxbo::Writer w(msg, sizeof msg);
    w.I32(TBX_D_NXTP_EVENT_CONN_SRV_INFO_NOTIFY);
    w.I32(TBX_D_PVM_ORDER_MSG_TYPE_EVENT);
    w.U32(0);
    w.U32(0);
    w.I32(0);
    // The length field counts only what follows the order head: the total size minus
    // TBX_D_PVM_ORDER_BODY_OFFSET.
    w.I32(TBX_D_NXTP_EVENT_CONN_SRV_INFO_NOTIFY_SIZE - TBX_D_PVM_ORDER_BODY_OFFSET);
    {
        std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
        w.Text(io_pServer->sKnownUstIpaddr, 16);
        w.U16(io_pServer->usKnownUstPort);
        w.U16(io_pServer->usAuthSrvPort);
        w.Text(io_pServer->sAuthSrvIpaddr, 16);
        w.Text(io_pServer->sSrvFlag, 32);
    }
    w.I32(io_pServer->iGivenNatType);
    w.I32(io_pServer->iGivenNatValue);
    if (w.Ok()) {
        TBX_F_NXTP_MC_SendMsgToUp(io_pServer, msg, sizeof msg);
    }
}

// The server test's result, when it has one; a failed or missing test reads as none.
int ReadCheckResult(Bus* io_pServer, _TBX_S_NET_STP_CHECK_RESULT_DATA* out_pResult) {
    return io_pServer->pCheckServer != nullptr &&
                   TBX_F_NET_STP_MC_QueryCheckState(io_pServer->pCheckServer, out_pResult) == 1
               ? 1
               : 0;
}

// A test that failed or ran out of time is dropped, so the next network check starts a
// fresh one instead of reading the same failure again.
void DropCheckServer(Bus* io_pServer) {
    if (io_pServer->pCheckServer != nullptr) {
        TBX_F_NET_STP_MC_StopCheckServer(io_pServer->pCheckServer);
        io_pServer->pCheckServer = nullptr;
    }
    // The running flag is cleared even when there was no test object to stop.
    io_pServer->iCheckRunning = 0;
}

// Starts the cloud link. On success the state becomes LINK_OPENING, whose step time-out starts
// now; on failure the text is logged and the whole login falls back to idle.
void OpenLinkOrDisconnect(Bus* io_pServer, const char* in_sFailText) {
    if (TBX_F_NXTP_MC_LA_StartLoginUstServerFlow(io_pServer) == 1) {
        SetState(io_pServer, TBX_D_NXTP_UST_STATE_LINK_OPENING);
        return;
    }
    LogFail(in_sFailText);
    TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
}

// ---- States ----

void DoStateIdle(Bus* io_pServer, int64_t in_llNow) {
    // Direct login skips both the check and the network test. After each check interval it jumps
    // to CHECK_SENT without sending anything, and DoStateCheckSent then opens the link at once.
    if (io_pServer->iDirectLogin != 0) {
        if (in_llNow - io_pServer->llLastCheckTime >= TBX_D_NXTP_LA_CHECK_INTERVAL_MS) {
            io_pServer->llLastCheckTime = in_llNow;
            char known[16];
            {
                std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
                CopyText(known, sizeof known, io_pServer->sKnownUstIpaddr);
            }
            TBX_F_LOG_SR_ShowInfoF(TBX_D_NXTP_LA_TEXT_CHECK_START1, known);
            SetState(io_pServer, TBX_D_NXTP_UST_STATE_CHECK_SENT);
        }
        return;
    }
    // While the NIC is not up, or changed less than NIC_SETTLE_MS ago, the entry server's name
    // resolution decides whether to go on. It is retried at most once per RESOLVE_INTERVAL_MS, and
    // while its last result is a failure the bus stays idle.
    if (io_pServer->iNicState.load() != 1 ||
        in_llNow - io_pServer->llNicStateTime.load() < TBX_D_NXTP_LA_NIC_SETTLE_MS) {
        if (io_pServer->iResolveTried == 0 ||
            in_llNow - io_pServer->llResolveTime >= TBX_D_NXTP_LA_RESOLVE_INTERVAL_MS) {
            io_pServer->iResolveTried = 1;
            io_pServer->llResolveTime = in_llNow;
            char entry[128];
            {
                std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
                CopyText(entry, sizeof entry, io_pServer->sEntrySrvIpaddr);
            }
            char ipaddr[64] = {};
            // A return of 0 counts as success. The resolved address itself is thrown away and only
            // the success flag is kept.
            io_pServer->iResolveOk = TBX_F_SYS_SOCKET_GetNetIpAddr(entry, ipaddr) == 0 ? 1 : 0;
        }
        if (io_pServer->iResolveOk == 0) {
            return;
        }
    }
    // A check starts at most once per CHECK_INTERVAL_MS, counted from the last check or from the
    // last disconnect, since AuthSrvDisconnect stamps llLastCheckTime.
    if (in_llNow - io_pServer->llLastCheckTime < TBX_D_NXTP_LA_CHECK_INTERVAL_MS) {
        return;
    }
    io_pServer->llLastCheckTime = in_llNow;
    char known[16];
    uint16_t knownPort;
    {
        std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
        CopyText(known, sizeof known, io_pServer->sKnownUstIpaddr);
        knownPort = io_pServer->usKnownUstPort;
    }
    // With a known address and port, a quick check of that server is enough. Without them the full
    // network test has to find a server.
    if (known[0] != 0 && knownPort != 0) {
        TBX_F_LOG_SR_ShowInfoF(TBX_D_NXTP_LA_TEXT_CHECK_START2, known, static_cast<int>(knownPort));
        if (SendCheckUst(io_pServer) != 1) {
            LogFail(TBX_D_NXTP_LA_TEXT_CHECK_SEND_FAIL);
            TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
            return;
        }
        // The resend timer starts at the first send, so the first resend follows CHECK_RESEND_MS
        // later.
        io_pServer->llCheckResendTime = in_llNow;
        SetState(io_pServer, TBX_D_NXTP_UST_STATE_CHECK_SENT);
        return;
    }
    ShowInfo(TBX_D_NXTP_LA_TEXT_NETCHECK_START);
    SetState(io_pServer, TBX_D_NXTP_UST_STATE_NET_CHECK);
}

void DoStateCheckSent(Bus* io_pServer, int64_t in_llNow) {
    // With direct login this state only opens the link; no check was sent.
    if (io_pServer->iDirectLogin != 0) {
        OpenLinkOrDisconnect(io_pServer, TBX_D_NXTP_LA_TEXT_LOGIN_FLOW_FAIL);
        return;
    }
    // A check left unanswered past CHECK_TIMEOUT_MS falls back to the network test rather than
    // ending the login.
    if (in_llNow - io_pServer->llUstStateTime > TBX_D_NXTP_LA_CHECK_TIMEOUT_MS) {
        ShowInfo(TBX_D_NXTP_LA_TEXT_CHECK_TIMEOUT);
        SetState(io_pServer, TBX_D_NXTP_UST_STATE_NET_CHECK);
        return;
    }
    // The check is sent again every CHECK_RESEND_MS until the answer or the time-out. A failed
    // send resets the login to idle; nothing runs after that in this pass.
    if (in_llNow - io_pServer->llCheckResendTime >= TBX_D_NXTP_LA_CHECK_RESEND_MS) {
        io_pServer->llCheckResendTime = in_llNow;
        if (SendCheckUst(io_pServer) != 1) {
            LogFail(TBX_D_NXTP_LA_TEXT_CHECK_SEND_FAIL);
            TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        }
    }
}

void DoStateNetCheck(Bus* io_pServer, int64_t in_llNow) {
    if (io_pServer->iDirectLogin != 0) {
        OpenLinkOrDisconnect(io_pServer, TBX_D_NXTP_LA_TEXT_LOGIN_FAIL_DIRECT);
        return;
    }
    // With no test object, one is started and the state stays NET_CHECK, so later passes poll for
    // its result. A failed start ends the login.
    if (io_pServer->pCheckServer == nullptr) {
        ShowInfo(TBX_D_NXTP_LA_TEXT_NETCHECK_NOT_STARTED);
        if (TBX_F_NXTP_MC_NC_StartNetCheckFlow(io_pServer) != 1) {
            TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        }
        return;
    }
    _TBX_S_NET_STP_CHECK_RESULT_DATA result{};
    // While the test has no result yet, the code falls through to the time-out, which counts from
    // entering NET_CHECK.
    if (ReadCheckResult(io_pServer, &result) == 1) {
        // A failed test is dropped before the disconnect, so the next network check starts a new
        // one.
        if (result.iResult != TBX_D_NET_STP_RESULT_OK) {
            TBX_F_LOG_SR_WriteLogF(2, TBX_D_NXTP_LA_TEXT_NETCHECK_FAIL, static_cast<int>(result.iResult));
            DropCheckServer(io_pServer);
            TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
            return;
        }
        ShowInfo(TBX_D_NXTP_LA_TEXT_NETCHECK_OK);
        {
            std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
            // When a special server is requested and the entry address is a numeric IPv4, that
            // address is used. Otherwise the address the test found is used. The port always comes
            // from the test. The chosen address also becomes the known address, so the next login
            // can use the quick check.
            if (io_pServer->iConnectSpecServer.load() != 0 && IsNumericIpv4(io_pServer->sEntrySrvIpaddr)) {
                CopyText(io_pServer->sUstSrvIpaddr, sizeof io_pServer->sUstSrvIpaddr,
                         io_pServer->sEntrySrvIpaddr);
            } else {
                CopyText(io_pServer->sUstSrvIpaddr, sizeof io_pServer->sUstSrvIpaddr, result.sSrvIpaddr);
            }
            io_pServer->usUstSrvPort = result.usSrvPort;
            io_pServer->iCheckedAddrKnown = 1;
            CopyText(io_pServer->sKnownUstIpaddr, sizeof io_pServer->sKnownUstIpaddr,
                     io_pServer->sUstSrvIpaddr);
            io_pServer->usKnownUstPort = io_pServer->usUstSrvPort;
        }
        // The NAT result is kept twice: as the current value and as the given value, which
        // DoCheckAnswer restores after a later quick check.
        io_pServer->iNatType = result.iNetType;
        io_pServer->iNatValue = result.iNetValue;
        io_pServer->iGivenNatType = result.iNetType;
        io_pServer->iGivenNatValue = result.iNetValue;
        OpenLinkOrDisconnect(io_pServer, TBX_D_NXTP_LA_TEXT_LOGIN_FAIL2);
        return;
    }
    if (in_llNow - io_pServer->llUstStateTime > TBX_D_NXTP_LA_NET_CHECK_TIMEOUT_MS) {
        LogFail(TBX_D_NXTP_LA_TEXT_NETCHECK_TIMEOUT);
        DropCheckServer(io_pServer);
        TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
    }
}

void DoStateOnline(Bus* io_pServer, int64_t in_llNow) {
    // The login ends once the NIC has been down for NIC_DOWN_MS; a shorter drop is waited out.
    if (io_pServer->iNicState.load() == 0 &&
        in_llNow - io_pServer->llNicStateTime.load() >= TBX_D_NXTP_LA_NIC_DOWN_MS) {
        ShowInfo(TBX_D_NXTP_LA_TEXT_NIC_DOWN);
        TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        return;
    }
    // The server test keeps running while online and repeats its NAT check every hour;
    // until it has given a NAT result the bus asks it every 5 s.
    if (io_pServer->iCheckedAddrKnown == 0 &&
        in_llNow - io_pServer->llNatTypeQueryTime >= TBX_D_NXTP_LA_NAT_QUERY_MS) {
        io_pServer->llNatTypeQueryTime = in_llNow;
        _TBX_S_NET_STP_CHECK_RESULT_DATA result{};
        if (ReadCheckResult(io_pServer, &result) == 1 && result.iResult == TBX_D_NET_STP_RESULT_OK) {
            // A zero type is logged but still taken as the result.
            if (result.iNetType == 0) {
                LogFail("TBX_F_NET_STP_MC_QueryCheckState iNetType == 0.");
            }
            io_pServer->iNatType = result.iNetType;
            io_pServer->iNatValue = result.iNetValue;
            io_pServer->iGivenNatType = result.iNetType;
            io_pServer->iGivenNatValue = result.iNetValue;
            // The lock lives to the end of the if block. Once iCheckedAddrKnown is 1 this query
            // stops for the rest of the session.
            std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
            io_pServer->iCheckedAddrKnown = 1;
        }
    }
    // exchange reads and clears the request in one step, so a request set from another thread in
    // between is not lost. A failed send is only logged and not retried.
    if (io_pServer->iReRegister.exchange(0) != 0 && SendRegServer(io_pServer) != 1) {
        LogFail("TBX_F_NXTP_MC_LA_DoUstSrvConnTimer TBX_F_NXTP_MC_SendMsgAuth_CINP_CLIENT_REG_SERVER fail.");
    }
    // The heartbeat time-out counts from the last answer. While no answer has come yet (time 0) it
    // cannot fire, so only a link that once answered and then went silent is ended.
    if (io_pServer->llHeartbeatAnswerTime != 0 &&
        in_llNow - io_pServer->llHeartbeatAnswerTime >= TBX_D_NXTP_LA_HEARTBEAT_TIMEOUT_MS) {
        LogFail(TBX_D_NXTP_LA_TEXT_HEARTBEAT_TIMEOUT);
        TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        return;
    }
    // A sent time of 0 means none has gone out since the last reset, so the first heartbeat goes
    // out on the first online pass.
    if (io_pServer->llHeartbeatSentTime == 0 ||
        in_llNow - io_pServer->llHeartbeatSentTime >= TBX_D_NXTP_LA_HEARTBEAT_MS) {
        io_pServer->llHeartbeatSentTime = in_llNow;
        SendHeartbeat(io_pServer);
    }
    // Same rule as the heartbeat: only a keep-alive that was answered once and has since been
    // silent for ACTIVE_TIMEOUT_MS ends the login.
    if (io_pServer->llActiveAnswerTime != 0 &&
        in_llNow - io_pServer->llActiveAnswerTime > TBX_D_NXTP_LA_ACTIVE_TIMEOUT_MS) {
        LogFail(TBX_D_NXTP_LA_TEXT_ACTIVE_TIMEOUT);
        TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        return;
    }
    if (io_pServer->llActiveSentTime == 0 ||
        in_llNow - io_pServer->llActiveSentTime >= TBX_D_NXTP_LA_ACTIVE_MS) {
        io_pServer->llActiveSentTime = in_llNow;
        // The tick is the low 32 bits of the bus clock. DoActiveAnswer subtracts in 32 bits, so
        // the wrap of this value does not spoil the delay.
        const auto tick = static_cast<uint32_t>(in_llNow);
        if (SendActive(io_pServer, tick) != 1) {
            LogFail(TBX_D_NXTP_LA_TEXT_ACTIVE_SEND_FAIL);
            TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
            return;
        }
        // Only one keep-alive is outstanding at a time. Each send replaces the tick, so a late
        // answer to an earlier one is ignored.
        io_pServer->iActiveOutstanding = 1;
        io_pServer->dwActiveTick = tick;
    }
}

// ---- Plain datagrams ----

void DoCheckAnswer(Bus* io_pServer, const char* in_sPeerIpaddr, uint16_t in_usPeerPort,
                   const _TBX_S_SMP_COM_PACKET_HEAD& in_tHead, const unsigned char* in_pBody,
                   int in_iBodyLen) {
    // An answer that arrives outside CHECK_SENT, for example after the time-out moved on to the
    // network test, is ignored.
    if (io_pServer->iUstState.load() != TBX_D_NXTP_UST_STATE_CHECK_SENT) {
        ShowInfo(TBX_D_NXTP_LA_TEXT_CHECK_ANSWER_STATE);
        return;
    }
    // Only the server the check went to answers it.
    if (strcmp(in_sPeerIpaddr, io_pServer->sCheckIpaddr) != 0 || in_usPeerPort != io_pServer->usCheckPort) {
        LogFail("TBX_F_NXTP_MC_DoNotRbUdpRecvData_CINP_CLIENT_CHECK_UST peer error.");
        return;
    }
    _TBX_S_NXTP_CINP_CHECK_ANSWER answer{};
    // The body is read only for a successful answer; a refusal needs no body.
    if (in_tHead.dwResult == 0 && TBX_F_NXTP_CINP_ReadCheckAnswer(in_pBody, in_iBodyLen, &answer) != 1) {
        LogFail("TBX_F_NXTP_MC_DoNotRbUdpRecvData_CINP_CLIENT_CHECK_UST iDataLen error.");
        return;
    }
    TBX_F_LOG_SR_ShowInfoF(TBX_D_NXTP_LA_TEXT_CHECK_ANSWER, in_sPeerIpaddr, static_cast<int>(in_usPeerPort));
    // A refused check falls back to the full network test.
    if (in_tHead.dwResult != 0) {
        ShowInfo(TBX_D_NXTP_LA_TEXT_CHECK_REFUSED);
        SetState(io_pServer, TBX_D_NXTP_UST_STATE_NET_CHECK);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
        // The checked address becomes the current UST server, the NAT values are restored from the
        // last test's given values, and the public address is taken from the answer.
        CopyText(io_pServer->sUstSrvIpaddr, sizeof io_pServer->sUstSrvIpaddr, io_pServer->sKnownUstIpaddr);
        io_pServer->usUstSrvPort = io_pServer->usKnownUstPort;
    }
    io_pServer->iNatType = io_pServer->iGivenNatType;
    io_pServer->iNatValue = io_pServer->iGivenNatValue;
    CopyText(io_pServer->sPublicIpaddr, sizeof io_pServer->sPublicIpaddr, answer.sPublicIpaddr);
    io_pServer->usPublicPort = answer.usPublicPort;
    OpenLinkOrDisconnect(io_pServer, TBX_D_NXTP_LA_TEXT_LOGIN_FLOW_FAIL);
}

void DoActiveAnswer(Bus* io_pServer, const char* in_sPeerIpaddr, uint16_t in_usPeerPort,
                    const unsigned char* in_pBody, int in_iBodyLen) {
    _TBX_S_NXTP_ACTIVE_MSG msg{};
    if (TBX_F_NXTP_ReadActiveMsg(in_pBody, in_iBodyLen, &msg) != 1) {
        return;
    }
    // The public address comes only from the transfer server's own answer to the
    // keep-alive still outstanding: anyone can send a datagram to the bus's port.
    char ust[16];
    uint16_t ustPort;
    CurrentUst(io_pServer, ust, &ustPort);
    // iValue must be 0, the value SendActive writes. The tick must match the keep-alive still
    // outstanding, and the sender must be the current UST address and port.
    if (msg.iValue != 0 || io_pServer->iActiveOutstanding == 0 || msg.dwTick != io_pServer->dwActiveTick ||
        strcmp(in_sPeerIpaddr, ust) != 0 || in_usPeerPort != ustPort) {
        return;
    }
    CopyText(io_pServer->sPublicIpaddr, sizeof io_pServer->sPublicIpaddr, msg.sSeenIpaddr);
    io_pServer->usPublicPort = msg.usSeenPort;
    const int64_t now = Now(io_pServer);
    io_pServer->llActiveAnswerTime = now;
    // The round trip in ms, using 32-bit wrap. For example, a tick of 4294967000 and a clock whose
    // low bits read 1000 give a delay of 1296.
    const int64_t delay = static_cast<int64_t>(static_cast<uint32_t>(now) - msg.dwTick);
    // A sample below 50 ms is counted as 50.
    const int64_t sample = delay > 50 ? delay : 50;
    // The new estimate is half the old one plus half the sample. For example, an old value of 200
    // and a sample of 100 give 150. Right after a reset the old value is 0, so a sample of 80
    // gives 40, which is then raised to 50.
    const int64_t estimate = io_pServer->iActiveDelay / 2 + sample / 2;
    io_pServer->iActiveDelay =
        static_cast<int32_t>(estimate > 50 ? (estimate > 0x7FFFFFFF ? 0x7FFFFFFF : estimate) : 50);
    io_pServer->iActiveOutstanding = 0;
}

void EchoActiveRequest(Bus* io_pServer, const char* in_sPeerIpaddr, uint16_t in_usPeerPort,
                       std::vector<unsigned char>& io_vPacket, int in_iBodyLen) {
    // The echo writes up to body byte 53 (the address's 16 bytes start at 38), so a shorter body
    // is not answered.
    if (in_iBodyLen < 54) {
        return;
    }
    unsigned char* body = io_vPacket.data() + TBX_D_MON_COM_PACKET_HEAD_LEN;
    // Offset 18 of the packet is where the direction is written (as for heartbeats too); the
    // request turns into a response.
    tbxbo::Put16(io_vPacket.data() + 18, TBX_D_MON_COM_PACKET_RESPONSE);
    // At the body offsets where TBX_F_NXTP_ReadActiveMsg reads the seen port (36) and the seen
    // address (38), the port and address this datagram came from are written. The whole packet
    // then goes back to its sender.
    tbxbo::Put16(body + 36, in_usPeerPort);
    tbxbo::PutText(body + 38, in_sPeerIpaddr, 16);
    TBX_F_NXTP_MC_SendPlainUdpPacket(io_pServer, in_sPeerIpaddr, in_usPeerPort, io_vPacket.data(),
                                     static_cast<int>(io_vPacket.size()));
}

// ---- Link packets ----

void DoRegAnswer(Bus* io_pServer, const _TBX_S_SMP_COM_PACKET_HEAD& in_tHead, const unsigned char* in_pBody,
                 int in_iBodyLen) {
    // Registration answers outside REG_SENT are ignored.
    if (io_pServer->iUstState.load() != TBX_D_NXTP_UST_STATE_REG_SENT) {
        return; // a re-registration's answer
    }
    _TBX_S_NXTP_CINP_REG_ANSWER answer{};
    // A non-zero result or a body too short for the fields fails the registration and ends the
    // login.
    if (in_tHead.dwResult != 0 || TBX_F_NXTP_CINP_ReadRegAnswer(in_pBody, in_iBodyLen, &answer) != 1) {
        LogFail(TBX_D_NXTP_LA_TEXT_REG_FAIL);
        TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        return;
    }
    ShowInfo(TBX_D_NXTP_LA_TEXT_REG_OK);
    {
        std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
        // The flag is stored for later check requests, whose body is this flag. The hole test time
        // is kept as well.
        CopyText(io_pServer->sSrvFlag, sizeof io_pServer->sSrvFlag, answer.sSrvFlag);
        io_pServer->iHoleTestSec = answer.iHoleTestSec;
    }
    ShowInfo(TBX_D_NXTP_LA_TEXT_AUTH_QUERY);
    // The auth and storage queries go out back to back. The state moves to AUTH_QUERY_SENT only
    // when both sends succeeded, and only the auth answer takes the login online.
    if (SendAuthQuery(io_pServer) != 1) {
        LogFail("TBX_F_NXTP_MC_DoRbUdpRecvData_CINP_CLIENT_REG_SERVER "
                "TBX_F_NXTP_MC_SendMsgAuth_CINP_QUERY_AUTH_SRV_ADDR fail.");
        TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        return;
    }
    ShowInfo(TBX_D_NXTP_LA_TEXT_STORAGE_QUERY);
    if (SendStorageQuery(io_pServer) != 1) {
        LogFail("TBX_F_NXTP_MC_DoRbUdpRecvData_CINP_CLIENT_REG_SERVER "
                "TBX_F_NXTP_MC_SendMsgAuth_CINP_QUERY_STORAGE_SRV_ADDR fail.");
        TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        return;
    }
    SetState(io_pServer, TBX_D_NXTP_UST_STATE_AUTH_QUERY_SENT);
}

void DoAuthAnswer(Bus* io_pServer, uint32_t in_dwFuncId, const _TBX_S_SMP_COM_PACKET_HEAD& in_tHead,
                  const unsigned char* in_pBody, int in_iBodyLen) {
    // Both query forms share this handler; the form for all servers also carries a kind, an
    // address text and an address list.
    const bool all = in_dwFuncId == CINP_QUERY_ALL_AUTH_SRV_ADDR;
    // The answer is accepted only while waiting for it; a late or repeated answer only logs a
    // notice.
    if (io_pServer->iUstState.load() != TBX_D_NXTP_UST_STATE_AUTH_QUERY_SENT) {
        ShowInfo(all ? TBX_D_NXTP_LA_TEXT_ALL_AUTH_STATE : TBX_D_NXTP_LA_TEXT_AUTH_STATE);
        return;
    }
    _TBX_S_NXTP_CINP_AUTH_ANSWER answer{};
    const int ok =
        in_tHead.dwResult == 0 && (all ? TBX_F_NXTP_CINP_ReadAllAuthAnswer(in_pBody, in_iBodyLen, &answer)
                                       : TBX_F_NXTP_CINP_ReadAuthAnswer(in_pBody, in_iBodyLen, &answer)) == 1;
    if (!ok) {
        LogFail(all ? TBX_D_NXTP_LA_TEXT_ALL_AUTH_FAIL : TBX_D_NXTP_LA_TEXT_AUTH_FAIL);
        TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
        CopyText(io_pServer->sAuthSrvIpaddr, sizeof io_pServer->sAuthSrvIpaddr, answer.sIpaddr);
        io_pServer->usAuthSrvPort = answer.usPort;
        if (all) {
            io_pServer->iAllAuthKind = answer.iKind;
            CopyText(io_pServer->sAllAuthAddrText, sizeof io_pServer->sAllAuthAddrText, answer.sAddrText);
            io_pServer->iAllAuthNum = answer.iNum;
            // The whole list table is copied, including slots past iAllAuthNum.
            memcpy(io_pServer->sAllAuthIpaddr, answer.sIpaddrList, sizeof io_pServer->sAllAuthIpaddr);
        }
        // Once this is set, the auth address counts as trusted for log uploads in
        // TBX_F_NXTP_MC_LA_IfTrustedLogAddr.
        io_pServer->iAuthAddrValid.store(1);
    }
    // The login is complete: the state goes online, iLoginOver is set and the server information
    // is sent up.
    SetState(io_pServer, TBX_D_NXTP_UST_STATE_ONLINE);
    io_pServer->iLoginOver.store(1);
    SendConnSrvInfoUp(io_pServer);
}

void DoStorageAnswer(Bus* io_pServer, const _TBX_S_SMP_COM_PACKET_HEAD& in_tHead,
                     const unsigned char* in_pBody, int in_iBodyLen) {
    unsigned char table[TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE];
    // The answer is read into a local table first, so the stored table is replaced only by a whole
    // valid answer. A failure is only logged and the login goes on. The answer is taken in any
    // state.
    if (in_tHead.dwResult != 0 || TBX_F_NXTP_CINP_ReadStorageAnswer(in_pBody, in_iBodyLen, table) != 1) {
        LogFail(TBX_D_NXTP_LA_TEXT_STORAGE_FAIL);
        return;
    }
    std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
    memcpy(io_pServer->byStorageTable, table, sizeof table);
    io_pServer->iStorageValid.store(1);
}

void DoDevStateAnswer(Bus* io_pServer, const _TBX_S_SMP_COM_PACKET_HEAD& in_tHead,
                      const unsigned char* in_pBody, int in_iBodyLen, int in_iPacketLen) {
    ShowInfo(TBX_D_NXTP_LA_TEXT_DEV_STATE_ANSWER);
    int32_t num = 0;
    int32_t interval = 0;
    int error = 0;
    // Error 1 means a zero count, 2 a count over the maximum, and anything else a malformed
    // answer.
    if (TBX_F_NXTP_CINP_ReadDevStateAnswer(in_pBody, in_iBodyLen, in_iPacketLen, &num, &interval, &error) !=
        1) {
        LogFail(error == 1   ? TBX_D_NXTP_LA_TEXT_DEV_STATE_ZERO
                : error == 2 ? TBX_D_NXTP_LA_TEXT_DEV_STATE_TOO_MANY
                             : TBX_D_NXTP_LA_TEXT_DEV_STATE_BAD);
        return;
    }
    // A 32-byte order head plus one entry per device. For example, 3 devices give 32 + 3 *
    // TBX_D_NXTP_DEV_STATE_ENTRY_SIZE bytes.
    const int total = 32 + TBX_D_NXTP_DEV_STATE_ENTRY_SIZE * num;
    std::vector<unsigned char> msg(static_cast<size_t>(total));
    tbxbo::Writer w(msg.data(), msg.size());
    w.I32(TBX_D_NXTP_ORDER_SRV_QUERY_DEV_STATE);
    w.I32(TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
    // The transaction id the order carried (see the query order below) goes back up, so the module
    // can pair this response with its order.
    w.U32(in_tHead.dwTransId);
    w.U32(0);
    w.I32(static_cast<int32_t>(in_tHead.dwResult));
    // The body length counts the entries plus the two int32 fields, count and interval.
    w.I32(TBX_D_NXTP_DEV_STATE_ENTRY_SIZE * num + 8);
    w.I32(num);
    w.I32(interval);
    // The entries start after the count and the interval, the first 8 bytes of the body. Each
    // entry is read as a 32-byte id and an int32 state.
    tbxbo::Reader r(in_pBody + 8, static_cast<size_t>(in_iBodyLen - 8));
    for (int32_t i = 0; i < num; ++i) {
        char id[32];
        r.Text(id, sizeof id);
        w.Text(id, sizeof id);
        w.I32(r.I32());
    }
    // Sent up only when neither cursor ran past its end.
    if (r.Ok() && w.Ok()) {
        TBX_F_NXTP_MC_SendMsgToUp(io_pServer, msg.data(), total);
    }
}

void DoPushDevState(Bus* io_pServer, const unsigned char* in_pBody, int in_iBodyLen) {
    ShowInfo(TBX_D_NXTP_LA_TEXT_PUSH_DEV_STATE);
    _TBX_S_NXTP_CINP_PUSH_DEV_STATE push{};
    if (TBX_F_NXTP_CINP_ReadPushDevState(in_pBody, in_iBodyLen, &push) != 1) {
        LogFail("TBX_F_NXTP_MC_DoRbUdpRecvData_CINP_PUSH_DEV_STATE iDataLen error.");
        return;
    }
    // A fixed-size event carrying the device id and its new state, with the same order head layout
    // as the other events.
    unsigned char msg[TBX_D_NXTP_EVENT_SRV_DEV_STATE_NOTIFY_SIZE];
    tbxbo::Writer w(msg, sizeof msg);
    w.I32(TBX_D_NXTP_EVENT_SRV_DEV_STATE_NOTIFY);
    w.I32(TBX_D_PVM_ORDER_MSG_TYPE_EVENT);
    w.U32(0);
    w.U32(0);
    w.I32(0);
    w.I32(TBX_D_NXTP_EVENT_SRV_DEV_STATE_NOTIFY_SIZE - TBX_D_PVM_ORDER_BODY_OFFSET);
    w.Text(push.sDevId, 32);
    w.I32(push.iState);
    if (w.Ok()) {
        TBX_F_NXTP_MC_SendMsgToUp(io_pServer, msg, sizeof msg);
    }
}

void DoUpLogInfo(Bus* io_pServer, const unsigned char* in_pBody, int in_iBodyLen) {
    _TBX_S_NXTP_CINP_UP_LOG_INFO info{};
    if (TBX_F_NXTP_CINP_ReadUpLogInfo(in_pBody, in_iBodyLen, &info) != 1) {
        LogFail("TBX_F_NXTP_MC_DoRbUdpRecvData_CINP_REQU_UP_LOG_INFO iDataLen error.");
        return;
    }
    // The log goes only to a server this client already trusts, and only on the order of
    // the server it registered with.
    const int32_t state = io_pServer->iUstState.load();
    if ((state != TBX_D_NXTP_UST_STATE_AUTH_QUERY_SENT && state != TBX_D_NXTP_UST_STATE_ONLINE) ||
        info.usPort == 0 || TBX_F_NXTP_MC_LA_IfTrustedLogAddr(io_pServer, info.sIpaddr) != 1) {
        LogFail("TBX_F_NXTP_MC_DoRbUdpRecvData_CINP_REQU_UP_LOG_INFO address refused.");
        return;
    }
    // Any running upload is stopped before a new one starts. If the start fails, it is stopped
    // again.
    TBX_F_LOG_SR_StopLogUpClient();
    char userId[34];
    {
        std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
        CopyText(userId, sizeof userId, io_pServer->sUserId);
    }
    if (io_pServer->pfnStartLogUpClient(TBX_D_NXTP_LA_TEXT_LOG_KIND, userId, info.sIpaddr, info.usPort) !=
        1) {
        TBX_F_LOG_SR_StopLogUpClient();
    }
}

} // namespace

// =========================================================================================
// Wire

int TBX_F_NXTP_CINP_BuildPacket(uint16_t in_wDirection, uint32_t in_dwFuncId, uint32_t in_dwTransId,
                                uint32_t in_dwResult, const unsigned char* in_pBody, int in_iBodyLen,
                                std::vector<unsigned char>* out_pPacket) {
    // Refuses a negative length, a missing body for a non-zero length, and a body over
    // TBX_D_NXTP_LA_MAX_PACKET_LEN.
    if (out_pPacket == nullptr || in_iBodyLen < 0 || (in_iBodyLen > 0 && in_pBody == nullptr) ||
        in_iBodyLen > TBX_D_NXTP_LA_MAX_PACKET_LEN) {
        return 0;
    }
    const int total = TBX_D_MON_COM_PACKET_HEAD_LEN + in_iBodyLen;
    // The buffer is filled with zeros first, so head fields the writer leaves alone are 0.
    out_pPacket->assign(static_cast<size_t>(total), 0);
    // The outer total counts head and body. For example, a 180-byte body gives
    // TBX_D_MON_COM_PACKET_HEAD_LEN + 180.
    _TBX_S_MON_COM_PACKET_OUTER outer{TBX_D_MON_COM_PACKET_MAGIC, static_cast<uint32_t>(total), 0, 0, 0};
    _TBX_S_SMP_COM_PACKET_HEAD head{
        TBX_D_MON_COM_PACKET_VERSION,      in_wDirection, in_dwFuncId, in_dwTransId, 0, in_dwResult,
        static_cast<uint32_t>(in_iBodyLen)};
    TBX_F_MON_COM_PACKET_WriteHead(out_pPacket->data(), &outer, &head);
    if (in_iBodyLen > 0) {
        memcpy(out_pPacket->data() + TBX_D_MON_COM_PACKET_HEAD_LEN, in_pBody,
               static_cast<size_t>(in_iBodyLen));
    }
    return 1;
}

int TBX_F_NXTP_CINP_BuildPlainDatagram(const unsigned char* in_pPacket, int in_iPacketLen,
                                       std::vector<unsigned char>* out_pDatagram) {
    // The datagram length has to fit the 16-bit field of the UDP head, so a packet may be at most
    // 0xFFFF minus the head length.
    if (in_pPacket == nullptr || out_pDatagram == nullptr || in_iPacketLen <= 0 ||
        in_iPacketLen > 0xFFFF - TBX_D_NET_STP_UDP_HEAD_LEN) {
        return 0;
    }
    const int len = TBX_D_NET_STP_UDP_HEAD_LEN + in_iPacketLen;
    out_pDatagram->assign(static_cast<size_t>(len), 0);
    TBX_F_NET_STP_MC_WriteUdpHead(out_pDatagram->data(), len, static_cast<uint16_t>(len));
    memcpy(out_pDatagram->data() + TBX_D_NET_STP_UDP_HEAD_LEN, in_pPacket,
           static_cast<size_t>(in_iPacketLen));
    return 1;
}

void TBX_F_NXTP_CINP_BuildCheckUstBody(const char* in_sSrvFlag, unsigned char* out_pBody) {
    tbxbo::Writer w(out_pBody, TBX_D_NXTP_CINP_CHECK_UST_SIZE);
    // The whole body is the server flag text; a null flag is written as empty text.
    w.Text(in_sSrvFlag != nullptr ? in_sSrvFlag : "", TBX_D_NXTP_CINP_CHECK_UST_SIZE);
}

void TBX_F_NXTP_CINP_BuildRegBody(const _TBX_S_NXTP_CINP_REG_DATA* in_pReg, unsigned char* out_pBody) {
    tbxbo::Writer w(out_pBody, TBX_D_NXTP_CINP_REG_SIZE);
    // Fixed layout: user id 32, client id 128, NAT type and value, public address 16, port and
    // pad, then four 16-byte local address slots.
    w.Text(in_pReg->sUserId, 32);
    w.Text(in_pReg->sClientId, 128);
    w.I32(in_pReg->iNatType);
    w.I32(in_pReg->iNatValue);
    w.Text(in_pReg->sPublicIpaddr, 16);
    w.U16(in_pReg->usPublicPort);
    w.U16(0);
    // All four slots are always written; the slots past the count are empty text.
    for (int i = 0; i < 4; ++i) {
        w.Text(i < in_pReg->iLocalIpaddrNum ? in_pReg->sLocalIpaddr[i] : "", 16);
    }
    w.I32(in_pReg->iLocalIpaddrNum);
    w.U16(in_pReg->usLocalUdpPort);
    w.U16(0);
    w.U32(0);
    w.I32(in_pReg->iClientType);
    // Zero padding fills the body out to its fixed size.
    w.Zeros(92);
}

void TBX_F_NXTP_CINP_BuildAuthQueryBody(const char* in_sUserId, const char* in_sClientId,
                                        unsigned char* out_pBody) {
    tbxbo::Writer w(out_pBody, TBX_D_NXTP_CINP_AUTH_QUERY_SIZE);
    w.Text(in_sUserId, 32);
    w.Text(in_sClientId, 128);
    w.Zeros(20);
}

void TBX_F_NXTP_CINP_BuildActiveBody(int32_t in_iValue, const char* in_sDestIpaddr, uint16_t in_usDestPort,
                                     uint32_t in_dwTick, unsigned char* out_pBody) {
    // The layout TBX_F_NXTP_ReadActiveMsg reads back. The trailing 60 zero bytes include the
    // region where the echo writes the seen port (body byte 36) and seen address (38 to 53).
    tbxbo::Writer w(out_pBody, TBX_D_NXTP_ACTIVE_MSG_SIZE);
    w.I32(in_iValue);
    w.Text(in_sDestIpaddr, 16);
    w.U16(in_usDestPort);
    w.U16(0);
    w.U32(in_dwTick);
    w.Zeros(60);
}

int TBX_F_NXTP_CINP_ReadCheckAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                    _TBX_S_NXTP_CINP_CHECK_ANSWER* out_pAnswer) {
    if (in_pBody == nullptr || in_iBodyLen < 0 || out_pAnswer == nullptr) {
        return 0;
    }
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
    // The first 32 bytes are skipped. The answer is valid only if the address and port lay inside
    // the body.
    r.Skip(32);
    r.Text(out_pAnswer->sPublicIpaddr, 16);
    out_pAnswer->usPublicPort = r.U16();
    return r.Ok() ? 1 : 0;
}

int TBX_F_NXTP_CINP_ReadRegAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                  _TBX_S_NXTP_CINP_REG_ANSWER* out_pAnswer) {
    if (in_pBody == nullptr || in_iBodyLen < 0 || out_pAnswer == nullptr) {
        return 0;
    }
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
    // The fields before byte 326 are skipped; the hole test seconds and then the 32-byte flag
    // follow.
    r.Skip(326);
    const uint16_t sec = r.U16();
    // All 32 characters are kept (the field need not be terminated).
    char flag[33] = {};
    r.Bytes(flag, 32);
    if (!r.Ok()) {
        return 0;
    }
    // Values below 2 are raised to 2. For example, 0 or 1 become 2.
    out_pAnswer->iHoleTestSec = sec < 2 ? 2 : sec;
    CopyText(out_pAnswer->sSrvFlag, sizeof out_pAnswer->sSrvFlag, flag);
    return 1;
}

int TBX_F_NXTP_CINP_ReadAuthAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                   _TBX_S_NXTP_CINP_AUTH_ANSWER* out_pAnswer) {
    if (in_pBody == nullptr || in_iBodyLen < 0 || out_pAnswer == nullptr) {
        return 0;
    }
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
    // The first 160 bytes are skipped; the address and port follow.
    r.Skip(160);
    r.Text(out_pAnswer->sIpaddr, 16);
    out_pAnswer->usPort = r.U16();
    return r.Ok() ? 1 : 0;
}

int TBX_F_NXTP_CINP_ReadAllAuthAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                      _TBX_S_NXTP_CINP_AUTH_ANSWER* out_pAnswer) {
    if (in_pBody == nullptr || in_iBodyLen < 0 || out_pAnswer == nullptr) {
        return 0;
    }
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
    r.Text(out_pAnswer->sIpaddr, 16);
    out_pAnswer->iKind = r.I32();
    out_pAnswer->usPort = r.U16();
    r.Skip(2);
    r.Text(out_pAnswer->sAddrText, 128);
    const int32_t num = r.I32();
    if (!r.Ok()) {
        return 0;
    }
    out_pAnswer->iNum = 0;
    // Kind 0 carries no list: the list is emptied and the address text is kept. Any other kind
    // clears the text and reads the list.
    if (out_pAnswer->iKind == 0) {
        out_pAnswer->sIpaddrList[0][0] = 0;
        return 1;
    }
    out_pAnswer->sAddrText[0] = 0;
    // Addresses past the 32 the table holds are not read.
    const int32_t keep =
        num < 0 ? 0 : (num > TBX_D_NXTP_ALL_AUTH_MAX_NUM ? TBX_D_NXTP_ALL_AUTH_MAX_NUM : num);
    for (int32_t i = 0; i < keep; ++i) {
        r.Text(out_pAnswer->sIpaddrList[i], 16);
    }
    // A list shorter than its count fails the whole answer, and iNum then stays 0.
    if (!r.Ok()) {
        return 0;
    }
    out_pAnswer->iNum = keep;
    return 1;
}

int TBX_F_NXTP_CINP_ReadStorageAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                      unsigned char* out_pTable) {
    if (in_pBody == nullptr || in_iBodyLen < 0 || out_pTable == nullptr) {
        return 0;
    }
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
    // A 16-bit count and 2 pad bytes come first; each entry is a 16-byte address, a port and 2 pad
    // bytes.
    const uint16_t count = r.U16();
    r.Skip(2);
    const int keep = count > TBX_D_NXTP_STORAGE_SRV_MAX_NUM ? TBX_D_NXTP_STORAGE_SRV_MAX_NUM : count;
    // The table is zeroed first, so the slots past the kept count stay empty.
    memset(out_pTable, 0, TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE);
    tbxbo::Writer w(out_pTable, TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE);
    // The stored table holds the kept count as an int32, then 20-byte entries.
    // TBX_F_NXTP_MC_LA_IfTrustedLogAddr reads the table in this layout.
    w.I32(keep);
    for (int i = 0; i < keep; ++i) {
        char ipaddr[16];
        r.Text(ipaddr, sizeof ipaddr);
        const uint16_t port = r.U16();
        r.Skip(2);
        w.Text(ipaddr, 16);
        w.U16(port);
        w.U16(0);
    }
    // A body shorter than its count wipes the table, so a half-read table is never used.
    if (!r.Ok()) {
        memset(out_pTable, 0, TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE);
        return 0;
    }
    return 1;
}

int TBX_F_NXTP_CINP_ReadDevStateAnswer(const unsigned char* in_pBody, int in_iBodyLen, int in_iPacketLen,
                                       int32_t* out_piNum, int32_t* out_piInterval, int* out_piError) {
    // The error starts as 3 (malformed), and this value is reported whenever the body is missing
    // or the head cannot be read.
    int error = 3;
    int ok = 0;
    if (in_pBody != nullptr && in_iBodyLen >= 0) {
        tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
        const int32_t num = r.I32();
        const int32_t interval = r.I32();
        if (!r.Ok()) {
            error = 3;
        } else if (num <= 0) {
            error = 1;
        } else if (num > TBX_D_NXTP_QUERY_DEV_STATE_MAX_NUM) {
            error = 2;
        } else if (static_cast<int64_t>(in_iPacketLen) !=
                       48 + static_cast<int64_t>(TBX_D_NXTP_DEV_STATE_ENTRY_SIZE) * num ||
                   !r.Has(static_cast<uint64_t>(TBX_D_NXTP_DEV_STATE_ENTRY_SIZE) *
                          static_cast<uint64_t>(num))) {
            error = 3;
        } else {
            error = 0;
            ok = 1;
            if (out_piNum != nullptr) {
                *out_piNum = num;
            }
            if (out_piInterval != nullptr) {
                *out_piInterval = interval;
            }
        }
    }
    // The error is written on success too, as 0.
    if (out_piError != nullptr) {
        *out_piError = error;
    }
    return ok;
}

int TBX_F_NXTP_CINP_ReadPushDevState(const unsigned char* in_pBody, int in_iBodyLen,
                                     _TBX_S_NXTP_CINP_PUSH_DEV_STATE* out_pPush) {
    if (in_pBody == nullptr || in_iBodyLen < 0 || out_pPush == nullptr) {
        return 0;
    }
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
    // The device id fills the whole id field, followed by an int32 state.
    r.Text(out_pPush->sDevId, sizeof out_pPush->sDevId);
    out_pPush->iState = r.I32();
    return r.Ok() ? 1 : 0;
}

int TBX_F_NXTP_CINP_ReadUpLogInfo(const unsigned char* in_pBody, int in_iBodyLen,
                                  _TBX_S_NXTP_CINP_UP_LOG_INFO* out_pInfo) {
    if (in_pBody == nullptr || in_iBodyLen < 0 || out_pInfo == nullptr) {
        return 0;
    }
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
    r.Text(out_pInfo->sIpaddr, 16);
    out_pInfo->usPort = r.U16();
    return r.Ok() ? 1 : 0;
}

int TBX_F_NXTP_ReadActiveMsg(const unsigned char* in_pBody, int in_iBodyLen,
                             _TBX_S_NXTP_ACTIVE_MSG* out_pMsg) {
    if (in_pBody == nullptr || in_iBodyLen < 0 || out_pMsg == nullptr) {
        return 0;
    }
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
    // Layout: value, destination address 16, destination port, 2 pad bytes, tick. Then 8 bytes are
    // skipped before the seen port and the seen address, the fields EchoActiveRequest fills in.
    out_pMsg->iValue = r.I32();
    r.Text(out_pMsg->sDestIpaddr, 16);
    out_pMsg->usDestPort = r.U16();
    r.Skip(2);
    out_pMsg->dwTick = r.U32();
    r.Skip(8);
    out_pMsg->usSeenPort = r.U16();
    r.Text(out_pMsg->sSeenIpaddr, 16);
    return r.Ok() ? 1 : 0;
}

// =========================================================================================
// The login

void TBX_F_NXTP_MC_LA_DoUstSrvConnTimer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(io_pServer->mtxInfo);
        // A known address equal to TBX_D_NXTP_UST_OFF_IPADDR switches the login off: the timer
        // does nothing at all.
        if (strcmp(io_pServer->sKnownUstIpaddr, TBX_D_NXTP_UST_OFF_IPADDR) == 0) {
            return;
        }
    }
    // The clock is read once, so every check in this pass measures from the same moment.
    const int64_t now = Now(io_pServer);
    switch (io_pServer->iUstState.load()) {
    case TBX_D_NXTP_UST_STATE_IDLE:
        DoStateIdle(io_pServer, now);
        break;
    case TBX_D_NXTP_UST_STATE_CHECK_SENT:
        DoStateCheckSent(io_pServer, now);
        break;
    case TBX_D_NXTP_UST_STATE_NET_CHECK:
        DoStateNetCheck(io_pServer, now);
        break;
    case TBX_D_NXTP_UST_STATE_LINK_OPENING:
        // LINK_OPENING waits for the connect result event from the link; without one within
        // STEP_TIMEOUT_MS the login falls back to idle.
        if (now - io_pServer->llUstStateTime > TBX_D_NXTP_LA_STEP_TIMEOUT_MS) {
            LogFail(TBX_D_NXTP_LA_TEXT_LINK_TIMEOUT);
            TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        }
        break;
    // LINK_OPEN is set by the connect event. Registration is sent here on the next timer pass, not
    // inside the event handler.
    case TBX_D_NXTP_UST_STATE_LINK_OPEN:
        ShowInfo(TBX_D_NXTP_LA_TEXT_REG_START);
        if (SendRegServer(io_pServer) != 1) {
            LogFail(
                "TBX_F_NXTP_MC_RB_DoRbUdpMsg_CONNECT_RESULT TBX_F_NXTP_MC_SendMsgAuth_CINP_CLIENT_REG_SERVER "
                "fail.");
            TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
            break;
        }
        SetState(io_pServer, TBX_D_NXTP_UST_STATE_REG_SENT);
        break;
    case TBX_D_NXTP_UST_STATE_REG_SENT:
        // REG_SENT and AUTH_QUERY_SENT each wait at most STEP_TIMEOUT_MS for their answer.
        if (now - io_pServer->llUstStateTime > TBX_D_NXTP_LA_STEP_TIMEOUT_MS) {
            LogFail(TBX_D_NXTP_LA_TEXT_REG_TIMEOUT);
            TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        }
        break;
    case TBX_D_NXTP_UST_STATE_AUTH_QUERY_SENT:
        if (now - io_pServer->llUstStateTime > TBX_D_NXTP_LA_STEP_TIMEOUT_MS) {
            LogFail(TBX_D_NXTP_LA_TEXT_AUTH_TIMEOUT);
            TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        }
        break;
    case TBX_D_NXTP_UST_STATE_ONLINE:
        DoStateOnline(io_pServer, now);
        break;
    default:
        break;
    }
}

int TBX_F_NXTP_MC_LA_StartLoginUstServerFlow(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return 0;
    }
    ShowInfo(TBX_D_NXTP_LA_TEXT_LINK_START);
    // An existing cloud link is deleted together with its connection (flag 1) before a new one
    // opens, so two cloud links never run at once.
    if (io_pServer->dwCloudLinkId != 0) {
        TBX_F_NXTP_MC_DeleteRbUdpConnData(io_pServer, io_pServer->dwCloudLinkId, 1);
        io_pServer->dwCloudLinkId = 0;
    }
    char ipaddr[16];
    uint16_t port;
    CurrentUst(io_pServer, ipaddr, &port);
    TBX_F_LOG_SR_ShowInfoF(TBX_D_NXTP_LA_TEXT_LINK_ADDR, ipaddr, static_cast<int>(port));
    // The link needs a numeric IPv4 address and a non-zero port; anything else fails the start.
    if (!IsNumericIpv4(ipaddr) || port == 0) {
        LogFail("TBX_F_NXTP_MC_LA_StartLoginUstServerFlow TBX_F_RB_UDP_SetupLogicConnect fail.");
        return 0;
    }
    const uint32_t peer = TBX_F_SYS_IpaddrStrToHostIpaddr(ipaddr);
    uint32_t connId = 0;
    if (TBX_F_RB_UDP_SetupLogicConnect(io_pServer->pRbUdpModule, io_pServer->dwUdpPortId, peer, port,
                                       &connId) != 1) {
        LogFail("TBX_F_NXTP_MC_LA_StartLoginUstServerFlow TBX_F_RB_UDP_SetupLogicConnect fail.");
        return 0;
    }
    _TBX_S_NXTP_RB_UDP_CONN_DATA* link =
        TBX_F_NXTP_MC_CreateRbUdpConnData(io_pServer, connId, peer, port, TBX_D_NXTP_RB_UDP_CONN_KIND_CLOUD);
    if (link == nullptr) {
        LogFail("TBX_F_NXTP_MC_LA_StartLoginUstServerFlow TBX_F_NXTP_MC_CreateRbUdpConnData fail.");
        // If no record can be made, the new connection is closed, so no connection is left without
        // a record.
        TBX_F_RB_UDP_CloseLogicConnect(io_pServer->pRbUdpModule, connId);
        return 0;
    }
    // The record id is kept, not the reliable-UDP connection id; events are matched through the
    // record's dwRbUdpConnId.
    io_pServer->dwCloudLinkId = link->dwRecordId;
    return 1;
}

void TBX_F_NXTP_MC_LA_AuthSrvDisconnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return;
    }
    if (io_pServer->dwCloudLinkId != 0) {
        ShowInfo(TBX_D_NXTP_LA_TEXT_DISCONNECT_LINK);
        // The link's connection is closed together with its record (flag 1).
        TBX_F_NXTP_MC_DeleteRbUdpConnData(io_pServer, io_pServer->dwCloudLinkId, 1);
    }
    ShowInfo(TBX_D_NXTP_LA_TEXT_DISCONNECT_DEVS);
    // Devices reached through the relay are dropped together with the login.
    TBX_F_NXTP_MC_CD_DeleteRelayDevs(io_pServer);
    io_pServer->iUstState.store(TBX_D_NXTP_UST_STATE_IDLE);
    io_pServer->llUstStateTime = 0;
    io_pServer->dwCloudLinkId = 0;
    io_pServer->llCheckResendTime = 0;
    // Every sent and answer time goes back to 0. After the next login the first heartbeat and
    // keep-alive go out at once, and no answer time-out can fire before a new answer arrives.
    io_pServer->llHeartbeatSentTime = 0;
    io_pServer->llHeartbeatAnswerTime = 0;
    io_pServer->llNatTypeQueryTime = 0;
    io_pServer->llActiveSentTime = 0;
    io_pServer->llActiveAnswerTime = 0;
    io_pServer->iActiveOutstanding = 0;
    io_pServer->dwActiveTick = 0;
    io_pServer->iActiveDelay = 0;
    // Stamping the check time makes the next check wait a full CHECK_INTERVAL_MS after this
    // disconnect.
    io_pServer->llLastCheckTime = Now(io_pServer);
    io_pServer->iLoginOver.store(1);
}

void TBX_F_NXTP_MC_DoPlainUdpData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, const char* in_sPeerIpaddr,
                                  uint16_t in_usPeerPort, const unsigned char* in_pData, int in_iDataLen) {
    // A datagram must carry more than the UDP head; otherwise it is dropped.
    if (io_pServer == nullptr || in_sPeerIpaddr == nullptr || in_pData == nullptr ||
        in_iDataLen <= TBX_D_NET_STP_UDP_HEAD_LEN) {
        return;
    }
    // A copy, because a coded packet is decoded in place.
    std::vector<unsigned char> packet(in_pData + TBX_D_NET_STP_UDP_HEAD_LEN, in_pData + in_iDataLen);
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    // A datagram that does not decode as a packet is dropped without a log entry.
    if (TBX_F_MON_COM_PACKET_DecodeRecvPacket(packet.data(), static_cast<int>(packet.size()), &outer,
                                              &head) != 1) {
        return;
    }
    // Bytes after the packet's own total length are dropped.
    packet.resize(outer.dwTotalLen);
    const unsigned char* body = packet.data() + TBX_D_MON_COM_PACKET_HEAD_LEN;
    const int bodyLen = static_cast<int>(head.dwBodyLen);
    switch (head.dwFunctionId) {
    case USTP_NATC_NET_ACTIVE_MSG_EX:
        if (head.wDirection == TBX_D_MON_COM_PACKET_RESPONSE) {
            DoActiveAnswer(io_pServer, in_sPeerIpaddr, in_usPeerPort, body, bodyLen);
        } else {
            // Any keep-alive that is not a response is treated as a request and echoed to its
            // sender.
            EchoActiveRequest(io_pServer, in_sPeerIpaddr, in_usPeerPort, packet, bodyLen);
        }
        break;
    case CINP_CLIENT_CHECK_UST:
        if (head.wDirection == TBX_D_MON_COM_PACKET_RESPONSE) {
            DoCheckAnswer(io_pServer, in_sPeerIpaddr, in_usPeerPort, head, body, bodyLen);
        }
        break;
    case STCP_SEND_TEST_MSG:
        TBX_F_NXTP_MC_DoPlainMsg_STCP_SEND_TEST_MSG(io_pServer, in_sPeerIpaddr, in_usPeerPort, packet.data(),
                                                    static_cast<int>(packet.size()));
        break;
    default:
        // Cloud paths: 0x110003 is read here.
        break;
    }
}

int TBX_F_NXTP_MC_LA_DoCloudLinkEvent(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                      const _TBX_S_RB_UDP_BODY_MSG_DATA* in_pMsg) {
    // 0 means the event does not belong to the cloud link: there is no link, no record, or the
    // connection id differs.
    if (io_pServer == nullptr || in_pMsg == nullptr || io_pServer->dwCloudLinkId == 0) {
        return 0;
    }
    _TBX_S_NXTP_RB_UDP_CONN_DATA* link =
        TBX_F_NXTP_MC_QueryRbUdpConnData(io_pServer, io_pServer->dwCloudLinkId);
    if (link == nullptr || link->dwRbUdpConnId != in_pMsg->dwConnId) {
        return 0;
    }
    switch (in_pMsg->iEvent) {
    case TBX_D_RB_UDP_EVENT_CONNECT_RESULT:
        // A connect result counts only while LINK_OPENING; a late one is ignored.
        if (io_pServer->iUstState.load() != TBX_D_NXTP_UST_STATE_LINK_OPENING) {
            break;
        }
        if (in_pMsg->iValue != TBX_D_RB_UDP_CONNECT_OK) {
            TBX_F_LOG_SR_WriteLogF(2, TBX_D_NXTP_LA_TEXT_LINK_FAIL, static_cast<int>(in_pMsg->iValue));
            TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
            break;
        }
        ShowInfo(TBX_D_NXTP_LA_TEXT_LINK_OK);
        io_pServer->iLoginOver.store(1);
        SetState(io_pServer, TBX_D_NXTP_UST_STATE_LINK_OPEN);
        break;
    case TBX_D_RB_UDP_EVENT_DISCONNECT:
        ShowInfo(TBX_D_NXTP_LA_TEXT_LINK_CLOSED);
        // The connection is gone already: only the record goes.
        TBX_F_NXTP_MC_DeleteRbUdpConnData(io_pServer, io_pServer->dwCloudLinkId, 0);
        io_pServer->dwCloudLinkId = 0;
        TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
        break;
    case TBX_D_RB_UDP_EVENT_RECV_DATA: {
        unsigned char buf[TBX_D_NXTP_BUF_SIZE];
        int got;
        // The record id is saved because handling a packet can end the link and delete its record.
        // The loop then stops instead of reading through a stale pointer.
        const uint32_t recordId = link->dwRecordId;
        // One event reads everything the connection has queued, in chunks of up to
        // TBX_D_NXTP_BUF_SIZE.
        while (io_pServer->dwCloudLinkId == recordId &&
               (got = TBX_F_RB_UDP_RecvData(io_pServer->pRbUdpModule, in_pMsg->dwConnId, sizeof buf, buf,
                                            nullptr, nullptr, nullptr)) > 0) {
            TBX_F_NXTP_MC_RbUdp_DoRecvData(io_pServer, link, buf, got);
        }
        break;
    }
    default:
        break;
    }
    return 1;
}

void TBX_F_NXTP_MC_RbUdp_DoRecvData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                    _TBX_S_NXTP_RB_UDP_CONN_DATA* io_pLink, const unsigned char* in_pData,
                                    int in_iDataLen) {
    if (io_pServer == nullptr || io_pLink == nullptr || in_pData == nullptr || in_iDataLen <= 0) {
        return;
    }
    const uint32_t recordId = io_pLink->dwRecordId;
    std::vector<unsigned char>& buf = io_pLink->vRecvBuf;
    // New bytes are appended to the link's own buffer, so a packet split across reads is completed
    // by a later call.
    buf.insert(buf.end(), in_pData, in_pData + in_iDataLen);
    size_t used = 0;
    // Packets are cut while an outer head fits; the head's magic and total length decide each cut.
    while (buf.size() - used >= TBX_D_MON_COM_PACKET_OUTER_LEN) {
        const unsigned char* p = buf.data() + used;
        tbxbo::Reader head(p, buf.size() - used);
        const uint32_t magic = head.U32();
        const uint32_t total = head.U32();
        // The total must at least cover the packet head and must not exceed the packet limit. A
        // wrong magic or a total out of that range ends the login.
        if (magic != TBX_D_MON_COM_PACKET_MAGIC || total < TBX_D_MON_COM_PACKET_HEAD_LEN ||
            total > TBX_D_NXTP_LA_MAX_PACKET_LEN) {
            // A broken stream cannot be cut again: the link is given up.
            LogFail("TBX_F_NXTP_MC_RbUdp_DoRecvData packet head error.");
            TBX_F_NXTP_MC_LA_AuthSrvDisconnect(io_pServer);
            return;
        }
        // An incomplete packet stays in the buffer until more bytes arrive.
        if (buf.size() - used < total) {
            break;
        }
        // Each packet is copied because it is decoded in place and its handler may delete the link
        // together with its buffer.
        std::vector<unsigned char> packet(p, p + total);
        used += total;
        TBX_F_NXTP_MC_RbUdp_DoSinglePacketData(io_pServer, io_pLink, packet.data(), static_cast<int>(total));
        if (io_pServer->dwCloudLinkId != recordId) {
            return; // the packet ended the link, and the record with it
        }
    }
    // The used bytes are erased once at the end. For example, a 300-byte buffer holding packets of
    // 120 and 100 bytes keeps its last 80 bytes.
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));
}

void TBX_F_NXTP_MC_RbUdp_DoSinglePacketData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                            _TBX_S_NXTP_RB_UDP_CONN_DATA* in_pLink, unsigned char* io_pPacket,
                                            int in_iPacketLen) {
    if (io_pServer == nullptr || in_pLink == nullptr || io_pPacket == nullptr) {
        return;
    }
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    // The packet is decoded in place; a packet that fails to decode is logged and dropped.
    if (TBX_F_MON_COM_PACKET_DecodeRecvPacket(io_pPacket, in_iPacketLen, &outer, &head) != 1) {
        LogFail("TBX_F_NXTP_MC_RbUdp_DoSinglePacketData TBX_F_MON_COM_PACKET_DecodeRecvPacket fail.");
        return;
    }
    const unsigned char* body = io_pPacket + TBX_D_MON_COM_PACKET_HEAD_LEN;
    const int bodyLen = static_cast<int>(head.dwBodyLen);
    const int packetLen = static_cast<int>(outer.dwTotalLen);
    const uint32_t func = head.dwFunctionId;
    const bool answer = head.wDirection == TBX_D_MON_COM_PACKET_RESPONSE;
    // Heartbeats are handled for any link kind. A request is answered by turning the same packet
    // into a response and sending it back; only an answer on the cloud link updates the answer
    // time.
    if (func == GCOM_HEARTBEAT) {
        if (answer) {
            if (in_pLink->iKind == TBX_D_NXTP_RB_UDP_CONN_KIND_CLOUD) {
                io_pServer->llHeartbeatAnswerTime = Now(io_pServer);
            }
            return;
        }
        tbxbo::Put16(io_pPacket + 18, TBX_D_MON_COM_PACKET_RESPONSE);
        TBX_F_RB_UDP_SendData(io_pServer->pRbUdpModule, in_pLink->dwRbUdpConnId, io_pPacket, packetLen, 0);
        return;
    }
    if (in_pLink->iKind != TBX_D_NXTP_RB_UDP_CONN_KIND_CLOUD) {
        return; // Cloud paths: packets of device links
    }
    // The function group is the upper 16 bits of the id.
    const uint32_t group = func >> 16;
    // The two connection setup answers are handled by id before the group check.
    if (func == STCP_REQU_SETUP_CONNECT) {
        if (answer) {
            TBX_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_CONNECT(io_pServer, head.dwResult, body, bodyLen);
        }
        return;
    }
    if (func == STCP_REQU_SETUP_TCP_TRANS_CONNECT) {
        if (answer) {
            TBX_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_TCP_TRANS_CONNECT(io_pServer, head.dwResult, body,
                                                                       bodyLen);
        }
        return;
    }
    if (group == TBX_D_SMP_COM_FUNCGROUP_CINP) {
        switch (func) {
        case CINP_CLIENT_REG_SERVER:
            if (answer) {
                DoRegAnswer(io_pServer, head, body, bodyLen);
            }
            return;
        case CINP_QUERY_AUTH_SRV_ADDR:
        case CINP_QUERY_ALL_AUTH_SRV_ADDR:
            if (answer) {
                DoAuthAnswer(io_pServer, func, head, body, bodyLen);
            }
            return;
        case CINP_QUERY_STORAGE_SRV_ADDR:
            if (answer) {
                DoStorageAnswer(io_pServer, head, body, bodyLen);
            }
            return;
        case CINP_QUERY_DEV_STATE:
            if (answer) {
                DoDevStateAnswer(io_pServer, head, body, bodyLen, packetLen);
            }
            return;
        // Device network parameter answers are taken and ignored.
        case CINP_QUERY_DEV_NET_PARAM:
            return;
        case CINP_PUSH_DEV_STATE:
            DoPushDevState(io_pServer, body, bodyLen);
            return;
        case CINP_PUSH_ALARM_INFO:
            ShowInfo(TBX_D_NXTP_LA_TEXT_PUSH_ALARM);
            return;
        case CINP_REQU_UP_LOG_INFO:
            DoUpLogInfo(io_pServer, body, bodyLen);
            return;
        case CINP_REQU_STOP_UP_LOG_INFO:
            TBX_F_LOG_SR_StopLogUpClient();
            return;
        default:
            LogFail("TBX_F_NXTP_MC_RbUdp_DoSinglePacketData TBX_D_SMP_COM_FUNCGROUP_CINP dwFuncId error.");
            return;
        }
    }
    if (group == TBX_D_SMP_COM_FUNCGROUP_STCP) {
        return; // Cloud paths: device connections through the cloud
    }
    // Ids whose group is 0 are ignored silently; any other unknown id is logged.
    if (func < 0x10000u) {
        return;
    }
    LogFail("TBX_F_NXTP_MC_RbUdp_DoSinglePacketData dwFuncId error.");
}

void TBX_F_NXTP_MC_DoSrvOrderMsg_ORDER_SRV_QUERY_DEV_STATE(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                           unsigned char* in_pData, int in_iDataLen) {
    if (io_pServer == nullptr || in_pData == nullptr) {
        return;
    }
    ShowInfo(
        "\xCF\xF2\xB7\xFE\xCE\xF1\xC6\xF7\xB7\xA2\xCB\xCD\xB2\xE9\xD1\xAF\xC9\xE8\xB1\xB8\xD7\xB4\xCC\xAC"
        "\xC7\xEB\xC7\xF3.");
    // An order shorter than its head gets no response at all.
    if (in_iDataLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE) {
        return;
    }
    // The device count is the first int32 of the order body.
    const int32_t num = tbxbo::Get32s(in_pData + TBX_D_PVM_ORDER_BODY_OFFSET);
    int result = 0;
    if (num <= 0) {
        LogFail("TBX_F_NXTP_MC_DoSrvOrderMsg_ORDER_SRV_QUERY_DEV_STATE i_iDevNum <= 0.");
        result = TBX_D_NXTP_QUERY_RESULT_BAD_NUM;
    } else if (num > TBX_D_NXTP_QUERY_DEV_STATE_MAX_NUM) {
        LogFail("TBX_F_NXTP_MC_DoSrvOrderMsg_ORDER_SRV_QUERY_DEV_STATE i_iDevNum > 10000.");
        result = TBX_D_NXTP_QUERY_RESULT_BAD_NUM;
    } else if (io_pServer->iUstState.load() != TBX_D_NXTP_UST_STATE_ONLINE) {
        result = TBX_D_NXTP_QUERY_RESULT_SEND_FAIL; // offline: nothing can go out
    } else if (static_cast<int64_t>(in_iDataLen) <
               32 + static_cast<int64_t>(TBX_D_NXTP_DEV_STATE_ENTRY_SIZE) * num) {
        // The ids the count promises are not all in the order.
        LogFail("TBX_F_NXTP_MC_DoSrvOrderMsg_ORDER_SRV_QUERY_DEV_STATE in_iDataLen error.");
        result = TBX_D_NXTP_QUERY_RESULT_BAD_NUM;
    } else {
        std::vector<unsigned char> body;
        try {
            // A failed allocation is answered with the no-memory result instead of propagating.
            body.assign(static_cast<size_t>(8 + TBX_D_NXTP_DEV_STATE_ENTRY_SIZE * num), 0);
        } catch (...) {
            result = TBX_D_NXTP_QUERY_RESULT_NO_MEMORY;
        }
        if (result == 0) {
            tbxbo::Writer w(body.data(), body.size());
            // Each entry's id is read and its 4-byte value skipped; the server gets the ids with 0
            // in that field.
            tbxbo::Reader r(in_pData + 32, static_cast<size_t>(in_iDataLen - 32));
            w.I32(num);
            w.I32(0);
            for (int32_t i = 0; i < num; ++i) {
                char id[32];
                r.Text(id, sizeof id);
                r.Skip(4);
                w.Text(id, sizeof id);
                w.I32(0);
            }
            // The order's transaction id, read at offset 8, rides on the request, and
            // DoDevStateAnswer puts it back into the response it sends up.
            const uint32_t trans = tbxbo::Get32(in_pData + 8);
            if (SendLinkRequest(io_pServer, CINP_QUERY_DEV_STATE, trans, body.data(),
                                static_cast<int>(body.size())) != 1) {
                result = TBX_D_NXTP_QUERY_RESULT_SEND_FAIL;
            } else {
                return; // the answer comes with the server's
            }
        }
    }
    // On any failure the order itself is turned into a response carrying the result code and sent
    // back up.
    TBX_F_PVM_ORDER_SetResponse(in_pData, in_iDataLen, result);
    TBX_F_NXTP_MC_SendMsgToUp(io_pServer, in_pData, in_iDataLen);
}

int TBX_F_NXTP_MC_SendPacketToCloudLink(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                        const unsigned char* in_pPacket, int in_iPacketLen) {
    // Fails when there is no cloud link or its record is gone.
    if (io_pServer == nullptr || io_pServer->dwCloudLinkId == 0) {
        return 0;
    }
    _TBX_S_NXTP_RB_UDP_CONN_DATA* link =
        TBX_F_NXTP_MC_QueryRbUdpConnData(io_pServer, io_pServer->dwCloudLinkId);
    if (link == nullptr) {
        return 0;
    }
    return TBX_F_RB_UDP_SendData(io_pServer->pRbUdpModule, link->dwRbUdpConnId, in_pPacket, in_iPacketLen,
                                 0) == 1
               ? 1
               : 0;
}

int TBX_F_NXTP_MC_SendPlainUdpPacket(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, const char* in_sIpaddr,
                                     uint16_t in_usPort, const unsigned char* in_pPacket, int in_iPacketLen) {
    // Needs the net server, an address and a non-zero port; the packet is wrapped in the plain UDP
    // head before sending.
    if (io_pServer == nullptr || io_pServer->pNetServer == nullptr || in_sIpaddr == nullptr ||
        in_usPort == 0) {
        return 0;
    }
    std::vector<unsigned char> datagram;
    if (TBX_F_NXTP_CINP_BuildPlainDatagram(in_pPacket, in_iPacketLen, &datagram) != 1) {
        return 0;
    }
    return TBX_F_NETCOM_SendUdpData(io_pServer->pNetServer, io_pServer->dwUdpPortId, in_sIpaddr, in_usPort,
                                    datagram.data(), static_cast<int>(datagram.size()), 0, 0, 0, 0) == 1
               ? 1
               : 0;
}

// An address is trusted when it is the current UST server or the entry server, the auth server
// once that address is valid, or any server in the stored storage table. It must also be a numeric
// IPv4.
int TBX_F_NXTP_MC_LA_IfTrustedLogAddr(_TBX_S_NXTP_MCSERVER_DATA* in_pServer, const char* in_sIpaddr) {
    if (in_pServer == nullptr || in_sIpaddr == nullptr || !IsNumericIpv4(in_sIpaddr)) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(in_pServer->mtxInfo);
    if (strcmp(in_sIpaddr, in_pServer->sUstSrvIpaddr) == 0 ||
        strcmp(in_sIpaddr, in_pServer->sEntrySrvIpaddr) == 0) {
        return 1;
    }
    if (in_pServer->iAuthAddrValid.load() != 0 && strcmp(in_sIpaddr, in_pServer->sAuthSrvIpaddr) == 0) {
        return 1;
    }
    if (in_pServer->iStorageValid.load() != 0) {
        // The table is read in the layout TBX_F_NXTP_CINP_ReadStorageAnswer writes: the count,
        // then entries of a 16-byte address and 4 bytes of port and padding.
        tbxbo::Reader r(in_pServer->byStorageTable, sizeof in_pServer->byStorageTable);
        const int32_t num = r.I32();
        for (int32_t i = 0; i < num && i < TBX_D_NXTP_STORAGE_SRV_MAX_NUM; ++i) {
            char ipaddr[16];
            r.Text(ipaddr, sizeof ipaddr);
            r.Skip(4);
            if (r.Ok() && strcmp(ipaddr, in_sIpaddr) == 0) {
                return 1;
            }
        }
    }
    return 0;
}
