// What the benchmarks of the bus's cloud paths share: the simulated cloud peers (transfer
// server, P2P device, relays) as python processes, their control channel, the device's TCP
// service socket, the benchmark's module in place of a vendor's, and the real bus online.
#pragma once

#include "TBX_NXTP_McServer.h"
#include "TBX_NXTP_Server.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_SYS_ByteOrder.h"
#include "peer_bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace cloudbench {

// A python peer: its first line, its stdout drained so it never blocks, JSON lines to its
// stdin; ended when the object goes.
class Peer {
  public:
    Peer(const std::string& script, std::vector<std::string> args) {
        args.insert(args.begin(), {"python3", "-u", std::string(TBX_SOURCE_DIR) + "/peers/" + script});
        const peerbench::PipedChild child = peerbench::SpawnPiped(std::move(args));
        if (child.stdoutFd < 0) {
            return;
        }
        pid_ = child.pid;
        stdin_ = child.stdinFd;
        out_ = child.stdoutFd;
        first = peerbench::ReadFirstLine(out_);
        drain_ = std::thread([fd = out_] {
            char b[4096];
            while (read(fd, b, sizeof b) > 0) {
            }
        });
    }
    ~Peer() {
        close(stdin_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (drain_.joinable()) {
            drain_.join();
        }
        close(out_);
    }
    uint16_t Port() const {
        unsigned v = 0;
        return sscanf(first.c_str(), "PORT %u", &v) == 1 ? static_cast<uint16_t>(v) : 0;
    }
    bool Send(const std::string& json) {
        const std::string line = json + "\n";
        return write(stdin_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    std::string first;

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int out_ = -1;
    std::thread drain_;
};

inline std::string Control(uint16_t port, const std::string& json) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string line = json + "\n";
        send(fd, line.data(), line.size(), 0);
        char buf[1024];
        pollfd p{fd, POLLIN, 0};
        while (reply.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

// A listening TCP socket on a loopback port of its own.
class ListenSocket {
  public:
    ListenSocket() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~ListenSocket() { close(fd_); }
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;
    // The next connection, or -1 when none came within timeoutMs.
    int Accept(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, timeoutMs) == 1 ? accept(fd_, nullptr, nullptr) : -1;
    }
    uint16_t port = 0;

  private:
    int fd_ = -1;
};

// The order code that carries a net message from the benchmark to its module.
constexpr int kOrderUpNet = 0x7F01;

// The benchmark's module in place of a vendor's: it asks for the connections an order tells it
// to and keeps the bus's connect answer; what else the bus brings goes to OnNetData.
class AnsweringModule : public TBX_I_PVM_DevProtocol {
  public:
    int TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback in_pfnCallback,
                                        void* in_pUser) override {
        vendor_ = static_cast<uint32_t>(in_iVendorId);
        callback_ = in_pfnCallback;
        user_ = in_pUser;
        return 1;
    }
    void TBX_F_PVM_UninitDevProtocolModule() override {}
    void TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) override {
        if (in_iMsgLen < 24) {
            return;
        }
        std::lock_guard<std::mutex> lock(mu_);
        if (tbxbo::Get32s(in_pMsg) == NET_TCP_CONNECT && in_iMsgLen >= TBX_D_PVM_NET_TCP_CONNECT_SIZE &&
            tbxbo::Get32s(in_pMsg + 332) == TBX_D_PVM_NET_CONN_STATE_FINISHED) {
            result_ = tbxbo::Get32s(in_pMsg + 12);
            busId_ = tbxbo::Get32(in_pMsg + 328);
            answered_ = true;
        } else {
            OnNetData(in_pMsg, in_iMsgLen);
        }
        cv_.notify_all();
    }
    void TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) override {
        if (callback_ != nullptr && in_iMsgLen > 28 && tbxbo::Get32s(in_pMsg) == kOrderUpNet) {
            callback_(user_, TBX_D_PVM_EVENT_KIND_NET_MSG, vendor_, in_pMsg + 28, in_iMsgLen - 28);
        }
    }
    void TBX_F_PVM_Timer() override {}

    // Forgets the last answer and what came (OnReset).
    void Reset() {
        std::lock_guard<std::mutex> lock(mu_);
        answered_ = false;
        result_ = -1;
        OnReset();
    }
    // Waits until the connection was answered (the result); false on time-out.
    bool WaitAnswer(int* out_result, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mu_);
        const bool ok = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return answered_; });
        *out_result = result_;
        return ok;
    }
    uint32_t BusId() {
        std::lock_guard<std::mutex> lock(mu_);
        return busId_;
    }

  protected:
    // Net messages other than the connect answer, under mu_.
    virtual void OnNetData(unsigned char* in_pMsg, int in_iMsgLen) = 0;
    virtual void OnReset() {}

    std::mutex mu_;
    std::condition_variable cv_;

  private:
    uint32_t vendor_ = 0;
    TBX_PVM_EventCallback callback_ = nullptr;
    void* user_ = nullptr;
    bool answered_ = false;
    int result_ = -1;
    uint32_t busId_ = 0;
};

// The real bus, online against the simulated transfer server whose first line is given, with
// the module that makeModule gives in place of the vendor's.
class CloudBus {
  public:
    CloudBus(const std::string& serverFirstLine, TBX_PFN_NXTP_MAKE_MODULE makeModule) {
        _TBX_S_NXTP_MC_TEST_HOOKS hooks{makeModule, nullptr, 0};
        TBX_F_NXTP_MC_SetTestHooks(&hooks);
        unsigned p = 0;
        unsigned alt = 0;
        unsigned c = 0;
        if (sscanf(serverFirstLine.c_str(), "PORT %u ALT %u CONTROL %u", &p, &alt, &c) != 3) {
            return;
        }
        control = static_cast<uint16_t>(c);
        bus = TBX_F_NXTP_CreateProtocolBusServer(0, "127.0.0.1", static_cast<uint16_t>(p), "127.0.0.1",
                                                 static_cast<uint16_t>(p), "", 0, 0, "", 0, "", 0, 1, 0,
                                                 nullptr, nullptr, nullptr, nullptr);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (bus != nullptr && TBX_F_NXTP_QueryServerConnState(bus) != 2 &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~CloudBus() {
        if (bus != nullptr) {
            TBX_F_NXTP_DestroyProtocolBusServer(bus);
        }
        _TBX_S_NXTP_MC_TEST_HOOKS none{nullptr, nullptr, 0};
        TBX_F_NXTP_MC_SetTestHooks(&none);
    }
    CloudBus(const CloudBus&) = delete;
    CloudBus& operator=(const CloudBus&) = delete;
    bool Online() const { return bus != nullptr && TBX_F_NXTP_QueryServerConnState(bus) == 2; }
    // The net message to the module of vendorId, as an order; false when the bus refused it.
    bool SendUpNet(uint32_t vendorId, const unsigned char* net, size_t len, int timeoutMs) {
        std::vector<unsigned char> order(28 + len, 0);
        tbxbo::Put32(order.data(), kOrderUpNet);
        tbxbo::Put32(order.data() + 12, vendorId);
        tbxbo::Put32(order.data() + 20, static_cast<uint32_t>(order.size() - 24));
        memcpy(order.data() + 28, net, len);
        return TBX_F_NXTP_SendMsgData(bus, order.data(), static_cast<int>(order.size()), timeoutMs) == 1;
    }
    // Has module of vendorId connect to the device's TCP service on port; the connect result
    // (0 ok), -1 when none came.
    int Connect(AnsweringModule* module, uint32_t vendorId, const std::string& devId, uint16_t port,
                uint32_t logicId) {
        std::vector<unsigned char> net(TBX_D_PVM_NET_TCP_CONNECT_SIZE);
        TBX_F_PVM_NET_BuildTcpConnectRequ(net.data(), static_cast<int>(net.size()), devId.c_str(),
                                          "127.0.0.1", port, logicId, 0);
        int result = -1;
        return SendUpNet(vendorId, net.data(), net.size(), 1000) && module->WaitAnswer(&result, 60000)
                   ? result
                   : -1;
    }

    uint16_t control = 0;
    _TBX_S_NXTP_MCSERVER_DATA* bus = nullptr;
};

} // namespace cloudbench
