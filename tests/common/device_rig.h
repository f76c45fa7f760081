// What the fake-bus tests of the device modules build their packets and rigs from: bytes
// packed least significant first, packets put together, the packets a module sent and a module
// with its first camera in reach (the connect order's body comes from the module kit).
// Header-only: the programs that use it link the module harness, the common test library does not.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"
#include "module_harness.h"
#include "module_kit.h"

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
