// The process-wide log service. Every SDK module reports failures through
// TBX_F_LOG_SR_WriteLog (level 2, "FunctionName step fail.") and progress through
// TBX_F_LOG_SR_ShowInfo. Each line can go to a daily or named file, the console, the
// host's record queue, local listeners and a remote upload client.
//
// Lines never carry passwords, digests, tokens or device credentials: the log can be
// uploaded.
#pragma once

#include <cstdint>
#include <ctime>

// Size of one record in the host's record queue, and of its parts.
#define TBX_D_LOG_RECORD_SIZE 536
#define TBX_D_LOG_RECORD_TIME_SIZE 20
#define TBX_D_LOG_RECORD_TEXT_SIZE 512
// Characters of a message kept in a record.
#define TBX_D_LOG_RECORD_MSG_CHARS 489
// Lines in one daily file before it is emptied and started again.
#define TBX_D_LOG_DAILY_MAX_LINES 500000
// Level of the records of prompt lines.
#define TBX_D_LOG_LEVEL_PROMPT 3

// Head words in the GBK code page: "log" and "prompt".
#define TBX_D_LOG_HEAD_LOG_GBK "\xC8\xD5\xD6\xBE"
#define TBX_D_LOG_HEAD_PROMPT_GBK "\xCC\xE1\xCA\xBE"

int TBX_F_LOG_SR_WriteLog(const char* in_sText, int in_iLevel);
int TBX_F_LOG_SR_ShowInfo(const char* in_sText);
// The formatted forms of the two calls above (printf formats, lines cut at 1023 bytes):
// the one place where a module turns a format into a log line.
int TBX_F_LOG_SR_WriteLogF(int in_iLevel, const char* in_sFormat, ...) __attribute__((format(printf, 2, 3)));
int TBX_F_LOG_SR_ShowInfoF(const char* in_sFormat, ...) __attribute__((format(printf, 1, 2)));
int TBX_F_LOG_SR_SetLogDir(const char* in_sDir);
// A path selects the named file; null returns to daily files.
int TBX_F_LOG_SR_SetLogFileName(const char* in_sPath);
// Size cap of the named file in KiB; 0 means no cap.
int TBX_F_LOG_SR_SetMaxLogFileSize(int in_iSizeKb);
// The host's record queue (null: none). Once the call returns, no line uses the queue it
// replaced, so the caller may free that one.
int TBX_F_LOG_SR_SetRecvLogQueue(void* in_hQueue);
int TBX_F_LOG_SR_SetIfShowLog(int in_iFlag);
int TBX_F_LOG_SR_SetIfShowInfoWriteFile(int in_iFlag);
int TBX_F_LOG_SR_SetIfShowEnglishLogHead(int in_iFlag);
int TBX_F_LOG_SR_SetIfWriteLogToFile(int in_iFlag);
// Starts the local listener on the loopback address and the given TCP port (0 picks a
// free one; TBX_F_LOG_SR_GetLogServicePort tells which). 1 on success or when running.
int TBX_F_LOG_SR_StartLogService(int in_iPort);
int TBX_F_LOG_SR_StopLogService();
int TBX_F_LOG_SR_GetLogServicePort();
int TBX_F_LOG_SR_StartLogUpClient(const char* in_sKind, const char* in_sIdentity, const char* in_sServerIp,
                                  int in_iPort);
int TBX_F_LOG_SR_StopLogUpClient();

// Formats one line ("hh:mm:ss    [head]  text") into out_sLine; the length written, or -1
// when it does not fit. Shared by the outputs and the tests.
int TBX_F_LOG_SR_FormatLine(char* out_sLine, int in_iSize, time_t in_tNow, int in_iPrompt,
                            const char* in_sText);
// Builds the 536-byte record of a message.
void TBX_F_LOG_SR_BuildRecord(unsigned char* out_pRecord, time_t in_tNow, int in_iLevel,
                              const char* in_sText);

// Test seams: the wall clock of the line times and the daily files, and the number of
// lines already written to today's file.
typedef time_t (*TBX_PFN_LOG_WALL_CLOCK)();
void TBX_F_LOG_SR_SetWallClockForTest(TBX_PFN_LOG_WALL_CLOCK in_pfnClock);
void TBX_F_LOG_SR_SetDailyLineCountForTest(int in_iCount);
