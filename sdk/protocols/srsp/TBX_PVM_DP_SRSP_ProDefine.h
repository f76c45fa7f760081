// The SRSP wire format: the 20-byte packet head, the function ids and the packet sizes the
// module builds and reads. Every field is written and read at its offset, little-endian.
//
// Head (20 bytes): 0 magic 0xFFFFEEEE; 4 total length, head included; 8 function id
// (16 bits); 10 flags (bits 0-1 direction: 0 request, 1 response); 11 result byte of a
// response; 12 transaction id (the module's transaction for requests answered through
// one, else 0; echoed in the response); 16 reserved, 0.
#pragma once

#include "TBX_SYS_ByteCursor.h"

#include <cstdint>

#define TBX_D_PVM_DP_SRSP_MSG_MAGIC 0xFFFFEEEEu
#define TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE 20
// Direction bits of the flags byte.
#define TBX_D_PVM_DP_SRSP_MSG_DIR_MASK 0x03
#define TBX_D_PVM_DP_SRSP_MSG_DIR_REQUEST 0
#define TBX_D_PVM_DP_SRSP_MSG_DIR_RESPONSE 1

// The head's fields.
typedef struct _TBX_S_PVM_DP_SRSP_MSG_HEAD {
    uint32_t dwMagic;
    uint32_t dwTotalLen;
    uint16_t usFuncId;
    uint8_t byFlags;
    uint8_t byResult;
    uint32_t dwTransId;
    uint32_t dwReserved;
} _TBX_S_PVM_DP_SRSP_MSG_HEAD;

// The head of the packet at in_pData (in_llLen bytes there); all fields 0 when fewer than
// 20 bytes are given.
inline _TBX_S_PVM_DP_SRSP_MSG_HEAD TBX_F_PVM_DP_SRSP_ReadHead(const unsigned char* in_pData,
                                                              int64_t in_llLen) {
    tbxbo::Reader r(in_pData, in_llLen > 0 ? static_cast<size_t>(in_llLen) : 0);
    _TBX_S_PVM_DP_SRSP_MSG_HEAD h{};
    if (!r.Has(TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE)) {
        return h;
    }
    h.dwMagic = r.U32();
    h.dwTotalLen = r.U32();
    h.usFuncId = r.U16();
    h.byFlags = r.U8();
    h.byResult = r.U8();
    h.dwTransId = r.U32();
    h.dwReserved = r.U32();
    return h;
}

// Writes the head into the first 20 bytes of out_pData (in_llCap bytes there); false when
// they do not fit.
inline bool TBX_F_PVM_DP_SRSP_WriteHead(const _TBX_S_PVM_DP_SRSP_MSG_HEAD& in_tHead, unsigned char* out_pData,
                                        int64_t in_llCap) {
    tbxbo::Writer w(out_pData, in_llCap > 0 ? static_cast<size_t>(in_llCap) : 0);
    w.U32(in_tHead.dwMagic);
    w.U32(in_tHead.dwTotalLen);
    w.U16(in_tHead.usFuncId);
    w.U8(in_tHead.byFlags);
    w.U8(in_tHead.byResult);
    w.U32(in_tHead.dwTransId);
    w.U32(in_tHead.dwReserved);
    return w.Ok();
}

// Receive buffer limits: bytes buffered without a whole packet before the buffer is
// dropped, and the largest length a resynchronisation scan waits for.
#define TBX_D_PVM_DP_SRSP_MAX_RECV_BUF_LEN 0x1FFFFF
#define TBX_D_PVM_DP_SRSP_MAX_RESYNC_PACKET_LEN 0x13FFFFF

// Function ids (family = high byte).
enum TBX_D_PVM_DP_SRSP_FUNC : uint16_t {
    P0_HEARTBEAT = 0x0001,
    P1_VER_CONSULT_GET_TOKEN = 0x0101,
    P1_LOGIN = 0x0102,
    P1_LOGOUT = 0x0103,
    P1_CLAIM_CHANNEL = 0x0104,
    P1_LOGIN_CUSTOM = 0x0105,
    P2_REALPLAY_OPEN = 0x0201,
    P2_REALPLAY_CLOSE = 0x0202,
    P2_PTZ = 0x0203,
    P2_FORCE_I_FRAME = 0x0204,
    P2_EX_REALPLAY_OPEN = 0x0221,
    P2_EX_REALPLAY_CLOSE = 0x0222,
    P2_CTRL_STREAM = 0x0223,
    P2_ONLY_I_FRAME = 0x0224,
    P2_GET_VIDEO_QUALITY_CAP = 0x0225,
    P2_GET_VIDEO_QUALITY_LEVEL = 0x0226,
    P2_SET_VIDEO_QUALITY_LEVEL = 0x0227,
    P3_QUERY_FILE = 0x0301,
    P3_NSP_QUERY_FILE = 0x0302,
    P3_NSP_QUERY_FILE_RANGE = 0x0303,
    P3_DOWNLOAD_OPEN = 0x0311,
    P3_DOWNLOAD_CLOSE = 0x0312,
    P3_DOWNLOAD_GET = 0x0313,
    P3_DOWNLOAD_SEEK = 0x0314,
    P3_DOWNLOAD_QVIDEO = 0x0315,
    P3_DOWNLOAD_ONLY_IFRAME = 0x0316,
    P3_DOWNLOAD_RECOVER_ALLFRAME = 0x0317,
    P3_DOWNLOAD_OPEN_BY_TIME = 0x0318,
    P3_DOWNLOAD_SEEK_BY_TIME = 0x0319,
    P4_TALK_START = 0x0401,
    P4_TALK_STOP = 0x0402,
    P5_GUARD = 0x0501,
    P5_UNGUARD = 0x0502,
    P5_UP_ALARM_INFO = 0x0503,
    P5_SEND_ALARM_INFO = 0x0504,
    P5_EX_SEND_ALARM_INFO = 0x0505,
    P9_MODIFY_USER_PWD = 0x0901,
    P9_GET_CONFIG = 0x0902,
    P9_SET_CONFIG = 0x0903,
    P9_GET_DEF_CONFIG = 0x0904,
    P9_IEC_IMP_CONFIG = 0x0905,
    P9_IEC_EXP_CONFIG = 0x0906,
    P9_QUERY_NET_INFO = 0x0911,
    P9_MODIFY_NET_ADDR = 0x0912,
    P9_COM_OPEN = 0x0921,
    P9_COM_CLOSE = 0x0922,
    P9_COM_SEND_DATA = 0x0923,
    P9_COM_SUBS_DATA = 0x0924,
    P9_UNS_ADD_USER = 0x0931,
    P9_UNS_DEL_USER = 0x0932,
    P9_UNS_GET_USER_POP = 0x0933,
    P9_UNS_SET_USER_POP = 0x0934,
    PA_CUSTOM = 0x0A01,
    PB_RMY_QUERY_ABILITY = 0x0B01,
    PB_RMY_REBOOT = 0x0B02,
    PB_RMY_STOP = 0x0B03,
    PB_DUP_QUERY_DEV_VER_INFO = 0x0B21,
    PB_DUP_REQU_UPGRADE = 0x0B22,
    PB_DUP_QUERY_PROGRESS = 0x0B23,
    PB_DUP_QUERY_TRANS_POS = 0x0B24,
    PB_DUP_UPGRADE_DATA = 0x0B25,
    PC_CHS_TIMER_SNAPSHOT = 0x0C01,
    PE_VIDEO_FRAME = 0x0E01,
    PE_AUDIO_FRAME = 0x0E02,
};

// Packet sizes (head included).
#define TBX_D_PVM_DP_SRSP_HEARTBEAT_SIZE 52
#define TBX_D_PVM_DP_SRSP_VER_CONSULT_SIZE 112
#define TBX_D_PVM_DP_SRSP_LOGIN_SIZE 548
#define TBX_D_PVM_DP_SRSP_LOGIN_CUSTOM_SIZE 556 // then the custom data
#define TBX_D_PVM_DP_SRSP_CLAIM_CHANNEL_SIZE 32
#define TBX_D_PVM_DP_SRSP_REALPLAY_OPEN_SIZE 28 // also the close
#define TBX_D_PVM_DP_SRSP_EX_REALPLAY_OPEN_SIZE 36
#define TBX_D_PVM_DP_SRSP_FORCE_I_FRAME_SIZE 32
#define TBX_D_PVM_DP_SRSP_PTZ_SIZE 44
#define TBX_D_PVM_DP_SRSP_CTRL_STREAM_SIZE 36
#define TBX_D_PVM_DP_SRSP_ONLY_I_FRAME_SIZE 32
#define TBX_D_PVM_DP_SRSP_GET_QUALITY_CAP_SIZE 256
#define TBX_D_PVM_DP_SRSP_GET_QUALITY_LEVEL_SIZE 32
#define TBX_D_PVM_DP_SRSP_SET_QUALITY_LEVEL_SIZE 32

// Fields of answers the module reads (offsets from the packet start). An answer that
// reports success but is shorter than the fields it must carry is refused.
#define TBX_D_PVM_DP_SRSP_CONSULT_RSP_OFF_VERSION 46
#define TBX_D_PVM_DP_SRSP_CONSULT_RSP_OFF_TOKEN 48
#define TBX_D_PVM_DP_SRSP_CONSULT_RSP_TOKEN_SIZE 60
#define TBX_D_PVM_DP_SRSP_CONSULT_RSP_OFF_PWD_MODE 108
#define TBX_D_PVM_DP_SRSP_CONSULT_RSP_MIN_SIZE 109
#define TBX_D_PVM_DP_SRSP_LOGIN_RSP_OFF_ID 308 // 8 more in the custom login's answer
#define TBX_D_PVM_DP_SRSP_LOGIN_RSP_MIN_SIZE 548
#define TBX_D_PVM_DP_SRSP_EX_OPEN_RSP_MIN_SIZE 36
#define TBX_D_PVM_DP_SRSP_QUALITY_CAP_RSP_OFF_COUNT 28
#define TBX_D_PVM_DP_SRSP_QUALITY_CAP_RSP_OFF_ENTRY 32
#define TBX_D_PVM_DP_SRSP_QUALITY_LEVEL_RSP_MIN_SIZE 32
#define TBX_D_PVM_DP_SRSP_MEDIA_HEAD_SIZE 32 // head, 64-bit information, timestamp

// Device protocol versions that change what the module sends.
#define TBX_D_PVM_DP_SRSP_VER_EX_REALPLAY 0x0202 // above: extended live open, quality, stream orders
#define TBX_D_PVM_DP_SRSP_VER_SUB_STREAM 0x0205  // this and below: streams 0 and 1 only
#define TBX_D_PVM_DP_SRSP_VER_OLD_LOGIN 0x0102   // this and below: any refusal is 1009
#define TBX_D_PVM_DP_SRSP_VER_VRQL_SWITCH 0x0210 // "vrql" devices switch channels above this
#define TBX_D_PVM_DP_SRSP_VER_VRQL_CUSTOM 0x0213 // "vrql" devices of this version: custom login
#define TBX_D_PVM_DP_SRSP_VER_DORVELAN 0x0101    // "dorvelan" devices of this version: no password
