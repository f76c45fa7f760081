// What the benchmarks that play cameras share: a stand-in client record that the camera
// factory reads (the bus's layer and a list of directly reached devices) and a bus started
// quietly on loopback.
#pragma once

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_PrCamera.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_NXTP_SynServer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace camerabench {

// The client record the factory reads: the bus's layer and a list of directly reached
// devices.
class Client {
  public:
    explicit Client(_TBX_S_NXTP_SYN_MODULE_DATA* layer) {
        info_.hNxtpSyn = layer;
        info_.iMsgLanguage = 1;
        info_.iOrderTimeout = TBX_D_MPI_MON_CAMERA_ORDER_TIMEOUT;
        _TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE src{};
        src.pUser = this;
        src.pfnGetClientInfo = [](void* u, _TBX_S_MPI_MON_CLIENT_DATA*,
                                  _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* out) {
            *out = static_cast<Client*>(u)->info_;
            return 1;
        };
        src.pfnQueryCachedDevParam = [](void* u, _TBX_S_MPI_MON_CLIENT_DATA*, const char* id,
                                        _TBX_S_MPI_MON_CAMERA_DEV_INFO* out) {
            auto* self = static_cast<Client*>(u);
            std::lock_guard<std::mutex> l(self->mu_);
            auto it = self->devs_.find(id);
            if (it == self->devs_.end()) {
                return 0;
            }
            *out = it->second;
            return 1;
        };
        TBX_F_MPI_MON_PR_SetCameraClientSource(&src);
    }
    ~Client() { TBX_F_MPI_MON_PR_SetCameraClientSource(nullptr); }
    _TBX_S_MPI_MON_CLIENT_DATA* handle() { return reinterpret_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(this); }
    void List(const std::string& id, uint32_t vendor, uint16_t port, const char* password) {
        _TBX_S_MPI_MON_CAMERA_DEV_INFO d{};
        d.iConnMode = TBX_D_DEV_CONN_MODE_DIRECT_IP;
        d.dwVendorId = vendor;
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(d.sConnParam, static_cast<int>(vendor), "", "127.0.0.1",
                                                  port, "admin", password, 1, 0);
        std::lock_guard<std::mutex> l(mu_);
        devs_[id] = d;
    }

  private:
    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info_{};
    std::mutex mu_;
    std::map<std::string, _TBX_S_MPI_MON_CAMERA_DEV_INFO> devs_;
};

inline _TBX_S_NXTP_SYN_MODULE_DATA* StartLayer() {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 9, 9);
    return TBX_F_NXTP_SYN_CreateProtocolBusServer(0, "127.0.0.1", 9, "", 0, "", 0, 0, "", 0, "", 0, 1, 0,
                                                  nullptr, nullptr);
}

} // namespace camerabench
