// scripts/test runs the tests in a network namespace of their own where only loopback is up
// (TBX_TEST_NETNS=1): a datagram for the broadcast address or any address beyond loopback is
// refused by the kernel instead of leaving the machine. CI must run them so.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool InTestNamespace() {
    const char* v = std::getenv("TBX_TEST_NETNS");
    return v != nullptr && std::string(v) == "1";
}

bool UnderCi() {
    const char* v = std::getenv("CI");
    return v != nullptr && std::string(v) == "true";
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    operator int() const { return fd_; }

  private:
    int fd_;
};

sockaddr_in Address(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// sendto's result and errno for one datagram from an unbound socket that may broadcast.
std::pair<ssize_t, int> SendOne(const char* ip) {
    Fd s(socket(AF_INET, SOCK_DGRAM, 0));
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const sockaddr_in to = Address(ip, 9);
    errno = 0;
    const ssize_t n = sendto(s, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return {n, errno};
}

TEST(LoopbackOnly, DatagramsBeyondLoopbackAreRefused) {
    if (!InTestNamespace()) {
        if (UnderCi()) {
            FAIL() << "CI runs the tests in scripts/test's private network namespace (TBX_TEST_NETNS=1)";
        }
        GTEST_SKIP() << "not in scripts/test's private network namespace";
    }
    // The limited broadcast the LAN search and the broadcast channel use by default, private
    // addresses, and addresses beside and far from the namespace's own second address.
    for (const char* ip : {"255.255.255.255", "10.0.0.5", "192.168.1.255", "198.51.100.11", "203.0.113.9"}) {
        const auto [n, err] = SendOne(ip);
        EXPECT_EQ(n, -1) << ip << " was sent";
        EXPECT_NE(err, 0) << ip;
    }
    // Loopback itself works: a datagram to a bound loopback socket arrives.
    Fd rx(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in at = Address("127.0.0.1", 0);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr*>(&at), &len), 0);
    Fd tx(socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_EQ(sendto(tx, "ok", 2, 0, reinterpret_cast<sockaddr*>(&at), sizeof at), 2);
    timeval wait{30, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buf[4] = {};
    EXPECT_EQ(recv(rx, buf, sizeof buf, 0), 2);
}

} // namespace
