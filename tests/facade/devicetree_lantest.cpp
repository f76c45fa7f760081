// The shared client's LAN devices against the simulated device (peers/lan_device.py) on the
// loopback broadcast address: the search table as items, the results without a search, an
// item or an adapter, and the address, name and password changes as the device reads them.
#include "DEVEvizuv.h"

#include "TBX_MPI_MON_LanDevRequ.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_SYS_ByteOrder.h"
#include "lanmgr_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Items = std::vector<std::shared_ptr<KXSDeviceSearchItem>>;

// Adapter builds one adapter's JSON object for the peer's config. The index sets the name suffix,
// the last MAC digit and the address's host part: i = 2 gives eth2 at 10.0.0.12. The adapter
// checks further down rebuild their expected values from the same index.
std::string Adapter(int i) {
    return R"({"name": "eth)" + std::to_string(i) + R"(", "mac": "00-12-34-56-78-9)" + std::to_string(i) +
           R"(", "ip": "10.0.0.)" + std::to_string(10 + i) +
           R"(", "mask": "255.255.255.0", "gw": "10.0.0.1"})";
}

// One SRSP device that announces seven adapters and can be reached for its settings.
std::string Config() {
    // The seven adapters are joined with ", " before every one but the first, so the text drops
    // straight into the JSON array below.
    std::string adapters;
    for (int i = 0; i < 7; ++i) {
        adapters += (i > 0 ? ", " : "") + Adapter(i);
    }
    // The "expect" entries are the fields the peer compares when it reads the srsp_0912 and
    // srsp_0901 requests; the test waits for the peer's CHECK lines under those keys. The
    // transaction "15" answer matches the type-15 ns messages the name change is read from.
    return R"({"ns_port": @NS@, "sdk_port": 0, "devices": [{"vendor": 1009, "name": "Lobby", "dev_id": "DEV1",
        "model": "M-4", "ch_num": 4, "dhcp": 1, "user": "admin", "adapters": [)" +
           adapters + R"(]}],
        "vdc_devices": [{"dev_id": "DEV1", "kind": "srsp", "user": "admin", "password": "devpw"}],
        "transactions": {"15": [{"result": 0}]},
        "expect": {"srsp_0912": {"mac": "00-12-34-56-78-90", "mode": 0, "ip": "10.0.0.99",
                                 "mask": "255.255.255.0", "gw": "10.0.0.1"},
                   "srsp_0901": {"old": "devpw", "new": "next-pw"}}})";
}

// The fixture works on the shared singleton client, so state left by one test reaches the next
// one.
class LanDevices : public ::testing::Test {
  protected:
    void TearDown() override {
        // Stopping the search and putting back a value-initialized clock keeps the stepping clock,
        // whose pUser points at a local of the finished test, from being read afterwards.
        c_->stopSearchDevice();
        TBX_F_MPI_MON_LAN_SetClock(_TBX_S_SYS_CLOCK{});
    }
    DEVEvizuv* c_ = DEVEvizuv::shareClient();
};

TEST_F(LanDevices, WithoutSearchItemOrAdapter) {
    Items items{std::make_shared<KXSDeviceSearchItem>()};
    // 9998 is what the client returns while no search runs. The vector is pre-filled so the test
    // can show it comes back cleared even in that case.
    EXPECT_EQ(c_->getSearchDevTable(&items), 9998) << "before the search";
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(c_->getSearchDevTable(nullptr), 9998);

    KXSDeviceSearchItem bare;
    bare.setSDevId("DEV1");
    // A null item gives -1, checked before the search state; a real item without a running search
    // gives 9998.
    EXPECT_EQ(c_->modifyDevIpaddr(nullptr, "10.0.0.2"), -1);
    EXPECT_EQ(c_->modifyDevIpaddr(&bare, "10.0.0.2"), 9998);
    EXPECT_EQ(c_->modifyDevName(nullptr, "x"), -1);
    EXPECT_EQ(c_->modifyDevName(&bare, "x"), 9998);
    // The password change returns 2 here because no client record has been set.
    EXPECT_EQ(c_->modifyDevPassword(&bare, "a", "b"), 2) << "no login made";
}

TEST_F(LanDevices, SearchTableAndChangesReachTheDevice) {
    lanmgr::Peer peer(Config());
    ASSERT_TRUE(peer.ok());
    // Both the search broadcast and the LAN requests go to the loopback broadcast address at the
    // peer's ports, so all traffic stays on this host.
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", peer.nsPort(), 0), 1);
    ASSERT_EQ(TBX_F_MPI_MON_LAN_SetTarget("127.255.255.255", peer.nsPort(), peer.lanPort()), 1);
    // The stepping clock advances 50 ms on each read. It is installed through pfnNow and pUser,
    // and TearDown removes it.
    lanmgr::SteppingClock clock;
    clock.stepMs = 50;
    _TBX_S_SYS_CLOCK stepping;
    stepping.pfnNow = &lanmgr::SteppingClock::Read;
    stepping.pUser = &clock;
    TBX_F_MPI_MON_LAN_SetClock(stepping);

    ASSERT_EQ(c_->startSearchDevice(), 0);
    Items items;
    // Polls up to 200 times, 50 ms apart. While the search runs, getSearchDevTable returns 0 even
    // when its table is still empty.
    for (int i = 0; i < 200 && items.empty(); ++i) {
        ASSERT_EQ(c_->getSearchDevTable(&items), 0);
        if (items.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_EQ(items.size(), 1u);
    const KXSDeviceSearchItem& dev = *items[0];
    EXPECT_EQ(dev.dwVendorId(), 1009u);
    EXPECT_EQ(dev.sDevName(), "Lobby");
    EXPECT_EQ(dev.sDevId(), "DEV1");
    EXPECT_EQ(dev.sDevModel(), "M-4");
    EXPECT_EQ(dev.usChNum(), 4);
    EXPECT_EQ(dev.bIfEnableDhcp(), 1);
    // Of the seven announced adapters only eth0 to eth4 are kept, so the loop checks indexes 0 to
    // 4.
    ASSERT_EQ(dev.tAdapterTable().size(), 5u) << "seven announced, five kept";
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dev.tAdapterTable()[i]->sAdapterName(), "eth" + std::to_string(i));
        EXPECT_EQ(dev.tAdapterTable()[i]->sIpaddr(), "10.0.0." + std::to_string(10 + i));
        EXPECT_EQ(dev.tAdapterTable()[i]->sNetmask(), "255.255.255.0");
        EXPECT_EQ(dev.tAdapterTable()[i]->sGateway(), "10.0.0.1");
    }

    // The address of the first adapter; the device compares the fields it read.
    EXPECT_EQ(c_->modifyDevIpaddr(&dev, "10.0.0.99"), 0);
    EXPECT_TRUE(peer.WaitLine("CHECK ok srsp_0912", 5000));
    // The name, by its transaction: vendor, device id, the first adapter's MAC, the name.
    EXPECT_EQ(c_->modifyDevName(&dev, "Front desk"), 0);
    // Only ns-socket messages of type 15 are collected, and the last one is read.
    std::vector<lanmgr::Recv> names =
        peer.WaitReceived([](const lanmgr::Recv& r) { return r.socket == "ns" && r.type == 15; });
    ASSERT_FALSE(names.empty());
    const std::vector<uint8_t>& b = names.back().bytes;
    // The checks read the vendor at 16, the device id at 20, the MAC at 52 to 57 and the name from
    // 58, so at least 92 bytes are needed.
    ASSERT_GE(b.size(), 16u + 76u);
    EXPECT_EQ(tbxbo::Get32(b.data() + 16), 1009u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 20)), "DEV1");
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 52, b.begin() + 58),
              (std::vector<uint8_t>{0x00, 0x12, 0x34, 0x56, 0x78, 0x90}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 58)), "Front desk");

    // The password, once a client record exists.
    _TBX_S_MPI_MON_CLIENT_DATA* record = TBX_F_MPI_MON_CLT_PR_CreateClient("127.0.0.1", 9, 1, 0, 0);
    ASSERT_NE(record, nullptr);
    // The record is given to the client only for the password change and cleared before it is
    // destroyed, so the shared client is not left holding a destroyed record.
    c_->setClient(record);
    EXPECT_EQ(c_->modifyDevPassword(&dev, "devpw", "next-pw"), 0);
    c_->setClient(nullptr);
    TBX_F_MPI_MON_CLT_PR_DestroyClient(record);
    EXPECT_TRUE(peer.WaitLine("CHECK ok srsp_0901", 5000));

    // Fails if any field the peer compared did not match.
    EXPECT_TRUE(peer.NoBadChecks());
    EXPECT_EQ(c_->stopSearchDevice(), 0);
    // Once stopped, the search table returns 9998 again and empties the vector.
    EXPECT_EQ(c_->getSearchDevTable(&items), 9998) << "after the search";
    EXPECT_TRUE(items.empty());
}

} // namespace
