/*
 * Helpers for the protocol bus tests. Bus creates a bus server through the API with its own event
 * and timer callbacks, which copy each message going up into a list under a mutex and wake waiters
 * on a condition variable. ProbeRegistry installs test hooks so that the bus's registrations call
 * Make, which builds ProbeModule objects. Each probe records what the bus hands it and answers
 * through the callback it got at init. The remaining functions count process descriptors and
 * threads from /proc, read and write little-endian words, build order messages, and make or hash a
 * test clip with ffmpeg.
 */
#include "bus_helper.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_Thread.h"
#include "test_support.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

namespace bustest {

namespace {

// A UDP port that is free now (bound to port 0 and read back).
uint16_t FreeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

int CountDir(const char* path) {
    int n = 0;
    DIR* d = opendir(path);
    if (d == nullptr) {
        return -1;
    }
    while (dirent* e = readdir(d)) {
        // Adds one for each entry whose name does not start with a dot, so "." and ".." are never
        // counted.
        n += e->d_name[0] != '.';
    }
    closedir(d);
    return n;
}

} // namespace

void UseLoopbackNetwork() {
    // The lambda runs once per process, even when several test threads call this at the same time;
    // later calls return at once.
    static const bool done = [] {
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        // Each FreeUdpPort call picks its own port, so the two ports are normally different and
        // were unused when picked.
        return TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", FreeUdpPort(), FreeUdpPort()) == 1;
    }();
    (void)done;
}

int CountFds() {
    return CountDir("/proc/self/fd") - 1; // the listing's own descriptor
}

int CountThreads() {
    return CountDir("/proc/self/task");
}

bool WaitResources(int fds, int threads, int timeoutMs) {
    // The counts are checked before the deadline, so a zero timeout still gives one check; the
    // loop polls every 5 ms.
    const int64_t end = TBX_F_THREAD_MonotonicMs() + timeoutMs;
    for (;;) {
        if (CountFds() <= fds && CountThreads() <= threads) {
            return true;
        }
        if (TBX_F_THREAD_MonotonicMs() > end) {
            return false;
        }
        usleep(5000);
    }
}

// For example, bytes 01 02 03 04 at off read as 0x04030201. A read past the end gives 0 here,
// while Put32 uses at() and throws std::out_of_range instead.
uint32_t U32(const std::vector<uint8_t>& m, size_t off) {
    if (off + 4 > m.size()) {
        return 0;
    }
    return static_cast<uint32_t>(m[off]) | static_cast<uint32_t>(m[off + 1]) << 8 |
           static_cast<uint32_t>(m[off + 2]) << 16 | static_cast<uint32_t>(m[off + 3]) << 24;
}

int32_t S32(const std::vector<uint8_t>& m, size_t off) {
    return static_cast<int32_t>(U32(m, off));
}

void Put32(std::vector<uint8_t>& m, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        m.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
    }
}

std::vector<uint8_t> Order(int code, uint32_t vendorId, uint32_t transId, const std::vector<uint8_t>& body,
                           int type) {
    // The head takes 24 bytes and the body is padded with zeros to at least 4. An empty body gives
    // 28 bytes with 4 in the length word, and a 10-byte body gives 34 bytes with 10. The word at
    // 16 stays 0.
    std::vector<uint8_t> m(24 + std::max<size_t>(body.size(), 4), 0);
    Put32(m, 0, static_cast<uint32_t>(code));
    Put32(m, 4, static_cast<uint32_t>(type));
    Put32(m, 8, transId);
    Put32(m, 12, vendorId);
    Put32(m, 20, static_cast<uint32_t>(m.size() - 24));
    std::copy(body.begin(), body.end(), m.begin() + 24);
    return m;
}

// ---------------------------------------------------------------------------------------
// ProbeModule

ProbeModule::~ProbeModule() {
    // Uninit counts only while a callback is set, so a module the bus already uninitialised is not
    // counted twice. The registry must outlive the module, because the module updates the
    // registry's counters here.
    TBX_F_PVM_UninitDevProtocolModule();
    if (registry_ != nullptr) {
        registry_->deleted_.fetch_add(1);
    }
}

int ProbeModule::TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback in_pfnCallback,
                                                 void* in_pUser) {
    vendorId_.store(in_iVendorId);
    callback_ = in_pfnCallback;
    user_ = in_pUser;
    // Treats in_pUser as the bus record, so the clock is the one this bus hands its modules.
    clock_ = TBX_F_NXTP_MC_GetPassClock(static_cast<_TBX_S_NXTP_MCSERVER_DATA*>(in_pUser));
    inits_.fetch_add(1);
    if (registry_ != nullptr) {
        registry_->inits_.fetch_add(1);
    }
    return 1;
}

void ProbeModule::TBX_F_PVM_UninitDevProtocolModule() {
    // A call before init, or a second call, has no callback and so is not counted.
    if (callback_ != nullptr) {
        uninits_.fetch_add(1);
        if (registry_ != nullptr) {
            registry_->uninits_.fetch_add(1);
        }
    }
    callback_ = nullptr;
    user_ = nullptr;
}

void ProbeModule::TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) {
    std::lock_guard<std::mutex> l(mu_);
    // Copies the message under mu_ and wakes any WaitNet caller.
    net_.emplace_back(in_pMsg, in_pMsg + in_iMsgLen);
    cv_.notify_all();
}

void ProbeModule::TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) {
    std::vector<uint8_t> m(in_pMsg, in_pMsg + in_iMsgLen);
    // The code is recorded even before init and even when the message is not answered.
    const int code = S32(m, 0);
    {
        std::lock_guard<std::mutex> l(mu_);
        orders_.push_back(code);
    }
    if (callback_ == nullptr) {
        return;
    }
    const uint32_t vendor = static_cast<uint32_t>(vendorId_.load());
    // The net message is every byte after offset 28; the message must hold at least one such byte.
    if (code == kOrderUpNet && m.size() > 28) {
        std::vector<uint8_t> net(m.begin() + 28, m.end());
        callback_(user_, TBX_D_PVM_EVENT_KIND_NET_MSG, vendor, net.data(), static_cast<int>(net.size()));
    } else if (code == kOrderUpBurst && m.size() >= 36) {
        const uint32_t n = U32(m, 28);
        // The length is raised to at least 28, so the event body has at least 4 bytes. For
        // example, n=3 and len=100 send three 100-byte events whose word at 24 holds 0, 1 and 2;
        // the remaining bytes are 0x5A.
        const uint32_t len = std::max<uint32_t>(U32(m, 32), 28);
        std::vector<uint8_t> ev = Order(ORDER_MEDIA_DATA, vendor, 0, std::vector<uint8_t>(len - 24, 0x5A));
        for (uint32_t i = 0; i < n; ++i) {
            Put32(ev, 24, i);
            callback_(user_, TBX_D_PVM_EVENT_KIND_ORDER_MSG, vendor, ev.data(), static_cast<int>(ev.size()));
        }
    }
    // The test events above are sent before this answer, so a test that holds the answer has
    // already received them.
    if (U32(m, 8) != 0 && m.size() >= 28) {
        // The answer: type 1, result 0, and the vendor id that got it in the body.
        Put32(m, 4, TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
        Put32(m, 16, 0);
        if (m.size() >= 32) {
            Put32(m, 28, vendor);
        }
        callback_(user_, TBX_D_PVM_EVENT_KIND_ORDER_MSG, vendor, m.data(), static_cast<int>(m.size()));
    }
}

void ProbeModule::TBX_F_PVM_Timer() {
    timers_.fetch_add(1);
    // onTimer_ is read on the bus thread without the lock, which is why the header asks that it be
    // set before the bus exists.
    if (registry_ != nullptr && registry_->onTimer_) {
        registry_->onTimer_(this, clock_);
    }
}

std::vector<std::vector<uint8_t>> ProbeModule::NetMsgs() const {
    std::lock_guard<std::mutex> l(mu_);
    return net_;
}

std::optional<std::vector<uint8_t>>
ProbeModule::WaitNet(const std::function<bool(const std::vector<uint8_t>&)>& pred, int timeoutMs,
                     size_t from) const {
    std::unique_lock<std::mutex> l(mu_);
    std::optional<std::vector<uint8_t>> found;
    // The predicate is checked before the first wait, so a message already recorded is found
    // without waiting. Each wake rescans from index from, and a timeout gives nullopt.
    cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
        for (size_t i = from; i < net_.size(); ++i) {
            if (pred(net_[i])) {
                found = net_[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<int> ProbeModule::OrderCodes() const {
    std::lock_guard<std::mutex> l(mu_);
    return orders_;
}

// ---------------------------------------------------------------------------------------
// ProbeRegistry

ProbeRegistry::ProbeRegistry(std::vector<uint32_t> vendors) : vendors_(std::move(vendors)) {
    // The third field is the failure count; 0 means no registration is made to fail.
    _TBX_S_NXTP_MC_TEST_HOOKS h{&ProbeRegistry::Make, this, 0};
    TBX_F_NXTP_MC_SetTestHooks(&h);
}

ProbeRegistry::~ProbeRegistry() {
    // Later buses go back to the real classes.
    TBX_F_NXTP_MC_SetTestHooks(nullptr);
}

void ProbeRegistry::FailRegistration(int n) {
    fail_ = n;
    // The tests expect the bus to refuse the n-th registration. For n=9, nine modules are made but
    // only eight are initialised.
    _TBX_S_NXTP_MC_TEST_HOOKS h{&ProbeRegistry::Make, this, n};
    TBX_F_NXTP_MC_SetTestHooks(&h);
}

TBX_I_PVM_DevProtocol* ProbeRegistry::Make(void* user, int index, uint32_t vendorId) {
    auto* self = static_cast<ProbeRegistry*>(user);
    std::lock_guard<std::mutex> l(self->mu_);
    // Index 1 starts a new bus's registrations, so Asked and Probe describe only the most recent
    // bus.
    if (index == 1) {
        self->asked_.clear();
        self->made_.clear();
    }
    self->asked_.push_back(vendorId);
    if (!self->vendors_.empty() &&
        std::find(self->vendors_.begin(), self->vendors_.end(), vendorId) == self->vendors_.end()) {
        // A vendor not in the non-empty list gets no probe.
        return nullptr;
    }
    auto* m = new ProbeModule(self);
    self->made_total_.fetch_add(1);
    self->made_.emplace_back(vendorId, m);
    return m;
}

ProbeModule* ProbeRegistry::Probe(uint32_t vendorId) const {
    std::lock_guard<std::mutex> l(mu_);
    // Returns the first probe made for the vendor in the current round, or null.
    for (const auto& [v, m] : made_) {
        if (v == vendorId) {
            return m;
        }
    }
    return nullptr;
}

std::vector<uint32_t> ProbeRegistry::Asked() const {
    std::lock_guard<std::mutex> l(mu_);
    return asked_;
}

// ---------------------------------------------------------------------------------------
// Bus

Bus::Bus() : Bus(Options{}) {}

Bus::Bus(const Options& o) {
    // The broadcast target must be set before the bus starts its LAN search.
    UseLoopbackNetwork();
    _TBX_S_NXTP_BUS_SERVICES services;
    if (o.clock != nullptr) {
        // Without a clock the services' default-constructed clock is passed.
        services.tClock = *o.clock;
    }
    services.pLanSearch = o.lanSearch;
    services.sBroadcastIpaddr = o.broadcastAddr.c_str();
    services.usBroadcastPort = o.broadcastPort;
    // The bus pointer is null when the start fails, and ok() reports that.
    bus_ = TBX_F_NXTP_CreateProtocolBusServer(o.localPort, o.entry.c_str(), o.entryPort, o.known.c_str(),
                                              o.knownPort, "", 0, 0, "", 0, "", 0, o.directLogin, 0,
                                              &Bus::OnEvent, this, &Bus::OnTimer, this, &services);
}

Bus::~Bus() {
    Destroy();
}

void Bus::Destroy() {
    if (bus_ != nullptr) {
        TBX_F_NXTP_DestroyProtocolBusServer(bus_);
        // Clearing the handle makes a second Destroy, or the destructor after it, do nothing.
        bus_ = nullptr;
    }
}

bool Bus::Send(const std::vector<uint8_t>& order, int timeoutMs) {
    // Success is only a return value of 1.
    return TBX_F_NXTP_SendMsgData(bus_, order.data(), static_cast<int>(order.size()), timeoutMs) == 1;
}

std::optional<std::vector<uint8_t>> Bus::Call(int code, uint32_t vendorId, const std::vector<uint8_t>& body,
                                              int timeoutMs) {
    // Ids come from a counter that starts at 0x100, so each Call on this bus waits for its own
    // answer.
    const uint32_t trans = NewTransId();
    if (!Send(Order(code, vendorId, trans, body))) {
        return std::nullopt;
    }
    return WaitUp([&](const std::vector<uint8_t>& m) { return U32(m, 8) == trans; }, timeoutMs);
}

std::optional<std::vector<uint8_t>> Bus::WaitUp(const std::function<bool(const std::vector<uint8_t>&)>& pred,
                                                int timeoutMs, size_t from) const {
    std::unique_lock<std::mutex> l(mu_);
    std::optional<std::vector<uint8_t>> found;
    size_t next = from; // each message is looked at once
    cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
        for (; next < ups_.size(); ++next) {
            if (pred(ups_[next])) {
                found = ups_[next];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<std::vector<uint8_t>> Bus::Ups() const {
    std::lock_guard<std::mutex> l(mu_);
    return ups_;
}

size_t Bus::UpCount() const {
    std::lock_guard<std::mutex> l(mu_);
    return ups_.size();
}

void Bus::NoteThread() {
    // The caller holds mu_. The first up-call fixes the reference thread, and each later call from
    // another thread adds one to foreign_.
    if (!haveThread_) {
        haveThread_ = true;
        thread_ = std::this_thread::get_id();
    } else if (thread_ != std::this_thread::get_id()) {
        foreign_.fetch_add(1);
    }
}

void Bus::OnEvent(void* user, unsigned char* data, int len) {
    auto* self = static_cast<Bus*>(user);
    std::lock_guard<std::mutex> l(self->mu_);
    self->NoteThread();
    // The bytes are copied before the callback returns.
    self->ups_.emplace_back(data, data + len);
    self->cv_.notify_all();
}

void Bus::OnTimer(void* user) {
    auto* self = static_cast<Bus*>(user);
    {
        std::lock_guard<std::mutex> l(self->mu_);
        self->NoteThread();
    }
    // The counter is atomic, so it is updated outside the lock.
    self->timerCalls_.fetch_add(1);
}

// ---------------------------------------------------------------------------------------
// Simulated devices and their media

std::string TestVideo() {
    // Computed once per process; a failure is cached as "" for the rest of the run.
    static const std::string path = [] {
        const std::string dir = tbxtest::CacheDir() + "/nxtp";
        std::filesystem::create_directories(dir);
        const std::string out = dir + "/live.h264";
        if (!std::filesystem::exists(out)) {
            // ffmpeg writes to a pid-named temporary file that is then moved into place, so a
            // concurrent process never opens a half-written clip.
            const std::string tmp = out + ".tmp" + std::to_string(getpid());
            if (tbxtest::RunCommand(
                    "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 "
                    "-pix_fmt yuv420p -c:v libx264 -g 10 -bf 0 -f h264 " +
                    tmp + " && mv " + tmp + " " + out) != 0) {
                return std::string();
            }
        }
        return out;
    }();
    return path;
}

std::vector<std::string> FrameMd5(const std::string& path) {
    std::string out;
    if (tbxtest::RunCommand("ffmpeg -hide_banner -loglevel error -i " + path + " -c copy -f framemd5 -",
                            &out) != 0) {
        return {};
    }
    // "stream, dts, pts, duration, size, hash" lines after the comment lines.
    std::vector<std::string> md5;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Takes the text after the last comma. For a line with no comma, rfind gives npos and
        // npos+1 wraps to 0, so the whole line is kept.
        std::string hash = line.substr(line.rfind(',') + 1);
        // Strips the leading spaces that ffmpeg puts after each comma.
        hash.erase(0, hash.find_first_not_of(' '));
        md5.push_back(hash);
    }
    return md5;
}

} // namespace bustest
