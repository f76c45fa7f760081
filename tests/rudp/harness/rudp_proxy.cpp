/*
 * Runs an impairment proxy on a thread of its own, in one of two modes. The first relays UDP
 * between one client and a loopback target port. The second, in a private network namespace, opens
 * a TUN device and bounces IPv4 packets between two fake addresses, rewriting them with
 * RewritePacket. Every packet read goes through one impair step: MTU and loss drops, an optional
 * rate-limited bottleneck with a byte-bounded queue, then duplication, delay and reordering. The
 * result lands in a priority queue of items keyed by due microseconds and arrival order. The Run
 * loop sleeps until the next due item or 5 ms, reads all input and sends every due item; Stop sets
 * a flag and joins the thread.
 */
#include "rudp_proxy.h"

#include "TBX_SYS_Thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <random>
#include <vector>

namespace tbxrudp {

namespace {

// Returns -1 with the socket closed on any failure; *port is written only on success.
int BindLoopbackUdp(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(LoopbackIp());
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Microseconds of the monotonic clock: a 1500-byte packet takes 1.2 ms at 10 Mbit/s.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One direction's bottleneck: when the link is free again and the departures still queued.
struct Bottleneck {
    // freeAt is when the link finishes sending the last datagram it accepted.
    int64_t freeAt = 0;
    std::deque<std::pair<int64_t, size_t>> queued; // departure time, bytes
    size_t queuedBytes = 0;
};

struct Item {
    int64_t due; // microseconds
    uint64_t order;
    int dir; // 0 to the target, 1 to the client, 2 a packet for the TUN device
    std::vector<uint8_t> bytes;
    bool operator>(const Item& o) const { return due != o.due ? due > o.due : order > o.order; }
};

// Only in a network namespace of our own may the proxy add a device.
bool PrivateNetns() {
    // Returns true only when every listed interface is named lo, and false when the list cannot be
    // read.
    struct if_nameindex* names = if_nameindex();
    if (names == nullptr) {
        return false;
    }
    bool onlyLo = true;
    for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
        onlyLo = onlyLo && strcmp(n->if_name, "lo") == 0;
    }
    if_freenameindex(names);
    return onlyLo;
}

uint32_t Sum16(const uint8_t* p, size_t len, uint32_t sum) {
    // Adds big-endian 16-bit words; an odd last byte counts as the high byte, so 01 02 03 adds
    // 0x0102 + 0x0300.
    for (size_t i = 0; i + 1 < len; i += 2) {
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    }
    if (len & 1) {
        sum += static_cast<uint32_t>(p[len - 1] << 8);
    }
    return sum;
}

uint16_t Fold(uint32_t sum) {
    // Carries are folded back in before the result is inverted: 0x1FFFE folds to 0xFFFF, which
    // returns 0.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

uint32_t Get32Be(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void Put32Be(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Turns a packet for the fake server (or fake client) round: it now comes from the other
// fake address and goes to the local one; the IPv4 and TCP/UDP checksums are redone.
// Returns the direction (0 up, 1 down), or -1 for a packet the proxy does not carry.
int RewritePacket(std::vector<uint8_t>& pkt) {
    if (pkt.size() < 20 || (pkt[0] >> 4) != 4) {
        return -1;
    }
    // IHL counts 32-bit words, so a first byte of 0x45 gives 20 header bytes.
    const size_t ihl = static_cast<size_t>(pkt[0] & 15) * 4;
    const size_t total = static_cast<size_t>(pkt[2] << 8 | pkt[3]);
    if (ihl < 20 || total < ihl || total > pkt.size()) {
        return -1;
    }
    // Bytes past the IP total length are dropped.
    pkt.resize(total);
    const uint32_t dst = Get32Be(&pkt[16]);
    int dir;
    // A packet for the fake server comes back as if from the fake client; the destination then
    // becomes the local address in both directions.
    if (dst == ImpairProxy::kTunServerIp) {
        dir = 0;
        Put32Be(&pkt[12], ImpairProxy::kTunClientIp);
    } else if (dst == ImpairProxy::kTunClientIp) {
        dir = 1;
        Put32Be(&pkt[12], ImpairProxy::kTunServerIp);
    } else {
        return -1;
    }
    Put32Be(&pkt[16], ImpairProxy::kTunLocalIp);
    // The IP header checksum is computed with its own field zeroed.
    pkt[10] = pkt[11] = 0;
    const uint16_t ipSum = Fold(Sum16(pkt.data(), ihl, 0));
    pkt[10] = static_cast<uint8_t>(ipSum >> 8);
    pkt[11] = static_cast<uint8_t>(ipSum);
    const uint8_t proto = pkt[9];
    // This is true when the more-fragments flag or the offset is set. Such a packet does not hold
    // the whole TCP/UDP segment, so only the IP checksum is redone.
    const bool fragment = (pkt[6] & 0x3F) != 0 || pkt[7] != 0;
    size_t sumAt = 0;
    if (proto == IPPROTO_TCP) {
        // The checksum sits at offset 16 in a TCP header and at offset 6 in a UDP header.
        sumAt = ihl + 16;
    } else if (proto == IPPROTO_UDP) {
        sumAt = ihl + 6;
    }
    if (sumAt == 0 || fragment || sumAt + 2 > total) {
        return dir;
    }
    if (proto == IPPROTO_UDP && pkt[sumAt] == 0 && pkt[sumAt + 1] == 0) {
        return dir; // sent without a checksum
    }
    pkt[sumAt] = pkt[sumAt + 1] = 0;
    const size_t l4 = total - ihl;
    // The pseudo-header is the already rewritten source and destination (bytes 12..19), the
    // protocol and the layer-4 length.
    uint32_t sum = Sum16(&pkt[12], 8, 0) + proto + static_cast<uint32_t>(l4);
    uint16_t l4Sum = Fold(Sum16(&pkt[ihl], l4, sum));
    // For UDP a computed 0 is sent as 0xFFFF, because 0 means no checksum.
    if (proto == IPPROTO_UDP && l4Sum == 0) {
        l4Sum = 0xFFFF;
    }
    pkt[sumAt] = static_cast<uint8_t>(l4Sum >> 8);
    pkt[sumAt + 1] = static_cast<uint8_t>(l4Sum);
    return dir;
}

} // namespace

ImpairProxy::ImpairProxy(uint16_t udpTarget, const Impairment& up, const Impairment& down, uint64_t seed)
    : up_(up), down_(down), seed_(seed), udpTarget_(udpTarget) {
    // The target socket's own port is not needed: it only sends to udpTarget_ and reads the
    // replies.
    uint16_t unused = 0;
    clientFd_ = BindLoopbackUdp(&udpPort_);
    targetFd_ = BindLoopbackUdp(&unused);
    // On failure ok_ stays false and no thread starts; the destructor closes whichever socket was
    // opened.
    if (clientFd_ < 0 || targetFd_ < 0) {
        return;
    }
    ok_ = true;
    thread_ = std::thread([this] { Run(); });
}

ImpairProxy::ImpairProxy(PacketMode, const Impairment& up, const Impairment& down, uint64_t seed)
    : up_(up), down_(down), seed_(seed) {
    // Without a private namespace the proxy stays not ok; a TUN fd already opened is closed by the
    // destructor on later failures.
    if (!PrivateNetns()) {
        return;
    }
    tunFd_ = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (tunFd_ < 0) {
        return;
    }
    ifreq ifr{};
    // IFF_NO_PI makes each read and write a bare IP packet with no extra header.
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    strncpy(ifr.ifr_name, "tbxtun0", IFNAMSIZ - 1);
    if (ioctl(tunFd_, TUNSETIFF, &ifr) != 0) {
        return;
    }
    // Reverse-path filtering is turned off so the kernel accepts packets whose sources were
    // rewritten.
    if (std::system("ip addr add 10.77.0.1/24 dev tbxtun0 && ip link set tbxtun0 mtu 1500 up && "
                    "echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter && "
                    "echo 0 > /proc/sys/net/ipv4/conf/tbxtun0/rp_filter") != 0) {
        return;
    }
    ok_ = true;
    thread_ = std::thread([this] { Run(); });
}

ImpairProxy::~ImpairProxy() {
    // The thread is stopped before the descriptors it polls are closed.
    Stop();
    for (int fd : {clientFd_, targetFd_, tunFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void ImpairProxy::Stop() {
    // The flag is checked once per loop, so the join waits at most about one 5 ms wait.
    stop_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ImpairProxy::Run() {
    // The generator lives on the proxy thread; its draws also depend on the order in which packets
    // arrive.
    std::mt19937_64 rng(seed_);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> items;
    uint64_t order = 0;
    sockaddr_in client{};
    bool haveClient = false;
    std::vector<uint8_t> buf(70000);

    Bottleneck links[2];
    auto impair = [&](int dir, int itemDir, std::vector<uint8_t>&& bytes, int64_t now) {
        // dir selects the up or down impairment; itemDir decides where the item is delivered.
        const Impairment& imp = dir == 0 ? up_ : down_;
        // Loss is drawn only for packets within the MTU.
        if ((imp.iMtu > 0 && bytes.size() > static_cast<size_t>(imp.iMtu)) || u(rng) < imp.dLoss) {
            dropped_++;
            return;
        }
        // The bottleneck: what left it is off the queue; a datagram that does not fit is lost,
        // one that does leaves once the link has sent everything before it.
        int64_t departs = now;
        if (imp.iRateKbps > 0) {
            Bottleneck& b = links[dir];
            // Entries that have already departed are removed before the queue limit is checked.
            while (!b.queued.empty() && b.queued.front().first <= now) {
                b.queuedBytes -= b.queued.front().second;
                b.queued.pop_front();
            }
            if (imp.iQueueBytes > 0 && b.queuedBytes + bytes.size() > static_cast<size_t>(imp.iQueueBytes)) {
                dropped_++;
                queueDropped_++;
                return;
            }
            // Serialisation time is bytes × 8000 / kbps microseconds, so 1000 bytes at 8000 kbps
            // takes 1000 µs. A datagram waits for the link to finish everything queued before it.
            const int64_t sendUs = static_cast<int64_t>(bytes.size()) * 8000 / imp.iRateKbps;
            departs = std::max(now, b.freeAt) + sendUs;
            b.freeAt = departs;
            b.queued.emplace_back(departs, bytes.size());
            b.queuedBytes += bytes.size();
        }
        // Both copies leave the bottleneck together; only delay and reordering can separate them.
        const int copies = u(rng) < imp.dDuplicate ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            Item it;
            // Delays are given in milliseconds and scaled to microseconds here.
            it.due = departs + 1000LL * imp.iDelayMs;
            if (imp.dReorder > 0 && u(rng) < imp.dReorder) {
                it.due +=
                    1000LL *
                    (1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(std::max(1, imp.iReorderMs))));
            }
            it.order = order++;
            it.dir = itemDir;
            // The last copy takes the bytes by move; an earlier copy gets them by copy.
            it.bytes = i + 1 == copies ? std::move(bytes) : bytes;
            items.push(std::move(it));
        }
    };

    std::vector<pollfd> fds;
    for (int fd : {clientFd_, targetFd_, tunFd_}) {
        if (fd >= 0) {
            fds.push_back({fd, POLLIN, 0});
        }
    }
    while (!stop_.load()) {
        int64_t now = NowUs();
        int64_t waitUs = 5000;
        if (!items.empty()) {
            // An overdue item gives a wait of 0; with no items the wait stays 5 ms.
            waitUs = std::clamp<int64_t>(items.top().due - now, 0, waitUs);
        }
        const timespec wait{static_cast<time_t>(waitUs / 1000000),
                            static_cast<long>(waitUs % 1000000) * 1000};
        // The ppoll result is ignored; every descriptor is read until it reports no data.
        ppoll(fds.data(), fds.size(), &wait, nullptr);
        now = NowUs();

        while (tunFd_ >= 0) {
            ssize_t n = read(tunFd_, buf.data(), buf.size());
            if (n <= 0) {
                break;
            }
            std::vector<uint8_t> pkt(buf.data(), buf.data() + n);
            const int dir = RewritePacket(pkt);
            if (dir >= 0) {
                impair(dir, 2, std::move(pkt), now);
            }
        }
        while (clientFd_ >= 0) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n =
                recvfrom(clientFd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 0) {
                break;
            }
            // Replies go to the address of the most recent datagram from the client side.
            client = from;
            haveClient = true;
            impair(0, 0, std::vector<uint8_t>(buf.data(), buf.data() + n), now);
        }
        while (targetFd_ >= 0) {
            ssize_t n = recv(targetFd_, buf.data(), buf.size(), 0);
            if (n < 0) {
                break;
            }
            impair(1, 1, std::vector<uint8_t>(buf.data(), buf.data() + n), now);
        }
        while (!items.empty() && items.top().due <= now) {
            const Item& it = items.top();
            // TUN writes are counted only when they succeed, but UDP sends are counted however
            // sendto turns out.
            if (it.dir == 2) {
                if (write(tunFd_, it.bytes.data(), it.bytes.size()) > 0) {
                    forwarded_++;
                }
            } else if (it.dir == 0) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(LoopbackIp());
                to.sin_port = htons(udpTarget_);
                sendto(targetFd_, it.bytes.data(), it.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to);
                forwarded_++;
            } else if (haveClient) {
                sendto(clientFd_, it.bytes.data(), it.bytes.size(), 0, reinterpret_cast<sockaddr*>(&client),
                       sizeof client);
                forwarded_++;
            }
            // The item is popped only after use, because it is a reference to top().
            items.pop();
        }
    }
}

} // namespace tbxrudp
