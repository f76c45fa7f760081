// Local log listener: up to 100 TCP clients on the loopback address receive every line.
#pragma once

#define TBX_D_LOG_LISTEN_MAX_CLIENTS 100
#define TBX_D_LOG_LISTEN_QUEUE_SIZE 10000

struct _TBX_S_LOG_LISTEN_DATA;

// Listens on 127.0.0.1 and the port (0 picks one) and starts the worker; null on failure.
_TBX_S_LOG_LISTEN_DATA* TBX_F_LOG_SR_StartLogListenServer(int in_iPort);
void TBX_F_LOG_SR_StopLogListenServer(_TBX_S_LOG_LISTEN_DATA* in_pData);
// Puts one line into the worker's queue without waiting (dropped when full).
void TBX_F_LOG_SR_PutListenLine(_TBX_S_LOG_LISTEN_DATA* in_pData, const char* in_pLine, int in_iLen);
int TBX_F_LOG_SR_QueryListenPort(_TBX_S_LOG_LISTEN_DATA* in_pData);
