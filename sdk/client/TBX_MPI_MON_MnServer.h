// Statistics reporter: sends one client-state report by UDP to a statistics server and
// stops once the server acknowledged it or after five sends.
//
// Report 0x50202 (864 bytes, little-endian): 0 0xFFFFFFFF; 4 864; 8 0; 12 flags 2 (the 848
// bytes from 16 on are coded with the packet codec); 14 0; 16 version 0x0100; 18 0
// (request); 20 0x50202; 24 transaction id (random source); 28 0; 32 result 0; 36 4 (the
// body-length word as servers of this report expect it); 40 32-bit first value; 44
// char[256] first text; 300 char[128] second; 428 char[32] third; 460 32-bit second value;
// 464 32-bit third value; 468 char[256] fourth text; 724 char[128] fifth; 852 16-bit fourth
// value; 854 10 zero bytes.
//
// The acknowledgement: exactly 864 bytes from the server's address and port, beginning
// with 0xFFFFFFFF, its length field 864, decoded when (flags AND 6) == 2, function 0x50202
// and result 0 at 32.
#pragma once

#include "TBX_MPI_MON_FuncCode.h"
#include "TBX_SYS_Clock.h"

#include <atomic>
#include <cstdint>

#define TBX_D_MPI_MON_MN_FUNC_SCTR_UPDATE_CLIENT_STATE_V2 SCTR_UPDATE_CLIENT_STATE_V2
#define TBX_D_MPI_MON_MN_REPORT_SIZE 864
#define TBX_D_MPI_MON_MN_RECV_BUF_SIZE 8192
#define TBX_D_MPI_MON_MN_RESOLVE_TRIES 10
#define TBX_D_MPI_MON_MN_RESOLVE_INTERVAL_MS 2000
#define TBX_D_MPI_MON_MN_SEND_INTERVAL_MS 3000
#define TBX_D_MPI_MON_MN_MAX_SENDS 5
#define TBX_D_MPI_MON_MN_WAIT_MS 100
#define TBX_D_MPI_MON_MN_SEND_WAIT_MS 2000

#define TBX_D_MPI_MON_MN_STATE_RESOLVE 0
#define TBX_D_MPI_MON_MN_STATE_SEND 1
#define TBX_D_MPI_MON_MN_STATE_GIVEN_UP 2
#define TBX_D_MPI_MON_MN_STATE_ACKED 3

typedef struct _TBX_S_MPI_MON_MN_SERVER_DATA {
    std::atomic<uint32_t> dwRunFlag;
    void* hThread;
    char sHost[128];
    uint16_t usPort;
    char sIpaddr[40];
    uint32_t dwResolved;
    int32_t iResolveTries;
    int64_t llLastResolveTime;
    std::atomic<int32_t> iState;
    int64_t llLastSendTime;
    std::atomic<int32_t> iSends;
    // The report's values.
    int32_t iValue1;
    char sText1[256];
    char sText2[128];
    char sText3[32];
    uint32_t dwValue2;
    uint32_t dwValue3;
    char sText4[256];
    char sText5[128];
    uint16_t usValue4;
    unsigned char* pRecvBuf;
    int iRecvBufCap;
    int iRecvLen;
    int iSocket;
    uint16_t usLocalPort;
    _TBX_S_SYS_CLOCK stClock;
} _TBX_S_MPI_MON_MN_SERVER_DATA;

// A running reporter for the host and port, or null (a host of 128 characters or more is
// refused). The clock may be null (monotonic).
_TBX_S_MPI_MON_MN_SERVER_DATA* TBX_F_MPI_MON_MN_StartMnServer(const char* in_sHost, uint16_t in_usPort,
                                                              const _TBX_S_SYS_CLOCK* in_pClock);
// Stops the thread (waits up to 1000 ms), closes the socket, frees everything; null ignored.
void TBX_F_MPI_MON_MN_StopMnServer(_TBX_S_MPI_MON_MN_SERVER_DATA* in_pData);
int TBX_F_MPI_MON_MN_InitData(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData);
void TBX_F_MPI_MON_MN_UninitData(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData);
int TBX_F_MPI_MON_MN_StartUdpListenPort(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData);
void TBX_F_MPI_MON_MN_StopUdpListenPort(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData);
int TBX_F_MPI_MON_MN_StartThread(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData);
void TBX_F_MPI_MON_MN_QuitThread(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData);
// One resolve attempt when due (at most every 2 s, 10 at most).
void TBX_F_MPI_MON_MN_ParserStatServerAddr(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData);
void TBX_F_MPI_MON_MN_ThreadWork(void* in_pData);
void TBX_F_MPI_MON_MN_DoEvent(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData);
void TBX_F_MPI_MON_MN_DoTimer(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData);
void TBX_F_MPI_MON_MN_RecvUdpDataAndDoWork(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData, int in_iWaitMs);
void TBX_F_MPI_MON_MN_DoStatFlaw(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData);
int TBX_F_MPI_MON_MN_SendUdpData(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData, const unsigned char* in_pData,
                                 int in_iLen);
// Builds the 864-byte report (coded) into out_pBuf; 1/0.
int TBX_F_MPI_MON_MN_BuildReport(const _TBX_S_MPI_MON_MN_SERVER_DATA* in_pData, uint32_t in_dwTransId,
                                 unsigned char* out_pBuf, int in_iLen);
int TBX_F_MPI_MON_MN_SendUdpMsg_SCTR_UPDATE_CLIENT_STATE_V2(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData);
// 1 when the datagram (decoded in place when coded) is an acknowledgement.
int TBX_F_MPI_MON_MN_DoRecvUdpMsg_SCTR_UPDATE_CLIENT_STATE_V2(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData,
                                                              unsigned char* io_pMsg, int in_iLen);
