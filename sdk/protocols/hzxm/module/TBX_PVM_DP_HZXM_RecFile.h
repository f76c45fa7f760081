// Recordings of an HZXM device as the client sees them: the recording name that carries a
// file's time range, size and device file name, the "Type" and "Event" of a file query, and
// the answer of a record search built from the device's file list.
//
// A recording name is "XMRF[" begin "-" end "-" size "]" file: begin and end as time_t and
// the size value, each in upper-case hexadecimal of 8 digits, then the device's file name.
// Names are bounded: one whose device file name would not leave room for the terminating
// zero in the 128-byte name field of the order bodies is never made.
//
// Plain functions without state; no lock.
#pragma once

#include "TBX_PVM_DP_HZXM_ProDefine.h"

#include <cstdint>
#include <vector>

// The name field of the record-search entries and the playback orders.
#define TBX_D_PVM_DP_HZXM_REC_NAME_SIZE 128
// "XMRF[" and the three fields with their separators.
#define TBX_D_PVM_DP_HZXM_REC_NAME_PREFIX_LEN 32
// Longest device file name a recording name carries (the name then fills 127 characters).
#define TBX_D_PVM_DP_HZXM_REC_NAME_MAX_FILE                                                                  \
    (TBX_D_PVM_DP_HZXM_REC_NAME_SIZE - 1 - TBX_D_PVM_DP_HZXM_REC_NAME_PREFIX_LEN)

// A recording name read back.
typedef struct _TBX_S_PVM_DP_HZXM_REC_NAME {
    uint32_t dwBeginTime; // time_t
    uint32_t dwEndTime;   // time_t, not before the begin
    uint32_t dwSize;      // the size value as the name carries it
    char sFileName[TBX_D_PVM_DP_HZXM_REC_NAME_SIZE];
} _TBX_S_PVM_DP_HZXM_REC_NAME;

// Writes the name of a recording into out_sName (in_iSize bytes). 1, or 0 (empty text when
// there is room) when the file name is empty or longer than
// TBX_D_PVM_DP_HZXM_REC_NAME_MAX_FILE characters, or the name does not fit.
int TBX_F_PVM_DP_HZXM_REC_MakeName(uint32_t in_dwBeginTime, uint32_t in_dwEndTime, uint32_t in_dwSize,
                                   const char* in_sFileName, char* out_sName, int in_iSize);
// Reads a name from a field of at most in_iLen bytes (it need not be terminated inside
// them): "XMRF[", 1 to 8 hexadecimal digits, "-", 1 to 8 digits, "-", 1 to 8 digits, "]" and
// a file name of 1 to TBX_D_PVM_DP_HZXM_REC_NAME_SIZE - 1 characters that ends the text.
// An end before the begin is refused. 1, or 0 (record untouched).
int TBX_F_PVM_DP_HZXM_REC_ParseName(const char* in_sName, int in_iLen,
                                    _TBX_S_PVM_DP_HZXM_REC_NAME* out_pName);

// "Type" and "Event" of a file query for the record type mask of a search order.
void TBX_F_PVM_DP_HZXM_REC_TypeOfMask(uint32_t in_dwMask, const char** out_psType, const char** out_psEvent);
// The same for an NSP query: file kind 2 is pictures; search kind 1 is "A" (or "M" when one
// of the first in_iFlagNum flag bytes is 2; at most 16 are read), 2 "H", 3 "R", else "*".
void TBX_F_PVM_DP_HZXM_REC_TypeOfNspQuery(int in_iFileKind, int in_iSearchKind,
                                          const unsigned char* in_pFlags, int in_iFlagNum,
                                          const char** out_psType, const char** out_psEvent);

// The answer of a record search: the saved order (ORDER_QUERY_RECFILE, at least 60 bytes,
// or one of the NSP queries, at least 92 bytes) in front, then one entry per device file of
// the file-list record (the parser's record of a 1441 reply, in_iRecordLen bytes: 72, then
// 180 per file). Files whose name would not fit, whose times do not read or end before they
// begin are left out and not counted. in_iChNo and in_iStreamNo go into the NSP entries.
// 1 with the answer in out_pAnswer (type 1, result 0), or 0 for an order of another code, an
// order too short, or a record shorter than it says.
int TBX_F_PVM_DP_HZXM_REC_BuildFileListAnswer(const unsigned char* in_pOrder, int in_iOrderLen,
                                              const unsigned char* in_pRecord, int in_iRecordLen,
                                              int in_iChNo, int in_iStreamNo,
                                              std::vector<unsigned char>* out_pAnswer);
