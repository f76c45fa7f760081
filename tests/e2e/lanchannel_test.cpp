// The client record's bus asks for a LAN device over its broadcast channel where the client's
// other LAN requests go: one setting (the client's LAN target) moves every LAN broadcast, so a
// run kept on loopback sends none off the machine. The device side is a socket of this test on
// the loopback broadcast address, which hears only datagrams sent to that address.
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "TBX_MON_Vendor.h"
#include "client_peer_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A UDP socket bound to 127.255.255.255 on a port of the system's choice.
class BroadcastListener {
  public:
    BroadcastListener() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.255.255.255", &a.sin_addr);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    ~BroadcastListener() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    uint16_t port() const { return port_; }
    // The device id of the first VDC_CONNECT (magic 0x1FAC07FF, 180 bytes, type 2) that comes
    // within the time, which is refused at once (result 1 in its answer); "" when none comes.
    std::string WaitConnectAndRefuse(std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        unsigned char buf[2048];
        const unsigned char head[7] = {0xFF, 0x07, 0xAC, 0x1F, 180, 0, 2};
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n != 180 || std::memcmp(buf, head, sizeof head) != 0) {
                continue;
            }
            buf[12] = 1;
            sendto(fd_, buf, 180, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
            return std::string(reinterpret_cast<const char*>(buf + 16),
                               strnlen(reinterpret_cast<const char*>(buf + 16), 32));
        }
        return "";
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

struct CameraDeleter {
    void operator()(TBX_I_MPI_MON_Camera* c) const { TBX_F_MPI_MON_DestroyCamera(nullptr, c); }
};

TEST(ClientLanChannel, TheRecordsBusAsksForALanDeviceAtTheClientsLanTarget) {
    clienttest::UseLoopbackNetwork();
    clienttest::FileEnv files;
    BroadcastListener device;
    ASSERT_NE(device.port(), 0);
    // The target is the process's: the defaults come back on every way out.
    struct Restore {
        ~Restore() {
            TBX_F_MPI_MON_LAN_SetTarget(TBX_D_MPI_MON_LAN_BROADCAST_ADDR, TBX_D_MPI_MON_LAN_DEV_PORT, 0);
        }
    } restore;
    ASSERT_EQ(TBX_F_MPI_MON_LAN_SetTarget("127.255.255.255", device.port(), 0), 1);

    ASSERT_EQ(TBX_F_MPI_MON_CLT_InitClientLog(0), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", 18399), 1);
    _TBX_S_MPI_MON_CLIENT_DATA* client = TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", 18399, 0, 0);
    ASSERT_NE(client, nullptr);
    {
        // A device known only by its id: after its look in the LAN search table the bus asks
        // for it with VDC_CONNECT on its broadcast channel; the device refuses.
        std::unique_ptr<TBX_I_MPI_MON_Camera, CameraDeleter> camera(
            TBX_F_MPI_MON_CreateCfgCamera(client, TBX_D_VENDOR_ID_HZXM, "lan-only-dev", "admin", "pw"));
        ASSERT_NE(camera, nullptr);
        std::thread connect([&camera] { camera->TBX_F_MPI_MON_Camera_Connect(6000); });
        EXPECT_EQ(device.WaitConnectAndRefuse(std::chrono::seconds(20)), "lan-only-dev");
        connect.join();
    }
    TBX_F_MPI_MON_CLT_StopClient();
    TBX_F_MPI_MON_CLT_UninitClientEnv();
}

} // namespace
