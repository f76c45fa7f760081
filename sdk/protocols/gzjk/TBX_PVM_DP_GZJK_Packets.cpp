/*
 * Builds GZJK request packets, cuts received bytes into whole packets, and reads fields from the
 * answers. Each request gets a head from NewRequest and is handed to the caller by Give. Received
 * bytes go through ParserNextProPacket, which finds a magic and waits for the whole packet.
 * ParserSinglePacket then copies either the whole packet or a fixed-size, zero-filled answer into
 * the caller's buffer, and the Read* helpers read fields from that copy. Media packets are joined
 * into video frames by AssembleVideo, and talk and listen audio pass through the G.711 A-law
 * encoder and decoder below.
 */
#include "TBX_PVM_DP_GZJK_Packets.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstdlib>
#include <cstring>

namespace {

// Head size of every packet. ReadHead reads six 32-bit words from it: magic, a skipped word,
// opcode, body length, frame total and frame kind.
constexpr int kHead = TBX_D_PVM_DP_GZJK_HEAD_LEN;

// The O magic marks control packets, which are copied per opcode. The V magic marks media packets,
// which are passed on whole and also carry the talk audio sent out.
bool IsMagic(uint32_t in_dwMagic) {
    return in_dwMagic == TBX_D_PVM_DP_GZJK_MAGIC_O || in_dwMagic == TBX_D_PVM_DP_GZJK_MAGIC_V;
}

// Allocates a zeroed request of kHead + in_iBody bytes with its head written.
unsigned char* NewRequest(uint32_t in_dwMagic, uint32_t in_dwOpcode, int in_iBody) {
    // calloc zeroes the buffer, so the head words after the fourth and any body byte a builder
    // does not write go out as zero.
    auto* p = static_cast<unsigned char*>(calloc(1, static_cast<size_t>(kHead + in_iBody)));
    if (p == nullptr) {
        return nullptr;
    }
    // Only the first four head words are written, and the second of them is always 0.
    tbxbo::Writer w(p, static_cast<size_t>(kHead));
    w.U32(in_dwMagic);
    w.U32(0);
    w.U32(in_dwOpcode);
    w.U32(static_cast<uint32_t>(in_iBody));
    return p;
}

// Takes ownership of in_pPacket. On success the caller owns it and frees it with
// TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf. A null packet (failed allocation) or a null out pointer
// frees it and returns 0.
int Give(unsigned char* in_pPacket, int in_iBody, unsigned char** out_ppPacket, int* out_piLen) {
    if (in_pPacket == nullptr || out_ppPacket == nullptr || out_piLen == nullptr) {
        free(in_pPacket);
        return 0;
    }
    *out_ppPacket = in_pPacket;
    *out_piLen = kHead + in_iBody;
    return 1;
}

// A request with no body, or with one byte.
int Plain(uint32_t in_dwOpcode, unsigned char** out_ppPacket, int* out_piLen) {
    return Give(NewRequest(TBX_D_PVM_DP_GZJK_MAGIC_O, in_dwOpcode, 0), 0, out_ppPacket, out_piLen);
}
int OneByte(uint32_t in_dwOpcode, int in_iValue, unsigned char** out_ppPacket, int* out_piLen) {
    unsigned char* p = NewRequest(TBX_D_PVM_DP_GZJK_MAGIC_O, in_dwOpcode, 1);
    if (p != nullptr) {
        // Only the low 8 bits are sent; for example 300 goes out as 44.
        p[kHead] = static_cast<unsigned char>(in_iValue);
    }
    return Give(p, 1, out_ppPacket, out_piLen);
}

// A text fits a field when it and its NUL do.
bool Fits(const char* in_sText, int in_iSize) {
    // Example: with a size of 32, a 31-character text fits and a 32-character one does not. A null
    // text never fits, so every builder that uses this refuses it and returns 0.
    return in_sText != nullptr &&
           strnlen(in_sText, static_cast<size_t>(in_iSize)) < static_cast<size_t>(in_iSize);
}

void DropFront(unsigned char* io_pBuf, int* io_piLen, int in_iCount) {
    // Dropping as many bytes as are held, or more, just empties the buffer.
    if (in_iCount >= *io_piLen) {
        *io_piLen = 0;
        return;
    }
    memmove(io_pBuf, io_pBuf + in_iCount, static_cast<size_t>(*io_piLen - in_iCount));
    *io_piLen -= in_iCount;
}

// The body bytes copied of a "JK_O" answer: -1 for an opcode the module does not read, -2 for the
// whole body.
int CopyCount(uint32_t in_dwOpcode) {
    // A fixed count is the answer size the readers below expect. For example, 28 for login covers
    // the video format at body bytes 16 to 19, and 4 covers ReadResult16's two bytes.
    switch (in_dwOpcode) {
    case TBX_D_PVM_DP_GZJK_OP_LOGIN_RESP:
        return 28;
    case TBX_D_PVM_DP_GZJK_OP_VERIFY_RESP:
    case TBX_D_PVM_DP_GZJK_OP_MODIFY_PWD_RESP:
        return 4;
    case TBX_D_PVM_DP_GZJK_OP_VIDEO_START_RESP:
    case TBX_D_PVM_DP_GZJK_OP_AUDIO_START_RESP:
    case TBX_D_PVM_DP_GZJK_OP_TALK_START_RESP:
        return 8;
    case TBX_D_PVM_DP_GZJK_OP_CAMERA_PARAM_RESP:
        return 2;
    case TBX_D_PVM_DP_GZJK_OP_WIFIAP_LIST_RESP:
    case TBX_D_PVM_DP_GZJK_OP_SET_WIFI_RESP:
    case TBX_D_PVM_DP_GZJK_OP_QUERY_RECFILE_RESP:
        return -2;
    default:
        return -1;
    }
}

// Only names the opcode in the failure log. The default also covers the record-file answer.
const char* CopyName(uint32_t in_dwOpcode) {
    switch (in_dwOpcode) {
    case TBX_D_PVM_DP_GZJK_OP_LOGIN_RESP:
        return "TBX_F_PVM_DP_GZJK_PROTOCOL_LOGIN_RESPONSE";
    case TBX_D_PVM_DP_GZJK_OP_VERIFY_RESP:
        return "TBX_F_PVM_DP_GZJK_PROTOCOL_VERIFY_RESPONSE";
    case TBX_D_PVM_DP_GZJK_OP_VIDEO_START_RESP:
        return "TBX_F_PVM_DP_GZJK_PROTOCOL_VIDEO_START_RESPONSE";
    case TBX_D_PVM_DP_GZJK_OP_AUDIO_START_RESP:
        return "TBX_F_PVM_DP_GZJK_PROTOCOL_AUDIO_START_RESPONSE";
    case TBX_D_PVM_DP_GZJK_OP_TALK_START_RESP:
        return "TBX_F_PVM_DP_GZJK_PROTOCOL_START_TALK_RESPONSE";
    case TBX_D_PVM_DP_GZJK_OP_CAMERA_PARAM_RESP:
        return "TBX_F_PVM_DP_GZJK_PROTOCOL_GET_CAMERA_PARAM_RESPONSE";
    case TBX_D_PVM_DP_GZJK_OP_MODIFY_PWD_RESP:
        return "TBX_F_PVM_DP_GZJK_PROTOCOL_MODIFY_DEV_PWD_RESPONSE";
    case TBX_D_PVM_DP_GZJK_OP_WIFIAP_LIST_RESP:
        return "TBX_F_PVM_DP_GZJK_PROTOCOL_GET_WIFIAP_LIST_RESPONSE";
    case TBX_D_PVM_DP_GZJK_OP_SET_WIFI_RESP:
        return "TBX_F_PVM_DP_GZJK_PROTOCOL_SET_WIFI_RESPONSE";
    default:
        return "TBX_F_PVM_DP_GZJK_PROTOCOL_QUERY_RECFILE_RESPONSE";
    }
}

} // namespace

int TBX_F_PVM_DP_GZJK_ReadHead(const unsigned char* in_pData, int in_iLen,
                               _TBX_S_GZJK_PROTOCOL_HEAD* out_pHead) {
    // Fewer than kHead bytes can never give a head.
    if (in_pData == nullptr || out_pHead == nullptr || in_iLen < kHead) {
        return 0;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    out_pHead->dwMagic = r.U32();
    r.U32();
    out_pHead->dwOpcode = r.U32();
    out_pHead->dwBodyLen = r.U32();
    out_pHead->dwFrameTotal = r.U32();
    out_pHead->dwFrameKind = r.U32();
    // Returns 1 only when all six words were read and the magic is one of the two known ones.
    return r.Ok() && IsMagic(out_pHead->dwMagic) ? 1 : 0;
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_LOGIN_REQ(unsigned char** out_ppPacket, int* out_piLen) {
    return Plain(TBX_D_PVM_DP_GZJK_OP_LOGIN_REQ, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_USER_VERIFY_REQ(const char* in_sUser, const char* in_sPwd,
                                                   unsigned char** out_ppPacket, int* out_piLen) {
    // The body is two fields of n bytes each, user then password, filled by tbxbo::PutText.
    constexpr int n = TBX_D_PVM_DP_GZJK_USER_SIZE;
    if (!Fits(in_sUser, n) || !Fits(in_sPwd, n)) {
        return 0;
    }
    unsigned char* p = NewRequest(TBX_D_PVM_DP_GZJK_MAGIC_O, TBX_D_PVM_DP_GZJK_OP_VERIFY_REQ, 2 * n);
    if (p != nullptr) {
        tbxbo::PutText(p + kHead, in_sUser, n);
        tbxbo::PutText(p + kHead + n, in_sPwd, n);
    }
    return Give(p, 2 * n, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_START_VIDEO_REQ(int, int, unsigned char** out_ppPacket, int* out_piLen) {
    // The body is the single byte 0.
    return OneByte(TBX_D_PVM_DP_GZJK_OP_VIDEO_START_REQ, 0, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_STOP_VIDEO_REQ(unsigned char** out_ppPacket, int* out_piLen) {
    return Plain(TBX_D_PVM_DP_GZJK_OP_VIDEO_STOP_REQ, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_START_AUDIO_REQ(unsigned char** out_ppPacket, int* out_piLen) {
    return OneByte(TBX_D_PVM_DP_GZJK_OP_AUDIO_START_REQ, 0, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_STOP_AUDIO_REQ(unsigned char** out_ppPacket, int* out_piLen) {
    return Plain(TBX_D_PVM_DP_GZJK_OP_AUDIO_STOP_REQ, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_START_TALK(int, int, int, unsigned char** out_ppPacket, int* out_piLen) {
    // The body is the single byte 1.
    return OneByte(TBX_D_PVM_DP_GZJK_OP_TALK_START_REQ, 1, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_STOP_TALK(unsigned char** out_ppPacket, int* out_piLen) {
    return Plain(TBX_D_PVM_DP_GZJK_OP_TALK_STOP_REQ, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_PTZ_REQ(int in_iPtzCode, int, unsigned char** out_ppPacket,
                                           int* out_piLen) {
    return OneByte(TBX_D_PVM_DP_GZJK_OP_PTZ_REQ, in_iPtzCode, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_PTZ_C2_REQ(int in_iParam, int in_iValue, unsigned char** out_ppPacket,
                                              int* out_piLen) {
    unsigned char* p = NewRequest(TBX_D_PVM_DP_GZJK_MAGIC_O, TBX_D_PVM_DP_GZJK_OP_PTZ_C2_REQ, 2);
    if (p != nullptr) {
        p[kHead] = static_cast<unsigned char>(in_iParam);
        p[kHead + 1] = static_cast<unsigned char>(in_iValue);
    }
    return Give(p, 2, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_GET_VIDEO_PARAM_REQ(int in_iParam, unsigned char** out_ppPacket,
                                                       int* out_piLen) {
    return OneByte(TBX_D_PVM_DP_GZJK_OP_CAMERA_PARAM_REQ, in_iParam, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_GET_SYNCHRONOUS_TIME_REQ(const struct tm* in_pLocal,
                                                            unsigned char** out_ppPacket, int* out_piLen) {
    if (in_pLocal == nullptr) {
        return 0;
    }
    // Nine 32-bit words.
    constexpr int body = 36;
    unsigned char* p = NewRequest(TBX_D_PVM_DP_GZJK_MAGIC_O, TBX_D_PVM_DP_GZJK_OP_TIME_REQ, body);
    if (p != nullptr) {
        tbxbo::Writer w(p + kHead, body);
        w.U32(static_cast<uint32_t>(in_pLocal->tm_sec));
        w.U32(static_cast<uint32_t>(in_pLocal->tm_min));
        w.U32(static_cast<uint32_t>(in_pLocal->tm_hour));
        w.U32(static_cast<uint32_t>(in_pLocal->tm_mday));
        // struct tm counts months from 0 and years from 1900; the device gets month 1 for January
        // and the full year.
        w.U32(static_cast<uint32_t>(in_pLocal->tm_mon + 1));
        w.U32(static_cast<uint32_t>(in_pLocal->tm_year + 1900));
        w.U32(static_cast<uint32_t>(in_pLocal->tm_wday));
        w.U32(static_cast<uint32_t>(in_pLocal->tm_yday));
        w.U32(static_cast<uint32_t>(in_pLocal->tm_isdst));
    }
    return Give(p, body, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_MODIFY_DEV_PWD(const char* in_sUser, const char* in_sOldPwd,
                                                  const char* in_sNewPwd, unsigned char** out_ppPacket,
                                                  int* out_piLen) {
    constexpr int n = TBX_D_PVM_DP_GZJK_USER_SIZE;
    if (!Fits(in_sUser, n) || !Fits(in_sOldPwd, n) || !Fits(in_sNewPwd, n)) {
        return 0;
    }
    unsigned char* p = NewRequest(TBX_D_PVM_DP_GZJK_MAGIC_O, TBX_D_PVM_DP_GZJK_OP_MODIFY_PWD_REQ, 3 * n);
    if (p != nullptr) {
        tbxbo::PutText(p + kHead, in_sUser, n);
        tbxbo::PutText(p + kHead + n, in_sOldPwd, n);
        tbxbo::PutText(p + kHead + 2 * n, in_sNewPwd, n);
    }
    return Give(p, 3 * n, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_GET_WIFIAP_LIST(unsigned char** out_ppPacket, int* out_piLen) {
    return Plain(TBX_D_PVM_DP_GZJK_OP_WIFIAP_LIST_REQ, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_SET_WIFI(const char* in_sSsid, const char* in_sKey, int in_iNetType,
                                            int in_iSecurity, unsigned char** out_ppPacket, int* out_piLen) {
    constexpr int n = TBX_D_PVM_DP_GZJK_WIFI_TEXT_SIZE;
    // The two text fields and the two code bytes are written; the rest of the 76 bytes stays zero.
    constexpr int body = 76;
    if (!Fits(in_sSsid, n) || !Fits(in_sKey, n)) {
        return 0;
    }
    unsigned char* p = NewRequest(TBX_D_PVM_DP_GZJK_MAGIC_O, TBX_D_PVM_DP_GZJK_OP_SET_WIFI_REQ, body);
    if (p != nullptr) {
        tbxbo::PutText(p + kHead, in_sSsid, n);
        tbxbo::PutText(p + kHead + n, in_sKey, n);
        // The codes come from TBX_F_PVM_DP_GZJK_WifiNetTypeCode and
        // TBX_F_PVM_DP_GZJK_WifiSecurityCode, and each is cut to one byte.
        p[kHead + 2 * n] = static_cast<unsigned char>(in_iNetType);
        p[kHead + 2 * n + 1] = static_cast<unsigned char>(in_iSecurity);
    }
    return Give(p, body, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_QUERY_RECFILE(int64_t, int64_t, int, unsigned char** out_ppPacket,
                                                 int* out_piLen) {
    // Sent with no body, whatever times and count are given.
    return Plain(TBX_D_PVM_DP_GZJK_OP_QUERY_RECFILE_REQ, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_KEEPALIVE_REQ(unsigned char** out_ppPacket, int* out_piLen) {
    return Plain(TBX_D_PVM_DP_GZJK_OP_KEEPALIVE_REQ, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_PGT_Generate_SendTalkMediaDataToDev(const unsigned char* in_pPcm, int in_iLen,
                                                          unsigned char** out_ppPacket, int* out_piLen) {
    // Each 16-bit PCM sample becomes one code byte, so the body is half the PCM length.
    constexpr int body = TBX_D_PVM_DP_GZJK_TALK_PCM_LEN / 2;
    if (in_pPcm == nullptr || in_iLen < TBX_D_PVM_DP_GZJK_TALK_PCM_LEN) {
        return 0;
    }
    unsigned char* p = NewRequest(TBX_D_PVM_DP_GZJK_MAGIC_V, TBX_D_PVM_DP_GZJK_V_TALK, body);
    if (p != nullptr) {
        // Only the first TBX_D_PVM_DP_GZJK_TALK_PCM_LEN bytes are encoded; any further input is
        // not sent.
        G711_EnCode(p + kHead, in_pPcm, TBX_D_PVM_DP_GZJK_TALK_PCM_LEN);
    }
    return Give(p, body, out_ppPacket, out_piLen);
}

int TBX_F_PVM_DP_GZJK_WifiNetTypeCode(const char* in_sText) {
    // "NULL" gives 0 and "MANAGED" gives 1. Any other text, and null, gives 2, which
    // TBX_F_PVM_DP_GZJK_WifiNetTypeText turns back into "ADHOC".
    if (in_sText != nullptr && strcmp(in_sText, "NULL") == 0) {
        return 0;
    }
    if (in_sText != nullptr && strcmp(in_sText, "MANAGED") == 0) {
        return 1;
    }
    return 2;
}

int TBX_F_PVM_DP_GZJK_WifiSecurityCode(const char* in_sText) {
    // The code is the index in this table. It must stay in the same order as the table of
    // TBX_F_PVM_DP_GZJK_WifiSecurityText so that the code and the text round-trip.
    static const char* const kTexts[] = {"INVALID",     "NONE",          "WEP",         "WPA_TKIP",
                                         "WPA_AES",     "WPA2_TKIP",     "WPA2_AES",    "WPA_PSK_TKIP",
                                         "WPA_PSK_AES", "WPA2_PSK_TKIP", "WPA2_PSK_AES"};
    for (int i = 0; in_sText != nullptr && i < static_cast<int>(sizeof kTexts / sizeof kTexts[0]); ++i) {
        if (strcmp(in_sText, kTexts[i]) == 0) {
            return i;
        }
    }
    // An unknown text, or null, gives 4, which is "WPA_AES" in the table.
    return 4;
}

int TBX_F_PVM_DP_GZJK_PPR_CreateProDataPacket(const unsigned char* in_pHead, const unsigned char* in_pBody,
                                              int in_iBodyAvail, int in_iCount, unsigned char** io_ppOut,
                                              int* io_piOutCap, int* out_piOutLen) {
    // in_iCount is the copy's body size and may be larger than the body received.
    if (in_pHead == nullptr || in_iCount < 0 || in_iCount > TBX_D_PVM_DP_GZJK_MAX_PACKET_LEN ||
        io_ppOut == nullptr || io_piOutCap == nullptr || out_piOutLen == nullptr) {
        return 0;
    }
    // The output buffer and its capacity are the caller's, passed by pointer so they can be reused
    // across calls.
    if (TBX_F_MEM_MG_AllocDataBuf(io_ppOut, io_piOutCap, kHead + in_iCount) == 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_GZJK_PPR_CreateProDataPacket TBX_F_MEM_MG_AllocDataBuf fail.", 2);
        return 0;
    }
    // Zeroing first makes the body bytes beyond what was received read as 0.
    memset(*io_ppOut, 0, static_cast<size_t>(kHead + in_iCount));
    memcpy(*io_ppOut, in_pHead, kHead);
    // Example: a login answer whose body holds 20 bytes, copied with a count of 28, gets 20 real
    // bytes and 8 zero bytes. A body longer than the count is cut.
    int avail = in_iBodyAvail < in_iCount ? in_iBodyAvail : in_iCount;
    if (in_pBody != nullptr && avail > 0) {
        memcpy(*io_ppOut + kHead, in_pBody, static_cast<size_t>(avail));
    }
    *out_piOutLen = kHead + in_iCount;
    return 1;
}

int TBX_F_PVM_DP_GZJK_PPR_ParserSinglePacket(const unsigned char* in_pPacket, int in_iLen,
                                             unsigned char** io_ppOut, int* io_piOutCap, int* out_piOutLen) {
    _TBX_S_GZJK_PROTOCOL_HEAD head;
    if (TBX_F_PVM_DP_GZJK_ReadHead(in_pPacket, in_iLen, &head) == 0 || io_ppOut == nullptr ||
        io_piOutCap == nullptr || out_piOutLen == nullptr) {
        return 0;
    }
    // What was received of the body, whatever the head claims.
    const int64_t claimed = head.dwBodyLen;
    // Called from ParserNextProPacket with exactly one packet's length, so this is the head's body
    // length.
    const int avail = static_cast<int>(claimed < in_iLen - kHead ? claimed : in_iLen - kHead);
    // Media packets are copied whole: head plus body.
    if (head.dwMagic == TBX_D_PVM_DP_GZJK_MAGIC_V) {
        int len = 0;
        if (TBX_F_MEM_MG_SetDataToBuf(io_ppOut, io_piOutCap, &len, in_pPacket, kHead + avail) == 0) {
            TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_GZJK_PPR_ParserSinglePacket TBX_F_MEM_MG_SetDataToBuf fail.",
                                  2);
            return 0;
        }
        *out_piOutLen = len;
        return 1;
    }
    // -1 tells the caller to drop the packet and look at the next one.
    int count = CopyCount(head.dwOpcode);
    if (count == -1) {
        return -1;
    }
    if (count == -2) {
        // These answers have no fixed size; the copy takes the whole received body.
        count = avail;
    }
    if (TBX_F_PVM_DP_GZJK_PPR_CreateProDataPacket(in_pPacket, in_pPacket + kHead, avail, count, io_ppOut,
                                                  io_piOutCap, out_piOutLen) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_DP_GZJK_PPR_CreateProDataPacket fail.",
                               CopyName(head.dwOpcode));
        return 0;
    }
    return 1;
}

// Called when the buffer does not start with a magic. It looks for the first offset that carries a
// known magic with a plausible body length, and drops the bytes before it only once that packet is
// wholly present.
int TBX_F_PVM_DP_GZJK_PPR_GetErrorNextFullPacket(unsigned char* io_pBuf, int* io_piBufLen) {
    if (io_pBuf == nullptr || io_piBufLen == nullptr) {
        return 0;
    }
    const int len = *io_piBufLen;
    // at + kHead <= len keeps every head that is read inside the buffer.
    for (int at = 0; at + kHead <= len; ++at) {
        tbxbo::Reader r(io_pBuf + at, static_cast<size_t>(len - at));
        const uint32_t magic = r.U32();
        r.Seek(12);
        const uint32_t body = r.U32(); // the loop keeps the head inside
        // A huge body length marks a false magic inside other bytes, so the scan moves on by one
        // byte.
        if (!IsMagic(magic) || body >= TBX_D_PVM_DP_GZJK_MAX_RESYNC_BODY) {
            continue;
        }
        // The candidate is not complete yet. The buffer is left untouched, and the next call scans
        // it again from the start.
        if (static_cast<int64_t>(len - at) < kHead + static_cast<int64_t>(body)) {
            return 0;
        }
        // After this the buffer starts with the magic and holds the whole packet.
        DropFront(io_pBuf, io_piBufLen, at);
        return 1;
    }
    return 0;
}

void TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf(unsigned char* in_pBuf) {
    free(in_pBuf);
}

int TBX_F_PVM_DP_GZJK_PPR_ParserNextProPacket(unsigned char* io_pBuf, int* io_piBufLen,
                                              unsigned char** io_ppOut, int* io_piOutCap, int* out_piOutLen) {
    // Cleared first, so that every return of 0 leaves no output length behind.
    if (out_piOutLen != nullptr) {
        *out_piOutLen = 0;
    }
    if (io_pBuf == nullptr || io_piBufLen == nullptr || io_ppOut == nullptr || io_piOutCap == nullptr ||
        out_piOutLen == nullptr) {
        return 0;
    }
    for (;;) {
        // Checks the magic at the buffer's start, including when fewer than four bytes are held.
        tbxbo::Reader start(io_pBuf, *io_piBufLen > 0 ? static_cast<size_t>(*io_piBufLen) : 0);
        const uint32_t magic = start.U32();
        if (!start.Ok() || !IsMagic(magic)) {
            // No complete packet after a resync: 0, with whatever the resync kept.
            if (TBX_F_PVM_DP_GZJK_PPR_GetErrorNextFullPacket(io_pBuf, io_piBufLen) == 0) {
                return 0;
            }
        }
        // The buffer may have moved on to the next magic: its head is read afresh.
        tbxbo::Reader head(io_pBuf, *io_piBufLen > 0 ? static_cast<size_t>(*io_piBufLen) : 0);
        // The body length is the fourth word, at 12. Seeking to kHead checks that the whole head
        // is buffered before it is used.
        head.Seek(12);
        const uint32_t bodyLen = head.U32();
        head.Seek(kHead);
        if (!head.Ok()) {
            return 0;
        }
        // 64-bit, so that a body length with the top bit set is a huge length, never a negative one.
        const int64_t packetLen = kHead + static_cast<int64_t>(bodyLen);
        // The packet is not all here yet. Below the limit the caller waits for more bytes; at or
        // above it, everything buffered is discarded.
        if (*io_piBufLen < packetLen) {
            if (packetLen < TBX_D_PVM_DP_GZJK_MAX_PACKET_LEN) {
                return 0;
            }
            TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_GZJK_PPR_ParserNextProPacket iPacketLen >= 1024*1024*2.", 2);
            *io_piBufLen = 0;
            return 0;
        }
        const int rc = TBX_F_PVM_DP_GZJK_PPR_ParserSinglePacket(io_pBuf, static_cast<int>(packetLen),
                                                                io_ppOut, io_piOutCap, out_piOutLen);
        // A failed copy throws away the whole buffer and not just this packet.
        if (rc == 0) {
            TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_GZJK_PPR_ParserNextProPacket "
                                  "TBX_F_PVM_DP_GZJK_PPR_ParserSinglePacket fail.",
                                  2);
            *io_piBufLen = 0;
            *out_piOutLen = 0;
            return 0;
        }
        // The packet leaves the buffer whether it was copied or skipped.
        DropFront(io_pBuf, io_piBufLen, static_cast<int>(packetLen));
        if (rc == 1) {
            return 1;
        }
        *out_piOutLen = 0;
    }
}

int G711_EnCode(unsigned char* out_pCodes, const unsigned char* in_pPcm, int in_iLen) {
    // Needs at least one sample of two bytes. tbxbo::Get16 sets the byte order of the PCM.
    if (out_pCodes == nullptr || in_pPcm == nullptr || in_iLen < 2) {
        return 0;
    }
    // An odd last byte is ignored. The return value is the number of codes written, one per
    // sample.
    const int n = in_iLen / 2;
    for (int i = 0; i < n; ++i) {
        out_pCodes[i] = tbx_gzjk_g711::encode(static_cast<int16_t>(tbxbo::Get16(in_pPcm + 2 * i)));
    }
    return n;
}

int G711_Decode(unsigned char* out_pPcm, const unsigned char* in_pCodes, int in_iLen) {
    // The cap keeps 2 * in_iLen within an int. Each code becomes two bytes of PCM.
    if (out_pPcm == nullptr || in_pCodes == nullptr || in_iLen <= 0 || in_iLen > 0x3FFFFFFF) {
        return 0;
    }
    for (int i = 0; i < in_iLen; ++i) {
        tbxbo::Put16(out_pPcm + 2 * i, static_cast<uint16_t>(tbx_gzjk_g711::decode(in_pCodes[i])));
    }
    return 2 * in_iLen;
}

namespace tbx_gzjk_g711 {

// Example: sample 1000 gives 125 after the shift, which falls in segment 2 (above 0x3F, not above
// 0x7F). The mantissa is (125 >> 2) & 0xF = 15, and the code is 0x2F ^ 0xD5 = 0xFA.
unsigned char encode(int in_iSample) {
    // Segment ends of the 13-bit magnitude.
    static constexpr int kSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    constexpr int kClip = 32635;
    // Clipping to ±32635 and shifting by 3 leaves a 13-bit magnitude, at most 4079.
    int v = (in_iSample > kClip ? kClip : (in_iSample < -kClip ? -kClip : in_iSample)) >> 3;
    unsigned char mask = 0xD5;
    // Negative samples use the other sign mask and the one's-complement magnitude, so -1 maps to 0
    // like +0.
    if (v < 0) {
        mask = 0x55;
        v = -v - 1;
    }
    int seg = 0;
    while (seg < 8 && v > kSegEnd[seg]) {
        ++seg;
    }
    if (seg >= 8) {
        return static_cast<unsigned char>(0x7F ^ mask);
    }
    // Segments 0 and 1 share a shift of 1. Segment s shifts by s, keeping four mantissa bits.
    const int mantissa = (seg < 2 ? v >> 1 : v >> seg) & 0xF;
    return static_cast<unsigned char>(((seg << 4) | mantissa) ^ mask);
}

int16_t decode(unsigned char in_byCode) {
    return alaw2linear(in_byCode);
}

} // namespace tbx_gzjk_g711

namespace {

// The body bytes the packet holds: the head's body length, bounded by what is there.
int BodyHeld(const unsigned char* in_pPacket, int in_iLen) {
    _TBX_S_GZJK_PROTOCOL_HEAD head;
    if (TBX_F_PVM_DP_GZJK_ReadHead(in_pPacket, in_iLen, &head) == 0) {
        return -1;
    }
    // May be negative when the head check above passed; that case was already returned.
    const int64_t there = in_iLen - TBX_D_PVM_DP_GZJK_HEAD_LEN;
    return static_cast<int>(static_cast<int64_t>(head.dwBodyLen) < there ? head.dwBodyLen : there);
}

constexpr int kApEntry = 36;

// A cursor over the body bytes the packet holds (see BodyHeld); empty when the head is not
// there.
tbxbo::Reader HeldBody(const unsigned char* in_pPacket, int in_iLen) {
    const int body = BodyHeld(in_pPacket, in_iLen);
    return body < 0 ? tbxbo::Reader(nullptr, 0)
                    : tbxbo::Reader(in_pPacket + TBX_D_PVM_DP_GZJK_HEAD_LEN, static_cast<size_t>(body));
}

// A cursor over every byte after the head, for the fixed-size answers below.
tbxbo::Reader AfterHead(const unsigned char* in_pPacket, int in_iLen) {
    // Reads up to the packet's end, ignoring the head's body length. This relies on the
    // zero-filled copy described below.
    _TBX_S_GZJK_PROTOCOL_HEAD head;
    return TBX_F_PVM_DP_GZJK_ReadHead(in_pPacket, in_iLen, &head) == 0
               ? tbxbo::Reader(nullptr, 0)
               : tbxbo::Reader(in_pPacket + TBX_D_PVM_DP_GZJK_HEAD_LEN,
                               static_cast<size_t>(in_iLen - TBX_D_PVM_DP_GZJK_HEAD_LEN));
}

} // namespace

// The fixed-size answers are read from the cutter's copy, whose body is zero-filled up to the
// size read even when the device sent less.
int TBX_F_PVM_DP_GZJK_ReadResult16(const unsigned char* in_pPacket, int in_iLen, int* out_piResult) {
    tbxbo::Reader r = AfterHead(in_pPacket, in_iLen);
    // The first two body bytes are a signed result.
    const int16_t result = static_cast<int16_t>(r.U16());
    if (out_piResult == nullptr || !r.Ok()) {
        return 0;
    }
    *out_piResult = result;
    return 1;
}

int TBX_F_PVM_DP_GZJK_ReadLoginAnswer(const unsigned char* in_pPacket, int in_iLen, int* out_piResult,
                                      int* out_piVideoFormat) {
    // The result, then the video format's four letters at 16 of the 20 bytes.
    tbxbo::Reader r = AfterHead(in_pPacket, in_iLen);
    // The copy's body is at least 28 bytes (CopyCount), so bytes 16 to 19 are always there.
    r.Seek(16);
    const unsigned char* text = r.Span(4);
    if (out_piVideoFormat == nullptr || !r.Ok() ||
        TBX_F_PVM_DP_GZJK_ReadResult16(in_pPacket, in_iLen, out_piResult) == 0) {
        return 0;
    }
    *out_piVideoFormat = memcmp(text, "MJPG", 4) == 0 ? 1 : (memcmp(text, "MPG4", 4) == 0 ? 2 : 0);
    return 1;
}

int TBX_F_PVM_DP_GZJK_VideoCodec(int in_iVideoFormat) {
    // 1 gives 12, 2 gives 11, and any other value 10.
    return in_iVideoFormat == 1 ? 12 : (in_iVideoFormat == 2 ? 11 : 10);
}

int TBX_F_PVM_DP_GZJK_ApCount(const unsigned char* in_pPacket, int in_iLen) {
    tbxbo::Reader r = HeldBody(in_pPacket, in_iLen);
    const uint32_t declared = r.U32();
    if (!r.Ok()) {
        return 0;
    }
    // The declared count is bounded by the whole 36-byte entries held. Example: declared 10 with
    // 80 bytes after the count gives 2.
    const uint32_t fit = static_cast<uint32_t>(r.Left() / kApEntry);
    return static_cast<int>(declared < fit ? declared : fit);
}

int TBX_F_PVM_DP_GZJK_ReadAp(const unsigned char* in_pPacket, int in_iLen, int in_iIndex,
                             _TBX_S_PVM_DP_GZJK_WIFI_AP* out_pAp) {
    if (out_pAp == nullptr || in_iIndex < 0 || in_iIndex >= TBX_F_PVM_DP_GZJK_ApCount(in_pPacket, in_iLen)) {
        return 0;
    }
    tbxbo::Reader r = HeldBody(in_pPacket, in_iLen);
    // Entries start after the 4-byte count. The 64-bit product keeps the offset from overflowing.
    r.Skip(4 + static_cast<uint64_t>(kApEntry) * static_cast<uint64_t>(in_iIndex));
    const unsigned char* e = r.Span(kApEntry); // the count above keeps it inside the body
    if (e == nullptr) {
        return 0;
    }
    *out_pAp = {};
    // An entry holds the SSID text, then the net type at 32, the security at 33 and a signed
    // signal at 34. The out record is zeroed first, so the copied SSID stays terminated.
    memcpy(out_pAp->szSsid, e, strnlen(reinterpret_cast<const char*>(e), TBX_D_PVM_DP_GZJK_WIFI_TEXT_SIZE));
    out_pAp->iNetType = e[32];
    out_pAp->iSecurity = e[33];
    out_pAp->iSignal = static_cast<signed char>(e[34]);
    return 1;
}

const char* TBX_F_PVM_DP_GZJK_WifiNetTypeText(int in_iCode) {
    static const char* const kTexts[] = {"NULL", "MANAGED", "ADHOC"};
    // Unknown codes give an empty text, not null.
    return in_iCode >= 0 && in_iCode < 3 ? kTexts[in_iCode] : "";
}

const char* TBX_F_PVM_DP_GZJK_WifiSecurityText(int in_iCode) {
    static const char* const kTexts[] = {"INVALID",     "NONE",          "WEP",         "WPA_TKIP",
                                         "WPA_AES",     "WPA2_TKIP",     "WPA2_AES",    "WPA_PSK_TKIP",
                                         "WPA_PSK_AES", "WPA2_PSK_TKIP", "WPA2_PSK_AES"};
    return in_iCode >= 0 && in_iCode < 11 ? kTexts[in_iCode] : "";
}

int TBX_F_PVM_DP_GZJK_ReadRecordPart(const unsigned char* in_pPacket, int in_iLen, int* out_piFinal,
                                     int* out_piCount) {
    // The final mark at 9, the count at 10 and the names from 12.
    tbxbo::Reader r = HeldBody(in_pPacket, in_iLen);
    // Bytes 0 to 8 are skipped unread, and byte 11 is skipped before the names.
    r.Skip(9);
    const uint8_t final = r.U8();
    const uint8_t count = r.U8();
    if (out_piFinal == nullptr || out_piCount == nullptr || !r.Ok()) {
        return 0;
    }
    *out_piFinal = final == 1 ? 1 : 0;
    // With a body of exactly 11 bytes the skip fails and the count is 0. Example: a count byte of
    // 5 with 3 names held gives 3.
    const int fit = r.Skip(1) ? static_cast<int>(r.Left() / TBX_D_PVM_DP_GZJK_REC_NAME_LEN) : 0;
    *out_piCount = count < fit ? count : fit;
    return 1;
}

int TBX_F_PVM_DP_GZJK_ReadRecordName(const unsigned char* in_pPacket, int in_iLen, int in_iIndex,
                                     char out_szName[TBX_D_PVM_DP_GZJK_REC_NAME_LEN + 1]) {
    int final = 0;
    int count = 0;
    if (out_szName == nullptr || TBX_F_PVM_DP_GZJK_ReadRecordPart(in_pPacket, in_iLen, &final, &count) == 0 ||
        in_iIndex < 0 || in_iIndex >= count) {
        return 0;
    }
    // Name in_iIndex starts at 12 + index * TBX_D_PVM_DP_GZJK_REC_NAME_LEN.
    tbxbo::Reader r = HeldBody(in_pPacket, in_iLen);
    r.Skip(12 + static_cast<uint64_t>(TBX_D_PVM_DP_GZJK_REC_NAME_LEN) * static_cast<uint64_t>(in_iIndex));
    const char* name = reinterpret_cast<const char*>(r.Span(TBX_D_PVM_DP_GZJK_REC_NAME_LEN));
    if (name == nullptr) { // the count above keeps it inside the body
        return 0;
    }
    // A name may fill all REC_NAME_LEN bytes with no NUL. That is why the output has one extra
    // byte for the terminator.
    const size_t n = strnlen(name, TBX_D_PVM_DP_GZJK_REC_NAME_LEN);
    memcpy(out_szName, name, n);
    out_szName[n] = '\0';
    return 1;
}

int TBX_F_PVM_DP_GZJK_AssembleVideo(_TBX_S_PVM_DP_GZJK_FRAME_ASM* io_pAsm, const unsigned char* in_pPacket,
                                    int in_iLen, bool in_bWaitKey, int* out_piFrameType) {
    _TBX_S_GZJK_PROTOCOL_HEAD head;
    const int body = BodyHeld(in_pPacket, in_iLen);
    // Joins the bodies of media packets until they add up to the frame total in the latest head. A
    // packet with no body is refused.
    if (io_pAsm == nullptr || out_piFrameType == nullptr || body <= 0 ||
        TBX_F_PVM_DP_GZJK_ReadHead(in_pPacket, in_iLen, &head) == 0) {
        return 0;
    }
    // Joining this body would pass the frame buffer's limit. The partial frame is dropped, and the
    // key-frame mark is cleared with it.
    if (io_pAsm->iLen + static_cast<int64_t>(body) >= TBX_D_PVM_DP_GZJK_MAX_FRAME_BUF) {
        io_pAsm->iLen = 0;
        io_pAsm->iKeySeen = 0;
        return 0;
    }
    if (TBX_F_MEM_MG_AddDataToBuf(&io_pAsm->pBuf, &io_pAsm->iCap, &io_pAsm->iLen,
                                  in_pPacket + TBX_D_PVM_DP_GZJK_HEAD_LEN, body) == 0) {
        io_pAsm->iLen = 0;
        return 0;
    }
    // More bytes than the frame total means the parts did not line up, so the partial frame is
    // dropped.
    if (static_cast<uint32_t>(io_pAsm->iLen) > head.dwFrameTotal) {
        io_pAsm->iLen = 0;
        return 0;
    }
    // The frame is still short; its bytes stay for the next packet.
    if (static_cast<uint32_t>(io_pAsm->iLen) < head.dwFrameTotal) {
        return 0;
    }
    // Frame kind 1 is a key frame. It closes the previous group, storing that group's frame count
    // and average size, and starts a new group. Example: a key frame of 1000 bytes then two frames
    // of 200 give 3 frames and an average of 466 at the next key frame.
    const bool key = head.dwFrameKind == 1;
    if (key) {
        if (io_pAsm->iGroupFrames > 0) {
            io_pAsm->iLastGroupFrames = io_pAsm->iGroupFrames;
            if (io_pAsm->llGroupBytes > 0) {
                io_pAsm->iAvgFrameSize = static_cast<int>(io_pAsm->llGroupBytes / io_pAsm->iGroupFrames);
            }
        }
        io_pAsm->iGroupFrames = 1;
        io_pAsm->llGroupBytes = io_pAsm->iLen;
    } else {
        ++io_pAsm->iGroupFrames;
        io_pAsm->llGroupBytes += io_pAsm->iLen;
    }
    // While waiting for a key frame, frames before the first one are dropped, though they still
    // count in the group figures above.
    if (!key && in_bWaitKey && io_pAsm->iKeySeen == 0) {
        io_pAsm->iLen = 0;
        return 0;
    }
    if (key) {
        io_pAsm->iKeySeen = 1;
    }
    *out_piFrameType = key ? 1 : 2;
    return 1;
}

int TBX_F_PVM_DP_GZJK_DecodeAudio(unsigned char* out_pPcm, const unsigned char* in_pCodes, int in_iLen,
                                  bool in_bGain) {
    if (out_pPcm == nullptr || in_pCodes == nullptr || in_iLen <= 0 || in_iLen > 0x3FFFFFFF) {
        return 0;
    }
    for (int i = 0; i < in_iLen; ++i) {
        int s = tbx_gzjk_g711::decode(in_pCodes[i]);
        if (in_bGain) {
            // The gain multiplies by 8 and clamps to the 16-bit range; for example 5000 becomes
            // 40000 and is clamped to 32767.
            s *= 8;
            s = s > INT16_MAX ? INT16_MAX : (s < INT16_MIN ? INT16_MIN : s);
        }
        tbxbo::Put16(out_pPcm + 2 * i, static_cast<uint16_t>(s));
    }
    return 2 * in_iLen;
}
