// SRSP answers that carry lists, blocks and reports, read field by field and turned into the
// replies the cameras expect: the three file searches, the file records of playback, the
// media packets of a download connection, the configuration-style answers, the answers that
// fill their order in place, and the three alarm report layouts. Plain functions over
// caller bytes (no module state), so that each can be fed anything.
//
// Every count is checked against the answer's length in 64-bit arithmetic before a record is
// read; an answer shorter than its layout is refused (0) and nothing is copied from past its
// end.
#pragma once

#include "TBX_PVM_OrderBody.h"

#include <cstdint>
#include <vector>

// Sizes of the device's records and of the search orders.
#define TBX_D_PVM_DP_SRSP_FILE_RECORD_SIZE 220
#define TBX_D_PVM_DP_SRSP_NSP_RECORD_SIZE 192
#define TBX_D_PVM_DP_SRSP_RANGE_RECORD_SIZE 36
#define TBX_D_PVM_DP_SRSP_QUERY_FILE_RSP_HEAD 68
#define TBX_D_PVM_DP_SRSP_NSP_QUERY_FILE_RSP_HEAD 88
#define TBX_D_PVM_DP_SRSP_RANGE_RSP_HEAD 84
#define TBX_D_PVM_DP_SRSP_QUERY_RECFILE_ORDER_LEN 60
#define TBX_D_PVM_DP_SRSP_NSP_ORDER_LEN 92

// One 220-byte file record of the device: a file-list entry, or the file information of an
// open answer (bytes 164 on).
typedef struct _TBX_S_PVM_DP_SRSP_FILE_RECORD {
    char sName[129]; // at most 128 characters
    int32_t iStreamKind;
    int32_t iRecordKind;
    int32_t iAlarmType;
    _TBX_S_TD_DATE_TIME tStart;
    _TBX_S_TD_DATE_TIME tEnd;
    int64_t llStart; // seconds since 1970 (the date-times taken as UTC)
    int64_t llEnd;
    unsigned char byInfo[56]; // bytes 164-219 as they came
    // Read from them: total length in seconds, size in KB, has-video and has-audio flags,
    // video codec, frame rate, the video value passed on, width, height, audio codec, bits
    // per sample, sample rate, channels, flag.
    uint32_t dwTotalLen;
    int32_t iSizeKb;
    int32_t iHasVideo;
    int32_t iHasAudio;
    int32_t iVideoCodec;
    int32_t iFrameRate;
    int32_t iVideoWord;
    int32_t iWidth;
    int32_t iHeight;
    int32_t iAudioCodec;
    int32_t iBitsPerSample;
    int32_t iSampleRate;
    int32_t iChannels;
    int32_t iFlag;
} _TBX_S_PVM_DP_SRSP_FILE_RECORD;

// A DOWNLOAD_GET answer (one frame of a block).
typedef struct _TBX_S_PVM_DP_SRSP_DOWNLOAD_FRAME {
    int32_t iMediaType;  // 1 video, 2 audio, 3 index data
    int32_t iFrameKind;  // flags bits 0-3
    int32_t iBlockState; // flags bits 4-5: 0 inside, 1 end of block, 2 end of file
    int32_t iCodec;      // 0: the file's
    int32_t iFrameRate;  // 0: the file's
    uint32_t dwIndexPos;
    uint32_t dwPosition;
    _TBX_S_TD_DATE_TIME tTime;
    int64_t llTime; // tTime in seconds since 1970
    const unsigned char* pData;
    int32_t iDataLen;
} _TBX_S_PVM_DP_SRSP_DOWNLOAD_FRAME;
// The answer's body (from packet offset 20) under the protocol's name.
typedef _TBX_S_PVM_DP_SRSP_DOWNLOAD_FRAME _TBX_S_PVM_DP_SRSP_MSG_BODY_P3_DOWNLOAD_GET;

// Seconds since 1970 of a date-time (as UTC) and back.
int64_t TBX_F_PVM_DP_SRSP_DateTimeToSeconds(const _TBX_S_TD_DATE_TIME& in_tTime);
_TBX_S_TD_DATE_TIME TBX_F_PVM_DP_SRSP_SecondsToDateTime(int64_t in_llSeconds);

// A 220-byte record at in_pRec (in_iLen bytes there). 1, or 0 when fewer bytes are given.
int TBX_F_PVM_DP_SRSP_ReadFileRecord(const unsigned char* in_pRec, int in_iLen,
                                     _TBX_S_PVM_DP_SRSP_FILE_RECORD* out_pRec);
// The 56 bytes from record offset 164 (the file information of an open answer) read into
// the record's info fields.
void TBX_F_PVM_DP_SRSP_ReadFileInfo(const unsigned char* in_pInfo, _TBX_S_PVM_DP_SRSP_FILE_RECORD* io_pRec);

// The file list of a P3_QUERY_FILE answer (a whole packet): 1 and the records, or 0 when
// its length is not 68 + 220 x count.
int TBX_F_PVM_DP_SRSP_ReadFileList(const unsigned char* in_pPacket, int in_iLen,
                                   std::vector<_TBX_S_PVM_DP_SRSP_FILE_RECORD>* out_pList);

// The reply to ORDER_QUERY_RECFILE (the 60-byte saved order) from a P3_QUERY_FILE answer:
// 1 and the whole reply, or 0 (wrong order length or answer length).
int TBX_F_PVM_DP_SRSP_BuildQueryRecFileReply(const unsigned char* in_pOrder, int in_iOrderLen,
                                             const unsigned char* in_pPacket, int in_iLen,
                                             std::vector<unsigned char>* out_pReply);
// The reply to ORDER_NSP_QUERY_FILE or ORDER_NSP_QUERY_FILE_RANGE (the 92-byte saved order)
// from an answer of function 0x0301 (older devices; in_iChannel fills the channel), 0x0302 or
// 0x0303: 1 and the reply, or 0.
int TBX_F_PVM_DP_SRSP_BuildNspReply(const unsigned char* in_pOrder, int in_iOrderLen, uint16_t in_usFunc,
                                    const unsigned char* in_pPacket, int in_iLen, int in_iChannel,
                                    std::vector<unsigned char>* out_pReply);

// One DOWNLOAD_GET answer (a whole packet): 1, or 0 when it is shorter than its 64-byte
// layout.
int TBX_F_PVM_DP_SRSP_ReadDownloadFrame(const unsigned char* in_pPacket, int in_iLen,
                                        _TBX_S_PVM_DP_SRSP_DOWNLOAD_FRAME* out_pFrame);

// Replies built in a new buffer from an answer: the first in_iCopyLen bytes of the saved
// order, type 1, in_iResult, a length word at in_iCountOff holding n = answer length -
// in_iAnswerOff, and the n bytes from answer offset in_iAnswerOff at in_iCountOff + 4. The
// body length is in_iBodyLen when it is 0 or more, else n + in_iCountOff + 4 - 24 (n + the
// head the copy keeps). With in_iFixedLen above 0 exactly that many bytes are sent
// (an answer that carries fewer is refused). 1, or 0 (the saved order shorter than
// in_iCopyLen, the answer shorter than in_iAnswerOff).
int TBX_F_PVM_DP_SRSP_BuildDataReply(const unsigned char* in_pOrder, int in_iOrderLen, int in_iCopyLen,
                                     int in_iResult, const unsigned char* in_pPacket, int in_iLen,
                                     int in_iAnswerOff, int in_iCountOff, int in_iBodyLen, int in_iFixedLen,
                                     std::vector<unsigned char>* out_pReply);

// Answers that fill the saved order in place (the caller has checked the order's length):
// 1, or 0 when the answer is shorter than what is copied (the order is then left alone).
//   user rights (order 324 bytes): rights word, count (at most 64) and the rights;
//   version information (order 52): two 8-byte fields;
//   upgrade request (order 40), progress and position (order 36): one word;
//   snapshot (order 804): two words and 256 bytes.
int TBX_F_PVM_DP_SRSP_FillUserPop(unsigned char* io_pOrder, const unsigned char* in_pPacket, int in_iLen);
int TBX_F_PVM_DP_SRSP_FillVerInfo(unsigned char* io_pOrder, const unsigned char* in_pPacket, int in_iLen);
int TBX_F_PVM_DP_SRSP_FillWord(unsigned char* io_pOrder, int in_iOrderOff, const unsigned char* in_pPacket,
                               int in_iLen, int in_iAnswerOff);
int TBX_F_PVM_DP_SRSP_FillSnapshot(unsigned char* io_pOrder, const unsigned char* in_pPacket, int in_iLen);

// An alarm report (0x0503, 0x0504 or 0x0505, a whole packet) as an alarm event body (the
// camera id left 0) and the channel it names. 1, or 0 when it is shorter than its layout.
int TBX_F_PVM_DP_SRSP_ReadAlarm(const unsigned char* in_pPacket, int in_iLen, uint16_t in_usFunc,
                                _TBX_S_PVM_OB_ALARM_DATA* out_pAlarm, uint32_t* out_pdwChannel);
