// A module on a FakeBus whose clock the test steps by hand, and the small pieces the fake-bus
// tests of the device modules all need around it.
//
//   struct Rig : tbxharness::ClockedRig<TestModule> {
//       Rig() : ClockedRig(TBX_D_VENDOR_ID_X, 1000000) {}
//   };
//   Rig rig;
//   rig.Timer(600);                                    // the clock 600 ms on, then a timer call
#pragma once

#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_ModuleCore.h"
#include "module_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tbxharness {

// Neither shown nor written: declare one at namespace scope in a test file.
struct QuietLog {
    QuietLog() {
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    }
};

// The net messages of one function among up-calls.
inline std::vector<UpMsg> Of(const std::vector<UpMsg>& ups, int netFunc) {
    std::vector<UpMsg> out;
    for (const UpMsg& m : ups) {
        if (m.NetFunc() == netFunc) {
            out.push_back(m);
        }
    }
    return out;
}

// A module class with its first device's login state in reach.
template <class Module> class WithLoginState : public Module {
  public:
    using Module::Module;
    // The login state of the first device held, -1 without one.
    int LoginState() {
        for (int i = 0; i < TBX_D_PVM_DP_MAX_DEV_NUM; ++i) {
            if (_TBX_S_PVM_DP_DEV_DATA* d = this->TBX_F_PVM_DP_GetDevData(i)) {
                return d->iDevLoginState;
            }
        }
        return -1;
    }
};

// The module (built with the rig's clock) and the bus, initialised for the vendor. The module
// class takes a _TBX_S_SYS_CLOCK in its constructor.
template <class Module> struct ClockedRig {
    ClockedRig(int vendorId, int64_t startMs)
        : nowMs(startMs), module(_TBX_S_SYS_CLOCK{&ClockedRig::ClockMs, this}), bus(&module) {
        EXPECT_EQ(bus.Init(vendorId), 1);
    }
    ClockedRig(const ClockedRig&) = delete;
    ClockedRig& operator=(const ClockedRig&) = delete;

    // The clock moved on by ms, then one timer call: its up-calls.
    std::vector<UpMsg> Timer(int64_t ms) {
        nowMs += ms;
        return bus.Timer();
    }

    int64_t nowMs;
    Module module;
    FakeBus bus;

  private:
    static int64_t ClockMs(void* user) { return static_cast<ClockedRig*>(user)->nowMs; }
};

} // namespace tbxharness
