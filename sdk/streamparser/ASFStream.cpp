#include "ASFStream.h"

namespace {

// Length type flags of a packet of one payload and of several (bit 0), and the property flags
// (no error correction data, no packet length, no sequence).
constexpr uint8_t kFlagsSingle = 0x10;
constexpr uint8_t kFlagsSeveral = 0x11;
constexpr uint8_t kSeveralBit = 0x01;
constexpr uint8_t kPropertyFlags = 0x5D;

bool IsPacketStart(uint8_t in_byFlags, uint8_t in_byProperty) {
    return (in_byFlags == kFlagsSingle || in_byFlags == kFlagsSeveral) && in_byProperty == kPropertyFlags;
}

constexpr int kMultiPayloadFlags = 10; // packet offset of the payload flags byte
constexpr int kSingleStreamNo = 10;    // packet offset of a single payload's stream number
// Low bits of the payload flags (payload count) and of a stream number byte (the number).
constexpr uint8_t kCountMask = 0x1F;
constexpr uint8_t kStreamMask = 0x1F;
// The audio unit head (AUDIOHeader) a payload of another stream is given: audio type 14 at
// rate code 2 (8000 Hz), then its 16-bit length.
constexpr uint8_t kAudioType = 14;
constexpr uint8_t kAudioRateCode = 2;

} // namespace

ASFStream::ASFStream(unsigned char* in_pWorkBuf, uint32_t in_dwPacketSize, uint32_t in_dwStreamNo)
    : StreamParser(in_pWorkBuf), m_llPacketSize(in_dwPacketSize),
      // The base parser may fill its buffer up to the common work buffer size.
      m_InnerBuf(new unsigned char[TBX_D_SP_WORK_BUF_SIZE]),
      m_pNewStream(std::make_unique<NewStream>(m_InnerBuf.get())), m_dwStreamNo(in_dwStreamNo),
      m_Gather(new unsigned char[TBX_D_SP_ASF_GATHER_SIZE]), m_llGathered(0) {}

ASFStream::~ASFStream() = default;

bool ASFStream::CheckSign(uint32_t in_dwCode) {
    // The sign's first two bytes; the padding length makes up the other two.
    return IsPacketStart(static_cast<uint8_t>(in_dwCode >> 24), static_cast<uint8_t>(in_dwCode >> 16));
}

bool ASFStream::ParseOneFrame() {
    const int headAfterSign = TBX_D_SP_ASF_SINGLE_DATA - TBX_D_SP_SIGN_LEN;
    const unsigned char* packet = m_pPos - TBX_D_SP_SIGN_LEN;
    tbxbo::Reader head(packet, TBX_D_SP_SIGN_LEN + static_cast<size_t>(m_iLeft));
    head.Skip(2); // length type and property flags
    const int64_t padding = head.U16();
    head.Skip(headAfterSign); // send time, duration and a single payload's head
    if (!head.Ok()) {
        return false;
    }
    DH_FRAME_INFO* f = TakeFrameRecord();
    if (!f) {
        return false;
    }
    f->pHeader = packet;
    f->pContent = packet + TBX_D_SP_ASF_SINGLE_DATA;
    f->nFrameLength = m_llPacketSize;
    f->nDataLength = m_llPacketSize - padding - TBX_D_SP_ASF_SINGLE_DATA;
    if (m_llPacketSize <= TBX_D_SP_ASF_SINGLE_DATA || f->nDataLength < 0) {
        // No room for a payload: not a packet; the search goes on right after its sign.
        f->nDataLength = 0;
        f->nFrameLength = 0;
        m_bFrameBroken = true;
        m_llMissing = 0;
        return true;
    }
    m_llMissing = m_llPacketSize - TBX_D_SP_ASF_SINGLE_DATA;
    Advance(headAfterSign);
    return true;
}

bool ASFStream::CheckIfFrameValid() {
    // Only the two flag bytes of the next packet are compared, as far as they are there.
    tbxbo::Reader next = Rest();
    const uint8_t flags = next.U8();
    if (!next.Ok()) {
        return true;
    }
    if (flags != kFlagsSingle && flags != kFlagsSeveral) {
        return false;
    }
    const uint8_t property = next.U8();
    return !next.Ok() || property == kPropertyFlags;
}

void ASFStream::Append(const unsigned char* in_pData, int64_t in_llLen, bool in_bAudio, int in_iAudioLen) {
    tbxbo::Writer w(m_Gather.get() + m_llGathered,
                    static_cast<size_t>(TBX_D_SP_ASF_GATHER_SIZE - m_llGathered));
    if (in_bAudio) {
        w.U32BE(TBX_D_SP_AUDIO_CODE);
        w.U8(kAudioType);
        w.U8(kAudioRateCode);
        w.U16(static_cast<uint16_t>(in_iAudioLen));
    }
    w.Bytes(in_pData, static_cast<size_t>(in_llLen));
    if (w.Ok()) {
        // Always, within the base's input limit; a payload that did not fit is not counted.
        m_llGathered += static_cast<int64_t>(w.Pos());
    }
}

void ASFStream::Gather(const DH_FRAME_INFO* in_pPacket) {
    const unsigned char* packet = in_pPacket->pHeader;
    // Payloads lie before the padding; nothing after that is read.
    const unsigned char* end = in_pPacket->pContent + in_pPacket->nDataLength;
    tbxbo::Reader r(packet, static_cast<size_t>(end - packet));
    const uint8_t flags = r.U8();
    if (flags & kSeveralBit) {
        r.Skip(kMultiPayloadFlags - 1);
        int count = r.U8() & kCountMask;
        for (; count > 0; --count) {
            // Stream number, media object number, offset into it, replicated data, length.
            const uint8_t stream = r.U8();
            r.Skip(TBX_D_SP_ASF_PAYLOAD_HEAD - 3);
            const int64_t len = r.U16();
            const unsigned char* data = r.Span(static_cast<uint64_t>(len));
            if (!data) {
                return; // a head or length beyond the packet: the rest of it is not trusted
            }
            Append(data, len, (stream & kStreamMask) != m_dwStreamNo, static_cast<int>(len));
        }
        return;
    }
    r.Skip(kSingleStreamNo - 1);
    const bool chosen = (r.U8() & kStreamMask) == m_dwStreamNo;
    Append(in_pPacket->pContent, in_pPacket->nDataLength, !chosen, TBX_D_SP_ASF_SINGLE_AUDIO_LEN);
}

DH_FRAME_INFO* ASFStream::GetNextFrame() {
    DH_FRAME_INFO* f = nullptr;
    while ((f = m_FrameList.GetDataNote())) {
        m_FrameList.AddToFreeList(f);
        if (f->nDataLength > 0 && f->nFrameLength > 0) {
            Gather(f);
        }
    }
    if (m_llGathered > 0) {
        m_pNewStream->ParseData(m_Gather.get(), static_cast<int>(m_llGathered));
        m_llGathered = 0;
    }
    return m_pNewStream->GetNextFrame();
}

DH_FRAME_INFO* ASFStream::GetNextKeyFrame() {
    return nullptr;
}
