// Out-of-band media packets of a logical connection, as a device sends them: a run of
// packets (each a 16-bit length and its bytes) goes through the packet reader into one
// frame collector. The collector keeps within its caps, its byte count matches what it
// holds, its frames stay in order, and every frame it hands out is whole and starts after a
// key frame.
#include "TBX_NXTP_McUdpMedia.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(const _TBX_S_NXTP_UDP_MEDIA_LIST& in_tList) {
    size_t held = 0;
    uint32_t prevKey = 0;
    bool first = true;
    const uint32_t base = in_tList.iNextValid != 0    ? in_tList.dwNextFrameNo
                          : in_tList.lstFrame.empty() ? 0
                                                      : in_tList.lstFrame.front().tHead.dwFrameNo;
    for (const auto& f : in_tList.lstFrame) {
        size_t bytes = 0;
        int got = 0;
        for (const auto& p : f.vPack) {
            bytes += p.vData.size();
            got += p.iRecv;
        }
        if (f.vPack.size() != f.tHead.usPackNum || f.tHead.usPackNum > TBX_D_NXTP_UDP_MEDIA_MAX_PACK_NUM ||
            bytes != static_cast<size_t>(f.iTotalLen) || got != f.iRecvNum ||
            f.iTotalLen > TBX_D_NXTP_UDP_MEDIA_MAX_FRAME_BYTES ||
            (f.iComplete != 0) != (got == f.tHead.usPackNum)) {
            abort();
        }
        const uint32_t key = f.tHead.dwFrameNo - base;
        if (!first && key <= prevKey) {
            abort();
        }
        first = false;
        prevKey = key;
        held += bytes + f.vPack.size() * sizeof(_TBX_S_NXTP_UDP_MEDIA_FRAME_DATA::Pack);
    }
    if (held != in_tList.nHeldBytes || held > static_cast<size_t>(TBX_D_NXTP_UDP_MEDIA_MAX_LIST_BYTES)) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tbxbo::Reader r(data, size);
    _TBX_S_NXTP_UDP_MEDIA_LIST list;
    std::vector<_TBX_S_NXTP_UDP_MEDIA_FRAME_OUT> out;
    while (r.Left() >= 2) {
        const uint16_t len = r.U16();
        if (!r.Has(len)) {
            break;
        }
        std::vector<unsigned char> packet(r.Here(), r.Here() + len);
        r.Skip(len);
        _TBX_S_NXTP_UDP_MEDIA_FRAME_HEAD head;
        const unsigned char* payload = nullptr;
        int payloadLen = 0;
        if (TBX_F_NXTP_UDP_MEDIA_ReadPacket(packet.data(), static_cast<int>(packet.size()), &head, &payload,
                                            &payloadLen) != 1) {
            continue;
        }
        if (payloadLen <= 0 || payload < packet.data() ||
            payload + payloadLen != packet.data() + packet.size()) {
            abort();
        }
        const size_t before = out.size();
        TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(&list, head, payload, payloadLen, &out);
        for (size_t i = before; i < out.size(); ++i) {
            const _TBX_S_MON_MEDIA_FRAME_HEAD& h = out[i].tHead;
            if (out[i].vData.empty() || list.iKeyFrameSeen == 0 ||
                (h.iMediaType == 0 &&
                 (h.iVideoCodecId < 10 || h.iVideoCodecId > 13 || h.iFrameType < 1 || h.iFrameType > 5)) ||
                (h.iMediaType == 1 && (h.iAudioCodecId < 20 || h.iAudioCodecId > 25))) {
                abort();
            }
        }
        // The first frame handed out is a key frame.
        if (before == 0 && !out.empty() && (out[0].tHead.iMediaType != 0 || out[0].tHead.iFrameType != 1)) {
            abort();
        }
        Check(list);
    }
    TBX_F_NXTP_MC_UDP_MEDIA_FreeList(&list);
    return 0;
}
