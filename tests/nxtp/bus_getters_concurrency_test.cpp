// Texts and words of the bus read through the API on other threads while the bus side
// rewrites them: no data race (ThreadSanitizer) and never a half-written text.
#include "bus_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using bustest::Bus;

namespace {

TEST(BusGetters, TextsReadWhileTheBusRewritesThemAreWhole) {
    Bus bus;
    ASSERT_TRUE(bus.ok());
    _TBX_S_NXTP_MCSERVER_DATA* h = bus.handle();
    // Two full-width values of each text: a reader sees one or the other.
    const std::string flagA(33, 'a'), flagB(33, 'b');
    const std::string addrA = "10.10.10.10", addrB = "192.168.200.201";
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            const bool a = i % 2 == 0;
            TBX_F_NXTP_MC_SetServerInfo(h, a ? addrA.c_str() : addrB.c_str(), a ? 1 : 2,
                                        a ? flagA.c_str() : flagB.c_str());
            TBX_F_NXTP_SetUserClientInfo(h, a ? "user-a" : "user-b", i, a ? "client-a" : "client-b");
            TBX_F_NXTP_SetNicState(h, i % 2);
            TBX_F_NXTP_SetLocalUDP(h, 0, 5 + i % 2);
            TBX_F_NXTP_SetIdleDevP2pConnTimeout(h, 10 + i % 50);
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                char flag[34];
                char addr[16];
                uint16_t port;
                unsigned char table[TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE];
                TBX_F_NXTP_GetServerFlag(h, flag);
                if (flag != flagA && flag != flagB && flag[0] != 0) {
                    torn.fetch_add(1);
                }
                if (TBX_F_NXTP_GetServerIpaddr(h, addr) == 1 && addr != addrA && addr != addrB) {
                    torn.fetch_add(1);
                }
                TBX_F_NXTP_GetAuthSrvAddr(h, addr, &port);
                TBX_F_NXTP_GetStorageSrvAddr(h, table);
                TBX_F_NXTP_QueryServerConnState(h);
                TBX_F_NXTP_CheckIfLoginServerOver(h);
            }
        });
    }
    for (std::thread& t : readers) {
        t.join();
    }
    stop.store(true);
    writer.join();
    EXPECT_EQ(torn.load(), 0);
    // Orders keep flowing meanwhile.
    EXPECT_TRUE(bus.Call(0x101, 0, std::vector<uint8_t>(4, 0), 10000).has_value());
}

} // namespace
