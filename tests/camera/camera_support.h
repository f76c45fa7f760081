// Helpers of the camera tests: a device protocol module stand-in behind a synchronous layer
// without bus (it answers, holds or refuses each order as the test says and raises camera
// events as a module would), a manual clock, and a camera made on it.
#pragma once

#include "TBX_MPI_MON_PrCamera.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_SYS_Clock.h"
#include "TBX_VPI_NXTP_Camera.h"
#include "syn_helper.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace camtest {

constexpr uint32_t kVendor = 2060;

// Little-endian words of a message.
uint32_t U32(const std::vector<uint8_t>& m, size_t off);
int32_t S32(const std::vector<uint8_t>& m, size_t off);

// A connection string of a device reached directly (no cloud id) or through the cloud.
std::string DirectConnParam(const std::string& password = "pw-secret-77");
std::string CloudConnParam(const std::string& password = "pw-secret-77");

class FakeDevice {
  public:
    FakeDevice();
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    _TBX_S_NXTP_SYN_MODULE_DATA* layer() const { return layer_.handle(); }

    // How orders of a code are handled: answered with a result (0 by default), held until
    // the test answers them, never answered, or refused by the queue (the call gives 252).
    void SetResult(int code, int32_t result);
    void Hold(int code);
    void Unhold(int code);
    void Silent(int code, bool on = true);
    void RefuseSend(int code);
    // Answers orders of the code with the body the function makes of the order's body (an
    // empty one is an answer without body); null goes back to echoing the order's body.
    void SetReplier(int code, std::function<std::vector<uint8_t>(const std::vector<uint8_t>& body)> replier);
    // The path ORDER_CAMERA_QUERY_CONN_MODE answers (0 when not set).
    void SetConnMode(int32_t mode);

    // Waits until an order of the code is held; answers every held order of the code.
    bool WaitHeld(int code, int timeoutMs);
    void AnswerHeld(int code, int32_t result);

    // Orders sent so far (whole messages), all or of one code.
    std::vector<std::vector<uint8_t>> Orders(int code = -1) const;
    size_t Count(int code) const;

    // Events to a camera, as a module raises them.
    void Media(uint32_t cameraId, int mediaType, uint32_t timestamp, const std::vector<uint8_t>& data);
    void Alarm(uint32_t cameraId, int32_t kind, const _TBX_S_TD_DATE_TIME& time, int32_t state,
               const std::string& text);
    void Notice(uint32_t cameraId, int32_t reason);
    void Raw(uint32_t cameraId, const std::vector<uint8_t>& data);
    // Any message handed up as the bus thread would.
    void Up(const std::vector<uint8_t>& msg) { layer_.Up(msg); }
    // One pass of the layer's one-second timer.
    void Timer();

  private:
    int Respond(const std::vector<uint8_t>& msg);
    mutable syntest::Layer layer_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<int, int32_t> results_;
    std::map<int, std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>> repliers_;
    std::set<int> held_codes_;
    std::set<int> silent_;
    std::set<int> refused_;
    int32_t connMode_ = 0;
    std::vector<std::vector<uint8_t>> held_;
};

// A client record as the factory reads it, installed as the factory's client source while
// it lives: cached device records, the platform's answers and a vendor map; it notes the
// devices the platform was asked about. Its address is the client handle.
class FakeClient {
  public:
    FakeClient();
    ~FakeClient();
    FakeClient(const FakeClient&) = delete;
    FakeClient& operator=(const FakeClient&) = delete;
    _TBX_S_MPI_MON_CLIENT_DATA* handle() { return reinterpret_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(this); }

    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info{};
    std::map<std::string, _TBX_S_MPI_MON_CAMERA_DEV_INFO> cached;
    std::map<std::string, _TBX_S_MPI_MON_CAMERA_DEV_INFO> platform;
    std::map<uint32_t, uint32_t> vendorMap;
    std::vector<std::string> platformAsked;

  private:
    static int GetInfo(void* user, _TBX_S_MPI_MON_CLIENT_DATA*, _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* out);
    static int Cached(void* user, _TBX_S_MPI_MON_CLIENT_DATA*, const char* id,
                      _TBX_S_MPI_MON_CAMERA_DEV_INFO* out);
    static int Platform(void* user, _TBX_S_MPI_MON_CLIENT_DATA*, const char* id,
                        _TBX_S_MPI_MON_CAMERA_DEV_INFO* out);
    static void Trans(void* user, _TBX_S_MPI_MON_CLIENT_DATA*, uint32_t* io);
    mutable std::mutex mu_;
};

// A device record of the client's lists.
_TBX_S_MPI_MON_CAMERA_DEV_INFO DevRecord(int mode, uint32_t vendor, const std::string& param);

// Client settings of the factory pointed at a layer, English texts, the given clock.
_TBX_S_MPI_MON_CAMERA_CLIENT_INFO ClientInfo(_TBX_S_NXTP_SYN_MODULE_DATA* layer,
                                             TBX_C_SYS_ManualClock* clock = nullptr, int language = 1);

// An NXTP camera on the device's layer (vendor kVendor, key "dev-7").
TBX_C_VPI_NXTP_Camera* MakeCamera(FakeDevice& dev, const std::string& connParam, TBX_C_SYS_ManualClock* clock,
                                  const char* flag1 = "", int language = 1);

// The same of another vendor.
TBX_C_VPI_NXTP_Camera* MakeCameraOf(FakeDevice& dev, uint32_t vendor, const std::string& connParam,
                                    TBX_C_SYS_ManualClock* clock);

std::string LastError(TBX_I_MPI_MON_Camera* cam, int* code = nullptr);

// A UTC time of the seconds since 1970 in the SDK's date form, and back.
_TBX_S_TD_DATE_TIME UtcTime(int64_t unixSeconds);
int64_t UnixSeconds(const _TBX_S_TD_DATE_TIME& d);

// The camera connection id the camera's latest connect order carried.
uint32_t CameraIdOf(const FakeDevice& dev);

} // namespace camtest
