// HZXM address changes from several threads at once: they share the one dialogue port, so
// each must get the answer of its own device, never another's.
#include "TBX_MPI_MON_DevManager.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "lanmgr_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LanManagerConcurrency, AddressChangesGetTheirOwnDevicesAnswer) {
    // Even devices accept, odd ones refuse (Ret 102).
    const int kDevices = 6;
    std::string devices;
    for (int i = 0; i < kDevices; ++i) {
        devices += (i > 0 ? ", " : "") + std::string(R"({"mac": "00:12:34:56:78:)") + std::to_string(10 + i) +
                   R"(", "ret": )" + (i % 2 == 0 ? "100" : "102") + "}";
    }
    lanmgr::Peer peer(R"({"ns_port": @NS@, "sdk_port": 0, "hzxm_lan": {"port": @LAN@, "devices": [)" +
                      devices + "]}}");
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(TBX_F_MPI_MON_LAN_SetTarget("127.255.255.255", peer.nsPort(), peer.lanPort()), 1);
    std::vector<int> results(kDevices, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i) {
        threads.emplace_back([i, &results] {
            std::string mac = "00:12:34:56:78:" + std::to_string(10 + i);
            results[i] = TBX_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr("", mac.c_str(), "", "192.168.1.10",
                                                                  "255.255.255.0", "192.168.1.1");
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < kDevices; ++i) {
        EXPECT_EQ(results[i], i % 2 == 0 ? 1 : 0) << i;
    }
}

} // namespace
