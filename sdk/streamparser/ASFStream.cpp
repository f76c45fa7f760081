#include "ASFStream.h"

#include <cstring>

using tbxsp::Rd16;

namespace {

// Length type flags (0x10, or 0x11 with several payloads) and property flags.
bool IsPacketStart(unsigned char in_byFlags, unsigned char in_byProperty) {
    return (in_byFlags == 0x10 || in_byFlags == 0x11) && in_byProperty == 0x5D;
}

constexpr int kSignLen = 4;
constexpr int kMultiPayloadFlags = 10; // packet offset of the payload flags byte
constexpr int kSingleStreamNo = 10;    // packet offset of a single payload's stream number
constexpr unsigned char kAudioHeader[6] = {0x00, 0x00, 0x01, 0xF0, 0x0E, 0x02};

} // namespace

ASFStream::ASFStream(unsigned char* in_pWorkBuf, uint32_t in_dwPacketSize, uint32_t in_dwStreamNo)
    : StreamParser(in_pWorkBuf), m_llPacketSize(in_dwPacketSize),
      // The base parser may fill its buffer up to the common work buffer size.
      m_InnerBuf(new unsigned char[TBX_D_SP_WORK_BUF_SIZE]),
      m_pNewStream(std::make_unique<NewStream>(m_InnerBuf.get())), m_dwStreamNo(in_dwStreamNo),
      m_Gather(new unsigned char[TBX_D_SP_ASF_GATHER_SIZE]), m_llGathered(0) {}

ASFStream::~ASFStream() = default;

bool ASFStream::CheckSign(uint32_t in_dwCode) {
    return IsPacketStart(static_cast<unsigned char>(in_dwCode >> 24),
                         static_cast<unsigned char>(in_dwCode >> 16));
}

bool ASFStream::ParseOneFrame() {
    const int headAfterSign = TBX_D_SP_ASF_SINGLE_DATA - kSignLen;
    if (m_iLeft < headAfterSign) {
        return false;
    }
    DH_FRAME_INFO* f = TakeFrameRecord();
    if (!f) {
        return false;
    }
    const unsigned char* packet = m_pPos - kSignLen;
    const int64_t padding = Rd16(packet + 2);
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
    m_pPos += headAfterSign;
    m_iLeft -= headAfterSign;
    return true;
}

bool ASFStream::CheckIfFrameValid() {
    if (m_iLeft <= 0) {
        return true;
    }
    if (m_pPos[0] != 0x10 && m_pPos[0] != 0x11) {
        return false;
    }
    return m_iLeft < 2 || m_pPos[1] == 0x5D;
}

void ASFStream::Append(const unsigned char* in_pData, int64_t in_llLen, bool in_bAudio, int in_iAudioLen) {
    const int64_t need = in_llLen + (in_bAudio ? 8 : 0);
    if (m_llGathered + need > TBX_D_SP_ASF_GATHER_SIZE) {
        return; // cannot happen within the base's input limit; never written past the buffer
    }
    unsigned char* out = m_Gather.get() + m_llGathered;
    if (in_bAudio) {
        std::memcpy(out, kAudioHeader, sizeof(kAudioHeader));
        out[6] = static_cast<unsigned char>(in_iAudioLen & 0xFF);
        out[7] = static_cast<unsigned char>((in_iAudioLen >> 8) & 0xFF);
        out += 8;
    }
    std::memcpy(out, in_pData, static_cast<size_t>(in_llLen));
    m_llGathered += need;
}

void ASFStream::Gather(const DH_FRAME_INFO* in_pPacket) {
    const unsigned char* packet = in_pPacket->pHeader;
    // Payloads lie before the padding; nothing after that is read.
    const unsigned char* end = in_pPacket->pContent + in_pPacket->nDataLength;
    if (packet[0] & 0x01) {
        int count = packet[kMultiPayloadFlags] & 0x1F;
        const unsigned char* p = packet + kMultiPayloadFlags + 1;
        for (; count > 0; --count) {
            if (end - p < TBX_D_SP_ASF_PAYLOAD_HEAD) {
                return;
            }
            const int64_t len = Rd16(p + TBX_D_SP_ASF_PAYLOAD_HEAD - 2);
            const unsigned char* data = p + TBX_D_SP_ASF_PAYLOAD_HEAD;
            if (end - data < len) {
                return; // a length beyond the packet: the rest of it is not trusted
            }
            const bool chosen = (p[0] & 0x1F) == m_dwStreamNo;
            Append(data, len, !chosen, static_cast<int>(len));
            p = data + len;
        }
        return;
    }
    const bool chosen = (packet[kSingleStreamNo] & 0x1F) == m_dwStreamNo;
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
