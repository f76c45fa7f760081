// The GZJK wire format: the 36-byte "JK_O" / "JK_V" head, the requests the module builds, the
// packet cutter with its resynchronisation and the per-opcode copy of the answers it reads, and
// the G.711 A-law coder of talk and device audio. Every multi-byte field is 32-bit little-endian;
// offsets are from the packet start.
//
// Plain functions; no lock.
#pragma once

#include <cstdint>
#include <ctime>

#define TBX_D_PVM_DP_GZJK_HEAD_LEN 36
#define TBX_D_PVM_DP_GZJK_MAGIC_O 0x4F5F4B4Au // "JK_O"
#define TBX_D_PVM_DP_GZJK_MAGIC_V 0x565F4B4Au // "JK_V"
// A head with a body this long or longer is no resynchronisation point.
#define TBX_D_PVM_DP_GZJK_MAX_RESYNC_BODY 0x100000
// An incomplete packet this long or longer is never waited for.
#define TBX_D_PVM_DP_GZJK_MAX_PACKET_LEN 0x200000

// Opcodes.
#define TBX_D_PVM_DP_GZJK_OP_LOGIN_REQ 0
#define TBX_D_PVM_DP_GZJK_OP_LOGIN_RESP 1
#define TBX_D_PVM_DP_GZJK_OP_VERIFY_REQ 2
#define TBX_D_PVM_DP_GZJK_OP_VERIFY_RESP 3
#define TBX_D_PVM_DP_GZJK_OP_VIDEO_START_REQ 4
#define TBX_D_PVM_DP_GZJK_OP_VIDEO_START_RESP 5
#define TBX_D_PVM_DP_GZJK_OP_VIDEO_STOP_REQ 6
#define TBX_D_PVM_DP_GZJK_OP_AUDIO_START_REQ 8
#define TBX_D_PVM_DP_GZJK_OP_AUDIO_START_RESP 9
#define TBX_D_PVM_DP_GZJK_OP_AUDIO_STOP_REQ 10
#define TBX_D_PVM_DP_GZJK_OP_TALK_START_REQ 11
#define TBX_D_PVM_DP_GZJK_OP_TALK_START_RESP 12
#define TBX_D_PVM_DP_GZJK_OP_TALK_STOP_REQ 13
#define TBX_D_PVM_DP_GZJK_OP_PTZ_REQ 14
#define TBX_D_PVM_DP_GZJK_OP_PTZ_C2_REQ 15
#define TBX_D_PVM_DP_GZJK_OP_CAMERA_PARAM_REQ 22
#define TBX_D_PVM_DP_GZJK_OP_CAMERA_PARAM_RESP 23
#define TBX_D_PVM_DP_GZJK_OP_TIME_REQ 26
#define TBX_D_PVM_DP_GZJK_OP_MODIFY_PWD_REQ 27
#define TBX_D_PVM_DP_GZJK_OP_MODIFY_PWD_RESP 28
#define TBX_D_PVM_DP_GZJK_OP_WIFIAP_LIST_REQ 33
#define TBX_D_PVM_DP_GZJK_OP_WIFIAP_LIST_RESP 34
#define TBX_D_PVM_DP_GZJK_OP_SET_WIFI_REQ 35
#define TBX_D_PVM_DP_GZJK_OP_SET_WIFI_RESP 37
#define TBX_D_PVM_DP_GZJK_OP_QUERY_RECFILE_REQ 47
#define TBX_D_PVM_DP_GZJK_OP_QUERY_RECFILE_RESP 51
#define TBX_D_PVM_DP_GZJK_OP_KEEPALIVE_REQ 255
// "JK_V" kinds.
#define TBX_D_PVM_DP_GZJK_V_VIDEO 1
#define TBX_D_PVM_DP_GZJK_V_AUDIO 2
#define TBX_D_PVM_DP_GZJK_V_TALK 3

// Text fields (NUL-terminated within them: one character less fits).
#define TBX_D_PVM_DP_GZJK_USER_SIZE 14
#define TBX_D_PVM_DP_GZJK_WIFI_TEXT_SIZE 32
// The talk packet: 2048 PCM bytes become 1024 A-law codes.
#define TBX_D_PVM_DP_GZJK_TALK_PCM_LEN 2048
#define TBX_D_PVM_DP_GZJK_TALK_PACKET_LEN 1060

// The head of a packet.
struct _TBX_S_GZJK_PROTOCOL_HEAD {
    uint32_t dwMagic = 0;
    uint32_t dwOpcode = 0;
    // As sent: a value with the top bit set is not a length anything waits for.
    uint32_t dwBodyLen = 0;
    // "JK_V" video pieces: the total length of their frame and its kind (1 = key frame).
    uint32_t dwFrameTotal = 0;
    uint32_t dwFrameKind = 0;
};
// Reads the head; 1 when there are 36 bytes starting with "JK_O" or "JK_V".
int TBX_F_PVM_DP_GZJK_ReadHead(const unsigned char* in_pData, int in_iLen,
                               _TBX_S_GZJK_PROTOCOL_HEAD* out_pHead);

// Generators: each allocates the whole request zeroed (free() it after sending), writes its
// fields and gives it with its total length; returns 1, or 0 when the allocation fails or a
// text does not fit its field (texts are refused, never cut; nothing is given then).
int TBX_F_PVM_DP_GZJK_PGT_Generate_LOGIN_REQ(unsigned char** out_ppPacket, int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_USER_VERIFY_REQ(const char* in_sUser, const char* in_sPwd,
                                                   unsigned char** out_ppPacket, int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_START_VIDEO_REQ(int in_iChannel, int in_iStream,
                                                   unsigned char** out_ppPacket, int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_STOP_VIDEO_REQ(unsigned char** out_ppPacket, int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_START_AUDIO_REQ(unsigned char** out_ppPacket, int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_STOP_AUDIO_REQ(unsigned char** out_ppPacket, int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_START_TALK(int in_iCodec, int in_iBits, int in_iRate,
                                              unsigned char** out_ppPacket, int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_STOP_TALK(unsigned char** out_ppPacket, int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_PTZ_REQ(int in_iPtzCode, int in_iSpeed, unsigned char** out_ppPacket,
                                           int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_PTZ_C2_REQ(int in_iParam, int in_iValue, unsigned char** out_ppPacket,
                                              int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_GET_VIDEO_PARAM_REQ(int in_iParam, unsigned char** out_ppPacket,
                                                       int* out_piLen);
// The local time: second, minute, hour, day of month, month 1-12, full year, day of week, day
// of year, daylight-saving flag.
int TBX_F_PVM_DP_GZJK_PGT_Generate_GET_SYNCHRONOUS_TIME_REQ(const struct tm* in_pLocal,
                                                            unsigned char** out_ppPacket, int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_MODIFY_DEV_PWD(const char* in_sUser, const char* in_sOldPwd,
                                                  const char* in_sNewPwd, unsigned char** out_ppPacket,
                                                  int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_GET_WIFIAP_LIST(unsigned char** out_ppPacket, int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_SET_WIFI(const char* in_sSsid, const char* in_sKey, int in_iNetType,
                                            int in_iSecurity, unsigned char** out_ppPacket, int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_QUERY_RECFILE(int64_t in_llStart, int64_t in_llEnd, int in_iType,
                                                 unsigned char** out_ppPacket, int* out_piLen);
int TBX_F_PVM_DP_GZJK_PGT_Generate_KEEPALIVE_REQ(unsigned char** out_ppPacket, int* out_piLen);
// A "JK_V" 3 packet of the A-law codes of the first 2048 bytes of 16-bit PCM; 0 when fewer are
// given.
int TBX_F_PVM_DP_GZJK_PGT_Generate_SendTalkMediaDataToDev(const unsigned char* in_pPcm, int in_iLen,
                                                          unsigned char** out_ppPacket, int* out_piLen);

// The Wi-Fi setting's codes of the settings record's texts, and back (the access-point list).
int TBX_F_PVM_DP_GZJK_WifiNetTypeCode(const char* in_sText);
int TBX_F_PVM_DP_GZJK_WifiSecurityCode(const char* in_sText);

// Cuts the first whole packet from the front of the receive buffer into the growable packet
// buffer (pointer, capacity; free with TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf) and removes it.
// 1 when a packet is ready there; 0 when none is: more bytes are needed (the buffer is left as
// it is), or the buffer was emptied (an incomplete packet of 2 MiB or more, a failed copy).
// Bytes before the first head are dropped once a whole packet follows them; "JK_O" packets of
// opcodes the module does not read are removed without being reported.
int TBX_F_PVM_DP_GZJK_PPR_ParserNextProPacket(unsigned char* io_pBuf, int* io_piBufLen,
                                              unsigned char** io_ppOut, int* io_piOutCap, int* out_piOutLen);
// Drops the bytes before the first head with a body under 1 MiB whose whole packet is there.
// 1 when the buffer now starts with it; 0 when there is none yet (nothing dropped then).
int TBX_F_PVM_DP_GZJK_PPR_GetErrorNextFullPacket(unsigned char* io_pBuf, int* io_piBufLen);
// Copies one whole packet by its kind: "JK_V" whole, "JK_O" its head and the body bytes the
// module reads for its opcode (a shorter body is zero-filled). 1 when copied; 0 on a failed
// copy; -1 for a "JK_O" opcode the module does not read (nothing copied).
int TBX_F_PVM_DP_GZJK_PPR_ParserSinglePacket(const unsigned char* in_pPacket, int in_iLen,
                                             unsigned char** io_ppOut, int* io_piOutCap, int* out_piOutLen);
// The copy: the 36-byte head as it stands and in_iCount body bytes, of which the first
// in_iBodyAvail come from in_pBody and the rest are 0. 1, or 0 on a failed allocation.
int TBX_F_PVM_DP_GZJK_PPR_CreateProDataPacket(const unsigned char* in_pHead, const unsigned char* in_pBody,
                                              int in_iBodyAvail, int in_iCount, unsigned char** io_ppOut,
                                              int* io_piOutCap, int* out_piOutLen);
void TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf(unsigned char* in_pBuf);

// G.711 A-law over bytes: n bytes of 16-bit little-endian PCM (n / 2 samples) into n / 2 codes,
// returning n / 2; n codes into n samples, returning 2 x n (bytes written).
int G711_EnCode(unsigned char* out_pCodes, const unsigned char* in_pPcm, int in_iLen);
int G711_Decode(unsigned char* out_pPcm, const unsigned char* in_pCodes, int in_iLen);

namespace tbx_gzjk_g711 {
// One sample (magnitudes over 32635 clipped to it) to its code; one code to its sample.
unsigned char encode(int in_iSample);
int16_t decode(unsigned char in_byCode);
} // namespace tbx_gzjk_g711

// Answers (cut packets: head and body as the cutter copied them). Each returns 1 when the packet
// holds the fields read, 0 otherwise; nothing is read past in_iLen, and the lists nothing past the
// head's body either (the fixed-size answers are read from the cutter's zero-filled copy).
// The 16-bit result at body offset 0 of a login, verify, start or password answer.
int TBX_F_PVM_DP_GZJK_ReadResult16(const unsigned char* in_pPacket, int in_iLen, int* out_piResult);
// Login answer: the result and the video format of the text at body offset 16 ("MJPG" 1, "MPG4" 2,
// anything else 0).
int TBX_F_PVM_DP_GZJK_ReadLoginAnswer(const unsigned char* in_pPacket, int in_iLen, int* out_piResult,
                                      int* out_piVideoFormat);
// The frame codec of a video format: 10 (0, H.264), 12 (1, MJPEG), 11 (2, MPEG-4).
int TBX_F_PVM_DP_GZJK_VideoCodec(int in_iVideoFormat);

// Access-point list (opcode 34): the entries that both the count and the body hold.
struct _TBX_S_PVM_DP_GZJK_WIFI_AP {
    char szSsid[TBX_D_PVM_DP_GZJK_WIFI_TEXT_SIZE + 1] = {};
    int iNetType = 0;
    int iSecurity = 0;
    int iSignal = 0;
};
int TBX_F_PVM_DP_GZJK_ApCount(const unsigned char* in_pPacket, int in_iLen);
int TBX_F_PVM_DP_GZJK_ReadAp(const unsigned char* in_pPacket, int in_iLen, int in_iIndex,
                             _TBX_S_PVM_DP_GZJK_WIFI_AP* out_pAp);
// The texts of the device's codes ("" for a code it has none for).
const char* TBX_F_PVM_DP_GZJK_WifiNetTypeText(int in_iCode);
const char* TBX_F_PVM_DP_GZJK_WifiSecurityText(int in_iCode);

// Record-list part (opcode 51): final-part flag at body offset 9, the names that both the count at
// body offset 10 and the body hold, 24-byte NUL-terminated names from body offset 12.
#define TBX_D_PVM_DP_GZJK_REC_NAME_LEN 24
int TBX_F_PVM_DP_GZJK_ReadRecordPart(const unsigned char* in_pPacket, int in_iLen, int* out_piFinal,
                                     int* out_piCount);
// Name in_iIndex (at most 24 characters, NUL-terminated in out_szName).
int TBX_F_PVM_DP_GZJK_ReadRecordName(const unsigned char* in_pPacket, int in_iLen, int in_iIndex,
                                     char out_szName[TBX_D_PVM_DP_GZJK_REC_NAME_LEN + 1]);

// A camera's video frame assembly: "JK_V" 1 pieces are appended until they hold the frame length
// of their head.
#define TBX_D_PVM_DP_GZJK_MAX_FRAME_BUF 0x400001
struct _TBX_S_PVM_DP_GZJK_FRAME_ASM {
    unsigned char* pBuf = nullptr; // free with TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf
    int iCap = 0;
    int iLen = 0;
    int iKeySeen = 0;
    // Key-frame groups: frames of the last group, its average frame size, the current group.
    int iLastGroupFrames = 0;
    int iAvgFrameSize = 0;
    int iGroupFrames = 0;
    int64_t llGroupBytes = 0;
};
// Appends the body of a "JK_V" 1 packet. 1 when a frame is complete and goes up: its in_pAsm->iLen
// bytes are in in_pAsm->pBuf and *out_piFrameType is 1 (key) or 2; the caller empties the buffer
// (iLen = 0) once it is sent. 0 when the frame is not complete yet or was dropped: over 4 MiB, more
// than the head's frame length, or (while in_bWaitKey and no key frame was seen) not a key frame.
int TBX_F_PVM_DP_GZJK_AssembleVideo(_TBX_S_PVM_DP_GZJK_FRAME_ASM* io_pAsm, const unsigned char* in_pPacket,
                                    int in_iLen, bool in_bWaitKey, int* out_piFrameType);

// Device audio: n A-law codes into n 16-bit little-endian samples (2 x n bytes), with the gain
// (x 8) when in_bGain is set; the gain saturates at the 16-bit limits instead of wrapping.
int TBX_F_PVM_DP_GZJK_DecodeAudio(unsigned char* out_pPcm, const unsigned char* in_pCodes, int in_iLen,
                                  bool in_bGain);
