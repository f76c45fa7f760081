/*
 * Supplies the helpers that protocol tests use to drive a device module: byte-level order building
 * and reply checks; FakeBus, which calls the module synchronously and records each up-call made
 * during that call; and LoopbackBus, which runs the module on its own thread against real loopback
 * TCP sockets. FakeBus routes the module's callback through a thread-local pointer that is set
 * only while one of its operations runs, so each up-call is tied to the operation that caused it.
 * LoopbackBus queues up-calls and acts on them after the outermost module call returns. Its loop
 * thread alternates socket polling, connect timeouts, posted tasks and the module's timer, so
 * every module call happens on that thread.
 */
#include "module_harness.h"

#include "TBX_PVM_ErrorCode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

namespace tbxharness {

namespace {

// Reads a little-endian word through the message library, or returns 0 when the four bytes would
// run past the end, so checks on short messages compare against 0 instead of reading out of
// bounds.
uint32_t GetU32(const std::vector<uint8_t>& v, size_t off) {
    if (off + 4 > v.size()) {
        return 0;
    }
    return TBX_F_PVM_MSG_GetU32(v.data() + off);
}

// Writes nothing when the word would not fit, so callers must size the vector first.
void SetU32(std::vector<uint8_t>& v, size_t off, uint32_t x) {
    if (off + 4 <= v.size()) {
        TBX_F_PVM_MSG_SetU32(v.data() + off, x);
    }
}

// Advances the 64-bit state in place with three shift-xor steps and returns the new state; a state
// of 0 stays 0, so every caller's state needs a nonzero seed.
uint64_t XorShift(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

// Milliseconds on the monotonic clock, used only for differences such as the connect timeout.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsLoopback(const std::string& host, in_addr* out) {
    if (inet_pton(AF_INET, host.c_str(), out) != 1) {
        return false;
    }
    return (ntohl(out->s_addr) >> 24) == 127;
}

// Uppercase hex bytes, each followed by a space, over the half-open range from..to, cut short at
// the end of v.
std::string Hex(const std::vector<uint8_t>& v, size_t from, size_t to) {
    std::ostringstream o;
    for (size_t i = from; i < to && i < v.size(); ++i) {
        static const char* d = "0123456789ABCDEF";
        o << d[v[i] >> 4] << d[v[i] & 15] << ' ';
    }
    return o.str();
}

} // namespace

uint32_t UpMsg::U32(size_t offset) const {
    return GetU32(data, offset);
}

// The body starts after the order head for orders and after the send-data head for net messages; a
// message no longer than its head gives an empty body.
std::vector<uint8_t> UpMsg::Body() const {
    size_t from = IsOrder() ? TBX_D_PVM_ORDER_BODY_OFFSET : TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE;
    if (data.size() <= from) {
        return {};
    }
    return std::vector<uint8_t>(data.begin() + static_cast<long>(from), data.end());
}

// Lays out the head as six words (code, message type, transaction id, vendor id, a zero word and
// the body length), then copies the body in at the body offset. A 4-byte body gives a length word
// of 4 and a message of body offset plus 4 bytes.
std::vector<uint8_t> MakeOrder(int code, uint32_t vendorId, uint32_t transId,
                               const std::vector<uint8_t>& body, int msgType) {
    std::vector<uint8_t> m(TBX_D_PVM_ORDER_BODY_OFFSET + body.size());
    SetU32(m, 0, static_cast<uint32_t>(code));
    SetU32(m, 4, static_cast<uint32_t>(msgType));
    SetU32(m, 8, transId);
    SetU32(m, 12, vendorId);
    SetU32(m, 16, 0);
    SetU32(m, 20, static_cast<uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), m.begin() + TBX_D_PVM_ORDER_BODY_OFFSET);
    return m;
}

std::vector<uint8_t> IdBody(uint32_t cameraConnId) {
    std::vector<uint8_t> b(4);
    SetU32(b, 0, cameraConnId);
    return b;
}

// Puts the slot in the low 16 bits and 15 pseudo-random bits, lowest forced to 1, in the high
// half, so the high half is never 0: slot 3 with high bits 0x2F01 gives 0x2F010003. The static
// state is shared by all callers, so the ids produced depend on call order.
uint32_t MakeCameraConnId(uint16_t slot) {
    static uint64_t s = 0xC0FFEE1234567ULL;
    uint32_t high = static_cast<uint32_t>(XorShift(s) & 0x7FFF) | 1u;
    return slot | (high << 16);
}

::testing::AssertionResult ReplyKeepsRequest(const std::vector<uint8_t>& request, const UpMsg& reply,
                                             bool inPlace) {
    // A reply handed up as a net message fails at once; the checks after this one compare the
    // order head word by word.
    if (!reply.IsOrder()) {
        return ::testing::AssertionFailure() << "the reply went up as a net message";
    }
    const std::vector<uint8_t>& r = reply.data;
    if (request.size() < TBX_D_PVM_ORDER_MSG_HEAD_SIZE || r.size() < TBX_D_PVM_ORDER_MSG_HEAD_SIZE) {
        return ::testing::AssertionFailure() << "message shorter than the order head (" << r.size() << ")";
    }
    // Indexed by offset / 4, so only the entries for offsets 0, 8, 12 and 24 are read; the empty
    // strings fill the slots of words that are not compared.
    const char* names[] = {"code", "", "transaction id", "vendor id", "", "", "camera connection id"};
    for (size_t off : {0, 8, 12, 24}) {
        if (GetU32(request, off) != GetU32(r, off)) {
            return ::testing::AssertionFailure()
                   << names[off / 4] << " changed: " << GetU32(request, off) << " -> " << GetU32(r, off);
        }
    }
    // The reply must be typed as a response, whatever type the request carried.
    if (GetU32(r, 4) != TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE) {
        return ::testing::AssertionFailure() << "message type " << GetU32(r, 4) << ", not 1";
    }
    // The length word must match the bytes actually present after the body offset, whether or not
    // the reply reuses the request.
    if (GetU32(r, 20) != r.size() - TBX_D_PVM_ORDER_BODY_OFFSET) {
        return ::testing::AssertionFailure()
               << "body length word " << GetU32(r, 20) << " for a " << r.size() << "-byte message";
    }
    if (!inPlace) {
        return ::testing::AssertionSuccess();
    }
    // An in-place reply keeps the request's size and may change only the bytes the message library
    // marks as reply fields for this order code.
    if (r.size() != request.size()) {
        return ::testing::AssertionFailure()
               << "in-place reply of " << r.size() << " bytes for a " << request.size() << "-byte request";
    }
    const int code = static_cast<int>(GetU32(request, 0));
    // Compares from the end of the head but passes the position relative to the body offset. A
    // changed byte at position 37 prints the 16 bytes from 32 to 48, an 8-aligned window around
    // it.
    for (size_t i = TBX_D_PVM_ORDER_MSG_HEAD_SIZE; i < r.size(); ++i) {
        if (r[i] != request[i] &&
            !TBX_F_PVM_OB_IsReplyByte(code, static_cast<int>(i) - TBX_D_PVM_ORDER_BODY_OFFSET)) {
            return ::testing::AssertionFailure()
                   << "byte " << i << " (body offset " << i - TBX_D_PVM_ORDER_BODY_OFFSET
                   << ") is no reply field but changed; reply around it: "
                   << Hex(r, i & ~size_t{7}, (i & ~size_t{7}) + 16);
        }
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------
// FakeBus

namespace {
// Set only while FakeBus::Run executes on this thread, so Callback can tell which bus's operation
// caused an up-call.
thread_local FakeBus* g_current = nullptr; // the bus whose module operation is running on this thread
// Guards the registry of live buses, which Callback reads when it fires outside any operation.
std::mutex g_fakeMu;
std::vector<FakeBus*> g_fakeBuses;
} // namespace

// Registers the bus so that a stray callback carrying this pointer as user data can be counted
// against it.
FakeBus::FakeBus(TBX_I_PVM_DevProtocol* module) : module_(module) {
    std::lock_guard<std::mutex> l(g_fakeMu);
    g_fakeBuses.push_back(this);
}

// Unregisters, so a callback arriving after destruction no longer matches this pointer.
FakeBus::~FakeBus() {
    std::lock_guard<std::mutex> l(g_fakeMu);
    g_fakeBuses.erase(std::remove(g_fakeBuses.begin(), g_fakeBuses.end(), this), g_fakeBuses.end());
}

// Inside an operation, every up-call is logged on the running bus. One with the wrong user pointer
// or vendor id is logged as well and also counted as a bad call. Outside an operation nothing is
// logged.
void FakeBus::Callback(void* user, int kind, uint32_t vendorId, unsigned char* data, int length) {
    FakeBus* bus = g_current;
    if (bus == nullptr) {
        // Outside an operation: only count it, if the pointer is one of ours.
        std::lock_guard<std::mutex> l(g_fakeMu);
        for (FakeBus* b : g_fakeBuses) {
            if (b == user) {
                ++b->badCalls_;
            }
        }
        return;
    }
    if (user != bus || vendorId != static_cast<uint32_t>(bus->vendorId_)) {
        ++bus->badCalls_;
    }
    UpMsg m;
    m.kind = kind;
    m.vendorId = vendorId;
    // A null pointer or a non-positive length still logs a message, with empty data, rather than
    // dropping it.
    if (data != nullptr && length > 0) {
        m.data.assign(data, data + length);
    }
    bus->log_.push_back(std::move(m));
}

// Makes this bus current for the duration of f and restores the previous one afterwards. It
// returns only the log entries appended during f, while the full log keeps growing across calls.
template <class F> std::vector<UpMsg> FakeBus::Run(F&& f) {
    size_t before = log_.size();
    FakeBus* saved = g_current;
    g_current = this;
    inside_ = true;
    f();
    inside_ = false;
    g_current = saved;
    return std::vector<UpMsg>(log_.begin() + static_cast<long>(before), log_.end());
}

// The vendor id is stored before the module's init runs, because Callback compares each up-call's
// vendor id with it, including any up-calls made during init. Returns the init result; the tests
// expect 1.
int FakeBus::Init(int vendorId) {
    vendorId_ = vendorId;
    int result = 0;
    Run([&] { result = module_->TBX_F_PVM_InitDevProtocolModule(vendorId, &FakeBus::Callback, this); });
    return result;
}

std::vector<UpMsg> FakeBus::Uninit() {
    return Run([&] { module_->TBX_F_PVM_UninitDevProtocolModule(); });
}

// Takes the message by value so the module gets a writable buffer that lives until the call
// returns.
std::vector<UpMsg> FakeBus::Order(std::vector<uint8_t> message) {
    return Run(
        [&] { module_->TBX_F_PVM_InputUpOrderData(message.data(), static_cast<int>(message.size())); });
}

std::vector<UpMsg> FakeBus::Net(std::vector<uint8_t> message) {
    return Run([&] { module_->TBX_F_PVM_InputNetData(message.data(), static_cast<int>(message.size())); });
}

std::vector<UpMsg> FakeBus::Timer() {
    return Run([&] { module_->TBX_F_PVM_Timer(); });
}

// Uses the vendor id given to Init, so Init must come first.
std::vector<UpMsg> FakeBus::Order(int code, uint32_t transId, const std::vector<uint8_t>& body) {
    return Order(MakeOrder(code, static_cast<uint32_t>(vendorId_), transId, body));
}

// Replays the module's own connect request as the bus's acknowledgement: result 0, the given bus
// id, state connecting, and no path or address.
std::vector<UpMsg> FakeBus::AckConnect(const UpMsg& request, uint32_t busConnId) {
    std::vector<uint8_t> m = request.data;
    TBX_F_PVM_NET_SetTcpConnectAnswer(m.data(), static_cast<int>(m.size()), 0, busConnId,
                                      TBX_D_PVM_NET_CONN_STATE_CONNECTING, TBX_D_PVM_NET_CONN_PATH_FAILED,
                                      nullptr, 0);
    return Net(std::move(m));
}

// Builds the final answer on the same request bytes. A nonzero result forces the failed path and
// no address, whatever path and addr were passed, as in the failed-connection test with result
// 1003.
std::vector<UpMsg> FakeBus::FinishConnect(const UpMsg& request, uint32_t busConnId, int result, int path,
                                          const std::string& addr, uint16_t port) {
    std::vector<uint8_t> m = request.data;
    TBX_F_PVM_NET_SetTcpConnectAnswer(
        m.data(), static_cast<int>(m.size()), result, busConnId, TBX_D_PVM_NET_CONN_STATE_FINISHED,
        result == 0 ? path : TBX_D_PVM_NET_CONN_PATH_FAILED, result == 0 ? addr.c_str() : nullptr, port);
    return Net(std::move(m));
}

// Wraps the bytes as a command-kind send-data message from the bus. The module matches it to a
// camera by the logical and bus ids; the tests expect an empty byte list or a stale logical id to
// produce no up-call.
std::vector<UpMsg> FakeBus::DeliverData(uint32_t logicConnId, uint32_t busConnId,
                                        const std::vector<uint8_t>& bytes, uint32_t backlog) {
    std::vector<uint8_t> m(TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + bytes.size());
    TBX_F_PVM_NET_BuildSendData(m.data(), static_cast<int>(m.size()), logicConnId, busConnId, backlog,
                                TBX_D_PVM_NET_DATA_KIND_COMMAND, bytes.data(),
                                static_cast<int>(bytes.size()));
    return Net(std::move(m));
}

// A disconnect notice started by the bus, built as a request-type connection message carrying both
// ids.
std::vector<UpMsg> FakeBus::DeliverDisconnect(uint32_t logicConnId, uint32_t busConnId) {
    std::vector<uint8_t> m(TBX_D_PVM_NET_CONN_MSG_SIZE);
    TBX_F_PVM_NET_BuildConnMsg(m.data(), static_cast<int>(m.size()), NET_TCP_DISCONNECT,
                               TBX_D_PVM_NET_MSG_TYPE_REQUEST, logicConnId, busConnId);
    return Net(std::move(m));
}

std::vector<UpMsg> FakeBus::DeliverRedirect(uint32_t logicConnId, uint32_t busConnId) {
    std::vector<uint8_t> m(TBX_D_PVM_NET_CONN_MSG_SIZE);
    TBX_F_PVM_NET_BuildConnMsg(m.data(), static_cast<int>(m.size()), NET_REDIRECT_DATA,
                               TBX_D_PVM_NET_MSG_TYPE_REQUEST, logicConnId, busConnId);
    return Net(std::move(m));
}

// Scans the whole log, not only the last operation; a negative func returns every net message.
std::vector<UpMsg> FakeBus::NetRequests(int func) const {
    std::vector<UpMsg> out;
    for (const UpMsg& m : log_) {
        if (m.IsNet() && (func < 0 || m.NetFunc() == func)) {
            out.push_back(m);
        }
    }
    return out;
}

// Likewise for order messages; a negative code returns all of them.
std::vector<UpMsg> FakeBus::OrderMsgs(int code) const {
    std::vector<UpMsg> out;
    for (const UpMsg& m : log_) {
        if (m.IsOrder() && (code < 0 || m.OrderCode() == code)) {
            out.push_back(m);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// LoopbackBus

struct LoopbackBus::Conn {
    uint32_t busConnId = 0;
    uint32_t logicConnId = 0;
    int fd = -1;
    // True once the non-blocking connect has completed. Until then the socket is polled for
    // writability and the connect timeout applies.
    bool connected = false;
    int path = TBX_D_PVM_NET_CONN_PATH_DIRECT;
    std::string host;
    uint16_t port = 0;
    // Start of the connect attempt in steady-clock milliseconds, compared with the connect timeout
    // in Loop.
    int64_t startedMs = 0;
    std::vector<uint8_t> request; // the kept connect request
    std::vector<uint8_t> out;     // bytes still to send
};

namespace {
// Set by CallModule around each module call, so Callback can count up-calls made from another
// thread or outside a module call.
thread_local LoopbackBus* t_loopCurrent = nullptr; // the bus whose module runs on this thread
}

LoopbackBus::LoopbackBus() : LoopbackBus(Options{}) {}

// The seed is forced odd so the xorshift state is never 0. A maxPiece below 1 becomes 1, so
// ReadConn's modulo never divides by zero and every piece carries at least one byte.
LoopbackBus::LoopbackBus(Options options) : options_(options), rng_(options.seed | 1) {
    if (options_.maxPiece < 1) {
        options_.maxPiece = 1;
    }
}

// Stopping here uninitialises the module and joins the loop thread if Start had succeeded.
LoopbackBus::~LoopbackBus() {
    Stop();
}

// Maps a connect request's device id to the loopback address to dial; a later mapping for the same
// id replaces the earlier one.
void LoopbackBus::MapDevice(const std::string& devId, const std::string& host, uint16_t port) {
    std::lock_guard<std::mutex> l(mu_);
    devMap_[devId] = {host, port};
}

// Keyed as "host:port" text, so one host with ports 80 and 8080 gives two separate entries.
void LoopbackBus::MapAddress(const std::string& host, uint16_t port, const std::string& toHost,
                             uint16_t toPort) {
    std::lock_guard<std::mutex> l(mu_);
    addrMap_[host + ":" + std::to_string(port)] = {toHost, toPort};
}

// Takes bits 16 to 47 of the new state, under the lock, because both the loop thread and test
// threads draw from the same state.
uint32_t LoopbackBus::Rand32() {
    std::lock_guard<std::mutex> l(mu_);
    return static_cast<uint32_t>(XorShift(rng_) >> 16);
}

// The slot cycles from 1 to 511 with the shared counter, and the high half holds 15 random bits
// with the lowest set. The first call, at counter 0, gives slot 1.
uint32_t LoopbackBus::NewCameraConnId() {
    std::lock_guard<std::mutex> l(mu_);
    uint32_t slot = (counter_++ % 511) + 1;
    return slot | ((static_cast<uint32_t>(XorShift(rng_)) & 0x7FFF) | 1u) << 16;
}

// Returns 0 for a second start or a null module. The module's init runs on the new loop thread
// through RunOnBusThread, so every module call comes from that thread, and moduleLive_ gates all
// later calls on an init result of 1.
int LoopbackBus::Start(TBX_I_PVM_DevProtocol* module, int vendorId) {
    if (running_ || module == nullptr) {
        return 0;
    }
    module_ = module;
    vendorId_ = static_cast<uint32_t>(vendorId);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    {
        std::lock_guard<std::mutex> l(mu_);
        stopping_ = false;
    }
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
    busThread_ = thread_.get_id();
    int result = 0;
    // Blocks until the loop thread has run the init and acted on the up-calls it made.
    RunOnBusThread([&] {
        CallModule([&] {
            result = module_->TBX_F_PVM_InitDevProtocolModule(vendorId, &LoopbackBus::Callback, this);
        });
        moduleLive_ = result == 1;
    });
    return result;
}

// Runs the shutdown on the loop thread, then joins it; a second call, or one after a failed Start,
// returns at once.
void LoopbackBus::Stop() {
    if (!running_) {
        return;
    }
    RunOnBusThread([&] {
        if (moduleLive_) {
            // The real bus stops its thread before it uninitialises the modules: what the
            // module asks for now is recorded, not carried out.
            draining_ = true;
            CallModule([&] { module_->TBX_F_PVM_UninitDevProtocolModule(); });
            moduleLive_ = false;
            std::deque<UpMsg> last;
            {
                std::lock_guard<std::mutex> l(mu_);
                last.swap(pending_);
            }
            // Up-calls made during uninit were queued but are not carried out, only filed: net
            // requests with the net records, orders with a nonzero transaction id as responses,
            // and the rest as events.
            for (UpMsg& m : last) {
                std::lock_guard<std::mutex> l(mu_);
                if (m.IsNet()) {
                    netRequests_.push_back(std::move(m));
                } else if (m.TransId() != 0) {
                    responses_.push_back(std::move(m));
                } else {
                    events_.push_back(std::move(m));
                }
            }
            draining_ = false;
        }
        // These sockets are closed without disconnect notices, because the module has already been
        // uninitialised.
        for (auto& [id, c] : conns_) {
            if (c->fd >= 0) {
                close(c->fd);
            }
        }
        conns_.clear();
        std::lock_guard<std::mutex> l(mu_);
        connInfo_.clear();
        // Setting stopping_ inside this task makes Loop leave after the current batch of tasks,
        // before another timer call.
        stopping_ = true;
    });
    Wake();
    thread_.join();
    running_ = false;
    // The event fd is closed only after the loop thread has ended, so the loop never polls or
    // writes a closed descriptor.
    close(wakeFd_);
    wakeFd_ = -1;
    // Wakes every waiter so that any WaitUntil, WaitEvent or Call rechecks its predicate after the
    // stop.
    cv_.notify_all();
}

// Tasks run in posting order on the loop thread, after the socket pass of the loop iteration that
// collects them.
void LoopbackBus::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> l(mu_);
        tasks_.push_back(std::move(task));
    }
    Wake();
}

// Adds 1 to the eventfd counter so the poll in PumpSockets returns. A failed write is ignored, and
// once the fd is -1 nothing is written.
void LoopbackBus::Wake() {
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        ssize_t n = write(wakeFd_, &one, sizeof one);
        (void)n;
    }
}

// On the loop thread, fn runs directly, which avoids waiting on a task that only this thread could
// run. From any other thread the caller blocks until the posted task has run, which is why
// capturing fn by reference holds. Nothing runs when the bus is not running.
void LoopbackBus::RunOnBusThread(const std::function<void()>& fn) {
    if (!running_) {
        return;
    }
    if (std::this_thread::get_id() == busThread_) {
        fn();
        return;
    }
    auto done = std::make_shared<bool>(false);
    Post([this, &fn, done] {
        fn();
        std::lock_guard<std::mutex> l(mu_);
        *done = true;
        cv_.notify_all();
    });
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return *done; });
}

// The waiter is registered before the order is posted, so a reply that arrives at once still finds
// it. Transaction ids have the top bit set, seven random bits and a 24-bit counter: counter 5 with
// random bits 0x12 gives 0x92000005. On timeout the waiter's reply comes back unfilled; the waiter
// is erased either way.
LoopbackBus::Reply LoopbackBus::Call(int code, const std::vector<uint8_t>& body, int timeoutMs) {
    uint32_t transId;
    auto w = std::make_shared<Waiter>();
    {
        std::lock_guard<std::mutex> l(mu_);
        transId =
            0x80000000u | ((static_cast<uint32_t>(XorShift(rng_)) & 0x7F) << 24) | (counter_++ & 0xFFFFFF);
        waiters_[transId] = w;
    }
    SendRaw(MakeOrder(code, vendorId_, transId, body));
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return w->done; });
    waiters_.erase(transId);
    return w->reply;
}

// Fire-and-forget: the same id layout without the top bit, and no waiter, so any answer lands only
// in the responses record.
uint32_t LoopbackBus::Send(int code, const std::vector<uint8_t>& body) {
    uint32_t transId;
    {
        std::lock_guard<std::mutex> l(mu_);
        transId = ((static_cast<uint32_t>(XorShift(rng_)) & 0x7F) << 24) | (counter_++ & 0xFFFFFF);
    }
    SendRaw(MakeOrder(code, vendorId_, transId, body));
    return transId;
}

// The message is shared into the task so it outlives this call. It is dropped if the module is no
// longer live when the task runs.
void LoopbackBus::SendRaw(std::vector<uint8_t> message) {
    auto m = std::make_shared<std::vector<uint8_t>>(std::move(message));
    Post([this, m] {
        if (moduleLive_) {
            CallModule([&] { module_->TBX_F_PVM_InputUpOrderData(m->data(), static_cast<int>(m->size())); });
        }
    });
}

// Goes through DeliverToModule, so the message is dropped when the module is not live.
void LoopbackBus::InjectNet(std::vector<uint8_t> message) {
    auto m = std::make_shared<std::vector<uint8_t>>(std::move(message));
    Post([this, m] { DeliverToModule(std::move(*m)); });
}

// Handled as if the socket had failed: a connected link gives the module a disconnect notice, and
// a pending one gets its failed final answer.
void LoopbackBus::DropConnection(uint32_t busConnId) {
    Post([this, busConnId] { DeleteConn(busConnId, TBX_D_PVM_ERRORCODE_OTHER_REASON); });
}

std::vector<UpMsg> LoopbackBus::Events() const {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
}

size_t LoopbackBus::EventCount() const {
    std::lock_guard<std::mutex> l(mu_);
    return events_.size();
}

// Rechecks the events from fromIndex on at each notification and returns the first match, or
// nothing on timeout. Passing the count seen earlier skips events already handled.
std::optional<UpMsg> LoopbackBus::WaitEvent(const std::function<bool(const UpMsg&)>& pred, int timeoutMs,
                                            size_t fromIndex) {
    std::unique_lock<std::mutex> l(mu_);
    std::optional<UpMsg> found;
    cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
        for (size_t i = fromIndex; i < events_.size(); ++i) {
            if (pred(events_[i])) {
                found = events_[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<UpMsg> LoopbackBus::NetRequests() const {
    std::lock_guard<std::mutex> l(mu_);
    return netRequests_;
}

std::vector<UpMsg> LoopbackBus::Responses() const {
    std::lock_guard<std::mutex> l(mu_);
    return responses_;
}

// pred runs with mu_ held, so it must not call this bus's accessors that take the same lock.
bool LoopbackBus::WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), pred);
}

std::vector<LoopbackBus::ConnInfo> LoopbackBus::Connections() const {
    std::lock_guard<std::mutex> l(mu_);
    return connInfo_;
}

uint64_t LoopbackBus::BytesDelivered() const {
    std::lock_guard<std::mutex> l(mu_);
    return bytesDelivered_;
}

uint64_t LoopbackBus::Passes() const {
    std::lock_guard<std::mutex> l(mu_);
    return passes_;
}

int LoopbackBus::WrongThreadCalls() const {
    std::lock_guard<std::mutex> l(mu_);
    return wrongThread_;
}

// Only queues the up-call; DrainUpCalls acts on it after the module call that made it returns. A
// call from outside CallModule for this bus on this thread, or with another vendor id, is counted
// but still queued.
void LoopbackBus::Callback(void* user, int kind, uint32_t vendorId, unsigned char* data, int length) {
    auto* bus = static_cast<LoopbackBus*>(user);
    if (bus == nullptr) {
        return;
    }
    UpMsg m;
    m.kind = kind;
    m.vendorId = vendorId;
    if (data != nullptr && length > 0) {
        m.data.assign(data, data + length);
    }
    std::lock_guard<std::mutex> l(bus->mu_);
    if (t_loopCurrent != bus || vendorId != bus->vendorId_) {
        ++bus->wrongThread_;
    }
    // Like the real bus, a message without data is dropped.
    if (!m.data.empty()) {
        bus->pending_.push_back(std::move(m));
    }
}

// depth_ counts nested module calls on the loop thread. Queued up-calls are drained only when the
// outermost call returns, so the module is never re-entered from inside its own call.
void LoopbackBus::CallModule(const std::function<void()>& fn) {
    LoopbackBus* saved = t_loopCurrent;
    t_loopCurrent = this;
    ++depth_;
    fn();
    --depth_;
    t_loopCurrent = saved;
    if (depth_ == 0) {
        DrainUpCalls();
    }
}

// Guarded by draining_: a module call made while handling an up-call reaches here again and
// returns at once, and the outer loop then picks up whatever that call queued. The lock is
// released before OnUpCall, so handlers can take it.
void LoopbackBus::DrainUpCalls() {
    if (draining_) {
        return;
    }
    draining_ = true;
    for (;;) {
        UpMsg m;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (pending_.empty()) {
                break;
            }
            m = std::move(pending_.front());
            pending_.pop_front();
        }
        OnUpCall(std::move(m));
    }
    draining_ = false;
}

// Net requests are recorded before being carried out, so the record keeps request order even when
// handling one causes further traffic.
void LoopbackBus::OnUpCall(UpMsg msg) {
    if (msg.IsNet()) {
        {
            std::lock_guard<std::mutex> l(mu_);
            netRequests_.push_back(msg);
        }
        OnNetRequest(msg);
        std::lock_guard<std::mutex> l(mu_);
        cv_.notify_all();
        return;
    }
    std::lock_guard<std::mutex> l(mu_);
    // An order with a nonzero word at offset 8, the transaction id, is a response. It fills the
    // matching waiter only once, taking its result from offset 16 when the message is long enough
    // and 0 otherwise.
    if (msg.data.size() >= 12 && msg.U32(8) != 0) {
        auto it = waiters_.find(msg.U32(8));
        if (it != waiters_.end() && !it->second->done) {
            Reply& r = it->second->reply;
            r.callResult = 0;
            r.result = msg.data.size() >= 20 ? msg.S32(16) : 0;
            r.message = msg.data;
            r.body = msg.Body();
            it->second->done = true;
        }
        responses_.push_back(std::move(msg));
    } else {
        events_.push_back(std::move(msg));
    }
    cv_.notify_all();
}

// Skipped once the module is not live, so links closing during shutdown reach no module.
void LoopbackBus::DeliverToModule(std::vector<uint8_t> message) {
    if (!moduleLive_) {
        return;
    }
    CallModule([&] { module_->TBX_F_PVM_InputNetData(message.data(), static_cast<int>(message.size())); });
}

void LoopbackBus::OnNetRequest(const UpMsg& msg) {
    switch (msg.NetFunc()) {
    case NET_TCP_CONNECT:
        DoConnect(msg);
        break;
    // Only a full-size connection message is acted on. The bus's link is then closed, and if it
    // was connected, DeleteConn also sends the module a disconnect notice.
    case NET_TCP_DISCONNECT: {
        _TBX_S_PVM_NET_CONN_MSG m;
        if (TBX_F_PVM_NET_ReadConnMsg(msg.data.data(), static_cast<int>(msg.data.size()), &m) &&
            msg.data.size() >= TBX_D_PVM_NET_CONN_MSG_SIZE) {
            DeleteConn(m.dwBusConnId, TBX_D_PVM_ERRORCODE_OTHER_REASON);
        }
        break;
    }
    // Only request-type messages with data, on a connected link, are sent. The bytes are appended
    // to the output queue and sent as far as the socket takes them now; the rest waits for
    // writability in PumpSockets, and a hard send error closes the link.
    case NET_SEND_DATA: {
        _TBX_S_PVM_NET_SEND_DATA m;
        if (!TBX_F_PVM_NET_ReadSendData(msg.data.data(), static_cast<int>(msg.data.size()), &m) ||
            m.iDataLen <= 0 || m.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
            break;
        }
        auto it = conns_.find(m.dwBusConnId);
        if (it == conns_.end() || !it->second->connected) {
            break;
        }
        Conn& c = *it->second;
        c.out.insert(c.out.end(), m.pData, m.pData + m.iDataLen);
        if (!FlushConn(c)) {
            DeleteConn(c.busConnId, TBX_D_PVM_ERRORCODE_OTHER_REASON);
        }
        break;
    }
    // When the options enable it, a clear-cache request for a known link is answered with a
    // redirect-data message to the module, carrying that link's logical id.
    case NET_REQU_CLEAR_CACHE: {
        _TBX_S_PVM_NET_CONN_MSG m;
        if (!options_.answerClearCache ||
            !TBX_F_PVM_NET_ReadConnMsg(msg.data.data(), static_cast<int>(msg.data.size()), &m)) {
            break;
        }
        auto it = conns_.find(m.dwBusConnId);
        if (it == conns_.end()) {
            break;
        }
        std::vector<uint8_t> r(TBX_D_PVM_NET_CONN_MSG_SIZE);
        TBX_F_PVM_NET_BuildConnMsg(r.data(), static_cast<int>(r.size()), NET_REDIRECT_DATA,
                                   TBX_D_PVM_NET_MSG_TYPE_REQUEST, it->second->logicConnId, m.dwBusConnId);
        DeliverToModule(std::move(r));
        break;
    }
    default:
        // NET_SWITCH_MEDIA_TRANS_MODE only concerns cloud links; anything else is ignored
        // by the bus as well.
        break;
    }
}

// Only a request-type connect message is handled. The answer buffer is the first
// connect-message-size bytes of the request; it is reused for the acknowledgement and stored in
// the Conn for the final answer.
void LoopbackBus::DoConnect(const UpMsg& msg) {
    _TBX_S_PVM_NET_TCP_CONNECT req;
    if (!TBX_F_PVM_NET_ReadTcpConnect(msg.data.data(), static_cast<int>(msg.data.size()), &req) ||
        req.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        return;
    }
    std::vector<uint8_t> answer(msg.data.begin(), msg.data.begin() + TBX_D_PVM_NET_TCP_CONNECT_SIZE);
    auto refuse = [&] {
        // Refused at request time: type 1, result 8, state 2.
        TBX_F_PVM_NET_SetTcpConnectAnswer(answer.data(), static_cast<int>(answer.size()), 8, 0,
                                          TBX_D_PVM_NET_CONN_STATE_FINISHED, TBX_D_PVM_NET_CONN_PATH_FAILED,
                                          nullptr, 0);
        DeliverToModule(answer);
    };

    std::string host;
    uint16_t port = 0;
    int path = TBX_D_PVM_NET_CONN_PATH_DIRECT;
    {
        std::lock_guard<std::mutex> l(mu_);
        // Without a device id, host and port come from the request, translated through the address
        // map when it holds "host:port". With one, they come only from the device map, and a
        // request host other than the broadcast host marks the path cloud. A device id missing
        // from the map leaves the host empty, which is refused.
        if (req.sDevId[0] == 0) {
            if (req.sHost[0] == 0 || req.usPort == 0) {
                host.clear();
            } else {
                auto it = addrMap_.find(std::string(req.sHost) + ":" + std::to_string(req.usPort));
                host = it != addrMap_.end() ? it->second.first : req.sHost;
                port = it != addrMap_.end() ? it->second.second : req.usPort;
            }
        } else {
            auto it = devMap_.find(req.sDevId);
            if (it != devMap_.end()) {
                host = it->second.first;
                port = it->second.second;
            }
            if (strcmp(req.sHost, TBX_D_PVM_NET_BROADCAST_HOST) != 0) {
                path = TBX_D_PVM_NET_CONN_PATH_CLOUD;
            }
        }
    }
    in_addr addr{};
    if (host.empty() || port == 0 || !IsLoopback(host, &addr)) {
        refuse();
        return;
    }
    // The socket is non-blocking, so connect returns at once. EINPROGRESS is the normal result,
    // and completion or failure is seen later in PumpSockets.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        refuse();
        return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = addr;
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    bool failedAtOnce = rc != 0 && errno != EINPROGRESS;

    auto c = std::make_unique<Conn>();
    uint32_t slot;
    // Slots count up, skipping 0 after wrapping. The high half holds 15 random bits with the
    // lowest set, and the loop retries until the id is not already in use.
    do {
        slot = nextSlot_++;
        if (nextSlot_ == 0) {
            nextSlot_ = 1;
        }
        c->busConnId = slot | ((Rand32() & 0x7FFF) | 1u) << 16;
    } while (conns_.count(c->busConnId) != 0);
    c->logicConnId = req.dwLogicConnId;
    c->fd = fd;
    c->path = path;
    c->host = host;
    c->port = port;
    c->startedMs = NowMs();
    c->request = answer;
    uint32_t busId = c->busConnId;
    conns_[busId] = std::move(c);
    {
        std::lock_guard<std::mutex> l(mu_);
        connInfo_.push_back({req.dwLogicConnId, busId, host, port, false});
    }
    // The acknowledgement: the request back with type 1, the bus connection id, state 1.
    TBX_F_PVM_NET_SetTcpConnectAnswer(answer.data(), static_cast<int>(answer.size()), 0, busId,
                                      TBX_D_PVM_NET_CONN_STATE_CONNECTING, TBX_D_PVM_NET_CONN_PATH_FAILED,
                                      nullptr, 0);
    // The acknowledgement reaches the module before any failure is handled, so an immediate
    // failure still arrives as an acknowledgement followed by a failed final answer.
    DeliverToModule(answer);
    if (failedAtOnce) {
        DeleteConn(busId, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
    }
}

// On success the link is marked connected, for PumpSockets and Connections, before the answer is
// sent. The final answer reuses the stored request with state finished and, only on success, the
// path, host and port.
void LoopbackBus::FinishConnect(Conn& c, int result) {
    std::vector<uint8_t> answer = c.request;
    if (result == 0) {
        c.connected = true;
        std::lock_guard<std::mutex> l(mu_);
        for (ConnInfo& i : connInfo_) {
            if (i.busConnId == c.busConnId) {
                i.connected = true;
            }
        }
    }
    TBX_F_PVM_NET_SetTcpConnectAnswer(answer.data(), static_cast<int>(answer.size()), result, c.busConnId,
                                      TBX_D_PVM_NET_CONN_STATE_FINISHED,
                                      result == 0 ? c.path : TBX_D_PVM_NET_CONN_PATH_FAILED,
                                      result == 0 ? c.host.c_str() : nullptr, c.port);
    DeliverToModule(std::move(answer));
}

// The link is removed from the map and its socket closed before the module hears of it. A module
// call made while handling the notice therefore finds no link, and a second delete for the same id
// does nothing.
void LoopbackBus::DeleteConn(uint32_t busConnId, int failCode) {
    auto it = conns_.find(busConnId);
    if (it == conns_.end()) {
        return;
    }
    std::unique_ptr<Conn> c = std::move(it->second);
    conns_.erase(it);
    if (c->fd >= 0) {
        close(c->fd);
    }
    {
        std::lock_guard<std::mutex> l(mu_);
        connInfo_.erase(std::remove_if(connInfo_.begin(), connInfo_.end(),
                                       [&](const ConnInfo& i) { return i.busConnId == busConnId; }),
                        connInfo_.end());
    }
    if (c->connected) {
        // A connected logical connection that goes away is reported to its module, also
        // when the module itself asked for the disconnect.
        std::vector<uint8_t> m(TBX_D_PVM_NET_CONN_MSG_SIZE);
        TBX_F_PVM_NET_BuildConnMsg(m.data(), static_cast<int>(m.size()), NET_TCP_DISCONNECT,
                                   TBX_D_PVM_NET_MSG_TYPE_REQUEST, c->logicConnId, busConnId);
        DeliverToModule(std::move(m));
    } else {
        FinishConnect(*c, failCode);
    }
}

// Sends as much as the socket takes; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
// Would-block or interrupt leaves the rest queued and returns true; a zero send or any other error
// returns false, and the caller closes the link.
bool LoopbackBus::FlushConn(Conn& c) {
    while (!c.out.empty()) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(c.out.begin(), c.out.begin() + n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return true;
        }
        return false;
    }
    return true;
}

// Reads at most 64 KiB per call. End of stream, or any error other than would-block or interrupt,
// closes the link.
void LoopbackBus::ReadConn(Conn& c) {
    uint8_t buf[65536];
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        DeleteConn(c.busConnId, TBX_D_PVM_ERRORCODE_OTHER_REASON);
        return;
    }
    // The ids are copied because DeliverToModule can delete this Conn. After each piece the map is
    // checked, and the rest of the read is dropped if the link is gone.
    const uint32_t logic = c.logicConnId;
    const uint32_t busId = c.busConnId;
    size_t off = 0;
    while (off < static_cast<size_t>(n)) {
        // Piece sizes are drawn from 1 to maxPiece to exercise the module's reassembly: with
        // maxPiece 4, ten bytes may arrive as 3, 4, 1 and 2.
        size_t piece = 1 + Rand32() % static_cast<uint32_t>(options_.maxPiece);
        piece = std::min(piece, static_cast<size_t>(n) - off);
        std::vector<uint8_t> m(TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + piece);
        // Direct TCP connections report no transport backlog.
        TBX_F_PVM_NET_BuildSendData(m.data(), static_cast<int>(m.size()), logic, busId, 0,
                                    TBX_D_PVM_NET_DATA_KIND_COMMAND, buf + off, static_cast<int>(piece));
        off += piece;
        {
            std::lock_guard<std::mutex> l(mu_);
            bytesDelivered_ += piece;
        }
        DeliverToModule(std::move(m));
        if (conns_.count(busId) == 0) {
            return; // the module closed it while handling the data
        }
    }
}

// Entry 0 is the wake fd, and ids runs parallel to fds with 0 in that place. Writability is
// requested while a connect is pending or output is queued.
void LoopbackBus::PumpSockets(int waitMs) {
    std::vector<pollfd> fds;
    std::vector<uint32_t> ids;
    fds.push_back({wakeFd_, POLLIN, 0});
    ids.push_back(0);
    for (auto& [id, c] : conns_) {
        short ev = POLLIN;
        if (!c->connected || !c->out.empty()) {
            ev |= POLLOUT;
        }
        fds.push_back({c->fd, ev, 0});
        ids.push_back(id);
    }
    int rc = poll(fds.data(), fds.size(), waitMs);
    if (rc <= 0) {
        return;
    }
    if (fds[0].revents & POLLIN) {
        uint64_t v;
        // Reads until the non-blocking fd reports empty, so the next poll waits again instead of
        // returning at once.
        while (read(wakeFd_, &v, sizeof v) > 0) {
        }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        // Looked up by id, because handling an earlier entry may have deleted this link.
        auto it = conns_.find(ids[i]);
        if (it == conns_.end()) {
            continue; // deleted while handling an earlier socket
        }
        Conn& c = *it->second;
        // A pending connect finishes on writability with no socket error, and fails on an error, a
        // hang-up or a nonzero SO_ERROR. Either way, nothing is read from it in this pass.
        if (!c.connected) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0 || (fds[i].revents & (POLLERR | POLLHUP)) != 0) {
                DeleteConn(c.busConnId, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            } else if (fds[i].revents & POLLOUT) {
                FinishConnect(c, 0);
            }
            continue;
        }
        if (fds[i].revents & POLLOUT) {
            if (!FlushConn(c)) {
                DeleteConn(c.busConnId, TBX_D_PVM_ERRORCODE_OTHER_REASON);
                continue;
            }
        }
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
            ReadConn(c);
        }
    }
}

// Each pass polls for up to passMs, fails connects older than connectTimeoutMs, runs the posted
// tasks, then calls the module's timer once and counts the pass. The stop check sits between the
// tasks and the timer, so the task Stop posts runs and no timer call follows it.
void LoopbackBus::Loop() {
    for (;;) {
        PumpSockets(options_.passMs);
        // Connections still being set up after the limit fail.
        int64_t now = NowMs();
        // The late ids are collected first because DeleteConn erases from conns_, which would
        // disturb the scan.
        std::vector<uint32_t> late;
        for (auto& [id, c] : conns_) {
            if (!c->connected && now - c->startedMs > options_.connectTimeoutMs) {
                late.push_back(id);
            }
        }
        for (uint32_t id : late) {
            DeleteConn(id, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        }
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> l(mu_);
            tasks.swap(tasks_);
        }
        for (auto& t : tasks) {
            t();
        }
        {
            std::lock_guard<std::mutex> l(mu_);
            if (stopping_) {
                break;
            }
        }
        if (moduleLive_) {
            CallModule([&] { module_->TBX_F_PVM_Timer(); });
        }
        std::lock_guard<std::mutex> l(mu_);
        ++passes_;
        cv_.notify_all();
    }
}

// ---------------------------------------------------------------------------------------
// PeerProcess

uint16_t PeerProcess::Start(const std::string& script, const std::vector<std::string>& args, int timeoutMs) {
    // A port of 0 from PortOf is treated as a failed start, and Stop is called.
    port_ = PortOf(tbxtest::PeerProcess::Start(script, args, timeoutMs));
    if (port_ == 0) {
        Stop();
    }
    return port_;
}

} // namespace tbxharness
