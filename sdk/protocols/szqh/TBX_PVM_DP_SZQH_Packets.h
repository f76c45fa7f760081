// The SZQH wire format: the 24-byte "AAAA" packet head, the device's 64-byte "head" block,
// the requests the module builds, the packet cutter with its resynchronisation, the media
// record parser, the reassembly of "PACK" pieces and the configuration item edits. Every
// multi-byte field is little-endian; offsets are from the packet start unless said otherwise.
//
// Plain functions (the reassembly and the media state are the caller's records); no lock.
#pragma once

#include "TBX_MON_MediaFrame.h"

#include <cstdint>
#include <vector>

// Packet head (_TBX_S_PVM_DP_SZQH_PRO_HEAD, written and read field by field): magic, length
// (total - 8), command, word 12, 10, body length.
#define TBX_D_PVM_DP_SZQH_HEAD_LEN 24
#define TBX_D_PVM_DP_SZQH_MAGIC 0x41414141u // "AAAA"
#define TBX_D_PVM_DP_SZQH_HEAD_WORD16 10
// The device's announce block.
#define TBX_D_PVM_DP_SZQH_PRETEST_MAGIC 0x64616568u // "head"
#define TBX_D_PVM_DP_SZQH_PRETEST_LEN 64
// "PACK": one piece of a media data packet.
#define TBX_D_PVM_DP_SZQH_PACK_MAGIC 0x4B434150u
#define TBX_D_PVM_DP_SZQH_PACK_DATA_OFFSET 36
// A packet (or a reassembled one, or a record's payload) of this size or more is refused.
#define TBX_D_PVM_DP_SZQH_MAX_PACKET_LEN (1024 * 1024 * 2)
// A resynchronisation point declares a length word below this.
#define TBX_D_PVM_DP_SZQH_RESYNC_MAX_LEN (1024 * 1024)
// The keep-alive: "AAAA" and a length word of 0.
#define TBX_D_PVM_DP_SZQH_KEEPALIVE_LEN 8

// Request commands.
#define TBX_D_PVM_DP_SZQH_CMD_LOGIN 0x1101
#define TBX_D_PVM_DP_SZQH_CMD_MONITOR 0x1201
#define TBX_D_PVM_DP_SZQH_CMD_STOP_MONITOR 0x1203
#define TBX_D_PVM_DP_SZQH_CMD_CFI_ENTER 0x1401
#define TBX_D_PVM_DP_SZQH_CMD_CFI_EXIT 0x1402
#define TBX_D_PVM_DP_SZQH_CMD_CFI_READ 0x1403
#define TBX_D_PVM_DP_SZQH_CMD_CFI_WRITE 0x1404
#define TBX_D_PVM_DP_SZQH_CMD_SEARCH_REC 0x1501
#define TBX_D_PVM_DP_SZQH_CMD_REC_PLAY 0x1502
#define TBX_D_PVM_DP_SZQH_CMD_REC_STOP_PLAY 0x1507
#define TBX_D_PVM_DP_SZQH_CMD_REC_PROFRAME 0x150B
#define TBX_D_PVM_DP_SZQH_CMD_PTZ 0x1702
#define TBX_D_PVM_DP_SZQH_CMD_TALK_BEGIN 0x1B01
#define TBX_D_PVM_DP_SZQH_CMD_TALK_MEDIA 0x1B02
#define TBX_D_PVM_DP_SZQH_CMD_TALK_STOP 0x1B03
// Reply and device message codes (word at 8).
#define TBX_D_PVM_DP_SZQH_RSP_LOGIN_OK 0x10001u
#define TBX_D_PVM_DP_SZQH_RSP_LOGIN_FAIL 0x10002u
#define TBX_D_PVM_DP_SZQH_RSP_CFI_OK 0x40001u
#define TBX_D_PVM_DP_SZQH_RSP_CFI_READ 0x40002u
#define TBX_D_PVM_DP_SZQH_RSP_CFI_FAIL 0x40004u
#define TBX_D_PVM_DP_SZQH_RSP_SEARCH_OK 0x50001u
#define TBX_D_PVM_DP_SZQH_RSP_SEARCH_FAIL 0x50002u
#define TBX_D_PVM_DP_SZQH_RSP_PTZ_A 0x70008u
#define TBX_D_PVM_DP_SZQH_RSP_PTZ_B 0x70009u
#define TBX_D_PVM_DP_SZQH_MSG_ALARM_1 0x9000001u
#define TBX_D_PVM_DP_SZQH_MSG_ALARM_2 0x9000002u
#define TBX_D_PVM_DP_SZQH_MSG_ALARM_3 0x9000003u
#define TBX_D_PVM_DP_SZQH_MSG_ALARM_F1 0x90000F1u
#define TBX_D_PVM_DP_SZQH_MSG_MEDIA 0xA000001u
#define TBX_D_PVM_DP_SZQH_RSP_TALK_OK 0xB0001u
#define TBX_D_PVM_DP_SZQH_RSP_TALK_FAIL 0xB0002u

// Request lengths.
#define TBX_D_PVM_DP_SZQH_LOGIN_C1_LEN 144
#define TBX_D_PVM_DP_SZQH_LOGIN_300_LEN 162
#define TBX_D_PVM_DP_SZQH_MONITOR_LEN 60
#define TBX_D_PVM_DP_SZQH_PTZ_LEN 40
#define TBX_D_PVM_DP_SZQH_REC_REQ_LEN 68
#define TBX_D_PVM_DP_SZQH_TALK_MEDIA_HEAD_LEN 84
#define TBX_D_PVM_DP_SZQH_CFI_READ_LEN 32

// Media record fields, as record offsets (a record is a media packet without its first 8 bytes).
#define TBX_D_PVM_DP_SZQH_REC_PAYLOAD_OFFSET 76
// Record kinds.
#define TBX_D_PVM_DP_SZQH_KIND_VIDEO 1
#define TBX_D_PVM_DP_SZQH_KIND_LIVE_AUDIO 2
#define TBX_D_PVM_DP_SZQH_KIND_NO_MEDIA 3
#define TBX_D_PVM_DP_SZQH_KIND_AUDIO_FORMAT 4
#define TBX_D_PVM_DP_SZQH_KIND_AUDIO 7
#define TBX_D_PVM_DP_SZQH_KIND_AUDIO_FORMAT2 8
// The codec word that halts a camera's delivery.
#define TBX_D_PVM_DP_SZQH_CODEC_HALT 4

// Configuration items.
#define TBX_D_PVM_DP_SZQH_ITEM_USER_INFO 278
#define TBX_D_PVM_DP_SZQH_ITEM_1284 1284
#define TBX_D_PVM_DP_SZQH_ITEM_1286 1286
#define TBX_D_PVM_DP_SZQH_ITEM_2049 2049
#define TBX_D_PVM_DP_SZQH_ITEM_2050 2050
#define TBX_D_PVM_DP_SZQH_ITEM_2305 2305
#define TBX_D_PVM_DP_SZQH_ITEM_2306 2306
// The user-information body: the password field at 128 (to 160); the device reads at least 152.
#define TBX_D_PVM_DP_SZQH_PWD_OFFSET 128
#define TBX_D_PVM_DP_SZQH_PWD_END 160
#define TBX_D_PVM_DP_SZQH_USER_INFO_MIN_LEN 152

// The device's 64-byte announce block: "head", device type at 8, 10 at 12 and 3 at 16.
struct _TBX_S_PVM_DP_SZQH_PretestToSend {
    uint32_t dwMagic = 0;
    int32_t iDevType = 0;
    int32_t iCheck10 = 0;
    int32_t iCheck3 = 0;
};
// Reads a block; 1 when it is a "head" block of 64 bytes or more with both check words right.
int TBX_F_PVM_DP_SZQH_ReadPretest(const unsigned char* in_pData, int in_iLen,
                                  _TBX_S_PVM_DP_SZQH_PretestToSend* out_pBlock);
// Whether a device type takes the 162-byte login and ADPCM talk (104-113 and 300).
bool TBX_F_PVM_DP_SZQH_IsType300(int in_iDevType);

// Generators: each clears the whole request in the buffer, writes its fields and returns its
// length; 0 when the buffer is too short (nothing written then) or an argument is out of range.
int TBX_F_PVM_DP_SZQH_PGT_Generate_C1_LOGIN_REQ(unsigned char* out_pBuf, int in_iCap, const char* in_sUser,
                                                const char* in_sPwd);
int TBX_F_PVM_DP_SZQH_PGT_Generate_300_LOGIN_REQ(unsigned char* out_pBuf, int in_iCap, const char* in_sUser,
                                                 const char* in_sPwd);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C1_KEEPALIVE_REQ(unsigned char* out_pBuf, int in_iCap);
// Channel 0-31 on stream 0, 0-23 on other streams (the channel's byte must fall in the body).
int TBX_F_PVM_DP_SZQH_PGT_Generate_C14_MONITOR_REQ(unsigned char* out_pBuf, int in_iCap, int in_iChannel,
                                                   int in_iStream);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C14_StopMONITOR_REQ(unsigned char* out_pBuf, int in_iCap, int in_iChannel,
                                                       int in_iStream);
// Speed s is the module's 1-8; the request carries (s * 8) / 15.
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_PTZ_REQ(unsigned char* out_pBuf, int in_iCap, int in_iChannel,
                                               int in_iSpeed, int in_iDevCmd);
// The channel mask: 1 shifted by the channel modulo 32, sign-extended to 64 bits.
uint64_t TBX_F_PVM_DP_SZQH_ChannelMask(int in_iChannel);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_SEARCHREC_REQ(unsigned char* out_pBuf, int in_iCap, int in_iChannel,
                                                     uint32_t in_dwStart, uint32_t in_dwEnd, int in_iRecType);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_PLAY(unsigned char* out_pBuf, int in_iCap, int in_iChannel,
                                                uint32_t in_dwStart, uint32_t in_dwEnd);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_STOP_PLAY(unsigned char* out_pBuf, int in_iCap);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_PROFRAME(unsigned char* out_pBuf, int in_iCap, uint32_t in_dwPos);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_BEGIN(unsigned char* out_pBuf, int in_iCap);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_STOP(unsigned char* out_pBuf, int in_iCap);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_SEND_MEDIA(unsigned char* out_pBuf, int in_iCap,
                                                       const unsigned char* in_pData, int in_iLen);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_SEND_MEDIA_DVR(unsigned char* out_pBuf, int in_iCap,
                                                           const unsigned char* in_pData, int in_iLen);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_ENTER(unsigned char* out_pBuf, int in_iCap);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_EXIT(unsigned char* out_pBuf, int in_iCap);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_GETUserInfo(unsigned char* out_pBuf, int in_iCap);
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_RecAlarm(unsigned char* out_pBuf, int in_iCap, int in_iItem);
// The configuration write: a configuration packet as the device sent it (a whole packet of at
// least the head), with its command word set to 0x1404.
int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_Write(unsigned char* out_pBuf, int in_iCap,
                                                 const unsigned char* in_pPacket, int in_iLen);

// Cuts the next whole packet (an "AAAA" packet or a 64-byte "head" block) into the growable
// packet buffer (pointer, capacity; free with TBX_F_PVM_DP_SZQH_PPR_ReleasePacketBuf) and
// removes it from the front of the receive buffer. 1 when a packet was cut; 0 when more bytes
// are needed, or the data were discarded (a packet of 2 MiB or more empties the buffer).
// Leading bytes that start no packet are dropped once a resynchronisation point with a whole
// packet behind it is there.
int TBX_F_PVM_DP_SZQH_PPR_ParserNextProPacket(unsigned char* io_pBuf, int* io_piBufLen,
                                              unsigned char** io_ppOut, int* io_piOutCap, int* out_piOutLen);
// Drops the bytes in front of the first "AAAA" with a length word below 1 MiB when the bytes
// from there hold the length word + 16; 1 when the buffer now starts at a whole packet, 0 when
// more bytes are needed (nothing dropped then).
int TBX_F_PVM_DP_SZQH_PPR_GetErrorNextFullPacket(unsigned char* io_pBuf, int* io_piBufLen);
void TBX_F_PVM_DP_SZQH_PPR_ReleasePacketBuf(unsigned char* in_pBuf);

// A camera's media state as the record parser reads and sets it.
struct _TBX_S_PVM_DP_SZQH_MEDIA_STATE {
    // The device's audio format (from its format records).
    int32_t iAudioCodecId = 0;
    int32_t iAudioBitsPerSample = 0;
    int32_t iAudioSampleRate = 0;
    int32_t iAudioChannels = 0;
    // While talk is on, live-audio records (kind 2) carry no frame.
    bool bTalkOn = false;
};

// Cuts media records from the front of the stream buffer until one gives a frame: fills the
// head and the data (growable buffer, as the cutter's) and returns 1; 0 when more bytes are
// needed or the buffer was emptied. A record whose word at 4 is not 0xFFFFFFFF empties the
// buffer and sets *out_pbBroken; a record or payload of 2 MiB or more, or a video frame type
// other than 0 and 1, empties the buffer. Records that give no frame (no media, audio format,
// progress, a payload reaching past its record, and those without a head of their own: video
// with a codec word other than 2, 32 and 64, kind 9, live audio while talk is on) are removed.
int TBX_F_PVM_DP_SZQH_SP_GetFrameData(_TBX_S_PVM_DP_SZQH_MEDIA_STATE* io_pState, unsigned char* io_pBuf,
                                      int* io_piBufLen, _TBX_S_MON_MEDIA_FRAME_HEAD* out_pHead,
                                      unsigned char** io_ppData, int* io_piDataCap, int* out_piDataLen,
                                      bool* out_pbBroken);

// A device's reassembly of "PACK" pieces.
struct _TBX_S_PVM_DP_SZQH_PACK_STATE {
    std::vector<unsigned char> vBuf;
};
// Adds one "PACK" piece (a whole cut packet). 1 when the media data packet is whole: it is
// moved to out_rPacket (exactly its declared length) and the reassembly starts over. A piece
// that starts nothing, a packet declaring 2 MiB or more and a piece too short for its fields
// are dropped.
int TBX_F_PVM_DP_SZQH_PACK_AddPiece(_TBX_S_PVM_DP_SZQH_PACK_STATE* io_pState, const unsigned char* in_pPiece,
                                    int in_iLen, std::vector<unsigned char>& out_rPacket);

// The configuration body's item code (16-bit at 12, the first field of the _ncfg_item_head that
// follows the 12-byte _cfg_head); -1 when the body is shorter.
int TBX_F_PVM_DP_SZQH_Cfi_ItemCode(const unsigned char* in_pBody, int in_iLen);
// Writes the new password NUL-terminated at body offset 128 and clears the field behind it to
// 160 (within the body). 0 when the body is shorter than 152 or than 128 + length + 1.
int TBX_F_PVM_SZQH_Cfi_ChangePWD(unsigned char* io_pBody, int in_iLen, const char* in_sPwd);
// Switches channel in_iChannel's alarm on in an alarm item body (by its item code); an edit
// reaching past the body, or a channel outside 0-31, leaves it unchanged. Always 1.
int TBX_F_PVM_SZQH_Cfi_RecvAlarm(int in_iChannel, unsigned char* io_pBody, int in_iLen);
