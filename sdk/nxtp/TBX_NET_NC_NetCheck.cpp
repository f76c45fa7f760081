/*
 * Public face of the NAT type check: each entry point checks its handle and arguments, then hands
 * the work to the engine functions of TBX_NET_NC_PrWork. CreateModule fills a zeroed record and
 * starts the flow. The owner then drains queued requests with GetSendUdpData, feeds received
 * datagrams to InputRecvUdpData and calls Timer repeatedly until IfCheckOver reports 1. After that
 * it reads the outcome with GetCheckResult and frees the record with DestroyModule. The result
 * fields are handed out only once the flow is over.
 */
#include "TBX_NET_NC_NetCheck.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_NET_NC_PrWork.h"

#include <cstdlib>
#include <cstring>

_TBX_S_NET_NC_MODULE_DATA* TBX_F_NET_NC_CreateModule(const char* in_pSrvIpaddr, uint16_t in_usSrvPort,
                                                     const _TBX_S_NET_NC_LOCAL_IPADDR_TABLE* in_pLocalTable,
                                                     const _TBX_S_SYS_CLOCK* in_pClock) {
    // The length bound leaves room for the terminator: with TBX_D_NET_NC_IPADDR_SIZE at 16, a
    // 15-character text passes and a 16-character one is refused.
    if (in_pSrvIpaddr == nullptr || in_pSrvIpaddr[0] == 0 ||
        std::strlen(in_pSrvIpaddr) >= TBX_D_NET_NC_IPADDR_SIZE || in_usSrvPort == 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_NC_CreateModule in_pSrvIpaddr or in_usSrvPort error.", 2);
        return nullptr;
    }
    // calloc zeroes the record, so the state, flags, ticks and address texts all start at zero,
    // and the address copy below needs no terminator of its own.
    auto* module = static_cast<_TBX_S_NET_NC_MODULE_DATA*>(std::calloc(1, sizeof(_TBX_S_NET_NC_MODULE_DATA)));
    if (module == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_NC_CreateModule malloc fail.", 2);
        return nullptr;
    }
    std::memcpy(module->sSrvIpaddr, in_pSrvIpaddr, std::strlen(in_pSrvIpaddr));
    module->usSrvPort = in_usSrvPort;
    if (in_pClock != nullptr) {
        module->tClock = *in_pClock;
    }
    if (in_pLocalTable != nullptr) {
        module->stLocalTable = *in_pLocalTable;
        // The texts are used as strings: make sure each one ends inside its slot.
        for (auto& addr : module->stLocalTable.sIpaddr) {
            addr[TBX_D_NET_NC_IPADDR_SIZE - 1] = 0;
        }
    }
    // StartFlow queues the first request; if it fails, the record is freed through DestroyModule,
    // which also releases anything already queued.
    if (!TBX_F_NET_NC_PR_StartFlow(module)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_NC_CreateModule TBX_F_NET_NC_PR_StartFlow fail.", 2);
        TBX_F_NET_NC_DestroyModule(module);
        return nullptr;
    }
    return module;
}

int TBX_F_NET_NC_DestroyModule(_TBX_S_NET_NC_MODULE_DATA* in_pModule) {
    if (in_pModule == nullptr) {
        return 0;
    }
    TBX_F_NET_NC_PR_SendList_Release(in_pModule);
    std::free(in_pModule);
    return 1;
}

int TBX_F_NET_NC_Timer(_TBX_S_NET_NC_MODULE_DATA* in_pModule) {
    if (in_pModule == nullptr) {
        return 0;
    }
    return TBX_F_NET_NC_PR_DoTimer(in_pModule);
}

int TBX_F_NET_NC_InputRecvUdpData(_TBX_S_NET_NC_MODULE_DATA* in_pModule, const char* in_sPeerIpaddr,
                                  uint16_t in_usPeerPort, const unsigned char* in_pPacket,
                                  int in_iPacketLen) {
    // Fewer than four bytes cannot hold the four 0xFF bytes checked next, so such packets are
    // refused before any byte is read.
    if (in_pModule == nullptr || in_pPacket == nullptr || in_iPacketLen < 4) {
        return 0;
    }
    if (in_pPacket[0] != 0xFF || in_pPacket[1] != 0xFF || in_pPacket[2] != 0xFF || in_pPacket[3] != 0xFF) {
        return 0;
    }
    // A null peer address is passed on as an empty text so the engine always has a text to
    // compare; 1 is returned whatever the engine makes of the packet.
    TBX_F_NET_NC_PR_DoRecvData(in_pModule, in_sPeerIpaddr != nullptr ? in_sPeerIpaddr : "", in_usPeerPort,
                               in_pPacket, in_iPacketLen);
    return 1;
}

int TBX_F_NET_NC_GetSendUdpData(_TBX_S_NET_NC_MODULE_DATA* in_pModule, char* out_sIpaddr,
                                uint16_t* out_pusPort, unsigned char** io_ppBuf, int* io_piCap,
                                int* out_piLen) {
    if (in_pModule == nullptr || io_ppBuf == nullptr || io_piCap == nullptr || out_piLen == nullptr ||
        in_pModule->pSendHead == nullptr) {
        return 0;
    }
    _TBX_S_NET_NC_SEND_NODE* node = in_pModule->pSendHead;
    int len = 0;
    // The head packet is copied into the caller's buffer before it is unlinked, so a failed copy
    // leaves the queue unchanged and returns the same 0 as an empty queue.
    if (!TBX_F_MEM_MG_SetDataToBuf(io_ppBuf, io_piCap, &len, node->pBuf, node->iBufLen)) {
        // Left queued: the owner may try again with memory to spare.
        return 0;
    }
    // Once unlinked, the node belongs to this function and is freed after its address and port are
    // copied out.
    node = TBX_F_NET_NC_PR_SendList_TakeHead(in_pModule);
    if (out_sIpaddr != nullptr) {
        // The whole slot is copied, terminator included, so out_sIpaddr must hold
        // TBX_D_NET_NC_IPADDR_SIZE bytes.
        std::memcpy(out_sIpaddr, node->sIpaddr, TBX_D_NET_NC_IPADDR_SIZE);
    }
    if (out_pusPort != nullptr) {
        *out_pusPort = node->usPort;
    }
    *out_piLen = len;
    TBX_F_NET_NC_PR_SendList_FreeNode(node);
    return 1;
}

int TBX_F_NET_NC_IfCheckOver(_TBX_S_NET_NC_MODULE_DATA* in_pModule) {
    // A null handle reads as not over.
    return in_pModule != nullptr && in_pModule->iFlowState == TBX_D_NET_NC_STATE_OVER ? 1 : 0;
}

int TBX_F_NET_NC_GetCheckResult(_TBX_S_NET_NC_MODULE_DATA* in_pModule, int32_t* out_piNetType,
                                int32_t* out_piNetValue, char* out_sPublicIpaddr,
                                uint16_t* out_pusPublicPort) {
    // Until the flow reaches the over state nothing is written to any output.
    if (!TBX_F_NET_NC_IfCheckOver(in_pModule)) {
        return 0;
    }
    if (out_piNetType != nullptr) {
        *out_piNetType = in_pModule->iNetType;
    }
    if (out_piNetValue != nullptr) {
        *out_piNetValue = in_pModule->iNetValue;
    }
    if (out_sPublicIpaddr != nullptr) {
        std::memcpy(out_sPublicIpaddr, in_pModule->sPublicIpaddr, TBX_D_NET_NC_IPADDR_SIZE);
    }
    if (out_pusPublicPort != nullptr) {
        *out_pusPublicPort = in_pModule->usPublicPort;
    }
    return 1;
}

// Frees a buffer grown by GetSendUdpData; the result is always 1.
int TBX_F_NET_NC_ReleaseDataBuf(unsigned char* in_pBuf) {
    std::free(in_pBuf);
    return 1;
}
