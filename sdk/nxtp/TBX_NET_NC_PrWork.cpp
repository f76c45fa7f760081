/*
 * Engine of the NAT check, a two-phase state machine driven by the owner's calls. StartFlow draws
 * the request id, queues the first request and enters WAIT_FIRST. DoTimer resends every 200 ms,
 * and at the phase time-out either fixes the NAT type from the answer kinds seen or sends the
 * immediate request to the second server and enters WAIT_SECOND. DoRecvData checks a packet's head
 * and passes its body to the handler of its function id; the handlers record kinds and the public
 * mapping and may end the flow early. Requests wait in a first-in first-out list in the module
 * record until the owner takes them.
 */
#include "TBX_NET_NC_PrWork.h"
#include "TBX_SYS_ByteCursor.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_SYS_FuncShare.h"

#include "TBX_SYS_Random.h"

#include <cstdlib>
#include <cstring>

namespace {

// Resend interval of both requests, and the time-out while the first answer's delay is
// unknown.
constexpr uint32_t kResendMs = 200;
// While no first answer has come, a phase lasts 8000 ms; once the delay is measured,
// PhaseTimeoutMs uses it instead.
constexpr int64_t kUnknownDelayTimeoutMs = 8000;

// A server's answer: the request's id, its kind (1: from the server asked, naming our
// mapping and the second server; 2, 3: from elsewhere), how the server sees us and where
// the second server is.
struct NatAnswer {
    uint32_t dwRequId;
    int32_t iKind;
    char sPublicIpaddr[TBX_D_NET_NC_IPADDR_SIZE];
    uint16_t usPublicPort;
    uint16_t usSecondSrvPort;
    char sSecondSrvIpaddr[TBX_D_NET_NC_IPADDR_SIZE];
};

// Fields are read in the order of the answer layout; a negative length is passed to the reader as
// 0 so it never turns into a huge size_t.
bool ReadNatAnswer(const unsigned char* in_pBody, int in_iBodyLen, NatAnswer* out_pAnswer) {
    tbxbo::Reader r(in_pBody, in_iBodyLen > 0 ? static_cast<size_t>(in_iBodyLen) : 0);
    out_pAnswer->dwRequId = r.U32();
    out_pAnswer->iKind = r.I32();
    r.Text(out_pAnswer->sPublicIpaddr, TBX_D_NET_NC_IPADDR_SIZE);
    out_pAnswer->usPublicPort = r.U16();
    out_pAnswer->usSecondSrvPort = r.U16();
    r.Text(out_pAnswer->sSecondSrvIpaddr, TBX_D_NET_NC_IPADDR_SIZE);
    // The field sizes add up to the answer body: 4 + 4 + 16 + 2 + 2 + 16 = 44.
    static_assert(4 + 4 + TBX_D_NET_NC_IPADDR_SIZE + 2 + 2 + TBX_D_NET_NC_IPADDR_SIZE ==
                  TBX_D_NET_NC_RESP_BODY_LEN);
    return r.Ok();
}

// Two address texts name the same IPv4 address (compared as numbers when both are dotted
// addresses, else as texts).
bool SameIpaddr(const char* a, const char* b) {
    // Both texts are converted; if either side gives 0, the comparison falls back to exact text
    // equality.
    uint32_t x = TBX_F_SYS_IpaddrStrToHostIpaddr(a);
    uint32_t y = TBX_F_SYS_IpaddrStrToHostIpaddr(b);
    if (x != 0 && y != 0) {
        return x == y;
    }
    return std::strcmp(a, b) == 0;
}

// Milliseconds since *io_pdwStart; a tick found below the start restarts the interval.
uint32_t Elapsed(uint32_t in_dwNow, uint32_t* io_pdwStart) {
    // Unsigned subtraction keeps wraparound right: start 0xFFFFFFFB and now 5 give 10. A
    // difference that reads negative as int32, such as start 1000 and now 900, is treated as the
    // clock going back: the start moves to now and 0 is returned.
    uint32_t d = in_dwNow - *io_pdwStart;
    if (static_cast<int32_t>(d) < 0) {
        *io_pdwStart = in_dwNow;
        return 0;
    }
    return d;
}

int64_t PhaseTimeoutMs(const _TBX_S_NET_NC_MODULE_DATA* in_pModule) {
    if (in_pModule->iFirstRespDelay <= 0) {
        return kUnknownDelayTimeoutMs;
    }
    // Twice the measured first-answer delay plus 200 ms, so a 150 ms delay gives 500 ms.
    return 2 * static_cast<int64_t>(in_pModule->iFirstRespDelay) + 200;
}

} // namespace

uint32_t TBX_F_NET_NC_PR_GetTick(const _TBX_S_NET_NC_MODULE_DATA* in_pModule) {
    // The clock is cut to 32 bits, which is why Elapsed and the delay computation subtract ticks
    // as unsigned values.
    return static_cast<uint32_t>(TBX_F_SYS_CLOCK_NowMs(&in_pModule->tClock));
}

int TBX_F_NET_NC_PR_StartFlow(_TBX_S_NET_NC_MODULE_DATA* in_pModule) {
    if (in_pModule == nullptr) {
        return 0;
    }
    // A fresh id for each flow: every request and resend carries it, and each answer must echo it.
    in_pModule->dwRequId = TBX_F_SYS_Random32();
    uint32_t now = TBX_F_NET_NC_PR_GetTick(in_pModule);
    if (!TBX_F_NET_NC_PR_SendRequData(in_pModule, USTP_NATC_REQU_MULT_RESP, in_pModule->sSrvIpaddr,
                                      in_pModule->usSrvPort)) {
        return 0;
    }
    // The ticks and state are set only after the request was queued, so a failed start leaves the
    // state at its zeroed value.
    in_pModule->dwLastSendTick = now;
    in_pModule->dwFlowTick = now;
    in_pModule->iFlowState = TBX_D_NET_NC_STATE_WAIT_FIRST;
    return 1;
}

int TBX_F_NET_NC_PR_SendRequData(_TBX_S_NET_NC_MODULE_DATA* in_pModule, uint32_t in_dwFuncId,
                                 const char* in_sIpaddr, uint16_t in_usPort) {
    // Any function id other than the first request gets the 28-byte immediate request body.
    uint32_t bodyLen = in_dwFuncId == USTP_NATC_REQU_MULT_RESP ? TBX_D_NET_NC_REQU_MULT_BODY_LEN
                                                               : TBX_D_NET_NC_REQU_IMM_BODY_LEN;
    int total = 0;
    unsigned char* body = nullptr;
    unsigned char* packet = TBX_F_MON_COM_PACKET_SetPacketHead(TBX_D_MON_COM_PACKET_REQUEST, in_dwFuncId, 0,
                                                               0, 0, bodyLen, &total, &body);
    if (packet == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_NC_PR_SendRequData TBX_F_MON_COM_PACKET_SetPacketHead fail.", 2);
        return 0;
    }
    // Only the request id is written into the body; the rest stays as the packet builder returned
    // it.
    tbxbo::Put32(body, in_pModule->dwRequId);
    int ok = TBX_F_NET_NC_PR_SendList_AddData(in_pModule, in_sIpaddr, in_usPort, packet, total);
    // The send list keeps its own copy, so the built packet is freed here whether or not queuing
    // worked.
    std::free(packet);
    if (!ok) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_NC_PR_SendRequData TBX_F_NET_NC_PR_SendList_AddData fail.", 2);
        return 0;
    }
    return 1;
}

int TBX_F_NET_NC_PR_SendList_AddData(_TBX_S_NET_NC_MODULE_DATA* in_pModule, const char* in_sIpaddr,
                                     uint16_t in_usPort, const unsigned char* in_pData, int in_iLen) {
    // calloc leaves pNext null and the buffer fields at zero for SetDataToBuf. It also zeroes
    // sIpaddr, so the strncpy of at most 15 characters below always leaves a terminator.
    auto* node = static_cast<_TBX_S_NET_NC_SEND_NODE*>(std::calloc(1, sizeof(_TBX_S_NET_NC_SEND_NODE)));
    if (node == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_NC_PR_SendList_AddData malloc fail.", 2);
        return 0;
    }
    if (!TBX_F_MEM_MG_SetDataToBuf(&node->pBuf, &node->iBufCap, &node->iBufLen, in_pData, in_iLen)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_NC_PR_SendList_AddData TBX_F_MEM_MG_SetDataToBuf fail.", 2);
        // pBuf may still be null at this point, and free accepts null.
        std::free(node->pBuf);
        std::free(node);
        return 0;
    }
    std::strncpy(node->sIpaddr, in_sIpaddr, TBX_D_NET_NC_IPADDR_SIZE - 1);
    node->usPort = in_usPort;
    // Appending at the tail keeps the list first-in first-out, so the owner takes requests in the
    // order they were queued.
    if (in_pModule->pSendTail != nullptr) {
        in_pModule->pSendTail->pNext = node;
    } else {
        in_pModule->pSendHead = node;
    }
    in_pModule->pSendTail = node;
    return 1;
}

_TBX_S_NET_NC_SEND_NODE* TBX_F_NET_NC_PR_SendList_TakeHead(_TBX_S_NET_NC_MODULE_DATA* in_pModule) {
    _TBX_S_NET_NC_SEND_NODE* node = in_pModule->pSendHead;
    if (node == nullptr) {
        return nullptr;
    }
    in_pModule->pSendHead = node->pNext;
    // Clearing the tail when the list empties lets the next AddData set the head again.
    if (in_pModule->pSendHead == nullptr) {
        in_pModule->pSendTail = nullptr;
    }
    node->pNext = nullptr;
    return node;
}

void TBX_F_NET_NC_PR_SendList_FreeNode(_TBX_S_NET_NC_SEND_NODE* in_pNode) {
    if (in_pNode != nullptr) {
        std::free(in_pNode->pBuf);
        std::free(in_pNode);
    }
}

void TBX_F_NET_NC_PR_SendList_Release(_TBX_S_NET_NC_MODULE_DATA* in_pModule) {
    // Takes nodes until TakeHead returns null, which leaves head and tail both null.
    while (_TBX_S_NET_NC_SEND_NODE* node = TBX_F_NET_NC_PR_SendList_TakeHead(in_pModule)) {
        TBX_F_NET_NC_PR_SendList_FreeNode(node);
    }
}

void TBX_F_NET_NC_PR_SetOver(_TBX_S_NET_NC_MODULE_DATA* in_pModule, int32_t in_iNetType,
                             int32_t in_iNetValue) {
    in_pModule->iNetType = in_iNetType;
    in_pModule->iNetValue = in_iNetValue;
    // Once the state is over, DoTimer does nothing and both answer handlers reject on their state
    // check, so the result stays fixed.
    in_pModule->iFlowState = TBX_D_NET_NC_STATE_OVER;
}

int TBX_F_NET_NC_PR_DoTimer(_TBX_S_NET_NC_MODULE_DATA* in_pModule) {
    uint32_t now = TBX_F_NET_NC_PR_GetTick(in_pModule);
    if (in_pModule->iFlowState == TBX_D_NET_NC_STATE_WAIT_FIRST) {
        // Phase one ends when its time-out has passed since dwFlowTick. The first answer shortens
        // that time-out: an answer after 300 ms leaves until 800 ms for kinds 2 and 3.
        if (static_cast<int64_t>(Elapsed(now, &in_pModule->dwFlowTick)) >= PhaseTimeoutMs(in_pModule)) {
            if (!in_pModule->iRecvKind1) {
                TBX_F_NET_NC_PR_SetOver(in_pModule, TBX_D_NET_NC_NAT_NO_ANSWER, 0);
            } else if (in_pModule->iRecvKind2 && !in_pModule->iRecvKind3) {
                TBX_F_NET_NC_PR_SetOver(in_pModule, TBX_D_NET_NC_NAT_RESTRICTED, 0);
            } else if (in_pModule->iRecvKind3 && !in_pModule->iRecvKind2) {
                TBX_F_NET_NC_PR_SetOver(in_pModule, TBX_D_NET_NC_NAT_FULL_CONE, 0);
            } else {
                // Only the first answer came: ask the second server how it sees us.
                if (in_pModule->sSecondSrvIpaddr[0] != 0 && in_pModule->usSecondSrvPort != 0) {
                    // Without a second server address and port nothing is sent, yet phase two
                    // still starts, and its time-out then yields type 4.
                    TBX_F_NET_NC_PR_SendRequData(in_pModule, USTP_NATC_REQU_IMM_RESP,
                                                 in_pModule->sSecondSrvIpaddr, in_pModule->usSecondSrvPort);
                }
                in_pModule->dwLastSendTick = now;
                // Resetting dwFlowTick times phase two from this moment, under the same time-out
                // rule.
                in_pModule->dwFlowTick = now;
                in_pModule->iFlowState = TBX_D_NET_NC_STATE_WAIT_SECOND;
            }
            return 1;
        }
        // Until the time-out the request is resent every 200 ms with the same id, and this
        // continues after the first answer because the state stays WAIT_FIRST.
        if (Elapsed(now, &in_pModule->dwLastSendTick) >= kResendMs) {
            in_pModule->dwLastSendTick = now;
            TBX_F_NET_NC_PR_SendRequData(in_pModule, USTP_NATC_REQU_MULT_RESP, in_pModule->sSrvIpaddr,
                                         in_pModule->usSrvPort);
        }
        return 1;
    }
    if (in_pModule->iFlowState == TBX_D_NET_NC_STATE_WAIT_SECOND) {
        if (static_cast<int64_t>(Elapsed(now, &in_pModule->dwFlowTick)) >= PhaseTimeoutMs(in_pModule)) {
            // No answer from the second server: it keeps the mapping as far as we can tell.
            TBX_F_NET_NC_PR_SetOver(in_pModule, TBX_D_NET_NC_NAT_PORT_RESTRICTED, 0);
            return 1;
        }
        // The immediate request is resent every 200 ms, but only when a second server address and
        // port are known.
        if (Elapsed(now, &in_pModule->dwLastSendTick) >= kResendMs) {
            in_pModule->dwLastSendTick = now;
            if (in_pModule->sSecondSrvIpaddr[0] != 0 && in_pModule->usSecondSrvPort != 0) {
                TBX_F_NET_NC_PR_SendRequData(in_pModule, USTP_NATC_REQU_IMM_RESP,
                                             in_pModule->sSecondSrvIpaddr, in_pModule->usSecondSrvPort);
            }
        }
    }
    return 1;
}

int TBX_F_NET_NC_PR_DoRecvData(_TBX_S_NET_NC_MODULE_DATA* in_pModule, const char* in_sPeerIpaddr,
                               uint16_t in_usPeerPort, const unsigned char* in_pPacket, int in_iPacketLen) {
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    // A head that cannot be read ends handling with 0.
    if (!TBX_F_MON_COM_PACKET_ReadHead(in_pPacket, in_iPacketLen, &outer, &head)) {
        return 0;
    }
    // The owner hands packets in as received; a coded one was decoded by it already.
    if (outer.dwTotalLen < TBX_D_MON_COM_PACKET_HEAD_LEN ||
        outer.dwTotalLen > static_cast<uint32_t>(in_iPacketLen) ||
        head.dwBodyLen > outer.dwTotalLen - TBX_D_MON_COM_PACKET_HEAD_LEN ||
        TBX_F_MON_COM_PACKET_IsCoded(outer.wFlags)) {
        return 0;
    }
    // The checks above keep the body inside the packet: the total length lies between the head
    // length and the received length, and the body fits in what follows the head. The lower bound
    // is tested first so the subtraction cannot wrap.
    const unsigned char* body = in_pPacket + TBX_D_MON_COM_PACKET_HEAD_LEN;
    int bodyLen = static_cast<int>(head.dwBodyLen);
    if (head.dwFunctionId == USTP_NATC_REQU_MULT_RESP) {
        return TBX_F_NET_NC_PR_DoRecv_REQU_MULT_RESP(in_pModule, in_sPeerIpaddr, in_usPeerPort, body,
                                                     bodyLen);
    }
    if (head.dwFunctionId == USTP_NATC_REQU_IMM_RESP) {
        return TBX_F_NET_NC_PR_DoRecv_REQU_IMM_RESP(in_pModule, in_sPeerIpaddr, in_usPeerPort, body, bodyLen);
    }
    // Packets with any other function id are ignored.
    return 0;
}

int TBX_F_NET_NC_PR_DoRecv_REQU_MULT_RESP(_TBX_S_NET_NC_MODULE_DATA* in_pModule, const char* in_sPeerIpaddr,
                                          uint16_t in_usPeerPort, const unsigned char* in_pBody,
                                          int in_iBodyLen) {
    NatAnswer a;
    // An answer counts only in phase one, with a readable body and the current request id; answers
    // carrying an earlier id are dropped here.
    if (in_pModule->iFlowState != TBX_D_NET_NC_STATE_WAIT_FIRST ||
        !ReadNatAnswer(in_pBody, in_iBodyLen, &a) || a.dwRequId != in_pModule->dwRequId) {
        return 0;
    }
    if (a.iKind == 1) {
        // The first answer names our public mapping: only the server we asked may give it.
        if (in_pModule->iRecvKind1 || in_usPeerPort != in_pModule->usSrvPort ||
            !SameIpaddr(in_sPeerIpaddr, in_pModule->sSrvIpaddr)) {
            return 0;
        }
        // The delay is measured from dwFlowTick, the start of the flow, not from the latest
        // resend. A negative delay becomes 2000 ms and a zero delay 200 ms, so iFirstRespDelay is
        // always positive afterwards. A 2000 ms delay makes the phase time-out 4200 ms instead of
        // 8000.
        int32_t delay = static_cast<int32_t>(TBX_F_NET_NC_PR_GetTick(in_pModule) - in_pModule->dwFlowTick);
        if (delay < 0) {
            delay = 2000;
        } else if (delay == 0) {
            delay = 200;
        }
        in_pModule->iFirstRespDelay = delay;
        in_pModule->iRecvKind1 = 1;
        std::memcpy(in_pModule->sPublicIpaddr, a.sPublicIpaddr, sizeof a.sPublicIpaddr);
        in_pModule->usPublicPort = a.usPublicPort;
        in_pModule->usSecondSrvPort = a.usSecondSrvPort;
        std::memcpy(in_pModule->sSecondSrvIpaddr, a.sSecondSrvIpaddr, sizeof a.sSecondSrvIpaddr);
        const _TBX_S_NET_NC_LOCAL_IPADDR_TABLE& t = in_pModule->stLocalTable;
        // The count is clamped to 0..4 so a bad count cannot index past the table.
        int n = t.iIpaddrNum < 0
                    ? 0
                    : (t.iIpaddrNum > TBX_D_NET_NC_LOCAL_IPADDR_NUM ? TBX_D_NET_NC_LOCAL_IPADDR_NUM
                                                                    : t.iIpaddrNum);
        for (int i = 0; i < n; ++i) {
            // The mapping is open only when the public port equals the local UDP port and the
            // public address equals one of the listed nonempty local addresses.
            if (t.sIpaddr[i][0] != 0 && in_pModule->usPublicPort == t.usLocalUdpPort &&
                SameIpaddr(in_pModule->sPublicIpaddr, t.sIpaddr[i])) {
                TBX_F_NET_NC_PR_SetOver(in_pModule, TBX_D_NET_NC_NAT_OPEN, 0);
                return 1;
            }
        }
    } else if (a.iKind == 2) {
        // Kinds 2 and 3 are accepted from any sender, and a repeat only sets the flag again.
        in_pModule->iRecvKind2 = 1;
    } else if (a.iKind == 3) {
        in_pModule->iRecvKind3 = 1;
    } else {
        return 0;
    }
    // All three kinds end the flow at once as type 2; otherwise DoTimer decides when the phase
    // time-out passes.
    if (in_pModule->iRecvKind1 && in_pModule->iRecvKind2 && in_pModule->iRecvKind3) {
        TBX_F_NET_NC_PR_SetOver(in_pModule, TBX_D_NET_NC_NAT_FULL_CONE, 0);
    }
    return 1;
}

int TBX_F_NET_NC_PR_DoRecv_REQU_IMM_RESP(_TBX_S_NET_NC_MODULE_DATA* in_pModule, const char* in_sPeerIpaddr,
                                         uint16_t in_usPeerPort, const unsigned char* in_pBody,
                                         int in_iBodyLen) {
    NatAnswer a;
    // Answers count only in phase two with the current id; the kind field is read but never
    // checked.
    if (in_pModule->iFlowState != TBX_D_NET_NC_STATE_WAIT_SECOND ||
        !ReadNatAnswer(in_pBody, in_iBodyLen, &a) || a.dwRequId != in_pModule->dwRequId) {
        return 0;
    }
    // Only the second server we asked may report how it sees us.
    if (in_usPeerPort != in_pModule->usSecondSrvPort ||
        !SameIpaddr(in_sPeerIpaddr, in_pModule->sSecondSrvIpaddr)) {
        return 0;
    }
    // The address is compared first, so a change of both address and port reports sub-result 3.
    if (!SameIpaddr(a.sPublicIpaddr, in_pModule->sPublicIpaddr)) {
        TBX_F_NET_NC_PR_SetOver(in_pModule, TBX_D_NET_NC_NAT_SYMMETRIC, TBX_D_NET_NC_SUB_ADDR_CHANGED);
    } else if (a.usPublicPort != in_pModule->usPublicPort) {
        TBX_F_NET_NC_PR_SetOver(in_pModule, TBX_D_NET_NC_NAT_SYMMETRIC, TBX_D_NET_NC_SUB_PORT_CHANGED);
    } else {
        TBX_F_NET_NC_PR_SetOver(in_pModule, TBX_D_NET_NC_NAT_PORT_RESTRICTED, 0);
    }
    return 1;
}
