/*
 * Tests the socket wrappers against real loopback sockets: socket options, connecting, receiving,
 * sending in pieces, datagrams, address-text checks and mapping between IPv4 and IPv6 texts, name
 * resolution, local interfaces, and broadcast. Small helpers build connected TCP pairs, a port
 * that answers a connection with a reset, and a drain that reads a message-preserving socket so
 * the size of each send shows. Tests that need a firewall rule, a private hosts file, extra
 * addresses or virtual adapters run their body through RunInPrivateNetwork. It forks a child into
 * new network and mount namespaces, runs the setup and the body there, and passes results back
 * through a pipe as key=value lines that the parent checks. The tests pin down the return values,
 * state codes and error texts each function reports.
 */
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Thread.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int64_t Now() {
    return TBX_F_THREAD_MonotonicMs();
}

// Closes the descriptor at the end of the scope.
struct Fd {
    // -1 means nothing is owned; tests set it to -1 after closing a descriptor themselves so it is
    // not closed twice.
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
    // Copying is deleted so only one Fd ever closes a given descriptor.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Converting to int lets an Fd be passed straight to functions that take a descriptor.
    operator int() const { return fd; }
};

// A listening TCP socket on a free loopback port.
int Listener(unsigned short* port, int rcvbuf = 0) {
    // Port 0 lets the system choose, and GetSocketLocalAddr writes the chosen port. The receive
    // buffer is set before listening so accepted sockets start with it. Any failure closes the
    // socket and returns -1.
    int fd = TBX_F_SYS_SOCKET_Create(0);
    if (fd < 0) {
        return -1;
    }
    if (rcvbuf > 0) {
        TBX_F_SYS_SOCKET_SetRecvBufSize(fd, rcvbuf);
    }
    if (!TBX_F_SYS_SOCKET_Bind(fd, "127.0.0.1", 0) || !TBX_F_SYS_SOCKET_Listen(fd) ||
        !TBX_F_SYS_SOCKET_GetSocketLocalAddr(fd, nullptr, port)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A connected TCP pair over loopback.
bool TcpPair(Fd* client, Fd* server, int rcvbuf = 0) {
    unsigned short port = 0;
    // The listener is closed when this function returns; the accepted connection does not depend
    // on it.
    Fd lis(Listener(&port, rcvbuf));
    if (lis < 0) {
        return false;
    }
    client->fd = TBX_F_SYS_SOCKET_Create(0);
    // On failure client->fd may still hold a socket; the caller's Fd closes it.
    if (client->fd < 0 || !TBX_F_SYS_SOCKET_Connect(client->fd, "127.0.0.1", port, 2000)) {
        return false;
    }
    // Accepting after Connect works because the finished connection waits in the listen backlog.
    server->fd = TBX_F_SYS_SOCKET_Accept(lis, nullptr, nullptr);
    return server->fd >= 0;
}

// A port on which nothing listens: the socket holding it is bound but not listening, so
// a connection attempt is answered with a reset.
int ClosedPort(unsigned short* port) {
    int fd = TBX_F_SYS_SOCKET_Create(0);
    if (fd < 0 || !TBX_F_SYS_SOCKET_Bind(fd, "127.0.0.1", 0) ||
        !TBX_F_SYS_SOCKET_GetSocketLocalAddr(fd, nullptr, port)) {
        return -1;
    }
    return fd;
}

bool IsBlocking(int fd) {
    // A clear O_NONBLOCK flag means the descriptor is blocking.
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
}

void ResetOnClose(int fd) {
    // Linger on with a zero time makes close send a reset instead of an orderly close, so the peer
    // sees "peer reset".
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close(fd);
}

// Sizes of the messages waiting on a message-preserving socket.
std::vector<int> DrainMessages(int fd, std::vector<unsigned char>* all = nullptr) {
    std::vector<int> sizes;
    std::vector<unsigned char> buf(65536);
    for (;;) {
        // MSG_DONTWAIT ends the loop once nothing is waiting. On these sockets each recv returns
        // one whole message of up to 65536 bytes; a zero-length message or an error also stops the
        // loop.
        ssize_t r = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (r <= 0) {
            break;
        }
        sizes.push_back(static_cast<int>(r));
        if (all) {
            all->insert(all->end(), buf.begin(), buf.begin() + r);
        }
    }
    return sizes;
}

// ---------------------------------------------------------------- private network namespace

struct NetnsRun {
    // ran is true only if the child's output starts with "OK\n". skip holds the reason the child
    // gave for not running. values holds the child's key=value lines.
    bool ran = false;
    std::string skip;
    std::map<std::string, std::string> values;
};

bool LoopbackUp() {
    // Loopback starts down in a new network namespace. The flags are read, IFF_UP is added and
    // they are written back; either ioctl failing gives false.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        return false;
    }
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    // False if the file could not be opened or written.
    return static_cast<bool>(f);
}

// Runs `body` in a child process inside new network and mount namespaces (loopback up,
// then the shell `setup`), so nothing it does reaches the machine's real network or files.
// The body answers with "key=value" lines.
NetnsRun RunInPrivateNetwork(const std::string& setup, const std::function<std::string()>& body) {
    NetnsRun result;
    int fds[2];
    if (pipe(fds) != 0) {
        result.skip = "no pipe";
        return result;
    }
    // The ids are read before unshare because inside a new user namespace they are unmapped until
    // uid_map and gid_map are written.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Writes all of text, retrying partial writes, then ends the child with _exit so it never
        // returns into the test framework or runs its copied destructors.
        auto answer = [&](const std::string& text) {
            ssize_t off = 0;
            while (off < static_cast<ssize_t>(text.size())) {
                ssize_t w = write(fds[1], text.data() + off, text.size() - static_cast<size_t>(off));
                if (w <= 0) {
                    break;
                }
                off += w;
            }
            _exit(0);
        };
        int flags = CLONE_NEWNET | CLONE_NEWNS;
        // Without root, a user namespace is needed before network and mount namespaces can be
        // created.
        if (uid != 0) {
            flags |= CLONE_NEWUSER;
        }
        if (unshare(flags) != 0) {
            answer(std::string("SKIP cannot make a private network namespace: ") + std::strerror(errno));
        }
        if (uid != 0) {
            // setgroups must be denied before an unprivileged process may write gid_map. The maps
            // make the caller's ids root inside the namespace.
            WriteText("/proc/self/setgroups", "deny");
            WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        // Private mounts keep the setup's bind mounts from reaching the host.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            answer(std::string("SKIP cannot make the mounts private: ") + std::strerror(errno));
        }
        if (!LoopbackUp()) {
            answer("SKIP cannot bring up loopback in the namespace");
        }
        // The setup runs in a shell with its output discarded; a nonzero exit becomes a skip, not
        // a failure.
        if (!setup.empty() && system(("(" + setup + ") >/dev/null 2>&1").c_str()) != 0) {
            answer("SKIP the namespace setup failed: " + setup);
        }
        answer("OK\n" + body());
    }
    // The parent closes its copy of the write end so read reports end of file once the child
    // exits.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        result.skip = "fork failed";
        return result;
    }
    std::string out;
    // A 60 s deadline covers the whole read. When it passes, or poll sees nothing in the time
    // left, the child is killed and TIMEOUT is recorded.
    int64_t deadline = Now() + 60000;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        int left = static_cast<int>(deadline - Now());
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            kill(pid, SIGKILL);
            out += "\nTIMEOUT";
            break;
        }
        char buf[4096];
        ssize_t r = read(fds[0], buf, sizeof(buf));
        if (r <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(r));
    }
    close(fds[0]);
    int status = 0;
    // waitpid reaps the child whether it exited or was killed.
    waitpid(pid, &status, 0);
    // A SKIP counts only at the very start of the output, where answer put it.
    if (out.rfind("SKIP ", 0) == 0) {
        result.skip = out.substr(5);
        return result;
    }
    result.ran = out.rfind("OK\n", 0) == 0;
    std::istringstream in(out);
    std::string line;
    // Lines without '=', such as "OK", are ignored, and a repeated key keeps its last value.
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            result.values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    if (out.find("TIMEOUT") != std::string::npos) {
        result.values["TIMEOUT"] = "1";
    }
    return result;
}

// A skip needs both a failed run and a reason. A child that died without output has neither, so
// ASSERT_TRUE fails instead. The last statement is left open so the caller's semicolon ends it.
#define RUN_IN_PRIVATE_NETWORK(run, setup, body)                                                             \
    NetnsRun run = RunInPrivateNetwork(setup, body);                                                         \
    if (!run.ran && !run.skip.empty()) {                                                                     \
        GTEST_SKIP() << "this machine cannot run the test in a private network namespace: " << run.skip;     \
    }                                                                                                        \
    ASSERT_TRUE(run.ran);                                                                                    \
    ASSERT_EQ(run.values.count("TIMEOUT"), 0u) << "the namespace child hung"

// ---------------------------------------------------------------- setup functions

TEST(SocketSetup, OptionsTakeEffect) {
    // Create(0) makes a TCP socket and Create(1) a UDP socket, as the SO_TYPE checks show.
    Fd tcp(TBX_F_SYS_SOCKET_Create(0));
    Fd udp(TBX_F_SYS_SOCKET_Create(1));
    ASSERT_GE(tcp, 0);
    ASSERT_GE(udp, 0);
    int type = 0;
    socklen_t len = sizeof(type);
    getsockopt(tcp, SOL_SOCKET, SO_TYPE, &type, &len);
    EXPECT_EQ(type, SOCK_STREAM);
    getsockopt(udp, SOL_SOCKET, SO_TYPE, &type, &len);
    EXPECT_EQ(type, SOCK_DGRAM);

    EXPECT_EQ(TBX_F_SYS_SOCKET_SetBlockMode(tcp, 0), 1);
    EXPECT_FALSE(IsBlocking(tcp));
    EXPECT_EQ(TBX_F_SYS_SOCKET_SetBlockMode(tcp, 1), 1);
    EXPECT_TRUE(IsBlocking(tcp));

    int v = 0;
    EXPECT_EQ(TBX_F_SYS_SOCKET_SetBroadcastParam(udp, 1), 1);
    getsockopt(udp, SOL_SOCKET, SO_BROADCAST, &v, &len);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(TBX_F_SYS_SOCKET_SetBroadcastParam(udp, 0), 1);
    getsockopt(udp, SOL_SOCKET, SO_BROADCAST, &v, &len);
    EXPECT_EQ(v, 0);

    EXPECT_EQ(TBX_F_SYS_SOCKET_SetSendBufSize(tcp, 65536), 1);
    getsockopt(tcp, SOL_SOCKET, SO_SNDBUF, &v, &len);
    // The kernel may grant a larger buffer than asked for, so only a lower bound is checked.
    EXPECT_GE(v, 65536);
    EXPECT_EQ(TBX_F_SYS_SOCKET_SetRecvBufSize(tcp, 32768), 1);
    getsockopt(tcp, SOL_SOCKET, SO_RCVBUF, &v, &len);
    EXPECT_GE(v, 32768);

    // A null address with port 0 binds to any address on a free port and also sets SO_REUSEADDR.
    EXPECT_EQ(TBX_F_SYS_SOCKET_Bind(tcp, nullptr, 0), 1);
    getsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &v, &len);
    EXPECT_EQ(v, 1);
    char ip[TBX_D_SYS_IPADDR_SIZE] = "x";
    unsigned short port = 0;
    ASSERT_EQ(TBX_F_SYS_SOCKET_GetSocketLocalAddr(tcp, ip, &port), 1);
    EXPECT_STREQ(ip, "0.0.0.0");
    EXPECT_NE(port, 0);
    EXPECT_EQ(TBX_F_SYS_SOCKET_Listen(tcp), 1);
    EXPECT_EQ(TBX_F_SYS_SOCKET_Bind(udp, "not an address", 0), 0);

    // A descriptor that is not open is refused everywhere.
    EXPECT_EQ(TBX_F_SYS_SOCKET_SetBlockMode(-1, 1), 0);
    EXPECT_EQ(TBX_F_SYS_SOCKET_SetBroadcastParam(-1, 1), 0);
    EXPECT_EQ(TBX_F_SYS_SOCKET_SetSendBufSize(-1, 1024), 0);
    EXPECT_EQ(TBX_F_SYS_SOCKET_SetRecvBufSize(-1, 1024), 0);
    EXPECT_EQ(TBX_F_SYS_SOCKET_Bind(-1, nullptr, 0), 0);
    EXPECT_EQ(TBX_F_SYS_SOCKET_Listen(-1), 0);
    EXPECT_EQ(TBX_F_SYS_SOCKET_Accept(-1, ip, &port), -1);
    EXPECT_EQ(TBX_F_SYS_SOCKET_Connect(-1, "127.0.0.1", 1, 100), 0);
    // CheckConnectResult returns 0 when connected, 1 while pending and 2 on failure, as the
    // connect tests show.
    EXPECT_EQ(TBX_F_SYS_SOCKET_CheckConnectResult(-1, 0), 2);
    EXPECT_EQ(TBX_F_SYS_SOCKET_Close(-1), 0);
    int spare = TBX_F_SYS_SOCKET_Create(1);
    EXPECT_EQ(TBX_F_SYS_SOCKET_Close(spare), 1);
    // Closing the same descriptor a second time returns 0.
    EXPECT_EQ(TBX_F_SYS_SOCKET_Close(spare), 0);
}

TEST(SocketSetup, LibraryStartIgnoresBrokenPipes) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction old {};
    // SIGPIPE is set back to default first so the test shows that InitSocketLib changes it to
    // ignore; the earlier handling is put back at the end.
    sigaction(SIGPIPE, &dfl, &old);
    EXPECT_EQ(TBX_F_SYS_SOCKET_InitSocketLib(), 1);
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    TBX_F_SYS_SOCKET_UninitSocketLib();
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(SocketSetup, AcceptAndAddressesNameBothEnds) {
    unsigned short port = 0;
    Fd lis(Listener(&port));
    ASSERT_GE(lis, 0);
    Fd client(TBX_F_SYS_SOCKET_Create(0));
    ASSERT_EQ(TBX_F_SYS_SOCKET_Connect(client, "127.0.0.1", port, 2000), 1);
    char ip[TBX_D_SYS_IPADDR_SIZE];
    unsigned short peerPort = 0;
    Fd server(TBX_F_SYS_SOCKET_Accept(lis, ip, &peerPort));
    ASSERT_GE(server, 0);
    EXPECT_STREQ(ip, "127.0.0.1");

    sockaddr_in local{};
    socklen_t len = sizeof(local);
    getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
    // The peer port Accept reports is the client's own local port.
    EXPECT_EQ(peerPort, ntohs(local.sin_port));

    char ip2[TBX_D_SYS_IPADDR_SIZE];
    unsigned short p2 = 0;
    ASSERT_EQ(TBX_F_SYS_SOCKET_GetSocketPeerAddr(client, ip2, &p2), 1);
    EXPECT_STREQ(ip2, "127.0.0.1");
    EXPECT_EQ(p2, port);
    ASSERT_EQ(TBX_F_SYS_SOCKET_GetSocketLocalAddr(server, ip2, &p2), 1);
    EXPECT_EQ(p2, port);
    Fd lone(TBX_F_SYS_SOCKET_Create(0));
    // A socket that never connected has no peer address.
    EXPECT_EQ(TBX_F_SYS_SOCKET_GetSocketPeerAddr(lone, ip2, &p2), 0);
}

// A port counts as free only when no socket of its kind holds it: a listener, or the
// ephemeral port of a client's connection (which keeps a relay's listen off that port).
TEST(SocketSetup, PortIsFreeOnlyWhenNoSocketOfItsKindHoldsIt) {
    unsigned short port = 0;
    Fd lis(Listener(&port));
    ASSERT_GE(lis, 0);
    // The first argument picks the kind, 0 for TCP and 1 for UDP; a return of 0 means the port is
    // held.
    EXPECT_EQ(TBX_F_SYS_SOCKET_IfPortFree(0, port), 0);
    Fd client(TBX_F_SYS_SOCKET_Create(0));
    ASSERT_EQ(TBX_F_SYS_SOCKET_Connect(client, "127.0.0.1", port, 2000), 1);
    char ip[TBX_D_SYS_IPADDR_SIZE];
    unsigned short clientPort = 0;
    ASSERT_EQ(TBX_F_SYS_SOCKET_GetSocketLocalAddr(client, ip, &clientPort), 1);
    EXPECT_EQ(TBX_F_SYS_SOCKET_IfPortFree(0, clientPort), 0);

    Fd udp(TBX_F_SYS_SOCKET_Create(1));
    ASSERT_EQ(TBX_F_SYS_SOCKET_Bind(udp, "127.0.0.1", 0), 1);
    unsigned short udpPort = 0;
    ASSERT_EQ(TBX_F_SYS_SOCKET_GetSocketLocalAddr(udp, ip, &udpPort), 1);
    EXPECT_EQ(TBX_F_SYS_SOCKET_IfPortFree(1, udpPort), 0);

    // A listener that never accepted leaves nothing behind.
    unsigned short once = 0;
    {
        Fd other(Listener(&once));
        ASSERT_GE(other, 0);
    }
    EXPECT_EQ(TBX_F_SYS_SOCKET_IfPortFree(0, once), 1);
}

// ---------------------------------------------------------------- connecting

TEST(Connect, ClosedPortIsReportedAsFailedNeverAsConnected) {
    unsigned short port = 0;
    Fd holder(ClosedPort(&port));
    ASSERT_GE(holder, 0);
    for (int blocking : {1, 0}) {
        SCOPED_TRACE(blocking ? "blocking socket" : "non-blocking socket");
        {
            Fd s(TBX_F_SYS_SOCKET_Create(0));
            TBX_F_SYS_SOCKET_SetBlockMode(s, blocking);
            EXPECT_EQ(TBX_F_SYS_SOCKET_Connect(s, "127.0.0.1", port, 2000), 0);
            // Connect must leave the socket in the mode it found it.
            EXPECT_EQ(IsBlocking(s), blocking == 1) << "the socket's mode must be kept";
        }
        {
            // Started, then checked with a wait and without one.
            for (int wait : {2000, 0}) {
                Fd s(TBX_F_SYS_SOCKET_Create(0));
                TBX_F_SYS_SOCKET_SetBlockMode(s, blocking);
                // On loopback the reset can come at once, so StartConnect itself may fail.
                if (!TBX_F_SYS_SOCKET_StartConnect(s, "127.0.0.1", port)) {
                    continue; // refused at once: also a failure
                }
                int r = 1;
                int64_t deadline = Now() + 5000;
                // CheckConnectResult is polled for up to 5 s while it reports 1 (pending),
                // sleeping 10 ms between checks.
                while (r == 1 && Now() < deadline) {
                    r = TBX_F_SYS_SOCKET_CheckConnectResult(s, wait);
                    if (r == 1) {
                        TBX_F_SYS_Sleep(10);
                    }
                }
                EXPECT_EQ(r, 2) << "wait " << wait;
            }
        }
    }
    // A socket that never started a connection is not connected either.
    Fd fresh(TBX_F_SYS_SOCKET_Create(0));
    EXPECT_EQ(TBX_F_SYS_SOCKET_CheckConnectResult(fresh, 100), 2);
    EXPECT_EQ(TBX_F_SYS_SOCKET_CheckConnectResult(fresh, 0), 2);
}

TEST(Connect, ListeningPortConnects) {
    unsigned short port = 0;
    Fd lis(Listener(&port));
    ASSERT_GE(lis, 0);
    for (int blocking : {1, 0}) {
        Fd s(TBX_F_SYS_SOCKET_Create(0));
        TBX_F_SYS_SOCKET_SetBlockMode(s, blocking);
        EXPECT_EQ(TBX_F_SYS_SOCKET_Connect(s, "127.0.0.1", port, 2000), 1);
        EXPECT_EQ(IsBlocking(s), blocking == 1);
        // Each connection is accepted and then closed at the end of the iteration, so the backlog
        // does not fill.
        Fd a(TBX_F_SYS_SOCKET_Accept(lis, nullptr, nullptr));
        EXPECT_GE(a, 0);
    }
    Fd s(TBX_F_SYS_SOCKET_Create(0));
    TBX_F_SYS_SOCKET_SetBlockMode(s, 0);
    ASSERT_EQ(TBX_F_SYS_SOCKET_StartConnect(s, "127.0.0.1", port), 1);
    // A finished connection reports 0 both with a wait and without one.
    EXPECT_EQ(TBX_F_SYS_SOCKET_CheckConnectResult(s, 2000), 0);
    EXPECT_EQ(TBX_F_SYS_SOCKET_CheckConnectResult(s, 0), 0);
    Fd a(TBX_F_SYS_SOCKET_Accept(lis, nullptr, nullptr));
    Fd bad(TBX_F_SYS_SOCKET_Create(0));
    // An octet over 255 and a null address both fail without connecting.
    EXPECT_EQ(TBX_F_SYS_SOCKET_Connect(bad, "300.1.1.1", port, 100), 0);
    EXPECT_EQ(TBX_F_SYS_SOCKET_Connect(bad, nullptr, port, 100), 0);
}

TEST(Connect, NoAnswerRunsIntoTheTimeout) {
    // Inside the namespace a firewall rule drops every packet to port 9, so a connection
    // attempt there gets no answer at all.
    const char* setup = "nft add table inet t && "
                        "nft add chain inet t c '{ type filter hook input priority 0; }' && "
                        "nft add rule inet t c tcp dport 9 drop";
    RUN_IN_PRIVATE_NETWORK(run, setup, [] {
        std::ostringstream o;
        for (int blocking : {1, 0}) {
            Fd s(TBX_F_SYS_SOCKET_Create(0));
            TBX_F_SYS_SOCKET_SetBlockMode(s, blocking);
            int64_t start = Now();
            // Port 9 drops every packet, so only the 300 ms timeout can end the attempt.
            int r = TBX_F_SYS_SOCKET_Connect(s, "127.0.0.1", 9, 300);
            o << "connect" << blocking << "=" << r << "\n";
            o << "connect" << blocking << "_ms=" << (Now() - start) << "\n";
        }
        Fd s(TBX_F_SYS_SOCKET_Create(0));
        TBX_F_SYS_SOCKET_SetBlockMode(s, 0);
        o << "start=" << TBX_F_SYS_SOCKET_StartConnect(s, "127.0.0.1", 9) << "\n";
        // With no answer the connection stays pending: 1 at once and still 1 after the full 200 ms
        // wait.
        o << "look=" << TBX_F_SYS_SOCKET_CheckConnectResult(s, 0) << "\n";
        int64_t start = Now();
        o << "check=" << TBX_F_SYS_SOCKET_CheckConnectResult(s, 200) << "\n";
        o << "check_ms=" << (Now() - start) << "\n";
        return o.str();
    });
    for (const char* k : {"connect1", "connect0"}) {
        EXPECT_EQ(run.values[k], "0") << k;
        int ms = std::stoi(run.values[std::string(k) + "_ms"]);
        EXPECT_GE(ms, 300) << k;
        EXPECT_LT(ms, 20000) << k << ": the timeout must hold even for a blocking socket";
    }
    EXPECT_EQ(run.values["start"], "1");
    EXPECT_EQ(run.values["look"], "1");
    EXPECT_EQ(run.values["check"], "1");
    EXPECT_GE(std::stoi(run.values["check_ms"]), 200);
}

// ---------------------------------------------------------------- receiving

TEST(Recv, OutcomesAreToldApart) {
    char err[128];
    char buf[64];
    // state starts at 99 so a call that left it unset would show.
    int state = 99;
    {
        Fd c, s;
        ASSERT_TRUE(TcpPair(&c, &s));
        // With the client non-blocking and nothing sent, Recv fails at once with state 1.
        TBX_F_SYS_SOCKET_SetBlockMode(c, 0);
        int len = sizeof(buf);
        EXPECT_EQ(TBX_F_SYS_SOCKET_Recv(c, buf, &len, &state, err, sizeof(err)), 0);
        EXPECT_EQ(state, 1);
        EXPECT_STREQ(err, "no data.");

        int64_t start = Now();
        len = sizeof(buf);
        // WaitRecv waits the full 150 ms and then reports state 2.
        EXPECT_EQ(TBX_F_SYS_SOCKET_WaitRecv(c, buf, &len, &state, err, sizeof(err), 150), 0);
        EXPECT_EQ(state, 2);
        EXPECT_STREQ(err, "time out");
        EXPECT_GE(Now() - start, 150);

        ASSERT_EQ(send(s, "hello", 5, 0), 5);
        len = sizeof(buf);
        ASSERT_EQ(TBX_F_SYS_SOCKET_WaitRecv(c, buf, &len, &state, err, sizeof(err), 2000), 1);
        EXPECT_EQ(len, 5);
        EXPECT_EQ(std::string(buf, 5), "hello");

        len = 3; // a receive takes at most what was asked for
        ASSERT_EQ(send(s, "abcdef", 6, 0), 6);
        ASSERT_EQ(TBX_F_SYS_SOCKET_WaitRecv(c, buf, &len, &state, err, sizeof(err), 2000), 1);
        EXPECT_EQ(len, 3);

        // A null buffer or a null length gives state -1 and a fixed message.
        EXPECT_EQ(TBX_F_SYS_SOCKET_Recv(c, nullptr, &len, &state, err, sizeof(err)), 0);
        EXPECT_EQ(state, -1);
        EXPECT_STREQ(err, "TBX_F_SYS_SOCKET_Recv out_pRecvDataBuf or inout_pRecvDataLen is NULL.");
        EXPECT_EQ(TBX_F_SYS_SOCKET_Recv(c, buf, nullptr, &state, err, sizeof(err)), 0);
        EXPECT_EQ(state, -1);
    }
    struct Case {
        bool reset;
        const char* text;
    } cases[] = {{false, "TBX_F_SYS_SOCKET_Recv peer close."}, {true, "TBX_F_SYS_SOCKET_Recv peer reset."}};
    for (const Case& k : cases) {
        Fd c, s;
        ASSERT_TRUE(TcpPair(&c, &s));
        if (k.reset) {
            ResetOnClose(s.fd);
        } else {
            close(s.fd);
        }
        // The descriptor was closed by hand, so the Fd gives it up.
        s.fd = -1;
        int len = sizeof(buf);
        state = 99;
        EXPECT_EQ(TBX_F_SYS_SOCKET_WaitRecv(c, buf, &len, &state, err, sizeof(err), 2000), 0);
        EXPECT_EQ(state, 0);
        EXPECT_STREQ(err, k.text);
    }
}

TEST(ErrorText, IsCutToTheGivenSize) {
    Fd c, s;
    ASSERT_TRUE(TcpPair(&c, &s));
    TBX_F_SYS_SOCKET_SetBlockMode(c, 0);
    char buf[8];
    char err[16];
    std::memset(err, 'G', sizeof(err));
    int len = sizeof(buf);
    int state = 0;
    // A size of 5 holds "no d" plus the terminator and leaves err[5] untouched; a size of 0 writes
    // nothing at all.
    EXPECT_EQ(TBX_F_SYS_SOCKET_Recv(c, buf, &len, &state, err, 5), 0);
    EXPECT_STREQ(err, "no d");
    EXPECT_EQ(err[5], 'G');
    std::memset(err, 'G', sizeof(err));
    len = sizeof(buf);
    EXPECT_EQ(TBX_F_SYS_SOCKET_Recv(c, buf, &len, &state, err, 0), 0);
    EXPECT_EQ(err[0], 'G');
    len = sizeof(buf);
    // Null state and err pointers are accepted and the call still reports failure.
    EXPECT_EQ(TBX_F_SYS_SOCKET_Recv(c, buf, &len, nullptr, nullptr, 100), 0);
}

// ---------------------------------------------------------------- sending

volatile sig_atomic_t g_sigpipes = 0;

TEST(Send, BrokenConnectionsNeverRaiseSigpipe) {
    struct sigaction sa {};
    struct sigaction old {};
    // A lambda without captures converts to the plain function pointer sigaction needs; the
    // handler only counts signals.
    sa.sa_handler = [](int) { g_sigpipes = g_sigpipes + 1; };
    sigaction(SIGPIPE, &sa, &old);
    g_sigpipes = 0;

    std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(5000, 1);
    char err[128];
    int state = 0;
    using SendFn = std::function<int(int)>;
    // Each sender returns nonzero on success. TcpSendData's -1 counts as failure, and any byte
    // count, zero included, counts as success.
    std::vector<std::pair<const char*, SendFn>> senders = {
        {"SendEx",
         [&](int fd) {
             int len = 100;
             return TBX_F_SYS_SOCKET_SendEx(fd, data.data(), &len, &state, err, sizeof(err));
         }},
        {"WaitSend",
         [&](int fd) {
             return TBX_F_SYS_SOCKET_WaitSend(fd, data.data(), 5000, &state, err, sizeof(err), 500);
         }},
        {"SendSpecDataBuf",
         [&](int fd) {
             std::vector<uint8_t> copy = data;
             int len = 5000;
             return TBX_F_SYS_SOCKET_SendSpecDataBuf(fd, copy.data(), &len, &state, err, sizeof(err));
         }},
        {"TcpSendData",
         [&](int fd) {
             return TBX_F_SYS_SOCKET_TcpSendData_SendSpecDataBuf(fd, data.data(), 5000, err, sizeof(err)) ==
                            -1
                        ? 0
                        : 1;
         }},
    };
    // The peer resets the connection, or it closes in order and answers the next data
    // with a reset, or this side has shut down its sending half. Sends after the first
    // failure meet a broken pipe, which is where the signal would come from.
    for (int how = 0; how < 3; ++how) {
        for (auto& [name, fn] : senders) {
            SCOPED_TRACE(std::string(name) + " case " + std::to_string(how));
            Fd c, s;
            ASSERT_TRUE(TcpPair(&c, &s));
            if (how == 0) {
                ResetOnClose(s.fd);
                s.fd = -1;
            } else if (how == 1) {
                close(s.fd);
                s.fd = -1;
            } else {
                shutdown(c, SHUT_WR);
            }
            int fails = 0;
            // Up to 50 attempts, stopping at three failures. A successful send sleeps 10 ms so the
            // peer's reset has time to arrive.
            for (int i = 0; i < 50 && fails < 3; ++i) {
                state = 0;
                if (!fn(c)) {
                    ++fails;
                    if (std::string(name) != "TcpSendData") {
                        // State -2 marks a hard error, as opposed to -1 for a full socket.
                        EXPECT_EQ(state, -2);
                    }
                } else {
                    TBX_F_SYS_Sleep(10);
                }
            }
            EXPECT_EQ(fails, 3);
            // By the third failure the connection is broken, so the last error text is
            // strerror(EPIPE).
            EXPECT_STREQ(err, std::strerror(EPIPE));
        }
    }
    // No SIGPIPE reached the handler in any of the twelve combinations.
    EXPECT_EQ(g_sigpipes, 0);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(Send, FullSocketReportsPartAndWouldBlock) {
    Fd c, s;
    // 4096-byte buffers on both ends and 1 MiB of data make the socket fill on the first call.
    ASSERT_TRUE(TcpPair(&c, &s, 4096));
    TBX_F_SYS_SOCKET_SetSendBufSize(c, 4096);
    TBX_F_SYS_SOCKET_SetBlockMode(c, 0);
    std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(1 << 20, 2);
    char err[128];
    int state = 0;
    int len = static_cast<int>(data.size());
    // A partial send returns 0 with state -1, and len comes back as the number of bytes that went.
    EXPECT_EQ(TBX_F_SYS_SOCKET_SendEx(c, data.data(), &len, &state, err, sizeof(err)), 0);
    EXPECT_EQ(state, -1);
    EXPECT_STREQ(err, "TBX_F_SYS_SOCKET_SendEx no send finish");
    EXPECT_GT(len, 0);
    EXPECT_LT(len, static_cast<int>(data.size()));
    // The peer's window may take a little more; soon nothing goes.
    for (int i = 0; i < 1000; ++i) {
        len = static_cast<int>(data.size());
        EXPECT_EQ(TBX_F_SYS_SOCKET_SendEx(c, data.data(), &len, &state, err, sizeof(err)), 0);
        EXPECT_EQ(state, -1);
        if (len == 0) {
            break;
        }
    }
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(err, "TBX_F_SYS_SOCKET_SendEx send fail, error: EWOULDBLOCK");

    // Waiting for room that never comes ends in the timeout.
    int64_t start = Now();
    // WaitSend waits the full 120 ms for room, then fails with state -1 and "time out".
    EXPECT_EQ(TBX_F_SYS_SOCKET_WaitSend(c, data.data(), 3000, &state, err, sizeof(err), 120), 0);
    EXPECT_GE(Now() - start, 120);
    EXPECT_EQ(state, -1);
    EXPECT_STREQ(err, "time out");
    // Without a wait a full socket fails at once.
    EXPECT_EQ(TBX_F_SYS_SOCKET_WaitSend(c, data.data(), 3000, &state, err, sizeof(err), 0), 0);
    EXPECT_EQ(state, -1);
    // On a full socket TcpSendData reports 0 bytes sent, not an error.
    EXPECT_EQ(TBX_F_SYS_SOCKET_TcpSendData_SendSpecDataBuf(c, data.data(), 3000, err, sizeof(err)), 0);

    EXPECT_EQ(TBX_F_SYS_SOCKET_SendEx(c, nullptr, &len, &state, err, sizeof(err)), 0);
    // Null data gives state -2 here, unlike the -1 Recv gives for a null buffer.
    EXPECT_EQ(state, -2);
    EXPECT_STREQ(err, "TBX_F_SYS_SOCKET_SendEx in_pSendDataBuf or inout_pSendDataLen is NULL");
    len = 0;
    // Zero bytes succeed at once, even on a full socket.
    EXPECT_EQ(TBX_F_SYS_SOCKET_SendEx(c, data.data(), &len, &state, err, sizeof(err)), 1);
    EXPECT_EQ(TBX_F_SYS_SOCKET_WaitSend(c, data.data(), 0, &state, err, sizeof(err), 100), 1);
}

TEST(Send, DataGoesOutIn1460BytePieces) {
    // A message-preserving socket pair shows each send as one message.
    std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(3000, 3);
    // 3000 bytes split as 1460 + 1460 + 80.
    const std::vector<int> want = {1460, 1460, 80};
    char err[128];
    int state = 0;
    using SendFn = std::function<int(int)>;
    std::vector<std::pair<const char*, SendFn>> senders = {
        {"WaitSend with wait",
         [&](int fd) {
             return TBX_F_SYS_SOCKET_WaitSend(fd, data.data(), 3000, &state, err, sizeof(err), 1000);
         }},
        {"WaitSend without wait",
         [&](int fd) {
             return TBX_F_SYS_SOCKET_WaitSend(fd, data.data(), 3000, &state, err, sizeof(err), 0);
         }},
        {"SendSpecDataBuf",
         [&](int fd) {
             std::vector<uint8_t> copy = data;
             int len = 3000;
             int ok = TBX_F_SYS_SOCKET_SendSpecDataBuf(fd, copy.data(), &len, &state, err, sizeof(err));
             return ok && len == 0;
         }},
        {"TcpSendData", [&](int fd) {
             return TBX_F_SYS_SOCKET_TcpSendData_SendSpecDataBuf(fd, data.data(), 3000, err, sizeof(err)) ==
                    3000;
         }}};
    for (auto& [name, fn] : senders) {
        SCOPED_TRACE(name);
        int sv[2];
        // SOCK_SEQPACKET keeps message boundaries, so each piece the library sends shows up as one
        // message.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
        Fd a(sv[0]), b(sv[1]);
        EXPECT_TRUE(fn(a));
        std::vector<unsigned char> got;
        EXPECT_EQ(DrainMessages(b, &got), want);
        EXPECT_TRUE(got == data);
    }
}

TEST(Send, UnsentBytesMoveToTheFrontOfTheBuffer) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    Fd a(sv[0]), b(sv[1]);
    // A small send buffer makes the socket fill many times during the 200000 bytes.
    int small = 8192;
    setsockopt(a, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    TBX_F_SYS_SOCKET_SetBlockMode(a, 0);
    const std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(200000, 4);
    std::vector<uint8_t> buf = data;
    int len = static_cast<int>(buf.size());
    std::vector<unsigned char> got;
    char err[128];
    int state = 0;
    int rounds = 0;
    while (len > 0 && rounds < 100000) {
        ++rounds;
        int before = len;
        // Each call sends what fits, moves the rest to the front of buf and sets len to the bytes
        // left.
        int ok = TBX_F_SYS_SOCKET_SendSpecDataBuf(a, buf.data(), &len, &state, err, sizeof(err));
        if (!ok) {
            ASSERT_EQ(state, -1) << err;
            ASSERT_LE(len, before);
            // What is left is exactly the tail of the data not yet sent.
            size_t sent = data.size() - static_cast<size_t>(len);
            ASSERT_EQ(std::memcmp(buf.data(), data.data() + sent, static_cast<size_t>(len)), 0);
        } else {
            EXPECT_EQ(len, 0);
        }
        // Draining between calls makes room, and every message must be at most one piece in size.
        for (int n : DrainMessages(b, &got)) {
            EXPECT_LE(n, TBX_D_SYS_SOCKET_PIECE_SIZE);
        }
    }
    DrainMessages(b, &got);
    EXPECT_EQ(len, 0);
    EXPECT_GT(rounds, 1) << "the socket should have filled at least once";
    EXPECT_TRUE(got == data);
}

// ---------------------------------------------------------------- datagrams

struct Udp {
    Fd fd;
    unsigned short port = 0;
    // Binds to loopback on a port the system chooses; port stays 0 if any step failed, which the
    // tests check.
    Udp() {
        fd.fd = TBX_F_SYS_SOCKET_Create(1);
        TBX_F_SYS_SOCKET_Bind(fd, "127.0.0.1", 0);
        TBX_F_SYS_SOCKET_GetSocketLocalAddr(fd, nullptr, &port);
    }
};

TEST(Datagram, SendAndReceiveWithSender) {
    Udp a, b;
    ASSERT_NE(a.port, 0);
    char err[128];
    int state = 9;
    ASSERT_EQ(TBX_F_SYS_SOCKET_SendTo(a.fd, "ping", 4, "127.0.0.1", b.port, &state, err, sizeof(err)), 1);
    EXPECT_EQ(state, 0);
    char buf[64];
    int len = sizeof(buf);
    char ip[TBX_D_SYS_IPADDR_SIZE];
    unsigned short port = 0;
    ASSERT_EQ(TBX_F_SYS_SOCKET_RecvFrom_WaitRecv(b.fd, buf, &len, ip, &port, err, sizeof(err), 2000), 1);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "ping");
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(port, a.port);

    ASSERT_EQ(
        TBX_F_SYS_SOCKET_SendTo_WaitSend(a.fd, "", 0, "127.0.0.1", b.port, &state, err, sizeof(err), 500), 1);
    len = sizeof(buf);
    EXPECT_EQ(TBX_F_SYS_SOCKET_RecvFrom_WaitRecv(b.fd, buf, &len, ip, &port, err, sizeof(err), 2000), 0);
    EXPECT_STREQ(err, "TBX_F_SYS_SOCKET_RecvFrom no recv data");

    int64_t start = Now();
    len = sizeof(buf);
    EXPECT_EQ(TBX_F_SYS_SOCKET_RecvFrom_WaitRecv(b.fd, buf, &len, ip, &port, err, sizeof(err), 120), 0);
    EXPECT_STREQ(err, "time out");
    EXPECT_GE(Now() - start, 120);

    TBX_F_SYS_SOCKET_SetBlockMode(b.fd, 0);
    len = sizeof(buf);
    EXPECT_EQ(TBX_F_SYS_SOCKET_RecvFrom(b.fd, buf, &len, ip, &port, err, sizeof(err)), 0);
    // Non-blocking with nothing waiting, the error text is strerror(EAGAIN).
    EXPECT_STREQ(err, std::strerror(EAGAIN));
    EXPECT_EQ(TBX_F_SYS_SOCKET_RecvFrom(b.fd, nullptr, &len, ip, &port, err, sizeof(err)), 0);
    EXPECT_STREQ(err, "TBX_F_SYS_SOCKET_RecvFrom out_pRecvDataBuf or inout_pRecvDataLen is NULL.");

    // A destination that does not resolve gives state -2.
    EXPECT_EQ(TBX_F_SYS_SOCKET_SendTo(a.fd, "x", 1, "no.such.address", b.port, &state, err, sizeof(err)), 0);
    EXPECT_EQ(state, -2);
    Fd closed(TBX_F_SYS_SOCKET_Create(1));
    close(closed.fd);
    EXPECT_EQ(TBX_F_SYS_SOCKET_SendTo(closed.fd, "x", 1, "127.0.0.1", b.port, &state, err, sizeof(err)), 0);
    // fd is cleared so Fd does not close a number the system may already have reused.
    closed.fd = -1;
    EXPECT_EQ(state, -2);
    EXPECT_STREQ(err, std::strerror(EBADF));
}

TEST(Datagram, LargeBuffersGoOutAsDatagramsOfAtMost1460Bytes) {
    const std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(3000, 5);
    const std::vector<int> want = {1460, 1460, 80};
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        Udp a, b;
        char err[128];
        int state = 0;
        std::vector<uint8_t> buf = data;
        int len = 3000;
        if (mode == 0) {
            ASSERT_EQ(TBX_F_SYS_SOCKET_SendUdpSpecDataBuf(a.fd, "127.0.0.1", b.port, buf.data(), &len, &state,
                                                          err, sizeof(err)),
                      1);
            EXPECT_EQ(len, 0);
        } else if (mode == 1) {
            ASSERT_EQ(TBX_F_SYS_SOCKET_SendUdpSpecDataBufEx(a.fd, "127.0.0.1", b.port, buf.data(), &len,
                                                            &state, err, sizeof(err), 1),
                      1);
            EXPECT_EQ(len, 0);
        } else if (mode == 2) {
            EXPECT_EQ(TBX_F_SYS_SOCKET_UdpSendData_SendSpecDataBuf(a.fd, "127.0.0.1", b.port, data.data(),
                                                                   3000, err, sizeof(err)),
                      3000);
        } else {
            // A failing destination leaves everything unsent, at the front of the buffer.
            EXPECT_EQ(TBX_F_SYS_SOCKET_SendUdpSpecDataBufEx(a.fd, "bad address", b.port, buf.data(), &len,
                                                            &state, err, sizeof(err), 0),
                      0);
            EXPECT_EQ(len, 3000);
            EXPECT_EQ(state, -2);
            EXPECT_TRUE(buf == data);
            EXPECT_EQ(TBX_F_SYS_SOCKET_UdpSendData_SendSpecDataBuf(a.fd, "bad address", b.port, data.data(),
                                                                   3000, err, sizeof(err)),
                      -1);
            continue;
        }
        // The 50 ms pause lets the datagrams arrive before the drain, which does not wait.
        TBX_F_SYS_Sleep(50);
        std::vector<unsigned char> got;
        EXPECT_EQ(DrainMessages(b.fd, &got), want);
        EXPECT_TRUE(got == data);
    }
}

// ---------------------------------------------------------------- address texts

TEST(AddressText, LiteralChecks) {
    struct Case {
        const char* text;
        int check;
        int v6;
    } cases[] = {
        {"127.0.0.1", 1, 0},   {"255.255.255.255", 1, 0}, {"256.0.0.1", 0, 0},
        {"1.2.3", 0, 0},       {"example", 0, 0},         {"::1", 1, 1},
        {"a:b", 0, 0},         {"x:y:z", 1, 1},           {"", 0, 0},
        {"2001:db8::7", 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TBX_F_SYS_SOCKET_CheckIpaddr(c.text), c.check) << c.text;
        EXPECT_EQ(TBX_F_SYS_SOCKET_Ipv6(c.text), c.v6) << c.text;
    }
    EXPECT_EQ(TBX_F_SYS_SOCKET_CheckIpaddr(nullptr), 0);
    EXPECT_EQ(TBX_F_SYS_SOCKET_Ipv6(nullptr), 0);
}

TEST(AddressText, Nat64Mapping) {
    struct Case {
        const char* in;
        const char* v6; // nullptr: does not map
    } v6cases[] = {
        {"10.0.0.7", "2001:2:0:1baa::0a00:0007"},
        {"1.2.3.4", "2001:2:0:1baa::0102:0304"},
        {"255.255.255.255", "2001:2:0:1baa::ffff:ffff"},
        {"fe80::1", "fe80::1"},
        {"1.2.3", nullptr},
        {"host.name", nullptr},
    };
    for (const Case& c : v6cases) {
        char out[64];
        EXPECT_EQ(TBX_F_SYS_SOCKET_GetIPV6(c.in, out, sizeof(out)), c.v6 ? 1 : 0) << c.in;
        EXPECT_STREQ(out, c.v6 ? c.v6 : "") << c.in;
    }
    struct Back {
        const char* in;
        const char* v4;
    } v4cases[] = {
        {"2001:2:0:1baa::0a00:0007", "10.0.0.7"},
        {"2001:2:0:1baa::a00:7", "10.0.0.7"},
        {"2001:2:0:1baa::ffff:ffff", "255.255.255.255"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"::1", "0.0.0.1"},
        {"10.1.2.3", "10.1.2.3"},
        {"a:b", "a:b"},
        {"2001::12345:1", nullptr},
        {"2001::xy:1", nullptr},
        {"::ffff:1.2.3", nullptr},
    };
    for (const Back& c : v4cases) {
        char out[64];
        // The reverse mapping takes the last 32 bits, so short groups such as "a00:7" still give
        // 10.0.0.7. IPv4 texts and "a:b" come back unchanged, while a group over four hex digits
        // or with non-hex letters fails.
        EXPECT_EQ(TBX_F_SYS_SOCKET_GetIPV4(c.in, out, sizeof(out)), c.v4 ? 1 : 0) << c.in;
        EXPECT_STREQ(out, c.v4 ? c.v4 : "") << c.in;
    }
    // Outputs never grow past their size.
    char small[12];
    std::memset(small, 'G', sizeof(small));
    // The mapped text does not fit 8 bytes, so the call fails and writes nothing past index 7.
    EXPECT_EQ(TBX_F_SYS_SOCKET_GetIPV6("1.2.3.4", small, 8), 0);
    EXPECT_EQ(small[8], 'G');
    EXPECT_EQ(TBX_F_SYS_SOCKET_GetIPV4("2001:2:0:1baa::ffff:ffff", small, 8), 0);
    EXPECT_EQ(small[8], 'G');

    // Mapping round trip over many addresses, checked by the system's parser.
    std::vector<uint8_t> r = tbxtest::PseudoRandomBytes(2000, 11);
    // 500 random addresses. The system's parser checks each mapped text and confirms its last four
    // bytes are the IPv4 bytes. The compressed text inet_ntop prints must then map back to the
    // same IPv4 text.
    for (size_t i = 0; i < r.size(); i += 4) {
        char v4[16], v6[64], back[16];
        std::snprintf(v4, sizeof(v4), "%d.%d.%d.%d", r[i], r[i + 1], r[i + 2], r[i + 3]);
        ASSERT_EQ(TBX_F_SYS_SOCKET_GetIPV6(v4, v6, sizeof(v6)), 1);
        in6_addr a6{};
        ASSERT_EQ(inet_pton(AF_INET6, v6, &a6), 1) << v6;
        EXPECT_EQ(std::memcmp(a6.s6_addr + 12, r.data() + i, 4), 0) << v6;
        char printed[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &a6, printed, sizeof(printed));
        ASSERT_EQ(TBX_F_SYS_SOCKET_GetIPV4(printed, back, sizeof(back)), 1);
        EXPECT_STREQ(back, v4) << printed;
    }
}

// Puts the process-wide family and prefix back at the end of a test.
struct FamilyGuard {
    ~FamilyGuard() {
        // The family and prefix apply to the whole process; the guard restores the defaults even
        // when an ASSERT ends the test early.
        set_ai_family(AF_INET);
        set_ai_addr("2001:2:0:1baa::");
    }
};

TEST(AddressText, Ipv6ModeReachesIpv4PeersThroughThePrefix) {
    // A test socket decides whether the machine can make IPv6 sockets at all.
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    if (probe < 0) {
        GTEST_SKIP() << "no IPv6 on this machine";
    }
    close(probe);
    FamilyGuard guard;
    set_ai_family(AF_INET6);
    // The IPv4-mapped prefix turns every IPv4 text into an address this host reaches.
    set_ai_addr("::ffff:");
    char v6[64];
    ASSERT_EQ(TBX_F_SYS_SOCKET_GetIPV6("127.0.0.1", v6, sizeof(v6)), 1);
    EXPECT_STREQ(v6, "::ffff:7f00:0001");
    EXPECT_EQ(TBX_F_SYS_SOCKET_CheckIpaddr("127.0.0.1"), 0); // not a literal of the IPv6 family
    EXPECT_EQ(TBX_F_SYS_SOCKET_CheckIpaddr("::1"), 1);

    unsigned short port = 0;
    Fd lis(TBX_F_SYS_SOCKET_Create(0));
    ASSERT_EQ(TBX_F_SYS_SOCKET_Bind(lis, "127.0.0.1", 0), 1);
    ASSERT_EQ(TBX_F_SYS_SOCKET_Listen(lis), 1);
    char ip[TBX_D_SYS_IPADDR_SIZE];
    ASSERT_EQ(TBX_F_SYS_SOCKET_GetSocketLocalAddr(lis, ip, &port), 1);
    EXPECT_STREQ(ip, "127.0.0.1");
    Fd c(TBX_F_SYS_SOCKET_Create(0));
    ASSERT_EQ(TBX_F_SYS_SOCKET_Connect(c, "127.0.0.1", port, 2000), 1);
    unsigned short peerPort = 0;
    Fd s(TBX_F_SYS_SOCKET_Accept(lis, ip, &peerPort));
    ASSERT_GE(s, 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_NE(peerPort, 0);

    Udp a, b; // made in the IPv6 family, bound to the mapped loopback
    ASSERT_NE(b.port, 0);
    char err[128];
    int state = 0;
    ASSERT_EQ(TBX_F_SYS_SOCKET_SendTo(a.fd, "v6", 2, "127.0.0.1", b.port, &state, err, sizeof(err)), 1)
        << err;
    char buf[8];
    int len = sizeof(buf);
    ASSERT_EQ(TBX_F_SYS_SOCKET_RecvFrom_WaitRecv(b.fd, buf, &len, ip, &port, err, sizeof(err), 2000), 1);
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(port, a.port);
}

// ---------------------------------------------------------------- resolution

TEST(Resolve, LiteralsAndLocalhost) {
    char ip[TBX_D_SYS_IPADDR_SIZE];
    // A literal is copied back as it is, with a return of 0. Null arguments give 99, and a literal
    // too long for an address slot gives 2 and leaves ip unchanged.
    ASSERT_EQ(TBX_F_SYS_SOCKET_GetNetIpAddr("10.1.2.3", ip), 0);
    EXPECT_STREQ(ip, "10.1.2.3");
    ASSERT_EQ(TBX_F_SYS_SOCKET_GetRandomNetIpAddr("10.1.2.3", ip), 0);
    EXPECT_STREQ(ip, "10.1.2.3");
    ASSERT_EQ(TBX_F_SYS_SOCKET_GetNetIpAddr("localhost", ip), 0);
    EXPECT_STREQ(ip, "127.0.0.1");

    _TBX_S_SYS_IPADDR* table = nullptr;
    int count = 0;
    // The table is allocated by the function and freed by the caller with free.
    ASSERT_EQ(TBX_F_SYS_SOCKET_GetDomainIpAddrTable("::1", &table, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(table[0].sIpaddr, "::1");
    free(table);
    EXPECT_EQ(TBX_F_SYS_SOCKET_GetDomainIpAddrTable("::1", nullptr, &count), 99);
    EXPECT_EQ(TBX_F_SYS_SOCKET_GetDomainIpAddrTable("::1", &table, nullptr), 99);
    EXPECT_EQ(TBX_F_SYS_SOCKET_GetNetIpAddr(nullptr, ip), 99);
    EXPECT_EQ(TBX_F_SYS_SOCKET_GetNetIpAddr("::1", nullptr), 99);
    // A literal longer than an address slot is not cut short.
    std::strcpy(ip, "untouched");
    EXPECT_EQ(TBX_F_SYS_SOCKET_GetNetIpAddr("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ip), 2);
    EXPECT_STREQ(ip, "untouched");
}

TEST(Resolve, EveryAddressOfANameAndUnknownNames) {
    // A private hosts file and name-service order (files only), so no query leaves the
    // machine and the answers are known.
    tbxtest::TempDir dir;
    std::string hosts = dir.file("hosts");
    std::string nss = dir.file("nsswitch.conf");
    ASSERT_TRUE(WriteText(hosts, "127.0.0.1 localhost\n127.0.0.2 multi.test\n127.0.0.3 multi.test\n"
                                 "127.0.0.4 multi.test\n"));
    ASSERT_TRUE(WriteText(nss, "hosts: files\n"));
    std::string setup =
        "mount --bind " + hosts + " /etc/hosts && mount --bind " + nss + " /etc/nsswitch.conf";
    RUN_IN_PRIVATE_NETWORK(run, setup, [] {
        std::ostringstream o;
        _TBX_S_SYS_IPADDR* table = nullptr;
        int count = 0;
        o << "table=" << TBX_F_SYS_SOCKET_GetDomainIpAddrTable("multi.test", &table, &count) << "\n";
        o << "count=" << count << "\n";
        for (int i = 0; i < count; ++i) {
            o << "entry" << i << "=" << table[i].sIpaddr << "\n";
        }
        free(table);
        char ip[TBX_D_SYS_IPADDR_SIZE] = "untouched";
        // The first address is the first multi.test entry in the hosts file.
        o << "first=" << TBX_F_SYS_SOCKET_GetNetIpAddr("multi.test", ip) << "," << ip << "\n";
        std::set<std::string> seen;
        // 300 random picks are expected to reach all three addresses.
        for (int i = 0; i < 300; ++i) {
            if (TBX_F_SYS_SOCKET_GetRandomNetIpAddr("multi.test", ip) == 0) {
                seen.insert(ip);
            }
        }
        o << "random=";
        for (const std::string& s : seen) {
            o << s << ",";
        }
        o << "\n";
        std::strcpy(ip, "untouched");
        // An unknown name gives 4 from all three functions, leaves ip unchanged and leaves the
        // table pointer null.
        o << "unknown=" << TBX_F_SYS_SOCKET_GetNetIpAddr("no-such-host.test", ip) << "," << ip << "\n";
        o << "unknown_random=" << TBX_F_SYS_SOCKET_GetRandomNetIpAddr("no-such-host.test", ip) << "\n";
        table = nullptr;
        o << "unknown_table=" << TBX_F_SYS_SOCKET_GetDomainIpAddrTable("no-such-host.test", &table, &count)
          << "," << (table == nullptr) << "\n";
        return o.str();
    });
    EXPECT_EQ(run.values["table"], "0");
    EXPECT_EQ(run.values["count"], "3");
    EXPECT_EQ(run.values["entry0"], "127.0.0.2");
    EXPECT_EQ(run.values["entry1"], "127.0.0.3");
    EXPECT_EQ(run.values["entry2"], "127.0.0.4");
    EXPECT_EQ(run.values["first"], "0,127.0.0.2");
    EXPECT_EQ(run.values["random"], "127.0.0.2,127.0.0.3,127.0.0.4,");
    EXPECT_EQ(run.values["unknown"], "4,untouched");
    EXPECT_EQ(run.values["unknown_random"], "4");
    EXPECT_EQ(run.values["unknown_table"], "4,1");
}

// ---------------------------------------------------------------- interfaces

TEST(Interfaces, LocalAddressTableSkipsLoopbackAndHoldsEight) {
    std::string setup;
    for (int i = 1; i <= 10; ++i) {
        setup +=
            (i > 1 ? " && " : "") + std::string("ip addr add 10.9.0.") + std::to_string(i) + "/32 dev lo";
    }
    RUN_IN_PRIVATE_NETWORK(run, "", [setup] {
        std::ostringstream o;
        _TBX_S_SYS_IPADDR_TABLE t{};
        // With only loopback, which the table skips, no addresses are listed.
        o << "bare=" << TBX_F_SYS_SOCKET_QueryLocalIpaddrTable(&t) << "," << t.iIpaddrNum << "\n";
        if (system(setup.c_str()) != 0) {
            o << "setup=failed\n";
            return o.str();
        }
        t = _TBX_S_SYS_IPADDR_TABLE{};
        o << "full=" << TBX_F_SYS_SOCKET_QueryLocalIpaddrTable(&t) << "," << t.iIpaddrNum << "\n";
        o << "list=";
        for (int i = 0; i < t.iIpaddrNum; ++i) {
            o << t.stIpaddr[i].sIpaddr << ",";
        }
        o << "\n";
        t = _TBX_S_SYS_IPADDR_TABLE{};
        t.iIpaddrNum = 7;
        std::strcpy(t.stIpaddr[6].sIpaddr, "keep");
        o << "append=" << TBX_F_SYS_SOCKET_QueryLocalIpaddrTable(&t) << "," << t.iIpaddrNum << ","
          << t.stIpaddr[6].sIpaddr << "," << t.stIpaddr[7].sIpaddr << "\n";
        return o.str();
    });
    EXPECT_EQ(run.values["bare"], "0,0");
    ASSERT_EQ(run.values.count("setup"), 0u) << "could not add addresses in the namespace";
    // Ten addresses were added but the table holds at most 8, kept in the order they were added.
    EXPECT_EQ(run.values["full"], "0,8");
    EXPECT_EQ(run.values["list"], "10.9.0.1,10.9.0.2,10.9.0.3,10.9.0.4,10.9.0.5,10.9.0.6,10.9.0.7,10.9.0.8,");
    EXPECT_EQ(run.values["append"], "0,8,keep,10.9.0.1");
}

TEST(Interfaces, LocalAddressesAreTheMachines) {
    _TBX_S_SYS_IPADDR_TABLE t{};
    ASSERT_EQ(TBX_F_SYS_SOCKET_QueryLocalIpaddrTable(&t), 0);
    EXPECT_GE(t.iIpaddrNum, 0);
    // On the real machine only the bounds are known; each entry is then checked against the output
    // of ip, if that program is present.
    EXPECT_LE(t.iIpaddrNum, 8);
    if (!tbxtest::HaveProgram("ip")) {
        return;
    }
    std::string out;
    ASSERT_EQ(tbxtest::RunCommand("ip -4 -o addr show", &out), 0);
    for (int i = 0; i < t.iIpaddrNum; ++i) {
        EXPECT_STRNE(t.stIpaddr[i].sIpaddr, "127.0.0.1");
        // The '/' after the address keeps one address from matching the start of a longer one.
        EXPECT_NE(out.find(std::string("inet ") + t.stIpaddr[i].sIpaddr + "/"), std::string::npos)
            << t.stIpaddr[i].sIpaddr;
    }
}

TEST(Interfaces, AdapterMacAddress) {
    RUN_IN_PRIVATE_NETWORK(run, "", [] {
        std::ostringstream o;
        char mac[TBX_D_SYS_MAC_TEXT_SIZE] = "untouched";
        // With only loopback present, a null address returns 1 and leaves mac unchanged.
        o << "lonly=" << TBX_F_SYS_SOCKET_QueryAdpMacByIpaddr(nullptr, mac) << "," << mac << "\n";
        // A pair of virtual adapters; the one that is up is preferred.
        if (system("(ip link add tbxv0 address 02:11:22:aa:bb:cc type veth peer name tbxv1 "
                   "address 02:99:99:99:99:99 && ip link set tbxv0 up) >/dev/null 2>&1") != 0) {
            o << "dummy=none\n";
            return o.str();
        }
        // The answer is the MAC of tbxv0, written in uppercase with hyphens.
        o << "dummy=" << TBX_F_SYS_SOCKET_QueryAdpMacByIpaddr("127.0.0.1", mac) << "," << mac << "\n";
        return o.str();
    });
    EXPECT_EQ(run.values["lonly"], "1,untouched");
    if (run.values["dummy"] == "none") {
        GTEST_SKIP() << "this machine cannot add a virtual network adapter";
    }
    EXPECT_EQ(run.values["dummy"], "0,02-11-22-AA-BB-CC");
}

TEST(Broadcast, OneDatagramToTheBroadcastAddress) {
    // Only inside the namespace, where the broadcast route leads to loopback.
    RUN_IN_PRIVATE_NETWORK(
        run, "ip route add broadcast 255.255.255.255 dev lo || ip route add 255.255.255.255 dev lo", [] {
            std::ostringstream o;
            // The receiver binds to any address on a port the system chooses, which getsockname
            // then reads back.
            Fd r(socket(AF_INET, SOCK_DGRAM, 0));
            sockaddr_in any{};
            any.sin_family = AF_INET;
            socklen_t len = sizeof(any);
            bind(r, reinterpret_cast<sockaddr*>(&any), sizeof(any));
            getsockname(r, reinterpret_cast<sockaddr*>(&any), &len);
            o << "sent=" << TBX_F_SYS_SOCKET_SendBroadcastMsg(ntohs(any.sin_port), "hello", 5) << "\n";
            char buf[16] = {0};
            char err[64];
            // One byte is kept back so buf stays terminated.
            int n = sizeof(buf) - 1;
            int ok = TBX_F_SYS_SOCKET_RecvFrom_WaitRecv(r, buf, &n, nullptr, nullptr, err, sizeof(err), 2000);
            o << "got=" << ok << "," << (ok ? std::string(buf, static_cast<size_t>(n)) : err) << "\n";
            return o.str();
        });
    EXPECT_EQ(run.values["sent"], "1");
    EXPECT_EQ(run.values["got"], "1,hello");
    // Outside the namespace, a null message is refused with 0.
    EXPECT_EQ(TBX_F_SYS_SOCKET_SendBroadcastMsg(9, nullptr, 5), 0);
}

} // namespace
