#include "player_helper.h"

#include "DEVEvizuv.h"
#include "TBX_NXTP_SynPrWork.h"
#include "TBX_PVM_OrderBody.h"
#include "syn_helper.h"

namespace playertest {

SharedClient::SharedClient(camtest::FakeClient& client) {
    DEVEvizuv::shareClient()->setClient(client.handle());
}

SharedClient::~SharedClient() {
    DEVEvizuv::shareClient()->setClient(nullptr);
}

_TBX_S_MON_MEDIA_FRAME_HEAD VideoHead(int32_t codecId, int32_t frameType, uint32_t pts, int32_t width,
                                      int32_t height, int32_t rate) {
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    head.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
    // The timestamp is pts times 40, e.g. pts 2 gives 80, while the position keeps the pts itself.
    head.dwTimestamp = pts * 40;
    head.iVideoCodecId = codecId;
    head.iWidth = width;
    head.iHeight = height;
    head.iFrameRate = rate;
    head.iFrameType = frameType;
    head.dwPosition = pts;
    return head;
}

void SendFrame(camtest::FakeDevice& dev, const _TBX_S_MON_MEDIA_FRAME_HEAD& head,
               const std::vector<uint8_t>& data) {
    // The body is the 60-byte head, a 4-byte little-endian payload length, then the payload; a
    // 6-byte payload gives 70 bytes with bytes 60..63 set to 6,0,0,0.
    std::vector<uint8_t> rest(64 + data.size());
    TBX_F_MON_MEDIA_FRAME_HEAD_Write(&head, rest.data(), 60);
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) {
        rest[60 + i] = static_cast<uint8_t>(n >> (8 * i));
    }
    std::copy(data.begin(), data.end(), rest.begin() + 64);
    std::vector<uint8_t> msg = syntest::EventMsg(ORDER_MEDIA_DATA, camtest::CameraIdOf(dev), rest);
    TBX_F_NXTP_SYN_EventDataCallback(dev.layer(), msg.data(), static_cast<int>(msg.size()));
}

} // namespace playertest
