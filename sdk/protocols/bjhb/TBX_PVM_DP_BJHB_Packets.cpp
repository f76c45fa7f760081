/*
 * Builds BJHB requests into caller buffers, reads replies, and cuts a receive stream into whole
 * packets or media frames. Most requests start with BeginRequest, which clears the request and
 * writes the 16-byte head; replies and media heads are read with bounded little-endian readers.
 * The packet cutter sizes the front with PacketTotalLen. When the front is unusable it calls
 * GetErrorNextFullPacket to drop junk up to a packet that is followed by another. GetFrameData
 * reads a camera stream buffer through ReadMediaHead, and both cutters remove what they consume
 * with DropFront and copy into realloc-grown buffers that end in a NUL.
 */
#include "TBX_PVM_DP_BJHB_Packets.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_TOOLS_Md5.h"

#include <cstdlib>
#include <cstring>

// Two 8-byte halves, joined at run time into the 16-byte salt.
static constexpr unsigned char kSaltHigh[8] = {'T', 'B', 'X', '-', 'B', 'J', 'H', 'B'};
static constexpr unsigned char kSaltLow[8] = {0x5A, 0x3C, 0x96, 0x0F, 0xE1, 0x47, 0xB2, 0x68};

// The 16 bytes are the high half followed by the low half; HB_MD5_enc uses this array whenever it
// is given no salt.
const unsigned char TBX_D_PVM_DP_BJHB_DEFAULT_SALT[TBX_D_PVM_DP_BJHB_SALT_LEN] = {
    kSaltHigh[0], kSaltHigh[1], kSaltHigh[2], kSaltHigh[3], kSaltHigh[4], kSaltHigh[5],
    kSaltHigh[6], kSaltHigh[7], kSaltLow[0],  kSaltLow[1],  kSaltLow[2],  kSaltLow[3],
    kSaltLow[4],  kSaltLow[5],  kSaltLow[6],  kSaltLow[7]};

namespace {

// Media heads must hold the fields read from them: the words at 4 and 8, and for 0xFF620068
// the length word at 12.
constexpr int kMinMediaHead = 12;
constexpr int kMinFf62Head = 16;
// The resynchronisation scan needs this many bytes past a candidate's start.
constexpr int kResyncMinLen = 19;

// True only for the three media tags, not for the command magic, so callers check "SDVR" first and
// treat anything else as no packet.
bool IsMediaTag(uint32_t in_dwTag) {
    return in_dwTag == TBX_D_PVM_DP_BJHB_TAG_HBMS || in_dwTag == TBX_D_PVM_DP_BJHB_TAG_MSV2 ||
           in_dwTag == TBX_D_PVM_DP_BJHB_TAG_FF62;
}

// Clears a request of in_iTotal bytes and writes its head. 0 when the buffer is too short.
int BeginRequest(unsigned char* out_pBuf, int in_iCap, int in_iTotal, uint16_t in_wCmd,
                 uint32_t in_dwSession) {
    // Nothing is written on failure, so a short buffer leaves the caller's bytes untouched.
    if (out_pBuf == nullptr || in_iCap < in_iTotal) {
        return 0;
    }
    // Clearing the whole request first leaves every field a generator does not set as 0, including
    // the status and error code at 12 and 14.
    memset(out_pBuf, 0, static_cast<size_t>(in_iTotal));
    tbxbo::Writer w(out_pBuf, static_cast<size_t>(in_iTotal));
    w.U32(TBX_D_PVM_DP_BJHB_MAGIC);
    w.U32(in_dwSession);
    w.U16(in_wCmd);
    // The body length counts only what follows the 16-byte head: a 72-byte login gives 56, a
    // 37-byte monitor request 21, and a bare head 0.
    w.U16(static_cast<uint16_t>(in_iTotal - TBX_D_PVM_DP_BJHB_HEAD_LEN));
    return in_iTotal;
}

bool Reserve(unsigned char** io_ppBuf, int* io_piCap, int in_iNeed) {
    // The capacity always keeps one byte beyond the data for the NUL the cutters write; a null
    // pointer is allocated even if the recorded capacity looks large enough.
    if (*io_ppBuf != nullptr && *io_piCap >= in_iNeed + 1) {
        return true;
    }
    // Grows to exactly need plus one and never shrinks; realloc of a null pointer allocates, and
    // on failure the old block stays valid and owned by the caller.
    auto* p = static_cast<unsigned char*>(realloc(*io_ppBuf, static_cast<size_t>(in_iNeed) + 1));
    if (p == nullptr) {
        return false;
    }
    *io_ppBuf = p;
    *io_piCap = in_iNeed + 1;
    return true;
}

void DropFront(unsigned char* io_pBuf, int* io_piLen, int in_iCount) {
    // Consuming everything just resets the length; otherwise the rest is shifted down with
    // memmove, because source and destination overlap.
    if (in_iCount >= *io_piLen) {
        *io_piLen = 0;
        return;
    }
    memmove(io_pBuf, io_pBuf + in_iCount, static_cast<size_t>(*io_piLen - in_iCount));
    *io_piLen -= in_iCount;
}

// The media head of a packet that starts with a media tag (at least 16 bytes present for
// 0xFF620068, 8 for the others).
struct MediaHead {
    uint32_t dwTag = 0;
    int iHeadLen = 0;
    // 64-bit, so head plus payload (up to 0xFFFF + 0xFFFFFF for 0xFF620068) is summed without int
    // overflow.
    int64_t llPayloadLen = 0;
    // 0 video, 1 audio, -1 unknown.
    int iKind = -1;
    // 0xFF620068: 1 key frame, 2 P frame, others unknown.
    int iFf62Kind = 0;
};

// 0 when more bytes are needed, 1 with the head read.
int ReadMediaHead(const unsigned char* in_pData, int in_iLen, MediaHead* out_pHead) {
    // Returns 0 whenever Ok reports that the reads did not succeed, which callers treat as needing
    // more bytes.
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    out_pHead->dwTag = r.U32();
    const uint32_t w4 = r.U32();
    // 0xFF620068 needs 16 bytes: head length in the low 16 bits of word 4, frame kind in bits
    // 16-18 and payload length in the low 24 bits of word 12; word 8 is skipped.
    if (out_pHead->dwTag == TBX_D_PVM_DP_BJHB_TAG_FF62) {
        r.U32();
        const uint32_t w12 = r.U32();
        if (!r.Ok()) {
            return 0;
        }
        // For example, w4 = 0x00010020 gives a 32-byte head and kind 1, so iKind is 0 (video);
        // kind 0 means audio, so iKind is never -1 for this tag.
        out_pHead->iHeadLen = static_cast<int>(w4 & 0xFFFFu);
        out_pHead->llPayloadLen = w12 & 0xFFFFFFu;
        out_pHead->iFf62Kind = static_cast<int>((w4 >> 16) & 7u);
        out_pHead->iKind = out_pHead->iFf62Kind == 0 ? 1 : 0;
        return 1;
    }
    if (!r.Ok()) {
        return 0;
    }
    // HBMS and MSV2 pack the head length into the low 9 bits and the payload length into the next
    // 19. For example, w4 = 51240 ((100 << 9) | 40) gives head 40 and payload 100, or 400 for
    // MSV2, whose length counts 4-byte units.
    out_pHead->iHeadLen = static_cast<int>(w4 & 0x1FFu);
    out_pHead->llPayloadLen = (w4 >> 9) & 0x7FFFFu;
    if (out_pHead->dwTag == TBX_D_PVM_DP_BJHB_TAG_MSV2) {
        out_pHead->llPayloadLen *= 4;
    }
    // Video when the top 4 bits are 3, otherwise audio when bits 16-18 are 0, otherwise -1. The
    // word 51240 has top bits 0 and bits 16-18 clear, so it is audio.
    if ((w4 >> 28) == 3) {
        out_pHead->iKind = 0;
    } else if (((w4 >> 16) & 7u) == 0) {
        out_pHead->iKind = 1;
    }
    return 1;
}

} // namespace

// Hashes the challenge byte, the password and the salt as one MD5 stream. Only the low 8 bits of
// in_iPwdLen count, so a 300-byte length hashes 44 bytes, and a null password adds nothing.
int HB_MD5_enc(unsigned char in_ucChallenge, const char* in_sPwd, int in_iPwdLen,
               unsigned char out_digest[TBX_D_PVM_DP_BJHB_DIGEST_LEN], const unsigned char* in_pSalt) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, &in_ucChallenge, 1);
    const int pwdLen = in_iPwdLen & 0xFF;
    if (in_sPwd != nullptr && pwdLen > 0) {
        MD5Update(&ctx, reinterpret_cast<const unsigned char*>(in_sPwd), static_cast<size_t>(pwdLen));
    }
    MD5Update(&ctx, in_pSalt != nullptr ? in_pSalt : TBX_D_PVM_DP_BJHB_DEFAULT_SALT,
              TBX_D_PVM_DP_BJHB_SALT_LEN);
    MD5Final(out_digest, &ctx);
    return TBX_D_PVM_DP_BJHB_DIGEST_LEN;
}

int TBX_F_PVM_DP_BJHB_ReadHead(const unsigned char* in_pData, int in_iLen,
                               _TBX_S_PVM_DP_BJHB_PRO_HEAD1* out_pHead) {
    if (in_pData == nullptr || out_pHead == nullptr || in_iLen < TBX_D_PVM_DP_BJHB_HEAD_LEN) {
        return 0;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    out_pHead->dwMagic = r.U32();
    out_pHead->dwSession = r.U32();
    out_pHead->wCommand = r.U16();
    out_pHead->wBodyLen = r.U16();
    out_pHead->wStatus = r.U16();
    out_pHead->wErrorCode = r.U16();
    // The fields are written before the magic is checked, so out_pHead is filled even when 0 is
    // returned for a wrong magic.
    return r.Ok() && out_pHead->dwMagic == TBX_D_PVM_DP_BJHB_MAGIC ? 1 : 0;
}

int TBX_F_PVM_DP_BJHB_PGT_Generate_Challenge(unsigned char* out_pBuf, int in_iCap) {
    if (out_pBuf == nullptr || in_iCap < TBX_D_PVM_DP_BJHB_HEAD_LEN) {
        return 0;
    }
    memset(out_pBuf, 0, TBX_D_PVM_DP_BJHB_HEAD_LEN);
    tbxbo::Put32(out_pBuf, TBX_D_PVM_DP_BJHB_MAGIC);
    // Command 64 at offset 8; the session at 4 and the body length at 10 stay 0 from the memset,
    // unlike BeginRequest, which writes both.
    tbxbo::Put16(out_pBuf + 8, TBX_D_PVM_DP_BJHB_CMD_CHALLENGE);
    return TBX_D_PVM_DP_BJHB_HEAD_LEN;
}

int TBX_F_PVM_DP_BJHB_PGT_Generate_C1_LOGIN_REQ(unsigned char* out_pBuf, int in_iCap, const char* in_sUser,
                                                const char* in_sPwd, unsigned char in_ucChallenge,
                                                const unsigned char* in_pSalt) {
    if (in_sUser == nullptr || in_sPwd == nullptr) {
        return 0;
    }
    const size_t userLen = strlen(in_sUser);
    // The name must leave room for a NUL inside its 32-byte field; the cleared buffer supplies
    // that terminator, so only userLen bytes are copied.
    if (userLen >= TBX_D_PVM_DP_BJHB_USER_SIZE) {
        return 0;
    }
    // The login carries session 0.
    if (BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_BJHB_LOGIN_LEN, TBX_D_PVM_DP_BJHB_CMD_LOGIN, 0) == 0) {
        return 0;
    }
    memcpy(out_pBuf + TBX_D_PVM_DP_BJHB_USER_OFFSET, in_sUser, userLen);
    // The digest is written straight into bytes 48-63 from the given challenge byte; the full
    // strlen is passed, and HB_MD5_enc reduces it modulo 256.
    HB_MD5_enc(in_ucChallenge, in_sPwd, static_cast<int>(strlen(in_sPwd)),
               out_pBuf + TBX_D_PVM_DP_BJHB_DIGEST_OFFSET, in_pSalt);
    // The trailing words are the user name length at 64 and the digest length 16 at 68, which
    // complete the 72-byte request.
    tbxbo::Put32(out_pBuf + 64, static_cast<uint32_t>(userLen));
    tbxbo::Put32(out_pBuf + 68, TBX_D_PVM_DP_BJHB_DIGEST_LEN);
    return TBX_D_PVM_DP_BJHB_LOGIN_LEN;
}

int TBX_F_PVM_DP_BJHB_PGT_Generate_C1_KEEPALIVE_REQ(unsigned char* out_pBuf, int in_iCap,
                                                    uint32_t in_dwSession) {
    return BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_BJHB_HEAD_LEN, TBX_D_PVM_DP_BJHB_CMD_KEEPALIVE,
                        in_dwSession);
}

int TBX_F_PVM_DP_BJHB_PGT_Generate_C14_MONITOR_REQ(unsigned char* out_pBuf, int in_iCap,
                                                   uint32_t in_dwSession, int in_iChannel, int in_iStream) {
    if (BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_BJHB_MONITOR_LEN, TBX_D_PVM_DP_BJHB_CMD_MONITOR,
                     in_dwSession) == 0) {
        return 0;
    }
    // Channel and stream are single bytes, truncated modulo 256; bytes 18-36 stay 0.
    out_pBuf[16] = static_cast<unsigned char>(in_iChannel);
    out_pBuf[17] = static_cast<unsigned char>(in_iStream);
    return TBX_D_PVM_DP_BJHB_MONITOR_LEN;
}

int TBX_F_PVM_DP_BJHB_PGT_Generate_C14_GetStreamInfo_REQ(unsigned char* out_pBuf, int in_iCap,
                                                         uint32_t in_dwSession, int in_iChannel) {
    if (BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_BJHB_STREAM_INFO_LEN, TBX_D_PVM_DP_BJHB_CMD_STREAM_INFO,
                     in_dwSession) == 0) {
        return 0;
    }
    out_pBuf[16] = static_cast<unsigned char>(in_iChannel);
    return TBX_D_PVM_DP_BJHB_STREAM_INFO_LEN;
}

int TBX_F_PVM_DP_BJHB_PGT_Generate_StopRealplay(unsigned char* out_pBuf, int in_iCap, uint32_t in_dwSession,
                                                int in_iChannel, int in_iStream) {
    if (BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_BJHB_STOP_LEN, TBX_D_PVM_DP_BJHB_CMD_STOP,
                     in_dwSession) == 0) {
        return 0;
    }
    // Here the channel byte is channel − 1, unlike in the monitor and stream info requests, so
    // channel 1 is sent as 0 and channel 0 as 255.
    out_pBuf[16] = static_cast<unsigned char>(in_iChannel - 1);
    out_pBuf[17] = static_cast<unsigned char>(in_iStream);
    return TBX_D_PVM_DP_BJHB_STOP_LEN;
}

int TBX_F_PVM_DP_BJHB_PGT_Generate_C13_PTZ_REQ(unsigned char* out_pBuf, int in_iCap, uint32_t in_dwSession,
                                               int in_iDevCmd, int in_iChannel) {
    if (BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_BJHB_PTZ_LEN, TBX_D_PVM_DP_BJHB_CMD_PTZ, in_dwSession) ==
        0) {
        return 0;
    }
    out_pBuf[16] = static_cast<unsigned char>(in_iChannel - 1);
    // Only the low 16 bits of the command are kept and 1 is forced into the high 16, so a
    // PtzTableEntry value passes through unchanged: 0x10014 stays 0x10014. Word 29 is always 200
    // and ends at byte 33.
    tbxbo::Put32(out_pBuf + 17, (static_cast<uint32_t>(in_iDevCmd) & 0xFFFFu) | 0x10000u);
    tbxbo::Put32(out_pBuf + 29, 200);
    return TBX_D_PVM_DP_BJHB_PTZ_LEN;
}

int TBX_F_PVM_DP_BJHB_PGT_Generate_C13_SARTR_TALK(unsigned char* out_pBuf, int in_iCap,
                                                  uint32_t in_dwSession) {
    return BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_BJHB_HEAD_LEN, TBX_D_PVM_DP_BJHB_CMD_TALK,
                        in_dwSession);
}

int TBX_F_PVM_DP_BJHB_PGT_Generate_Talk_SendMedia(unsigned char* out_pBuf, int in_iCap,
                                                  const unsigned char* in_pData, int in_iLen) {
    // 0x7FFFF is the 19 bits left above the 9-bit head length in word 4; a zero-length packet with
    // null data is allowed.
    if (out_pBuf == nullptr || in_iLen < 0 || in_iLen > 0x7FFFF || (in_iLen > 0 && in_pData == nullptr) ||
        in_iCap < TBX_D_PVM_DP_BJHB_TALK_HEAD_LEN + in_iLen) {
        return 0;
    }
    memset(out_pBuf, 0, TBX_D_PVM_DP_BJHB_TALK_HEAD_LEN);
    tbxbo::Put32(out_pBuf, TBX_D_PVM_DP_BJHB_TAG_FF62);
    // For example, 160 data bytes give word 4 = 28 | (160 << 9) = 81948.
    tbxbo::Put32(out_pBuf + 4, TBX_D_PVM_DP_BJHB_TALK_HEAD_LEN | (static_cast<uint32_t>(in_iLen) << 9));
    tbxbo::Put32(out_pBuf + 8, 64);
    if (in_iLen > 0) {
        memcpy(out_pBuf + TBX_D_PVM_DP_BJHB_TALK_HEAD_LEN, in_pData, static_cast<size_t>(in_iLen));
    }
    return TBX_D_PVM_DP_BJHB_TALK_HEAD_LEN + in_iLen;
}

int TBX_F_PVM_DP_BJHB_PGT_Generate_GetKeyFrame(unsigned char* out_pBuf, int in_iCap, uint32_t in_dwSession) {
    return BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_BJHB_HEAD_LEN, TBX_D_PVM_DP_BJHB_CMD_KEYFRAME,
                        in_dwSession);
}

int TBX_F_PVM_DP_BJHB_PGT_Generate_Logout(unsigned char* out_pBuf, int in_iCap, uint32_t in_dwSession) {
    // Logout reuses the login command number, with the session set and an empty body (body length
    // 0).
    return BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_BJHB_HEAD_LEN, TBX_D_PVM_DP_BJHB_CMD_LOGIN,
                        in_dwSession);
}

int TBX_F_PVM_DP_BJHB_ReadChallengeReply(const unsigned char* in_pData, int in_iLen, int* out_piStatus,
                                         unsigned char* out_pucChallenge) {
    _TBX_S_PVM_DP_BJHB_PRO_HEAD1 head;
    // Requires 20 bytes so the challenge byte at 16 is present; the command is not checked, so any
    // "SDVR" packet that long is accepted.
    if (out_piStatus == nullptr || out_pucChallenge == nullptr || in_iLen < TBX_D_PVM_DP_BJHB_CHALLENGE_LEN ||
        TBX_F_PVM_DP_BJHB_ReadHead(in_pData, in_iLen, &head) == 0) {
        return 0;
    }
    *out_piStatus = head.wStatus;
    *out_pucChallenge = in_pData[16];
    return 1;
}

int TBX_F_PVM_DP_BJHB_ReadStreamInfoReply(const unsigned char* in_pData, int in_iLen, int* out_piChannel,
                                          int* out_piStatus, int32_t* out_piMainRate,
                                          int32_t* out_piSubRate) {
    _TBX_S_PVM_DP_BJHB_PRO_HEAD1 head;
    if (out_piChannel == nullptr || out_piStatus == nullptr || out_piMainRate == nullptr ||
        out_piSubRate == nullptr || TBX_F_PVM_DP_BJHB_ReadHead(in_pData, in_iLen, &head) == 0) {
        return 0;
    }
    // A fresh reader walks the fixed offsets: the channel byte at 16, then a skip to 30 for the
    // main rate and to 42 for the sub rate, so 46 bytes are needed.
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    r.Skip(16);
    const int channel = r.U8();
    r.Skip(30 - 17);
    const int32_t mainRate = r.I32();
    r.Skip(42 - 34);
    const int32_t subRate = r.I32();
    // A short packet leaves every output untouched, since they are assigned only after all reads
    // succeed.
    if (!r.Ok()) {
        return 0;
    }
    *out_piChannel = channel;
    *out_piStatus = head.wStatus;
    *out_piMainRate = mainRate;
    *out_piSubRate = subRate;
    return 1;
}

int TBX_F_PVM_DP_BJHB_KeepAliveFlagBlocks(const unsigned char* in_pData, int in_iLen, int* out_piLastLen) {
    _TBX_S_PVM_DP_BJHB_PRO_HEAD1 head;
    // The check is on the declared body length of exactly 528, so the bytes actually present may
    // be fewer.
    if (out_piLastLen == nullptr || TBX_F_PVM_DP_BJHB_ReadHead(in_pData, in_iLen, &head) == 0 ||
        head.wCommand != TBX_D_PVM_DP_BJHB_CMD_KEEPALIVE ||
        head.wBodyLen != TBX_D_PVM_DP_BJHB_FLAGS_BODY_LEN) {
        return 0;
    }
    // Only as far as the packet reaches, and never past the bytes given.
    const int end = in_iLen < TBX_D_PVM_DP_BJHB_HEAD_LEN + TBX_D_PVM_DP_BJHB_FLAGS_BODY_LEN
                        ? in_iLen
                        : TBX_D_PVM_DP_BJHB_HEAD_LEN + TBX_D_PVM_DP_BJHB_FLAGS_BODY_LEN;
    // Blocks start at 16, 144, 272, 400 and 528. With all 544 bytes the fifth block has only 16
    // bytes (lastLen 16); with 300 bytes three blocks are counted and lastLen is 28.
    int blocks = 0;
    *out_piLastLen = 0;
    for (int at = TBX_D_PVM_DP_BJHB_HEAD_LEN; at < end && blocks < TBX_D_PVM_DP_BJHB_FLAG_BLOCKS;
         at += TBX_D_PVM_DP_BJHB_FLAG_BLOCK_LEN) {
        ++blocks;
        *out_piLastLen =
            end - at < TBX_D_PVM_DP_BJHB_FLAG_BLOCK_LEN ? end - at : TBX_D_PVM_DP_BJHB_FLAG_BLOCK_LEN;
    }
    return blocks;
}

// Needs 4 bytes for the tag and 12 for a command head; a non-positive length gives an empty reader
// and so returns 0.
int TBX_F_PVM_DP_BJHB_PacketTotalLen(const unsigned char* in_pData, int in_iLen, int64_t* out_piTotal) {
    if (in_pData == nullptr || out_piTotal == nullptr) {
        return -1;
    }
    // A command: the magic, a word, the command and the body's length.
    tbxbo::Reader r(in_pData, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    const uint32_t tag = r.U32();
    if (!r.Ok()) {
        return 0;
    }
    if (tag == TBX_D_PVM_DP_BJHB_MAGIC) {
        r.Skip(4);
        const uint16_t command = r.U16();
        const uint16_t bodyLen = r.U16();
        if (!r.Ok()) {
            return 0;
        }
        *out_piTotal = command == TBX_D_PVM_DP_BJHB_CMD_CHALLENGE
                           ? TBX_D_PVM_DP_BJHB_CHALLENGE_LEN
                           : TBX_D_PVM_DP_BJHB_HEAD_LEN + static_cast<int64_t>(bodyLen);
        return 1;
    }
    if (!IsMediaTag(tag)) {
        return -1;
    }
    MediaHead m;
    if (ReadMediaHead(in_pData, in_iLen, &m) == 0) {
        return 0;
    }
    // A head too short for its own fields makes the front no packet, rather than a packet to wait
    // for.
    if (m.iHeadLen < (tag == TBX_D_PVM_DP_BJHB_TAG_FF62 ? kMinFf62Head : kMinMediaHead)) {
        return -1;
    }
    *out_piTotal = m.iHeadLen + m.llPayloadLen;
    return 1;
}

int TBX_F_PVM_DP_BJHB_PPR_GetErrorNextFullPacket(unsigned char* io_pBuf, int* io_piBufLen) {
    if (io_pBuf == nullptr || io_piBufLen == nullptr || *io_piBufLen < kResyncMinLen) {
        return 0;
    }
    const int len = *io_piBufLen;
    // Candidates run from 0 to len − 19, so with exactly 19 bytes only offset 0 is tried.
    for (int p = 0; p < len - (kResyncMinLen - 1); ++p) {
        const unsigned char* at = io_pBuf + p;
        tbxbo::Reader r(at, static_cast<size_t>(len - p));
        const uint32_t tag = r.U32();
        const bool command = tag == TBX_D_PVM_DP_BJHB_MAGIC;
        r.Seek(8);
        // Commands numbered 255 or higher, the keep-alive among them, are never taken as a resync
        // point; the command word is read only for "SDVR" candidates.
        if (command && r.U16() >= TBX_D_PVM_DP_BJHB_CMD_KEEPALIVE) {
            continue;
        }
        int64_t total = 0;
        // Skips unknown tags, bad media heads, candidates too short to size, and packets of 1 MiB
        // or more.
        if (TBX_F_PVM_DP_BJHB_PacketTotalLen(at, len - p, &total) != 1 ||
            total >= TBX_D_PVM_DP_BJHB_MAX_PACKET_LEN) {
            continue;
        }
        // Seek counts from the candidate's start; the four bytes just past its declared end must
        // already be in the buffer.
        r.Seek(static_cast<uint64_t>(total));
        const uint32_t next = r.U32();
        // The first candidate whose follower is not yet present ends the scan with 0, so later
        // candidates are not tried and nothing is dropped.
        if (!r.Ok()) {
            return 0;
        }
        // A command must be followed by "SDVR" and a media packet by any media tag; for example, a
        // bare 16-byte command head at p needs "SDVR" at p + 16.
        if (command ? next == TBX_D_PVM_DP_BJHB_MAGIC : IsMediaTag(next)) {
            DropFront(io_pBuf, io_piBufLen, p);
            return 1;
        }
    }
    return 0;
}

int TBX_F_PVM_DP_BJHB_PPR_ParserNextProPacket(unsigned char* io_pBuf, int* io_piBufLen,
                                              unsigned char** io_ppOut, int* io_piOutCap, int* out_piOutLen) {
    if (io_pBuf == nullptr || io_piBufLen == nullptr || io_ppOut == nullptr || io_piOutCap == nullptr ||
        out_piOutLen == nullptr) {
        return 0;
    }
    *out_piOutLen = 0;
    int64_t total = 0;
    // 0 means the front's head is not all there yet, so nothing is consumed.
    const int known = TBX_F_PVM_DP_BJHB_PacketTotalLen(io_pBuf, *io_piBufLen, &total);
    if (known == 0) {
        return 0;
    }
    if (known == 1 && total >= TBX_D_PVM_DP_BJHB_MAX_PACKET_LEN) {
        // Never waited for: the bytes behind it are searched for the next packet.
        TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_BJHB_PPR_ParserNextProPacket iPacketLen >= 1024*1024*2.", 2);
    }
    // After a successful resync the new front has passed the scan's own checks, so its total is
    // known and under 1 MiB.
    if (known == -1 || total >= TBX_D_PVM_DP_BJHB_MAX_PACKET_LEN) {
        // The scan never accepts the front as it stands, so a found point lies behind it.
        if (TBX_F_PVM_DP_BJHB_PPR_GetErrorNextFullPacket(io_pBuf, io_piBufLen) == 0 ||
            TBX_F_PVM_DP_BJHB_PacketTotalLen(io_pBuf, *io_piBufLen, &total) != 1) {
            return 0;
        }
    }
    // The whole packet must be present; bytes dropped by a resync stay dropped while waiting for
    // the rest.
    if (*io_piBufLen < total) {
        return 0;
    }
    const int n = static_cast<int>(total);
    // The output buffer is reused across calls and grows only when a packet does not fit in its
    // capacity minus one.
    if (!Reserve(io_ppOut, io_piOutCap, n)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_BJHB_PPR_ParserNextProPacket TBX_F_MEM_MG_SetDataToBuf fail.", 2);
        *io_piBufLen = 0;
        return 0;
    }
    memcpy(*io_ppOut, io_pBuf, static_cast<size_t>(n));
    (*io_ppOut)[n] = 0;
    *out_piOutLen = n;
    DropFront(io_pBuf, io_piBufLen, n);
    return 1;
}

// Frees buffers grown by Reserve, from either the packet cutter or the frame extractor; a null
// pointer is accepted, as free allows.
void TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf(unsigned char* in_pBuf) {
    free(in_pBuf);
}

int TBX_F_PVM_DP_BJHB_SP_GetFrameData(unsigned char* io_pBuf, int* io_piBufLen,
                                      _TBX_S_MON_MEDIA_FRAME_HEAD* io_pHead, unsigned char** io_ppData,
                                      int* io_piDataCap, int* out_piDataLen, bool* out_pbBroken) {
    if (io_pBuf == nullptr || io_piBufLen == nullptr || io_pHead == nullptr || io_ppData == nullptr ||
        io_piDataCap == nullptr || out_piDataLen == nullptr || out_pbBroken == nullptr) {
        return 0;
    }
    *out_piDataLen = 0;
    *out_pbBroken = false;
    const int len = *io_piBufLen;
    tbxbo::Reader r(io_pBuf, len > 0 ? static_cast<size_t>(len) : 0);
    const uint32_t tag = r.U32();
    if (!r.Ok()) {
        return 0;
    }
    // Any non-media front, an "SDVR" command included, discards the whole stream buffer and flags
    // it broken, without trying to resync.
    if (!IsMediaTag(tag)) {
        *io_piBufLen = 0;
        *out_pbBroken = true;
        return 0;
    }
    MediaHead m;
    if (ReadMediaHead(io_pBuf, len, &m) == 0) {
        return 0;
    }
    const bool ff62 = tag == TBX_D_PVM_DP_BJHB_TAG_FF62;
    // Only HBMS and MSV2 heads can be unknown here, since ReadMediaHead always classifies
    // 0xFF620068.
    if (m.iKind < 0) {
        *io_piBufLen = 0;
        return 0;
    }
    if (ff62 && m.iKind == 0 && m.iFf62Kind != TBX_D_MON_FRAME_TYPE_I &&
        m.iFf62Kind != TBX_D_MON_FRAME_TYPE_P) {
        TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_BJHB_SP_GetFrameData frame type error.", 2);
        *io_piBufLen = 0;
        return 0;
    }
    const int64_t total = m.iHeadLen + m.llPayloadLen;
    // There is no resync here: a head too short for its fields or a packet of 2 MiB or more
    // empties the buffer.
    if (m.iHeadLen < (ff62 ? kMinFf62Head : kMinMediaHead) || total >= TBX_D_PVM_DP_BJHB_MAX_FRAME_LEN) {
        TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_BJHB_SP_GetFrameData 0xFC frame too len.", 2);
        *io_piBufLen = 0;
        return 0;
    }
    if (len < total) {
        return 0;
    }
    // 0xFF620068 video data start 4 bytes after the head and end with the packet.
    int dataAt = m.iHeadLen;
    if (ff62 && m.iKind == 0) {
        dataAt += 4;
    }
    // For example, a 0xFF620068 video head of 32 with payload 1000 gives total 1032, data from 36
    // and 996 bytes; a payload under 4 bytes leaves 0 data bytes.
    const int dataLen = total > dataAt ? static_cast<int>(total) - dataAt : 0;
    // Reserve adds one byte, so the NUL after the data fits even when dataLen is 0.
    if (!Reserve(io_ppData, io_piDataCap, dataLen)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_BJHB_SP_GetFrameData malloc fail.", 2);
        *io_piBufLen = 0;
        return 0;
    }
    if (m.iKind == 0) {
        io_pHead->iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
        io_pHead->iVideoCodecId = TBX_D_MON_CODEC_ID_H264;
        if (ff62) {
            io_pHead->iFrameType = m.iFf62Kind;
        } else {
            r.Seek(8); // inside the head read above
            // In the low two bits of the word at 8, 0 means P and 1 means I; 2 and 3 leave
            // iFrameType as the caller had it.
            const uint32_t bits = r.U32() & 3u;
            if (bits == 0) {
                io_pHead->iFrameType = TBX_D_MON_FRAME_TYPE_P;
            } else if (bits == 1) {
                io_pHead->iFrameType = TBX_D_MON_FRAME_TYPE_I;
            }
        }
    } else {
        io_pHead->iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
        // Audio carries its codec in the same head field as video.
        io_pHead->iVideoCodecId = TBX_D_MON_CODEC_ID_G711A;
    }
    // No timestamp is read from any head, so every frame gets 0.
    io_pHead->dwTimestamp = 0;
    if (dataLen > 0) {
        memcpy(*io_ppData, io_pBuf + dataAt, static_cast<size_t>(dataLen));
    }
    (*io_ppData)[dataLen] = 0;
    *out_piDataLen = dataLen;
    // The whole packet, head included, is removed, not just the copied data.
    DropFront(io_pBuf, io_piBufLen, static_cast<int>(total));
    return 1;
}

// A linear search over twelve pairs. For example, shared command 11 gives 20 | 0x10000 = 0x10014
// and 0 gives 40 | 0x10000; an absent command gives 0, which no hit can equal since every hit has
// bit 16 set.
uint32_t TBX_F_PVM_DP_BJHB_PtzTableEntry(int in_iSharedCmd) {
    struct Entry {
        int iShared;
        uint32_t dwDevice;
    };
    static constexpr Entry kTable[] = {{0, 40},  {11, 20}, {12, 21}, {13, 22}, {14, 23}, {15, 24},
                                       {16, 25}, {21, 12}, {22, 13}, {23, 14}, {24, 15}, {29, 28}};
    for (const Entry& e : kTable) {
        if (e.iShared == in_iSharedCmd) {
            return e.dwDevice | 0x10000u;
        }
    }
    return 0;
}

int TBX_F_PVM_DP_BJHB_ScanAlarmFlags(const unsigned char* in_pData, int in_iLen, int* out_piAlarmType,
                                     int* out_piChannel) {
    if (out_piAlarmType == nullptr || out_piChannel == nullptr) {
        return 0;
    }
    *out_piAlarmType = 0;
    *out_piChannel = 0;
    int lastLen = 0;
    // blocks is 0 unless the packet is a keep-alive with the 528-byte flag body, and then no block
    // is scanned and 0 is returned.
    const int blocks = TBX_F_PVM_DP_BJHB_KeepAliveFlagBlocks(in_pData, in_iLen, &lastLen);
    // Block index (from offset 16) and the alarm type it reports, in scan order.
    static constexpr int kOrder[][2] = {{2, 2}, {3, 3}, {1, 4}, {0, 5}, {4, 1}};
    for (const auto& o : kOrder) {
        if (o[0] >= blocks) {
            continue;
        }
        const int at = TBX_D_PVM_DP_BJHB_HEAD_LEN + o[0] * TBX_D_PVM_DP_BJHB_FLAG_BLOCK_LEN;
        // The last counted block is read only for lastLen bytes, so no read passes the end
        // KeepAliveFlagBlocks used. With 300 bytes, block 2 reads 28 bytes and blocks 3 and 4 are
        // skipped.
        const int n = o[0] == blocks - 1 ? lastLen : TBX_D_PVM_DP_BJHB_FLAG_BLOCK_LEN;
        for (int i = 0; i < n; ++i) {
            // Only a byte of exactly 1 is a flag; the channel reported is the byte's index within
            // its block, from 0.
            if (in_pData[at + i] == 1) {
                *out_piAlarmType = o[1];
                *out_piChannel = i;
                return 1;
            }
        }
    }
    return 0;
}

// Returns string literals with static storage that callers must not free; type 0, from a scan that
// found no flag, maps to the empty string.
const char* TBX_F_PVM_DP_BJHB_AlarmText(int in_iAlarmType) {
    switch (in_iAlarmType) {
    case 1:
        return "\xC9\xE8\xB1\xB8\xB9\xCA\xD5\xCF\xB1\xA8\xBE\xAF";
    case 2:
        return "\xD2\xC6\xB6\xAF\xD5\xEC\xB2\xE2\xB1\xA8\xBE\xAF";
    case 3:
        return "\xCA\xD3\xC6\xB5\xD5\xDA\xB5\xB2\xB1\xA8\xBE\xAF";
    case 4:
        return "\xCA\xD3\xC6\xB5\xB6\xAA\xCA\xA7\xB1\xA8\xBE\xAF";
    case 5:
        return "\xCC\xBD\xCD\xB7\xB1\xA8\xBE\xAF";
    default:
        return "";
    }
}
