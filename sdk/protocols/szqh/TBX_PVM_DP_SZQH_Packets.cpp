/*
 * Builds outgoing requests for one binary device protocol and parses what the device sends back.
 * Most builders call BeginRequest, which zeroes the buffer and writes a six-word head; each
 * builder then fills a few fixed offsets. On the receive side, ParserNextProPacket cuts whole
 * packets out of a receive buffer, using GetErrorNextFullPacket to skip unreadable bytes.
 * GetFrameData splits media records into frames, and earlier audio-format records set the codec
 * used by later audio frames through the shared media state. Output buffers belong to the caller:
 * Reserve grows them with realloc, and ReleasePacketBuf frees them.
 */
#include "TBX_PVM_DP_SZQH_Packets.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstdlib>
#include <cstring>

namespace {

using tbxbo::Get32;

// Login text fields: user 32-67, password 68-139 (144-byte form) or 68-157 (162-byte form).
constexpr int kUserOffset = 32;
// The user field covers 32 to 67 and ends where the password starts at 68.
constexpr int kUserSize = 36;
constexpr int kPwdOffset = 68;
// A password of 72 bytes ends at 140, where Login writes its trailing word, so the form totals 144
// bytes; with 90 bytes it ends at 158, giving 162.
constexpr int kPwdSizeC1 = 72;
constexpr int kPwdSize300 = 90;

// Clears a request of in_iTotal bytes and writes its head. 0 when the buffer is too short.
int BeginRequest(unsigned char* out_pBuf, int in_iCap, int in_iTotal, uint32_t in_dwCmd,
                 uint32_t in_dwWord12) {
    // Returns 0 on a null buffer, when the capacity is below the total, or when the total cannot
    // hold the head.
    if (out_pBuf == nullptr || in_iCap < in_iTotal || in_iTotal < TBX_D_PVM_DP_SZQH_HEAD_LEN) {
        return 0;
    }
    // The whole request is zeroed first, so each builder writes only its nonzero fields.
    memset(out_pBuf, 0, static_cast<size_t>(in_iTotal));
    tbxbo::Writer w(out_pBuf, static_cast<size_t>(in_iTotal));
    w.U32(TBX_D_PVM_DP_SZQH_MAGIC);
    // The second word counts the bytes after the first two words; a 144-byte login carries 136,
    // which is the value the parser adds 8 back to.
    w.U32(static_cast<uint32_t>(in_iTotal - 8));
    w.U32(in_dwCmd);
    w.U32(in_dwWord12);
    w.U32(TBX_D_PVM_DP_SZQH_HEAD_WORD16);
    // The last head word is the body length after the head.
    w.U32(static_cast<uint32_t>(in_iTotal - TBX_D_PVM_DP_SZQH_HEAD_LEN));
    return in_iTotal;
}

int Login(unsigned char* out_pBuf, int in_iCap, int in_iTotal, int in_iPwdSize, const char* in_sUser,
          const char* in_sPwd) {
    if (BeginRequest(out_pBuf, in_iCap, in_iTotal, TBX_D_PVM_DP_SZQH_CMD_LOGIN, 0) == 0) {
        return 0;
    }
    // A fixed word 2 sits at offset 24 in both login forms.
    tbxbo::Put32(out_pBuf + 24, 2);
    tbxbo::PutText(out_pBuf + kUserOffset, in_sUser != nullptr ? in_sUser : "", kUserSize);
    tbxbo::PutText(out_pBuf + kPwdOffset, in_sPwd != nullptr ? in_sPwd : "", in_iPwdSize);
    // The word 10 follows the password field: for the 144-byte form it lands at 140 and fills
    // bytes 140 to 143.
    tbxbo::Put32(out_pBuf + kPwdOffset + in_iPwdSize, 10);
    return in_iTotal;
}

int Monitor(unsigned char* out_pBuf, int in_iCap, uint32_t in_dwCmd, int in_iChannel, int in_iStream,
            bool in_bStart) {
    // Stream 0 uses the channel area at offset 28, and other streams use the area at 36.
    const int base = in_iStream == 0 ? 28 : 36;
    // A stop request sets the byte at base + channel, so the channel may not exceed the last index
    // of the request less base.
    const int maxChannel = TBX_D_PVM_DP_SZQH_MONITOR_LEN - 1 - base;
    // A start request writes only one byte at base, so only a negative channel is rejected here;
    // the public start builder limits channels to 31.
    if (in_iChannel < 0 || (!in_bStart && in_iChannel > maxChannel)) {
        return 0;
    }
    if (BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_MONITOR_LEN, in_dwCmd, 0) == 0) {
        return 0;
    }
    if (in_bStart) {
        tbxbo::Put32(out_pBuf + 24, in_iStream == 0 ? 1 : 0);
        // Channel 0 is sent as 1, and channel 31 as 32.
        out_pBuf[base] = static_cast<unsigned char>(in_iChannel + 1);
    } else {
        // Stream 1, channel 3 sets byte 39.
        out_pBuf[base + in_iChannel] = 1;
    }
    return TBX_D_PVM_DP_SZQH_MONITOR_LEN;
}

// The record search and play requests share their layout.
int RecRequest(unsigned char* out_pBuf, int in_iCap, uint32_t in_dwCmd, uint32_t in_dwWord24, int in_iChannel,
               uint32_t in_dwStart, uint32_t in_dwEnd, uint32_t in_dwWord60) {
    if (BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_REC_REQ_LEN, in_dwCmd, 0) == 0) {
        return 0;
    }
    // The same channel mask is written twice, at 32 and at 40.
    const uint64_t mask = TBX_F_PVM_DP_SZQH_ChannelMask(in_iChannel);
    tbxbo::Put32(out_pBuf + 24, in_dwWord24);
    tbxbo::Put32(out_pBuf + 28, 1);
    tbxbo::Put64(out_pBuf + 32, mask);
    tbxbo::Put64(out_pBuf + 40, mask);
    tbxbo::Put32(out_pBuf + 48, in_dwStart);
    tbxbo::Put32(out_pBuf + 52, in_dwEnd);
    tbxbo::Put32(out_pBuf + 60, in_dwWord60);
    return TBX_D_PVM_DP_SZQH_REC_REQ_LEN;
}

int TalkMedia(unsigned char* out_pBuf, int in_iCap, const unsigned char* in_pData, int in_iLen,
              uint32_t in_dwWord12) {
    // Length is checked against capacity before the total is formed, so the total never exceeds
    // the capacity.
    if (in_iLen < 0 || (in_iLen > 0 && in_pData == nullptr) ||
        in_iLen > in_iCap - TBX_D_PVM_DP_SZQH_TALK_MEDIA_HEAD_LEN) {
        return 0;
    }
    const int total = TBX_D_PVM_DP_SZQH_TALK_MEDIA_HEAD_LEN + in_iLen;
    if (BeginRequest(out_pBuf, in_iCap, total, TBX_D_PVM_DP_SZQH_CMD_TALK_MEDIA, in_dwWord12) == 0) {
        return 0;
    }
    tbxbo::Put32(out_pBuf + 28, 7);
    tbxbo::Put32(out_pBuf + 32, static_cast<uint32_t>(in_iLen));
    tbxbo::Put32(out_pBuf + 60, 512);
    if (in_iLen > 0) {
        // The payload follows the media head directly; an empty payload sends the head alone.
        memcpy(out_pBuf + TBX_D_PVM_DP_SZQH_TALK_MEDIA_HEAD_LEN, in_pData, static_cast<size_t>(in_iLen));
    }
    return total;
}

// Grows a caller's buffer to hold in_iNeed bytes (and a spare zero byte). false on no memory.
bool Reserve(unsigned char** io_ppBuf, int* io_piCap, int in_iNeed) {
    // The spare byte lets callers place a zero after the data without growing the buffer again.
    if (*io_ppBuf != nullptr && *io_piCap >= in_iNeed + 1) {
        return true;
    }
    // realloc on a null pointer allocates fresh memory; if it fails, the old buffer and capacity
    // are left untouched and still belong to the caller.
    auto* p = static_cast<unsigned char*>(realloc(*io_ppBuf, static_cast<size_t>(in_iNeed) + 1));
    if (p == nullptr) {
        return false;
    }
    *io_ppBuf = p;
    *io_piCap = in_iNeed + 1;
    return true;
}

void DropFront(unsigned char* io_pBuf, int* io_piLen, int in_iCount) {
    // Dropping as many bytes as are held, or more, just empties the buffer.
    if (in_iCount >= *io_piLen) {
        *io_piLen = 0;
        return;
    }
    // memmove is needed because the source and destination overlap.
    memmove(io_pBuf, io_pBuf + in_iCount, static_cast<size_t>(*io_piLen - in_iCount));
    *io_piLen -= in_iCount;
}

} // namespace

int TBX_F_PVM_DP_SZQH_ReadPretest(const unsigned char* in_pData, int in_iLen,
                                  _TBX_S_PVM_DP_SZQH_PretestToSend* out_pBlock) {
    // Needs a full pretest block; reports 1 only when the magic matches and the two check words
    // read 10 and 3.
    if (in_pData == nullptr || in_iLen < TBX_D_PVM_DP_SZQH_PRETEST_LEN || out_pBlock == nullptr) {
        return 0;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    out_pBlock->dwMagic = r.U32();
    r.Skip(4);
    out_pBlock->iDevType = r.I32();
    out_pBlock->iCheck10 = r.I32();
    out_pBlock->iCheck3 = r.I32();
    return r.Ok() && out_pBlock->dwMagic == TBX_D_PVM_DP_SZQH_PRETEST_MAGIC && out_pBlock->iCheck10 == 10 &&
                   out_pBlock->iCheck3 == 3
               ? 1
               : 0;
}

bool TBX_F_PVM_DP_SZQH_IsType300(int in_iDevType) {
    // Device types 104 through 113 and 300 use the longer 162-byte login form.
    return (in_iDevType >= 104 && in_iDevType <= 113) || in_iDevType == 300;
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C1_LOGIN_REQ(unsigned char* out_pBuf, int in_iCap, const char* in_sUser,
                                                const char* in_sPwd) {
    // Builds the 144-byte form; the 300 variant below builds the 162-byte form.
    return Login(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_LOGIN_C1_LEN, kPwdSizeC1, in_sUser, in_sPwd);
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_300_LOGIN_REQ(unsigned char* out_pBuf, int in_iCap, const char* in_sUser,
                                                 const char* in_sPwd) {
    return Login(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_LOGIN_300_LEN, kPwdSize300, in_sUser, in_sPwd);
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C1_KEEPALIVE_REQ(unsigned char* out_pBuf, int in_iCap) {
    if (out_pBuf == nullptr || in_iCap < TBX_D_PVM_DP_SZQH_KEEPALIVE_LEN) {
        return 0;
    }
    // A keepalive is only the magic and a zero length word; bytes past 8 are not cleared.
    tbxbo::Put32(out_pBuf, TBX_D_PVM_DP_SZQH_MAGIC);
    tbxbo::Put32(out_pBuf + 4, 0);
    return TBX_D_PVM_DP_SZQH_KEEPALIVE_LEN;
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C14_MONITOR_REQ(unsigned char* out_pBuf, int in_iCap, int in_iChannel,
                                                   int in_iStream) {
    // The start request carries channel + 1 in one byte.
    if (in_iChannel > 31) {
        return 0;
    }
    return Monitor(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_CMD_MONITOR, in_iChannel, in_iStream, true);
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C14_StopMONITOR_REQ(unsigned char* out_pBuf, int in_iCap, int in_iChannel,
                                                       int in_iStream) {
    return Monitor(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_CMD_STOP_MONITOR, in_iChannel, in_iStream, false);
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_PTZ_REQ(unsigned char* out_pBuf, int in_iCap, int in_iChannel,
                                               int in_iSpeed, int in_iDevCmd) {
    if (BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_PTZ_LEN, TBX_D_PVM_DP_SZQH_CMD_PTZ, 0) == 0) {
        return 0;
    }
    tbxbo::Put32(out_pBuf + 24, static_cast<uint32_t>(in_iChannel));
    // The speed is scaled to 8/15 in 64-bit arithmetic and truncated, so 15 becomes 8 and 7
    // becomes 3.
    tbxbo::Put32(out_pBuf + 28, static_cast<uint32_t>(static_cast<int64_t>(in_iSpeed) * 8 / 15));
    tbxbo::Put32(out_pBuf + 32, static_cast<uint32_t>(in_iDevCmd));
    return TBX_D_PVM_DP_SZQH_PTZ_LEN;
}

uint64_t TBX_F_PVM_DP_SZQH_ChannelMask(int in_iChannel) {
    // Only the low five bits of the channel choose the bit, so channel 32 maps to bit 0 again.
    const uint32_t bit = 1u << (static_cast<uint32_t>(in_iChannel) & 31u);
    // The bit goes through int32 before widening, so channel 31 gives 0x80000000 sign-extended,
    // with the upper 32 bits all set.
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(bit)));
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_SEARCHREC_REQ(unsigned char* out_pBuf, int in_iCap, int in_iChannel,
                                                     uint32_t in_dwStart, uint32_t in_dwEnd,
                                                     int in_iRecType) {
    // Word 24 is 3 for record type -1 and 2 otherwise; the record type itself goes to word 60,
    // where -1 becomes all ones.
    return RecRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_CMD_SEARCH_REC, in_iRecType == -1 ? 3 : 2,
                      in_iChannel, in_dwStart, in_dwEnd, static_cast<uint32_t>(in_iRecType));
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_PLAY(unsigned char* out_pBuf, int in_iCap, int in_iChannel,
                                                uint32_t in_dwStart, uint32_t in_dwEnd) {
    // Play sets both word 24 and word 60 to all ones and uses the channel's mask in both mask
    // slots.
    return RecRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_CMD_REC_PLAY, 0xFFFFFFFFu, in_iChannel, in_dwStart,
                      in_dwEnd, 0xFFFFFFFFu);
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_STOP_PLAY(unsigned char* out_pBuf, int in_iCap) {
    if (BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_REC_REQ_LEN, TBX_D_PVM_DP_SZQH_CMD_REC_STOP_PLAY,
                     0) == 0) {
        return 0;
    }
    // Stop play carries only word 28 set to 1 after the head.
    tbxbo::Put32(out_pBuf + 28, 1);
    return TBX_D_PVM_DP_SZQH_REC_REQ_LEN;
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_REC_PROFRAME(unsigned char* out_pBuf, int in_iCap, uint32_t in_dwPos) {
    if (BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_REC_REQ_LEN, TBX_D_PVM_DP_SZQH_CMD_REC_PROFRAME,
                     0) == 0) {
        return 0;
    }
    tbxbo::Put32(out_pBuf + 28, 1);
    // The position goes to offset 56 of the record-request layout.
    tbxbo::Put32(out_pBuf + 56, in_dwPos);
    return TBX_D_PVM_DP_SZQH_REC_REQ_LEN;
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_BEGIN(unsigned char* out_pBuf, int in_iCap) {
    // Talk begin and stop are head-only requests whose word 12 is all ones.
    return BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_HEAD_LEN, TBX_D_PVM_DP_SZQH_CMD_TALK_BEGIN,
                        0xFFFFFFFFu);
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_STOP(unsigned char* out_pBuf, int in_iCap) {
    return BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_HEAD_LEN, TBX_D_PVM_DP_SZQH_CMD_TALK_STOP,
                        0xFFFFFFFFu);
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_SEND_MEDIA(unsigned char* out_pBuf, int in_iCap,
                                                       const unsigned char* in_pData, int in_iLen) {
    return TalkMedia(out_pBuf, in_iCap, in_pData, in_iLen, 0);
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_SEND_MEDIA_DVR(unsigned char* out_pBuf, int in_iCap,
                                                           const unsigned char* in_pData, int in_iLen) {
    // Differs from the plain media request only by the all-ones word 12 in the head.
    return TalkMedia(out_pBuf, in_iCap, in_pData, in_iLen, 0xFFFFFFFFu);
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_ENTER(unsigned char* out_pBuf, int in_iCap) {
    return BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_HEAD_LEN, TBX_D_PVM_DP_SZQH_CMD_CFI_ENTER, 0);
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_EXIT(unsigned char* out_pBuf, int in_iCap) {
    return BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_HEAD_LEN, TBX_D_PVM_DP_SZQH_CMD_CFI_EXIT, 0);
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_RecAlarm(unsigned char* out_pBuf, int in_iCap, int in_iItem) {
    if (BeginRequest(out_pBuf, in_iCap, TBX_D_PVM_DP_SZQH_CFI_READ_LEN, TBX_D_PVM_DP_SZQH_CMD_CFI_READ, 0) ==
        0) {
        return 0;
    }
    // The item code is a 16-bit value at offset 24.
    tbxbo::Put16(out_pBuf + 24, static_cast<uint16_t>(in_iItem));
    return TBX_D_PVM_DP_SZQH_CFI_READ_LEN;
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_GETUserInfo(unsigned char* out_pBuf, int in_iCap) {
    // Reading user info is a read request for one fixed item code.
    return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_RecAlarm(out_pBuf, in_iCap,
                                                           TBX_D_PVM_DP_SZQH_ITEM_USER_INFO);
}

int TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_Write(unsigned char* out_pBuf, int in_iCap,
                                                 const unsigned char* in_pPacket, int in_iLen) {
    // The source packet must be at least a head long and must fit in the output.
    if (out_pBuf == nullptr || in_pPacket == nullptr || in_iLen < TBX_D_PVM_DP_SZQH_HEAD_LEN ||
        in_iCap < in_iLen) {
        return 0;
    }
    memcpy(out_pBuf, in_pPacket, static_cast<size_t>(in_iLen));
    // The packet is copied as is, length words included; only the command word at 8 is changed to
    // the write command.
    tbxbo::Put32(out_pBuf + 8, TBX_D_PVM_DP_SZQH_CMD_CFI_WRITE);
    return in_iLen;
}

int TBX_F_PVM_DP_SZQH_PPR_GetErrorNextFullPacket(unsigned char* io_pBuf, int* io_piBufLen) {
    // Needs at least 11 bytes, the span each scan position requires.
    if (io_pBuf == nullptr || io_piBufLen == nullptr || *io_piBufLen < 11) {
        return 0;
    }
    const int len = *io_piBufLen;
    // Every offset leaving at least 11 bytes is tried as the start of a packet.
    for (int p = 0; p < len - 10; ++p) {
        tbxbo::Reader r(io_pBuf + p, static_cast<size_t>(len - p)); // at least 11 bytes
        const uint32_t magic = r.U32();
        const uint32_t word = r.U32();
        if (magic != TBX_D_PVM_DP_SZQH_MAGIC) {
            continue;
        }
        // A length word at or above the resync limit is taken as a false magic, and scanning goes
        // on.
        if (word >= TBX_D_PVM_DP_SZQH_RESYNC_MAX_LEN) {
            continue;
        }
        // A likely head was found, but fewer than its length + 16 bytes are held; nothing is
        // dropped, so a later call scans again.
        if (static_cast<int64_t>(len - p) < static_cast<int64_t>(word) + 16) {
            return 0;
        }
        // The bytes before the magic are dropped, so the packet now starts at offset 0.
        DropFront(io_pBuf, io_piBufLen, p);
        return 1;
    }
    // With no likely head found, the buffer is left as it was.
    return 0;
}

int TBX_F_PVM_DP_SZQH_PPR_ParserNextProPacket(unsigned char* io_pBuf, int* io_piBufLen,
                                              unsigned char** io_ppOut, int* io_piOutCap, int* out_piOutLen) {
    if (io_pBuf == nullptr || io_piBufLen == nullptr || io_ppOut == nullptr || io_piOutCap == nullptr ||
        out_piOutLen == nullptr) {
        return 0;
    }
    *out_piOutLen = 0;
    // A negative buffer length is read as empty, so the magic read fails and 0 is returned.
    tbxbo::Reader start(io_pBuf, *io_piBufLen > 0 ? static_cast<size_t>(*io_piBufLen) : 0);
    const uint32_t magic = start.U32();
    if (!start.Ok()) {
        return 0;
    }
    int64_t packetLen = 0;
    if (magic == TBX_D_PVM_DP_SZQH_PRETEST_MAGIC) {
        // Pretest packets have a fixed length and no length word.
        packetLen = TBX_D_PVM_DP_SZQH_PRETEST_LEN;
    } else {
        // When the buffer does not start with the magic, resync is tried; if it finds no head, 0
        // is returned and the bytes stay.
        if (magic != TBX_D_PVM_DP_SZQH_MAGIC &&
            TBX_F_PVM_DP_SZQH_PPR_GetErrorNextFullPacket(io_pBuf, io_piBufLen) == 0) {
            return 0;
        }
        // The buffer may have moved on to the next magic: its head is read afresh.
        tbxbo::Reader head(io_pBuf, *io_piBufLen > 0 ? static_cast<size_t>(*io_piBufLen) : 0);
        head.Skip(4);
        const uint32_t bodyLen = head.U32();
        if (!head.Ok()) {
            return 0;
        }
        // The length word counts bytes after the first 8, so a word of 136 means a 144-byte
        // packet.
        packetLen = static_cast<int64_t>(bodyLen) + 8;
        // An oversized length discards the whole buffer, since no later boundary can be trusted.
        if (packetLen >= TBX_D_PVM_DP_SZQH_MAX_PACKET_LEN) {
            TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_SZQH_PPR_ParserNextProPacket iPacketLen >= 1024*1024*2.", 2);
            *io_piBufLen = 0;
            return 0;
        }
    }
    // An incomplete packet waits for more data.
    if (*io_piBufLen < packetLen) {
        return 0;
    }
    const int n = static_cast<int>(packetLen);
    if (!Reserve(io_ppOut, io_piOutCap, n)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_SZQH_PPR_ParserNextProPacket TBX_F_MEM_MG_SetDataToBuf fail.", 2);
        return 0;
    }
    // The spare byte from Reserve holds a zero after the copied packet.
    memcpy(*io_ppOut, io_pBuf, static_cast<size_t>(n));
    (*io_ppOut)[n] = 0;
    *out_piOutLen = n;
    // The packet is removed, so the next call starts at the following packet.
    DropFront(io_pBuf, io_piBufLen, n);
    return 1;
}

void TBX_F_PVM_DP_SZQH_PPR_ReleasePacketBuf(unsigned char* in_pBuf) {
    // Pairs with the realloc in Reserve for buffers this file grew.
    free(in_pBuf);
}

int TBX_F_PVM_DP_SZQH_SP_GetFrameData(_TBX_S_PVM_DP_SZQH_MEDIA_STATE* io_pState, unsigned char* io_pBuf,
                                      int* io_piBufLen, _TBX_S_MON_MEDIA_FRAME_HEAD* out_pHead,
                                      unsigned char** io_ppData, int* io_piDataCap, int* out_piDataLen,
                                      bool* out_pbBroken) {
    if (io_pState == nullptr || io_pBuf == nullptr || io_piBufLen == nullptr || out_pHead == nullptr ||
        io_ppData == nullptr || io_piDataCap == nullptr || out_piDataLen == nullptr ||
        out_pbBroken == nullptr) {
        return 0;
    }
    *out_piDataLen = 0;
    *out_pbBroken = false;
    // Records that give no frame, such as format records or unknown kinds, are consumed and the
    // loop goes on until a frame is found or data runs out.
    for (;;) {
        const int len = *io_piBufLen;
        // A record: a word, the frame mark, a word, the record's length less 16, two words
        // and the payload's length.
        tbxbo::Reader front(io_pBuf, len > 0 ? static_cast<size_t>(len) : 0);
        front.Skip(4);
        const uint32_t mark = front.U32();
        if (!front.Ok()) {
            return 0;
        }
        // A second word other than all ones means the stream is out of step: the buffer is
        // discarded and the broken flag set.
        if (mark != 0xFFFFFFFFu) {
            TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_SZQH_SP_GetFrameData find full frame.", 2);
            *io_piBufLen = 0;
            *out_pbBroken = true;
            return 0;
        }
        front.Skip(4);
        // The stored length excludes the first 16 bytes of the record.
        const int64_t recordLen = static_cast<int64_t>(front.U32()) + 16;
        front.Skip(8);
        const uint32_t payloadLen = front.U32();
        if (!front.Ok()) {
            return 0;
        }
        if (payloadLen >= TBX_D_PVM_DP_SZQH_MAX_PACKET_LEN || recordLen >= TBX_D_PVM_DP_SZQH_MAX_PACKET_LEN) {
            TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_SZQH_SP_GetFrameData 0xFC frame too len.", 2);
            *io_piBufLen = 0;
            return 0;
        }
        // A record not yet fully buffered waits for more data.
        if (len < recordLen) {
            return 0;
        }
        const int rec = static_cast<int>(recordLen);
        // The reader is limited to this record, so field reads cannot reach the next one.
        tbxbo::Reader r(io_pBuf, static_cast<size_t>(rec));
        r.Skip(16);
        const uint32_t frameType = r.U32();
        const uint32_t kind = r.U32();
        r.Skip(4);
        const int32_t width = r.I32();
        const int32_t height = r.I32();
        // The field offsets run: type 16, kind 20, width 28, height 32, frame rate 45, position
        // 48, codec 52, time 60, and after the skip the payload from 76.
        r.Skip(9);
        const uint8_t frameRate = r.U8();
        r.Skip(2);
        const int32_t position = r.I32();
        const uint32_t codec = r.U32();
        r.Skip(4);
        const uint64_t timeUs = r.U64();
        r.Skip(8);
        // A record too short for its fields, or whose payload reaches past it, gives no frame.
        const bool whole = r.Ok() && r.Has(payloadLen);
        const unsigned char* payload = whole ? r.Here() : nullptr;

        _TBX_S_MON_MEDIA_FRAME_HEAD head{};
        int skip = 0;
        bool frame = false;
        if (!whole) {
            TBX_F_LOG_SR_ShowInfoF("TBX_F_PVM_DP_SZQH_SP_GetFrameData record kind %u cut short.", kind);
        } else if (kind == TBX_D_PVM_DP_SZQH_KIND_VIDEO) {
            // Codecs 2, 32 and 64 are all reported as H264; any other codec gives no frame, though
            // the record is still consumed.
            if (codec == 2 || codec == 32 || codec == 64) {
                // A frame type other than 0 or 1 discards the whole buffer.
                if (frameType != 0 && frameType != 1) {
                    TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_SZQH_SP_GetFrameData frame type error.", 2);
                    *io_piBufLen = 0;
                    return 0;
                }
                head.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
                head.iVideoCodecId = TBX_D_MON_CODEC_ID_H264;
                head.iWidth = width;
                head.iHeight = height;
                head.iModuleWord = position;
                head.iFrameRate = frameRate;
                // The microsecond time is cut to whole seconds: 5,500,000 gives 5.
                head.dwPosition = static_cast<uint32_t>(timeUs / 1000000u);
                head.iFrameType = frameType == 1 ? TBX_D_MON_FRAME_TYPE_I : TBX_D_MON_FRAME_TYPE_P;
                frame = true;
            }
        } else if (kind == TBX_D_PVM_DP_SZQH_KIND_AUDIO ||
                   (kind == TBX_D_PVM_DP_SZQH_KIND_LIVE_AUDIO && !io_pState->bTalkOn)) {
            head.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
            head.iModuleWord = position;
            // Audio frames take their format from the state that the format records last set.
            head.iAudioCodecId = io_pState->iAudioCodecId;
            head.iAudioBitsPerSample = io_pState->iAudioBitsPerSample;
            head.iAudioSampleRate = io_pState->iAudioSampleRate;
            head.iAudioChannels = io_pState->iAudioChannels;
            static const unsigned char kMarker[4] = {0x00, 0x01, 0x52, 0x00};
            // A payload that starts with these four bytes has them stripped.
            if (payloadLen >= 4 && memcmp(payload, kMarker, 4) == 0) {
                skip = 4;
            }
            frame = true;
        } else if (kind == TBX_D_PVM_DP_SZQH_KIND_AUDIO_FORMAT ||
                   kind == TBX_D_PVM_DP_SZQH_KIND_AUDIO_FORMAT2) {
            tbxbo::Reader f(io_pBuf, static_cast<size_t>(rec));
            f.Skip(TBX_D_PVM_DP_SZQH_REC_PAYLOAD_OFFSET);
            // The format payload holds a tag, channel count, sample rate, a skipped word and bits
            // per sample.
            const uint16_t tag = f.U16();
            const uint16_t channels = f.U16();
            const int32_t rate = f.I32();
            f.Skip(4);
            const int32_t bits = f.I32();
            if (f.Ok()) {
                // Unlisted tags keep the earlier codec id, while rate, channels and bits are still
                // updated.
                if (tag == 17) {
                    io_pState->iAudioCodecId = 23;
                } else if (tag == 7) {
                    io_pState->iAudioCodecId = 22;
                } else if (tag == 6) {
                    io_pState->iAudioCodecId = TBX_D_MON_CODEC_ID_G711A;
                }
                io_pState->iAudioSampleRate = rate;
                io_pState->iAudioChannels = channels;
                io_pState->iAudioBitsPerSample = bits;
            }
        } else if (kind != TBX_D_PVM_DP_SZQH_KIND_NO_MEDIA && kind != TBX_D_PVM_DP_SZQH_KIND_LIVE_AUDIO) {
            TBX_F_LOG_SR_ShowInfoF("TBX_F_PVM_DP_SZQH_SP_GetFrameData record kind %u.", kind);
        }

        // A payload no longer than its stripped marker gives zero data, and the record is consumed
        // like a non-frame.
        const int dataLen = frame ? static_cast<int>(payloadLen) - skip : 0;
        if (dataLen > 0) {
            // On allocation failure the record is still dropped, so that frame is lost.
            if (!Reserve(io_ppData, io_piDataCap, dataLen)) {
                TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_SZQH_SP_GetFrameData TBX_F_MEM_MG_SetDataToBuf fail.", 2);
                DropFront(io_pBuf, io_piBufLen, rec);
                return 0;
            }
            memcpy(*io_ppData, payload + skip, static_cast<size_t>(dataLen));
            (*io_ppData)[dataLen] = 0;
        }
        // The record leaves the input before returning; the frame data lives only in the copy.
        DropFront(io_pBuf, io_piBufLen, rec);
        if (dataLen > 0) {
            *out_pHead = head;
            *out_piDataLen = dataLen;
            return 1;
        }
    }
}

int TBX_F_PVM_DP_SZQH_PACK_AddPiece(_TBX_S_PVM_DP_SZQH_PACK_STATE* io_pState, const unsigned char* in_pPiece,
                                    int in_iLen, std::vector<unsigned char>& out_rPacket) {
    // Rejects a null state or piece or a negative length.
    if (io_pState == nullptr || in_pPiece == nullptr || in_iLen < 0) {
        return 0;
    }
    // The piece's head: the packet's length word at 20 and the first-piece mark at 24; the
    // data from 36.
    tbxbo::Reader r(in_pPiece, static_cast<size_t>(in_iLen));
    r.Seek(20);
    const uint32_t lengthWord = r.U32();
    const uint32_t first = r.U32();
    r.Seek(TBX_D_PVM_DP_SZQH_PACK_DATA_OFFSET);
    // A piece shorter than the data offset yields nothing.
    if (!r.Ok()) {
        return 0;
    }
    std::vector<unsigned char>& buf = io_pState->vBuf;
    // A first piece restarts assembly with a rebuilt magic and length word, so the result looks
    // like a normal packet.
    if (first == 1) {
        buf.clear();
        // When this check fails, the buffer stays empty, so the following pieces are rejected as
        // well.
        if (static_cast<uint64_t>(lengthWord) + 8 >= TBX_D_PVM_DP_SZQH_MAX_PACKET_LEN) {
            TBX_F_LOG_SR_WriteLog("TBX_F_PVM_DP_SZQH_PACK_AddPiece iPacketLen >= 1024*1024*2.", 2);
            return 0;
        }
        buf.resize(8);
        tbxbo::Put32(buf.data(), TBX_D_PVM_DP_SZQH_MAGIC);
        tbxbo::Put32(buf.data() + 4, lengthWord);
    } else if (buf.empty()) {
        // A piece of a packet whose start was not seen.
        return 0;
    }
    const size_t dataLen = r.Left();
    const unsigned char* data = r.Span(dataLen);
    // Everything past the data offset is appended.
    buf.insert(buf.end(), data, data + dataLen);
    // The packet is whole once it holds its own declared length.
    const size_t total = static_cast<size_t>(Get32(buf.data() + 4)) + 8;
    if (buf.size() < total) {
        // An incomplete packet stays in the state for the next piece.
        return 0;
    }
    // Bytes beyond the declared length are cut: a length word of 100 keeps 108 bytes even if the
    // pieces brought 120.
    buf.resize(total);
    // The swap hands the packet over without copying; clearing then drops what out_rPacket held
    // before, so the next packet starts empty.
    out_rPacket.swap(buf);
    buf.clear();
    return 1;
}

int TBX_F_PVM_DP_SZQH_Cfi_ItemCode(const unsigned char* in_pBody, int in_iLen) {
    // A null body or a length of zero or less gives an empty reader and -1.
    tbxbo::Reader r(in_pBody, in_pBody != nullptr && in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Seek(12);
    // The item code is a 16-bit value at offset 12.
    const uint16_t code = r.U16();
    return r.Ok() ? code : -1;
}

int TBX_F_PVM_SZQH_Cfi_ChangePWD(unsigned char* io_pBody, int in_iLen, const char* in_sPwd) {
    if (io_pBody == nullptr || in_sPwd == nullptr || in_iLen < TBX_D_PVM_DP_SZQH_USER_INFO_MIN_LEN) {
        return 0;
    }
    const size_t pwdLen = strlen(in_sPwd);
    // The password and its terminator must fit in the body; the sum is formed in 64 bits.
    if (static_cast<uint64_t>(TBX_D_PVM_DP_SZQH_PWD_OFFSET) + pwdLen + 1 > static_cast<uint64_t>(in_iLen)) {
        return 0;
    }
    memcpy(io_pBody + TBX_D_PVM_DP_SZQH_PWD_OFFSET, in_sPwd, pwdLen + 1);
    // The rest of the field, up to its end or the end of the body, is zeroed so no bytes of the
    // old password remain.
    const int fieldEnd = in_iLen < TBX_D_PVM_DP_SZQH_PWD_END ? in_iLen : TBX_D_PVM_DP_SZQH_PWD_END;
    const int after = TBX_D_PVM_DP_SZQH_PWD_OFFSET + static_cast<int>(pwdLen) + 1;
    if (after < fieldEnd) {
        memset(io_pBody + after, 0, static_cast<size_t>(fieldEnd - after));
    }
    return 1;
}

int TBX_F_PVM_SZQH_Cfi_RecvAlarm(int in_iChannel, unsigned char* io_pBody, int in_iLen) {
    const int item = TBX_F_PVM_DP_SZQH_Cfi_ItemCode(io_pBody, in_iLen);
    // An unreadable item or a channel outside 0 to 31 leaves the body unchanged; the result is 1
    // in every case.
    if (item < 0 || in_iChannel < 0 || in_iChannel > 31) {
        return 1;
    }
    const int64_t len = in_iLen;
    const int64_t c = in_iChannel;
    switch (item) {
    case TBX_D_PVM_DP_SZQH_ITEM_1284:
    case TBX_D_PVM_DP_SZQH_ITEM_1286: {
        // Seven weekday blocks of 192 bytes: the schedule on for the whole day.
        if (20 + 1344 * (c + 1) > len) {
            break;
        }
        unsigned char* p = io_pBody + 20 + 1344 * c;
        // In each of the 168 eight-byte groups, the first byte becomes 0x0F and the other seven
        // become 0xFF.
        for (int i = 0; i < 1344; i += 8) {
            p[i] = 0x0F;
            memset(p + i + 1, 0xFF, 7);
        }
        break;
    }
    case TBX_D_PVM_DP_SZQH_ITEM_2049:
    case TBX_D_PVM_DP_SZQH_ITEM_2050:
    case TBX_D_PVM_DP_SZQH_ITEM_2305:
        // Each channel has one 8-byte word from offset 20: channel 3 writes bytes 44 to 51 and
        // needs at least 52 bytes.
        if (20 + 8 * (c + 1) <= len) {
            tbxbo::Put64(io_pBody + 20 + 8 * c, 1);
        }
        break;
    case TBX_D_PVM_DP_SZQH_ITEM_2306:
        // Channels sit 652 bytes apart from offset 32, and the first 640 bytes of each are filled:
        // channel 1 fills 684 to 1323.
        if (32 + 652 * c + 640 <= len) {
            memset(io_pBody + 32 + 652 * c, 0xFF, 640);
        }
        break;
    default:
        break;
    }
    return 1;
}
