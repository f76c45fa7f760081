// Recordings stored on an HZDH device: the record-file name the module hands out for every
// file found (and reads back to play it), and the 24-byte file entries of the device's
// QUERY_RECFILE_RSP pages.
#pragma once

#include "TBX_SYS_FuncShare.h"

#include <cstddef>
#include <cstdint>

#define TBX_D_PVM_DP_HZDH_CMD_QUERY_RECFILE_REQ 0xA5
#define TBX_D_PVM_DP_HZDH_CMD_QUERY_RECFILE_RSP 0xB6
#define TBX_D_PVM_DP_HZDH_REC_ENTRY_LEN 24
#define TBX_D_PVM_DP_HZDH_REC_NAME_SIZE 128
// The code of a time-section query the module makes for itself.
#define TBX_D_PVM_DP_HZDH_REC_TIMESECT_CODE (-1)
// Query modes.
#define TBX_D_PVM_DP_HZDH_REC_MODE_QUERY_RECFILE 0
#define TBX_D_PVM_DP_HZDH_REC_MODE_NSP_QUERY_FILE 1
#define TBX_D_PVM_DP_HZDH_REC_MODE_TIMESECT 2
// A device that never finishes its pages ends the query after this long.
#define TBX_D_PVM_DP_HZDH_REC_QUERY_TIMEOUT_MS 30000
// Bounds on what one device may hold: records of one answer and queries waiting.
#define TBX_D_PVM_DP_HZDH_REC_MAX_RESULTS 4096
#define TBX_D_PVM_DP_HZDH_REC_MAX_WAITING 32
// Result records are collected in one buffer grown this many records at a time.
#define TBX_D_PVM_DP_HZDH_REC_GROW 32

// One record file: from a device entry or read back from its name.
typedef struct _TBX_S_PVM_DP_HZDH_REC_FILE {
    int32_t iChannel; // 0-15
    int64_t llStart;  // time values (seconds)
    int64_t llEnd;
    uint32_t dwLenKb;
    uint8_t byDrive;
    uint32_t dwCluster;
    uint8_t byRecType;
} _TBX_S_PVM_DP_HZDH_REC_FILE;

// The packed date of the device (bits 26-31 year - 2000, 22-25 month, 17-21 day, 12-16
// hour, 6-11 minute, 0-5 second) as a date-time record and back.
void TBX_F_PVM_HZDH_PackedDateToTd(uint32_t in_dwDate, _TBX_S_TD_DATE_TIME* out_pTime);
uint32_t TBX_F_PVM_HZDH_TdToPackedDate(const _TBX_S_TD_DATE_TIME& in_tTime);

// Reads the 24-byte device entry in_pEntry (in_iLen bytes): 1, or 0 when it is short or its
// dates do not convert.
int TBX_F_PVM_HZDH_BACK_ReadDevEntry(const unsigned char* in_pEntry, int in_iLen,
                                     _TBX_S_PVM_DP_HZDH_REC_FILE* out_pFile);

// "RF_<channel>_<start>_<end>_<KiB>_<drive>_<cluster>_<type>.dat": its length, or 0 when
// out_sName (in_iSize bytes) cannot hold it.
int TBX_F_PVM_HZDH_BACK_MakeBackFileName(const _TBX_S_PVM_DP_HZDH_REC_FILE& in_tFile, char* out_sName,
                                         int in_iSize);
// Reads a name made above, at most in_iSize bytes of in_sName (need not end in NUL): 1, or
// 0 when a field is missing or not a number, the channel lies outside 0-15, the end is not
// after the start, or the length is 0; *out_pFile is then untouched.
int TBX_F_PVM_HZDH_BACK_ParserBackFileName(const char* in_sName, int in_iSize,
                                           _TBX_S_PVM_DP_HZDH_REC_FILE* out_pFile);

// What one file plays: from, to (time values), span in seconds and amount in KiB.
typedef struct _TBX_S_PVM_DP_HZDH_PLAY_RANGE {
    int64_t llFrom;
    int64_t llTo;
    uint32_t dwSpan;
    uint32_t dwAmountKb;
} _TBX_S_PVM_DP_HZDH_PLAY_RANGE;

// The ORDER_START_PLAY_RECFILE order (in_pMsg, in_iMsgLen bytes from its head): the file from
// the name at 28 and the range from the flag at 156 and the dates at 160 and 172 (the whole
// file when the flag is 0). 0 and the file and range; 1001 when the name cannot be read; 2002
// when the range is empty or leaves the file.
int TBX_F_PVM_HZDH_BACK_ReadStartPlayOrder(const unsigned char* in_pMsg, int in_iMsgLen,
                                           _TBX_S_PVM_DP_HZDH_REC_FILE* out_pFile,
                                           _TBX_S_PVM_DP_HZDH_PLAY_RANGE* out_pRange);
// The part of a file inside the time section [in_llStart, in_llEnd): 1 and the range, or 0
// when the file lies wholly outside it.
int TBX_F_PVM_HZDH_BACK_ClipFile(const _TBX_S_PVM_DP_HZDH_REC_FILE& in_tFile, int64_t in_llStart,
                                 int64_t in_llEnd, _TBX_S_PVM_DP_HZDH_PLAY_RANGE* out_pRange);
// The KiB position a seek of in_llSeconds into the played range asks the device for: 1 under
// 4 s, else (seconds - 3) x amount / span, at most the amount.
uint32_t TBX_F_PVM_HZDH_BACK_SeekPosition(int64_t in_llSeconds, uint32_t in_dwAmountKb, uint32_t in_dwSpan);

// Playback commands on the order connection, 32-byte heads (channel 0-based here, sent + 1).
#define TBX_D_PVM_DP_HZDH_CMD_BACKPLAY_REQ 0xC2
#define TBX_D_PVM_DP_HZDH_CMD_BACKPLAY_DATA 0xBB
#define TBX_D_PVM_DP_HZDH_CMD_BACKPLAY_SEEK 0xCA
#define TBX_D_PVM_DP_HZDH_CMD_BACKPLAY_PAUSE 0xCC
// Byte 15 of a BACKPLAY_DATA head that ends the file.
#define TBX_D_PVM_DP_HZDH_BACKPLAY_FILE_END 18

// BACKPLAY_REQ: play from in_tStart to the packed date in_dwEndPacked on the file's drive from
// its start cluster.
void TBX_F_PVM_HZDH_BACK_BuildBackplayReq(int in_iChannel, const _TBX_S_TD_DATE_TIME& in_tStart,
                                          uint32_t in_dwEndPacked, uint8_t in_byDrive, uint32_t in_dwCluster,
                                          unsigned char out_pHead[32]);
// BACKPLAY_PAUSE: pause (in_bContinue false) or continue.
void TBX_F_PVM_HZDH_BACK_BuildBackplayPause(int in_iChannel, bool in_bContinue, unsigned char out_pHead[32]);
// BACKPLAY_SEEK to a KiB position.
void TBX_F_PVM_HZDH_BACK_BuildBackplaySeek(int in_iChannel, uint32_t in_dwPosKb, unsigned char out_pHead[32]);

// The pacing period in ms for a learned frame rate: 15 frames per second while none is known
// (0), else the rate held to 1-100 so that a device's odd value neither divides by zero nor
// floods the camera.
int TBX_F_PVM_HZDH_BACK_PacingPeriodMs(int in_iFrameRate);
