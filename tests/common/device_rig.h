// What the fake-bus tests of the device modules build their packets and rigs from: bytes
// packed least significant first, packets put together, the packets a module sent, the
// connect order's body and a module with its first camera in reach.
// Header-only: the programs that use it link the module harness, the common test library does not.
#pragma once

#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_VendorBase.h"
#include "module_harness.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tbxtest {

// The low n bytes of v at off, least significant first.
inline void PutLe(std::vector<uint8_t>& b, size_t off, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
        b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
    }
}

// The 32-bit word i of the bytes, least significant byte first.
inline uint32_t LeWord(const std::vector<uint8_t>& b, int i) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) {
        v = (v << 8) | b.at(static_cast<size_t>(4 * i + k));
    }
    return v;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline std::vector<uint8_t> Cat(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The packets (NET_SEND_DATA bodies) among up-calls.
inline std::vector<std::vector<uint8_t>> Sent(const std::vector<tbxharness::UpMsg>& ups) {
    std::vector<std::vector<uint8_t>> out;
    for (const tbxharness::UpMsg& m : ups) {
        if (m.NetFunc() == NET_SEND_DATA) {
            out.push_back(m.Body());
        }
    }
    return out;
}

// The body of a camera connect order to a device of the vendor on loopback.
inline std::vector<uint8_t> ConnectBody(int vendorId, uint32_t cam, uint16_t port, const std::string& user,
                                        const std::string& pwd, int ch) {
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    c.dwCameraConnId = cam;
    EXPECT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, vendorId, "", "127.0.0.1", port,
                                                        user.c_str(), pwd.c_str(), ch, 0),
              1);
    return tbxharness::BodyBytes(c);
}

// A module class with its first camera in reach.
template <class Module> class WithFirstCamera : public Module {
  public:
    using Module::Module;
    // The first device's first camera, nullptr without a device.
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* FirstCamera() {
        for (int i = 0; i < TBX_D_PVM_DP_MAX_DEV_NUM; ++i) {
            if (_TBX_S_PVM_DP_DEV_DATA* d = this->TBX_F_PVM_DP_GetDevData(i)) {
                return this->AsCamera(this->TBX_F_PVM_DP_GetCameraData(d, 0));
            }
        }
        return nullptr;
    }
};

} // namespace tbxtest
