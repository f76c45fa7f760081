// Pushed packets reaching a stream-server camera from its transaction client: the input is
// the packet from the inner head on (byte 0 picks whether it goes as it is, or as a media or
// an alarm push whose body is the rest). Media and alarm callbacks read every byte they are
// handed, so anything taken from outside the packet shows; the text handed to the alarm
// callback must be terminated within its length.
#include "TBX_VPI_NSPB_Camera.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

volatile unsigned g_sink = 0;

void OnMedia(void*, _TBX_S_MON_MEDIA_FRAME_HEAD*, unsigned char* data, int len) {
    if (len < 0 || (len > 0 && data == nullptr)) {
        abort();
    }
    for (int i = 0; i < len; ++i) {
        g_sink = g_sink + data[i];
    }
}

void OnAlarm(void*, _TBX_S_MPI_MON_ALARM_HEAD* head, unsigned char* data, int len) {
    if (len < 1 || data[len - 1] != 0 ||
        strlen(reinterpret_cast<char*>(data)) != static_cast<size_t>(len - 1) ||
        memchr(head->sDevId, 0, sizeof head->sDevId) == nullptr) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    static TBX_C_VPI_NSPB_Camera* cam = [] {
        auto* c = new TBX_C_VPI_NSPB_Camera("127.0.0.1", 1, "", 0, 1, 1000, 15);
        c->TBX_F_MPI_MON_Camera_SetMediaStreamCallback(&OnMedia, nullptr);
        c->TBX_F_MPI_MON_Camera_SetAlarmCallback(&OnAlarm, nullptr);
        return c;
    }();
    std::vector<unsigned char> packet;
    const uint8_t mode = data[0] % 3;
    if (mode == 0) {
        packet.assign(data + 1, data + size);
    } else {
        const uint32_t func = mode == 1 ? TBX_D_VPI_NSPB_FUNC_MEDIA : TBX_D_VPI_NSPB_FUNC_PUSH_ALARM;
        const uint32_t bodyLen = static_cast<uint32_t>(size - 1);
        packet.assign(24, 0);
        for (int i = 0; i < 4; ++i) {
            packet[4 + i] = static_cast<unsigned char>(func >> (8 * i));
            packet[20 + i] = static_cast<unsigned char>(bodyLen >> (8 * i));
        }
        packet.insert(packet.end(), data + 1, data + size);
    }
    // An exact-size copy, so a read past the end is caught.
    std::vector<unsigned char> exact(packet);
    TBX_F_VPI_NSPB_TRANS_CALLBACK_RecvData(cam, exact.empty() ? nullptr : exact.data(),
                                           static_cast<int>(exact.size()));
    return 0;
}
