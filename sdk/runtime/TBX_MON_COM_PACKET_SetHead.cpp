/*
 * Writes and parses the 40-byte packet head field by field at fixed offsets, and builds and
 * accepts whole packets. Writers place the 16-byte outer part and the 24-byte inner head with
 * tbxbo Put calls. Readers pull the same fields through a tbxbo::Reader into a local struct first.
 * SetPacketHead allocates a packet and fills its head through WriteHead. DecodeRecvPacket checks a
 * received packet, undoes the packet codec in place when the flags mark it coded, and then reads
 * and checks the inner head.
 */
#include "TBX_MON_COM_PACKET_SetHead.h"

#include "TBX_SYS_ByteCursor.h"
#include "TBX_COM_PACKET_Codec.h"

#include <climits>
#include <cstdlib>

namespace {

// A packet counts as coded when bit 1 of the flags is set and bit 2 is clear. For example, flags 2
// or 3 are coded, while flags 6 is not.
constexpr uint16_t kCodedMask = 6;
constexpr uint16_t kCodedValue = 2;

bool ReadOuterFields(tbxbo::Reader& r, _TBX_S_MON_COM_PACKET_OUTER* out_pOuter) {
    _TBX_S_MON_COM_PACKET_OUTER o;
    o.dwMagic = r.U32();
    o.dwTotalLen = r.U32();
    o.dwReserved = r.U32();
    o.wFlags = r.U16();
    o.wReserved = r.U16();
    // One Ok check after all reads covers every field. Because the fields went into a local, a
    // short input leaves the caller's struct unchanged.
    if (!r.Ok()) {
        return false;
    }
    *out_pOuter = o;
    return true;
}

bool ReadComHeadFields(tbxbo::Reader& r, _TBX_S_SMP_COM_PACKET_HEAD* out_pHead) {
    _TBX_S_SMP_COM_PACKET_HEAD h;
    h.wVersion = r.U16();
    h.wDirection = r.U16();
    h.dwFunctionId = r.U32();
    h.dwTransId = r.U32();
    h.dwExtraId = r.U32();
    h.dwResult = r.U32();
    h.dwBodyLen = r.U32();
    if (!r.Ok()) {
        return false;
    }
    *out_pHead = h;
    return true;
}

} // namespace

int TBX_F_MON_COM_PACKET_IsCoded(uint16_t in_wFlags) {
    return (in_wFlags & kCodedMask) == kCodedValue ? 1 : 0;
}

void TBX_F_MON_COM_PACKET_WriteOuter(unsigned char* out_pData, const _TBX_S_MON_COM_PACKET_OUTER* in_pOuter) {
    if (out_pData == nullptr || in_pOuter == nullptr) {
        return;
    }
    // Offsets 0, 4, 8, 12 and 14 follow the outer layout; out_pData must have room for 16 bytes.
    tbxbo::Put32(out_pData + 0, in_pOuter->dwMagic);
    tbxbo::Put32(out_pData + 4, in_pOuter->dwTotalLen);
    tbxbo::Put32(out_pData + 8, in_pOuter->dwReserved);
    tbxbo::Put16(out_pData + 12, in_pOuter->wFlags);
    tbxbo::Put16(out_pData + 14, in_pOuter->wReserved);
}

void TBX_F_MON_COM_PACKET_WriteComHead(unsigned char* out_pData, const _TBX_S_SMP_COM_PACKET_HEAD* in_pHead) {
    if (out_pData == nullptr || in_pHead == nullptr) {
        return;
    }
    // Offsets are relative to the inner head, so offset 0 here is byte 16 of a packet; out_pData
    // must have room for 24 bytes.
    tbxbo::Put16(out_pData + 0, in_pHead->wVersion);
    tbxbo::Put16(out_pData + 2, in_pHead->wDirection);
    tbxbo::Put32(out_pData + 4, in_pHead->dwFunctionId);
    tbxbo::Put32(out_pData + 8, in_pHead->dwTransId);
    tbxbo::Put32(out_pData + 12, in_pHead->dwExtraId);
    tbxbo::Put32(out_pData + 16, in_pHead->dwResult);
    tbxbo::Put32(out_pData + 20, in_pHead->dwBodyLen);
}

void TBX_F_MON_COM_PACKET_WriteHead(unsigned char* out_pData, const _TBX_S_MON_COM_PACKET_OUTER* in_pOuter,
                                    const _TBX_S_SMP_COM_PACKET_HEAD* in_pHead) {
    if (out_pData == nullptr) {
        return;
    }
    // A null in_pOuter or in_pHead makes its writer return early, leaving those bytes as they
    // were.
    TBX_F_MON_COM_PACKET_WriteOuter(out_pData, in_pOuter);
    TBX_F_MON_COM_PACKET_WriteComHead(out_pData + TBX_D_MON_COM_PACKET_OUTER_LEN, in_pHead);
}

int TBX_F_MON_COM_PACKET_ReadOuter(const unsigned char* in_pData, int in_iLen,
                                   _TBX_S_MON_COM_PACKET_OUTER* out_pOuter) {
    if (in_pData == nullptr || out_pOuter == nullptr || in_iLen < 0) {
        return 0;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    return ReadOuterFields(r, out_pOuter) ? 1 : 0;
}

int TBX_F_MON_COM_PACKET_ReadComHead(const unsigned char* in_pData, int in_iLen,
                                     _TBX_S_SMP_COM_PACKET_HEAD* out_pHead) {
    if (in_pData == nullptr || out_pHead == nullptr || in_iLen < 0) {
        return 0;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    return ReadComHeadFields(r, out_pHead) ? 1 : 0;
}

int TBX_F_MON_COM_PACKET_ReadHead(const unsigned char* in_pData, int in_iLen,
                                  _TBX_S_MON_COM_PACKET_OUTER* out_pOuter,
                                  _TBX_S_SMP_COM_PACKET_HEAD* out_pHead) {
    if (in_pData == nullptr || out_pOuter == nullptr || out_pHead == nullptr || in_iLen < 0) {
        return 0;
    }
    // One reader runs across both parts, so the inner head comes from byte 16 and in_iLen must
    // cover all 40 bytes. Neither output is written unless both parts read.
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    _TBX_S_MON_COM_PACKET_OUTER o;
    _TBX_S_SMP_COM_PACKET_HEAD h;
    if (!ReadOuterFields(r, &o) || !ReadComHeadFields(r, &h)) {
        return 0;
    }
    *out_pOuter = o;
    *out_pHead = h;
    return 1;
}

unsigned char* TBX_F_MON_COM_PACKET_SetPacketHead(uint16_t in_wDirection, uint32_t in_dwFunctionId,
                                                  uint32_t in_dwTransId, uint32_t in_dwExtraId,
                                                  uint32_t in_dwResult, uint32_t in_dwBodyLen,
                                                  int* out_piTotalLen, unsigned char** out_ppBody) {
    // The sum is taken in 64 bits. A body length of 100 gives 140, while a body length near 2^32
    // cannot wrap to a small total and is refused instead.
    const uint64_t total = static_cast<uint64_t>(in_dwBodyLen) + TBX_D_MON_COM_PACKET_HEAD_LEN;
    if (total > static_cast<uint64_t>(INT_MAX)) {
        return nullptr;
    }
    // calloc leaves the flags, the reserved fields and the whole body zero, so the packet is
    // uncoded and its body blank until the caller fills it.
    auto* packet = static_cast<unsigned char*>(calloc(1, static_cast<size_t>(total)));
    if (packet == nullptr) {
        return nullptr;
    }
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    outer.dwMagic = TBX_D_MON_COM_PACKET_MAGIC;
    outer.dwTotalLen = static_cast<uint32_t>(total);
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    head.wVersion = TBX_D_MON_COM_PACKET_VERSION;
    head.wDirection = in_wDirection;
    head.dwFunctionId = in_dwFunctionId;
    head.dwTransId = in_dwTransId;
    head.dwExtraId = in_dwExtraId;
    head.dwResult = in_dwResult;
    head.dwBodyLen = in_dwBodyLen;
    TBX_F_MON_COM_PACKET_WriteHead(packet, &outer, &head);
    if (out_piTotalLen != nullptr) {
        *out_piTotalLen = static_cast<int>(total);
    }
    if (out_ppBody != nullptr) {
        *out_ppBody = packet + TBX_D_MON_COM_PACKET_HEAD_LEN;
    }
    return packet;
}

int TBX_F_MON_COM_PACKET_DecodeRecvPacket(unsigned char* io_pPacket, int in_iLen,
                                          _TBX_S_MON_COM_PACKET_OUTER* out_pOuter,
                                          _TBX_S_SMP_COM_PACKET_HEAD* out_pHead) {
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    // At least 40 bytes must be present before anything is read, so neither the outer read nor the
    // later inner read can run short.
    if (io_pPacket == nullptr || in_iLen < TBX_D_MON_COM_PACKET_HEAD_LEN ||
        TBX_F_MON_COM_PACKET_ReadOuter(io_pPacket, in_iLen, &outer) != 1) {
        return 0;
    }
    // The total length bounds both decoding and reading. For example, in_iLen 200 with total 140
    // decodes only bytes 16-139, leaving the bytes after the total untouched.
    if (outer.dwMagic != TBX_D_MON_COM_PACKET_MAGIC || outer.dwTotalLen < TBX_D_MON_COM_PACKET_HEAD_LEN ||
        outer.dwTotalLen > static_cast<uint32_t>(in_iLen)) {
        return 0;
    }
    const int total = static_cast<int>(outer.dwTotalLen);
    if (TBX_F_MON_COM_PACKET_IsCoded(outer.wFlags) == 1) {
        // Decodes in place from offset 16 up to the total. Clearing bit 1 in both the local copy
        // and the buffer's flags at offset 12 marks the work done.
        TBX_F_COM_PACKET_Decode(io_pPacket + TBX_D_MON_COM_PACKET_OUTER_LEN,
                                total - TBX_D_MON_COM_PACKET_OUTER_LEN);
        outer.wFlags = static_cast<uint16_t>(outer.wFlags & ~kCodedValue);
        tbxbo::Put16(io_pPacket + 12, outer.wFlags);
    }
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    // The result is not needed: the total is at least 40, so total - 16 always covers the 24 inner
    // bytes.
    TBX_F_MON_COM_PACKET_ReadComHead(io_pPacket + TBX_D_MON_COM_PACKET_OUTER_LEN,
                                     total - TBX_D_MON_COM_PACKET_OUTER_LEN, &head);
    // The body starts at offset 40, so it may hold total - 40 bytes. For example, a total of 140
    // allows a body length of 100 and rejects 101.
    if (head.dwBodyLen > static_cast<uint32_t>(total - TBX_D_MON_COM_PACKET_HEAD_LEN)) {
        return 0;
    }
    // The outputs are written only after every check has passed.
    if (out_pOuter != nullptr) {
        *out_pOuter = outer;
    }
    if (out_pHead != nullptr) {
        *out_pHead = head;
    }
    return 1;
}
