// The BJHB wire format: the 16-byte "SDVR" command head, the requests the module builds, the
// replies it reads, the three media packet kinds ("HBMS", "MSV2", 0xFF620068) with their
// bit-packed heads, the packet cutter with its resynchronisation, the media frame extractor and
// the login digest. Every multi-byte field is little-endian; offsets are from the packet start.
//
// Plain functions; no lock.
#pragma once

#include "TBX_MON_MediaFrame.h"

#include <cstdint>

// Command head: magic, session id at 4, command at 8, body length at 10, status at 12, error
// code at 14.
#define TBX_D_PVM_DP_BJHB_HEAD_LEN 16
#define TBX_D_PVM_DP_BJHB_MAGIC 0x52564453u // "SDVR"
// Media packet tags.
#define TBX_D_PVM_DP_BJHB_TAG_HBMS 0x534D4248u // "HBMS"
#define TBX_D_PVM_DP_BJHB_TAG_MSV2 0x3256534Du // "MSV2"
#define TBX_D_PVM_DP_BJHB_TAG_FF62 0xFF620068u
// A cut packet declaring this many bytes or more is never waited for.
#define TBX_D_PVM_DP_BJHB_MAX_PACKET_LEN 0x100000
// A media packet of this size or more empties the camera's stream buffer.
#define TBX_D_PVM_DP_BJHB_MAX_FRAME_LEN 0x200000

// Commands.
#define TBX_D_PVM_DP_BJHB_CMD_LOGIN 0 // also the logout, told apart by its body
#define TBX_D_PVM_DP_BJHB_CMD_MONITOR 2
#define TBX_D_PVM_DP_BJHB_CMD_STOP 3
#define TBX_D_PVM_DP_BJHB_CMD_KEYFRAME 6
#define TBX_D_PVM_DP_BJHB_CMD_PTZ 7
#define TBX_D_PVM_DP_BJHB_CMD_TALK 27
#define TBX_D_PVM_DP_BJHB_CMD_STREAM_INFO 44
#define TBX_D_PVM_DP_BJHB_CMD_CHALLENGE 64
#define TBX_D_PVM_DP_BJHB_CMD_KEEPALIVE 255
// The challenge reply is always taken as this long.
#define TBX_D_PVM_DP_BJHB_CHALLENGE_LEN 20
// The status of a successful reply.
#define TBX_D_PVM_DP_BJHB_STATUS_OK 1

// Request lengths.
#define TBX_D_PVM_DP_BJHB_LOGIN_LEN 72
#define TBX_D_PVM_DP_BJHB_MONITOR_LEN 37
#define TBX_D_PVM_DP_BJHB_STREAM_INFO_LEN 46
#define TBX_D_PVM_DP_BJHB_STOP_LEN 20
#define TBX_D_PVM_DP_BJHB_PTZ_LEN 33
#define TBX_D_PVM_DP_BJHB_TALK_HEAD_LEN 28
// The login's user name field (NUL-terminated, so 31 characters at most).
#define TBX_D_PVM_DP_BJHB_USER_OFFSET 16
#define TBX_D_PVM_DP_BJHB_USER_SIZE 32
#define TBX_D_PVM_DP_BJHB_DIGEST_OFFSET 48
#define TBX_D_PVM_DP_BJHB_DIGEST_LEN 16
// The login digest's salt: 16 bytes, the same for every login of a module.
#define TBX_D_PVM_DP_BJHB_SALT_LEN 16

// Keep-alive reply flag blocks: a reply with this body length carries them.
#define TBX_D_PVM_DP_BJHB_FLAGS_BODY_LEN 528
#define TBX_D_PVM_DP_BJHB_FLAG_BLOCK_LEN 128
#define TBX_D_PVM_DP_BJHB_FLAG_BLOCKS 5 // probe input, video loss, motion, tampering, fault

// The salt used unless the module is given another.
extern const unsigned char TBX_D_PVM_DP_BJHB_DEFAULT_SALT[TBX_D_PVM_DP_BJHB_SALT_LEN];

// The login digest: MD5 of challenge byte ‖ the first (in_iPwdLen modulo 256) password bytes ‖
// salt (nullptr: the default), written to out_digest. Returns 16.
int HB_MD5_enc(unsigned char in_ucChallenge, const char* in_sPwd, int in_iPwdLen,
               unsigned char out_digest[TBX_D_PVM_DP_BJHB_DIGEST_LEN],
               const unsigned char* in_pSalt = nullptr);

// The command head of a packet.
struct _TBX_S_PVM_DP_BJHB_PRO_HEAD1 {
    uint32_t dwMagic = 0;
    uint32_t dwSession = 0;
    uint16_t wCommand = 0;
    uint16_t wBodyLen = 0;
    uint16_t wStatus = 0;
    uint16_t wErrorCode = 0;
};
// Reads the head; 1 when there are 16 bytes starting with "SDVR".
int TBX_F_PVM_DP_BJHB_ReadHead(const unsigned char* in_pData, int in_iLen,
                               _TBX_S_PVM_DP_BJHB_PRO_HEAD1* out_pHead);

// Generators: each clears the whole request in the buffer, writes its fields and returns its
// length; 0 when the buffer is too short (nothing written then) or an argument is out of range.
// The challenge request: "SDVR" and command 64, every other byte 0.
int TBX_F_PVM_DP_BJHB_PGT_Generate_Challenge(unsigned char* out_pBuf, int in_iCap);
// User name up to 31 characters (longer is refused); salt nullptr: the default.
int TBX_F_PVM_DP_BJHB_PGT_Generate_C1_LOGIN_REQ(unsigned char* out_pBuf, int in_iCap, const char* in_sUser,
                                                const char* in_sPwd, unsigned char in_ucChallenge,
                                                const unsigned char* in_pSalt = nullptr);
int TBX_F_PVM_DP_BJHB_PGT_Generate_C1_KEEPALIVE_REQ(unsigned char* out_pBuf, int in_iCap,
                                                    uint32_t in_dwSession);
int TBX_F_PVM_DP_BJHB_PGT_Generate_C14_MONITOR_REQ(unsigned char* out_pBuf, int in_iCap,
                                                   uint32_t in_dwSession, int in_iChannel, int in_iStream);
int TBX_F_PVM_DP_BJHB_PGT_Generate_C14_GetStreamInfo_REQ(unsigned char* out_pBuf, int in_iCap,
                                                         uint32_t in_dwSession, int in_iChannel);
// The channel byte is channel − 1 modulo 256.
int TBX_F_PVM_DP_BJHB_PGT_Generate_StopRealplay(unsigned char* out_pBuf, int in_iCap, uint32_t in_dwSession,
                                                int in_iChannel, int in_iStream);
// The table entry's device command goes in the low 16 bits of the word at 17, 1 in its high 16.
int TBX_F_PVM_DP_BJHB_PGT_Generate_C13_PTZ_REQ(unsigned char* out_pBuf, int in_iCap, uint32_t in_dwSession,
                                               int in_iDevCmd, int in_iChannel);
int TBX_F_PVM_DP_BJHB_PGT_Generate_C13_SARTR_TALK(unsigned char* out_pBuf, int in_iCap,
                                                  uint32_t in_dwSession);
// A talk media packet: 28-byte head (tag, word 4 = 28 | length << 9, word 8 = 64, the rest 0)
// and the data; the length must fit its 19 bits.
int TBX_F_PVM_DP_BJHB_PGT_Generate_Talk_SendMedia(unsigned char* out_pBuf, int in_iCap,
                                                  const unsigned char* in_pData, int in_iLen);
int TBX_F_PVM_DP_BJHB_PGT_Generate_GetKeyFrame(unsigned char* out_pBuf, int in_iCap, uint32_t in_dwSession);
int TBX_F_PVM_DP_BJHB_PGT_Generate_Logout(unsigned char* out_pBuf, int in_iCap, uint32_t in_dwSession);

// Replies. Each returns 1 when the packet is a whole "SDVR" packet long enough for the fields.
// Challenge reply: status and the challenge byte at 16.
int TBX_F_PVM_DP_BJHB_ReadChallengeReply(const unsigned char* in_pData, int in_iLen, int* out_piStatus,
                                         unsigned char* out_pucChallenge);
// Stream information reply: channel at 16, status, main-stream frame rate at 30, sub-stream at 42.
int TBX_F_PVM_DP_BJHB_ReadStreamInfoReply(const unsigned char* in_pData, int in_iLen, int* out_piChannel,
                                          int* out_piStatus, int32_t* out_piMainRate, int32_t* out_piSubRate);
// The number of whole 128-byte flag blocks a keep-alive reply with the 528-byte body carries (the
// last block only as far as the packet reaches: its bytes are out_piLastLen); 0 for any other.
int TBX_F_PVM_DP_BJHB_KeepAliveFlagBlocks(const unsigned char* in_pData, int in_iLen, int* out_piLastLen);

// The declared total length of the packet at the front, by its tag: 1 with *out_piTotal set; 0
// when more bytes are needed to read it; -1 when the front is no packet (an unknown tag, or a
// media head shorter than the fields it is read from).
int TBX_F_PVM_DP_BJHB_PacketTotalLen(const unsigned char* in_pData, int in_iLen, int64_t* out_piTotal);

// Cuts the next whole packet (command or media) into the growable packet buffer (pointer,
// capacity; free with TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf) and removes it from the front.
// 1 when a packet was cut; 0 when more bytes are needed. Junk at the front is dropped once a
// resynchronisation point is found; a packet declaring 1 MiB or more is logged and resynced
// past; a failed copy empties the receive buffer.
int TBX_F_PVM_DP_BJHB_PPR_ParserNextProPacket(unsigned char* io_pBuf, int* io_piBufLen,
                                              unsigned char** io_ppOut, int* io_piOutCap, int* out_piOutLen);
// Drops the bytes in front of the first packet whose whole length is there and is followed by
// the start of another (an "SDVR" packet by "SDVR", a media packet by a media tag); a keep-alive
// is never such a point. 1 when the buffer now starts at that packet; 0 when more bytes are
// needed (nothing dropped then).
int TBX_F_PVM_DP_BJHB_PPR_GetErrorNextFullPacket(unsigned char* io_pBuf, int* io_piBufLen);
void TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf(unsigned char* in_pBuf);

// Cuts one media packet from the front of a camera's stream buffer into a frame: sets the media
// type, the codec (10 video, 21 A-law audio, at the head's codec field), the frame type of video
// and a timestamp of 0, leaving every other head field as it was; copies the payload (growable
// buffer, as the cutter's) and returns 1. 0 when more bytes are needed or the buffer was emptied:
// a front that is no media packet (*out_pbBroken set), a kind it does not know, a 0xFF620068
// video frame type other than 1 and 2, or a packet of 2 MiB or more. 0xFF620068 video data
// start 4 bytes after the head and end at the packet's end.
int TBX_F_PVM_DP_BJHB_SP_GetFrameData(unsigned char* io_pBuf, int* io_piBufLen,
                                      _TBX_S_MON_MEDIA_FRAME_HEAD* io_pHead, unsigned char** io_ppData,
                                      int* io_piDataCap, int* out_piDataLen, bool* out_pbBroken);

// The PTZ request's table entry for a shared PTZ command (device command in the low 16 bits, 1
// in the high 16); 0 for a command the device has none for (nothing is sent then).
uint32_t TBX_F_PVM_DP_BJHB_PtzTableEntry(int in_iSharedCmd);

// The first alarm flag (a byte of 1) of a keep-alive reply with the 528-byte flag body, scanned
// motion, tampering, video loss, probe input, device fault: 1 with the alarm type (2, 3, 4, 5,
// 1 in that order) and the flag's channel index within its block; 0 when the reply carries no
// flag body or no flag (alarm type 0 then). The device-fault block is read only as far as the
// packet reaches.
int TBX_F_PVM_DP_BJHB_ScanAlarmFlags(const unsigned char* in_pData, int in_iLen, int* out_piAlarmType,
                                     int* out_piChannel);
// The alarm text (GBK, NUL-terminated) of an alarm type 1-5; "" for any other.
const char* TBX_F_PVM_DP_BJHB_AlarmText(int in_iAlarmType);
