// Helpers of the player tests: the shared client pointed at a stand-in client record (the
// camera factory's client source), and video frames with whole heads sent to a camera behind
// the synchronous layer of a stand-in device.
#pragma once

#include "TBX_MON_MediaFrame.h"
#include "camera_support.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace playertest {

// Sets the shared client's handle to the stand-in record while it lives.
class SharedClient {
  public:
    explicit SharedClient(camtest::FakeClient& client);
    ~SharedClient();
    SharedClient(const SharedClient&) = delete;
    SharedClient& operator=(const SharedClient&) = delete;
};

// A video frame head: codec id, size, rate, frame type and presentation time.
_TBX_S_MON_MEDIA_FRAME_HEAD VideoHead(int32_t codecId, int32_t frameType, uint32_t pts, int32_t width = 352,
                                      int32_t height = 288, int32_t rate = 25);

// Hands a media event for the camera up the device's layer, as a module does.
void SendFrame(camtest::FakeDevice& dev, const _TBX_S_MON_MEDIA_FRAME_HEAD& head,
               const std::vector<uint8_t>& data);

// Polls until pred() holds or the milliseconds pass; pred's last value.
template <typename Pred> bool WaitUntil(Pred pred, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return pred();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace playertest
