// Engine of the NAT type check (the interface is TBX_NET_NC_NetCheck.h): the module
// record, the send list and the steps of the flow. Everything here runs on the owner's
// thread.
#pragma once

#include "TBX_NET_NC_NetCheck.h"
#include "TBX_SYS_Clock.h"

#include <cstdint>

// One queued packet and where it goes.
typedef struct _TBX_S_NET_NC_SEND_NODE {
    char sIpaddr[TBX_D_NET_NC_IPADDR_SIZE];
    uint16_t usPort;
    unsigned char* pBuf;
    int iBufCap;
    int iBufLen;
    _TBX_S_NET_NC_SEND_NODE* pNext;
} _TBX_S_NET_NC_SEND_NODE;

typedef struct _TBX_S_NET_NC_MODULE_DATA {
    char sSrvIpaddr[TBX_D_NET_NC_IPADDR_SIZE];
    uint16_t usSrvPort;
    _TBX_S_NET_NC_LOCAL_IPADDR_TABLE stLocalTable;
    _TBX_S_NET_NC_SEND_NODE* pSendHead;
    _TBX_S_NET_NC_SEND_NODE* pSendTail;
    int32_t iFlowState;
    uint32_t dwFlowTick;     // start of the flow, then of the second phase
    uint32_t dwLastSendTick; // last request queued
    int32_t iFirstRespDelay; // ms; 0 until the first answer came
    uint32_t dwRequId;
    int32_t iNetType;
    int32_t iNetValue;
    char sPublicIpaddr[TBX_D_NET_NC_IPADDR_SIZE];
    uint16_t usPublicPort;
    uint16_t usSecondSrvPort;
    char sSecondSrvIpaddr[TBX_D_NET_NC_IPADDR_SIZE];
    int32_t iRecvKind1;
    int32_t iRecvKind2;
    int32_t iRecvKind3;
    _TBX_S_SYS_CLOCK tClock;
} _TBX_S_NET_NC_MODULE_DATA;

// The module's clock as a 32-bit millisecond tick that wraps.
uint32_t TBX_F_NET_NC_PR_GetTick(const _TBX_S_NET_NC_MODULE_DATA* in_pModule);

// Draws the request id, queues the first request, notes the ticks, state 1. 1/0.
int TBX_F_NET_NC_PR_StartFlow(_TBX_S_NET_NC_MODULE_DATA* in_pModule);
// Queues a request of the function (0x110001 or 0x110002) with the current id. 1/0.
int TBX_F_NET_NC_PR_SendRequData(_TBX_S_NET_NC_MODULE_DATA* in_pModule, uint32_t in_dwFuncId,
                                 const char* in_sIpaddr, uint16_t in_usPort);
// Appends a copy of the packet to the send list. 1/0.
int TBX_F_NET_NC_PR_SendList_AddData(_TBX_S_NET_NC_MODULE_DATA* in_pModule, const char* in_sIpaddr,
                                     uint16_t in_usPort, const unsigned char* in_pData, int in_iLen);
// Unlinks the oldest node (null when none); the caller frees it with SendList_FreeNode.
_TBX_S_NET_NC_SEND_NODE* TBX_F_NET_NC_PR_SendList_TakeHead(_TBX_S_NET_NC_MODULE_DATA* in_pModule);
void TBX_F_NET_NC_PR_SendList_FreeNode(_TBX_S_NET_NC_SEND_NODE* in_pNode);
void TBX_F_NET_NC_PR_SendList_Release(_TBX_S_NET_NC_MODULE_DATA* in_pModule);

// Timer steps of states 1 and 2.
int TBX_F_NET_NC_PR_DoTimer(_TBX_S_NET_NC_MODULE_DATA* in_pModule);
// Answer handling: the packet's head is read and checked, then its body goes to the
// handler of its function.
int TBX_F_NET_NC_PR_DoRecvData(_TBX_S_NET_NC_MODULE_DATA* in_pModule, const char* in_sPeerIpaddr,
                               uint16_t in_usPeerPort, const unsigned char* in_pPacket, int in_iPacketLen);
int TBX_F_NET_NC_PR_DoRecv_REQU_MULT_RESP(_TBX_S_NET_NC_MODULE_DATA* in_pModule, const char* in_sPeerIpaddr,
                                          uint16_t in_usPeerPort, const unsigned char* in_pBody,
                                          int in_iBodyLen);
int TBX_F_NET_NC_PR_DoRecv_REQU_IMM_RESP(_TBX_S_NET_NC_MODULE_DATA* in_pModule, const char* in_sPeerIpaddr,
                                         uint16_t in_usPeerPort, const unsigned char* in_pBody,
                                         int in_iBodyLen);
// Ends the check with a NAT type and sub-result.
void TBX_F_NET_NC_PR_SetOver(_TBX_S_NET_NC_MODULE_DATA* in_pModule, int32_t in_iNetType,
                             int32_t in_iNetValue);
