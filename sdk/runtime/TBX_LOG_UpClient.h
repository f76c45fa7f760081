// Log upload client: sends every line to a remote log server after a 68-byte hello,
// reconnecting at once, then after 4, 6, 8 and then every 10 s while the server refuses.
#pragma once

#include <cstdint>

#define TBX_D_LOG_UPC_HELLO_SIZE 68
#define TBX_D_LOG_UPC_HELLO_MAGIC 0xFF01EFFFu
#define TBX_D_LOG_UPC_QUEUE_SIZE 200
#define TBX_D_LOG_UPC_TEXT_SIZE 32

struct _TBX_S_LOG_UPC_DATA {
    int iRunning;
    void* hThread;
    int iSocket; // -1 = not connected
    char sKind[TBX_D_LOG_UPC_TEXT_SIZE];
    char sIdentity[TBX_D_LOG_UPC_TEXT_SIZE];
    char sServerIp[16];
    unsigned short usServerPort;
    void* hLineQueue;
    int iHasAttempted;
    int64_t llLastAttemptMs;
    int iRetrySeconds;
    unsigned char* pSendBuf;
    int iSendCap;
    int iAttemptCount;
    int iStopRequested; // set by Stop: a connect under way gives up
};

// The record with its queue, without a thread (the thread comes with Start).
_TBX_S_LOG_UPC_DATA* TBX_F_LOG_UPC_InitData(const char* in_sKind, const char* in_sIdentity,
                                            const char* in_sServerIp, int in_iPort);
void TBX_F_LOG_UPC_UninitData(_TBX_S_LOG_UPC_DATA* in_pData);
_TBX_S_LOG_UPC_DATA* TBX_F_LOG_UPC_StartLogUpServer(const char* in_sKind, const char* in_sIdentity,
                                                    const char* in_sServerIp, int in_iPort);
// Ends the thread (a connect under way gives up at once) and frees the record.
void TBX_F_LOG_UPC_StopLogUpServer(_TBX_S_LOG_UPC_DATA* in_pData);
// One pass of the worker at the given monotonic time: connect when due, or send one line
// (waiting up to in_iWaitMs for it). 1 when connected afterwards.
int TBX_F_LOG_UPC_DoWorkPass(_TBX_S_LOG_UPC_DATA* in_pData, int64_t in_llNowMs, int in_iWaitMs);
void TBX_F_LOG_UPC_PutLine(_TBX_S_LOG_UPC_DATA* in_pData, const char* in_pLine, int in_iLen);
// The 68-byte hello: magic, kind and identity texts (at most 31 characters each).
void TBX_F_LOG_UPC_BuildHello(unsigned char* out_pHello, const char* in_sKind, const char* in_sIdentity);
