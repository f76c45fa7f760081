// The process-wide log service. Every SDK module reports failures through
// TBX_F_LOG_SR_WriteLog (level 2) and progress through TBX_F_LOG_SR_ShowInfo.
// Lines never carry passwords, digests, tokens or device credentials: the log can be
// uploaded.
#pragma once

// Size of one record in the host's record queue.
#define TBX_D_LOG_RECORD_SIZE 536

int TBX_F_LOG_SR_WriteLog(const char* in_sText, int in_iLevel);
int TBX_F_LOG_SR_ShowInfo(const char* in_sText);
int TBX_F_LOG_SR_SetLogDir(const char* in_sDir);
int TBX_F_LOG_SR_SetLogFileName(const char* in_sPath);
int TBX_F_LOG_SR_SetMaxLogFileSize(int in_iSizeKb);
int TBX_F_LOG_SR_SetRecvLogQueue(void* in_hQueue);
int TBX_F_LOG_SR_SetIfShowLog(int in_iFlag);
int TBX_F_LOG_SR_SetIfShowInfoWriteFile(int in_iFlag);
int TBX_F_LOG_SR_SetIfShowEnglishLogHead(int in_iFlag);
int TBX_F_LOG_SR_SetIfWriteLogToFile(int in_iFlag);
int TBX_F_LOG_SR_StartLogService(int in_iPort);
int TBX_F_LOG_SR_StopLogService();
int TBX_F_LOG_SR_StartLogUpClient(const char* in_sKind, const char* in_sIdentity, const char* in_sServerIp,
                                  int in_iPort);
int TBX_F_LOG_SR_StopLogUpClient();
