// A small module built on the contract, for testing the contract pieces and the harness
// end to end: each camera connect opens one connection to the device named by the
// connection string; raw data orders go to the device, device bytes come back as
// ORDER_RAW_DATA events, a lost connection as ORDER_NOTIFY_DISCONNECT. It follows the
// reply rule (in place at once, or later from a kept copy) and ignores stale ids.
#pragma once

#include "TBX_PVM_DevProtocol.h"

#include <cstdint>
#include <vector>

class RelayTestModule : public TBX_I_PVM_DevProtocol {
  public:
    RelayTestModule() = default;
    ~RelayTestModule() override { TBX_F_PVM_UninitDevProtocolModule(); }

    int TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback in_pfnCallback,
                                        void* in_pUser) override;
    void TBX_F_PVM_UninitDevProtocolModule() override;
    void TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_Timer() override { ++timerCalls_; }

    // Read on the bus thread only.
    int TimerCalls() const { return timerCalls_; }
    int CameraCount() const;

  private:
    static constexpr int kCameras = 8;
    struct Camera {
        bool used = false;
        uint32_t cameraConnId = 0;
        uint32_t logicConnId = 0;
        uint32_t busConnId = 0;
        bool connected = false;
        int path = 0;
        std::vector<uint8_t> savedOrder;
    };

    void Up(int kind, unsigned char* data, int len);
    Camera* ByCameraId(uint32_t id);
    Camera* ByLogicId(uint32_t id);
    void Reply(unsigned char* msg, int len, int result) const;
    void CloseCamera(Camera& c);
    void OnConnectOrder(unsigned char* msg, int len);

    uint32_t vendorId_ = 0;
    TBX_PVM_EventCallback callback_ = nullptr;
    void* user_ = nullptr;
    int timerCalls_ = 0;
    uint32_t idSeed_ = 0x1234;
    Camera cameras_[kCameras];
};
