/*
 * Test doubles for the synchronous layer. LogCapture points the log server at a queue and counts
 * captured lines containing a text. Layer runs the layer without a bus, recording what it sends
 * and what it passes to the client, with an optional responder that answers sends. BusLayer builds
 * the real bus on loopback, loading TestModule through ModuleHooks, which must exist before the
 * bus starts. TestModule answers PTZ at once, keeps GET_CONFIG orders until a CUSTOM order answers
 * them, and raises media, alarm and disconnect events before answering START_GET_ALARM; Camera
 * records every callback the layer makes for one registered camera.
 */
#include "syn_helper.h"

#include "TBX_LOG_Server.h"
#include "TBX_NXTP_McServer.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"
#include "bus_helper.h"

#include <chrono>
#include <cstring>

namespace syntest {

using bustest::Put32;
using bustest::S32;
using bustest::U32;

// ---------------------------------------------------------------------------------------
// LogCapture

LogCapture::LogCapture() {
    // Console and file output are turned off so test runs print nothing; lines reach the test only
    // through the queue set below.
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_TOOLS_QUEUE_InitQueue(&queue_, 20000);
    TBX_F_LOG_SR_SetRecvLogQueue(queue_);
}

LogCapture::~LogCapture() {
    // The queue is detached before it is freed, so a log line written from another thread after
    // this point does not reach freed memory.
    TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
    TBX_F_TOOLS_QUEUE_FreeQueue(&queue_);
}

void LogCapture::Drain() {
    unsigned char rec[TBX_D_LOG_RECORD_SIZE];
    int len = sizeof rec;
    // A wait of 0 drains only what is already queued and never blocks; lines accumulate in lines_,
    // so later counts include every line since construction.
    while (TBX_F_TOOLS_QUEUE_GetData(queue_, rec, &len, 0) == 1) {
        // The text of each record starts at offset 24; strnlen keeps the read inside the record
        // when it has no terminator.
        lines_.emplace_back(reinterpret_cast<const char*>(rec + 24),
                            strnlen(reinterpret_cast<const char*>(rec + 24), TBX_D_LOG_RECORD_SIZE - 24));
        // len is in and out: GetData writes the record length into it, so it is reset to the
        // buffer size before each read.
        len = sizeof rec;
    }
}

int LogCapture::Count(const std::string& text) {
    Drain();
    int n = 0;
    for (const std::string& l : lines_) {
        // Lines are counted, not occurrences: a line holding the text twice adds 1.
        n += l.find(text) != std::string::npos;
    }
    return n;
}

bool LogCapture::WaitFor(const std::string& text, int timeoutMs) {
    const int64_t end = TBX_F_THREAD_MonotonicMs() + timeoutMs;
    // Polls every 5 ms; each pass drains the queue first, so a line logged during the wait is seen
    // on the next pass.
    while (Count(text) == 0) {
        if (TBX_F_THREAD_MonotonicMs() > end) {
            return false;
        }
        TBX_F_SYS_Sleep(5);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Layer

Layer::Layer() {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    // The module data is built directly, without a bus; both callbacks below lead back to this
    // object through the user pointers.
    m_ = new _TBX_S_NXTP_SYN_MODULE_DATA;
    TBX_F_NXTP_SYN_TRANS_PR_InitData(m_);
    m_->pfnSendMsg = &Layer::Send;
    m_->pSendUser = this;
    m_->pfnClientCallback = &Layer::OnClient;
    m_->pClientUser = this;
}

Layer::~Layer() {
    Destroy();
}

void Layer::Destroy() {
    if (m_ != nullptr) {
        // m_ is cleared after destruction, so the destructor's later call does nothing after an
        // explicit Destroy.
        TBX_F_NXTP_SYN_DestroyProtocolBusServer(m_);
        m_ = nullptr;
    }
}

void Layer::SetResponder(std::function<int(const std::vector<uint8_t>&, int)> responder) {
    std::lock_guard<std::mutex> l(mu_);
    responder_ = std::move(responder);
}

int Layer::Send(void* user, const unsigned char* msg, int len, int timeout) {
    auto* self = static_cast<Layer*>(user);
    std::vector<uint8_t> m(msg, msg + len);
    std::function<int(const std::vector<uint8_t>&, int)> responder;
    {
        // The responder is copied under the lock and called outside it, so a responder may call Up
        // or Sent without deadlocking on mu_; with no responder every send reports 1.
        std::lock_guard<std::mutex> l(self->mu_);
        self->sent_.push_back(m);
        responder = self->responder_;
        self->cv_.notify_all();
    }
    return responder ? responder(m, timeout) : 1;
}

void Layer::Up(const std::vector<uint8_t>& msg) {
    std::vector<uint8_t> copy = msg; // the bus hands up a buffer of its own
    TBX_F_NXTP_SYN_EventDataCallback(m_, copy.data(), static_cast<int>(copy.size()));
}

std::vector<std::vector<uint8_t>> Layer::Sent() const {
    std::lock_guard<std::mutex> l(mu_);
    return sent_;
}

size_t Layer::SentCount() const {
    std::lock_guard<std::mutex> l(mu_);
    return sent_.size();
}

bool Layer::WaitSent(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> l(mu_);
    // Counts every message sent since construction, so messages sent before the call count toward
    // n.
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return sent_.size() >= n; });
}

void Layer::OnClient(void* user, unsigned char* data, int len) {
    auto* self = static_cast<Layer*>(user);
    std::lock_guard<std::mutex> l(self->mu_);
    self->client_.emplace_back(data, data + len);
}

std::vector<std::vector<uint8_t>> Layer::ClientMsgs() const {
    std::lock_guard<std::mutex> l(mu_);
    return client_;
}

std::vector<uint8_t> Answer(const std::vector<uint8_t>& order, int32_t result,
                            const std::vector<uint8_t>& reply) {
    // The 24-byte head of the order is kept and the body is the reply, or the order's own body
    // when the reply is empty; the order must hold at least 24 bytes. Example: a 36-byte order
    // with no reply gives 36 bytes, length field 12.
    std::vector<uint8_t> m(order.begin(), order.begin() + 24);
    if (reply.empty()) {
        m.insert(m.end(), order.begin() + 24, order.end());
    } else {
        m.insert(m.end(), reply.begin(), reply.end());
    }
    Put32(m, 4, TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
    Put32(m, 16, static_cast<uint32_t>(result));
    Put32(m, 20, static_cast<uint32_t>(m.size() - 24));
    return m;
}

std::vector<uint8_t> EventMsg(int code, uint32_t cameraConnId, const std::vector<uint8_t>& rest, int type) {
    // The body is a 4-byte camera connection id followed by rest; a 68-byte rest gives a 72-byte
    // body.
    std::vector<uint8_t> body(4);
    body.insert(body.end(), rest.begin(), rest.end());
    Put32(body, 0, cameraConnId);
    return bustest::Order(code, 2060, 0, body, type);
}

// ---------------------------------------------------------------------------------------
// Camera

uint32_t Camera::Register(_TBX_S_NXTP_SYN_MODULE_DATA* layer, bool withTimer) {
    // The same this is passed as every user pointer; without withTimer no timer callback is
    // registered. The return value is the id the layer assigned.
    return TBX_F_NXTP_SYN_CreateCameraData(layer, &Camera::OnMedia, this, &Camera::OnAlarm, this,
                                           withTimer ? &Camera::OnTimer : nullptr, this, &Camera::OnState,
                                           this, &Camera::OnPort, this);
}

void Camera::OnMedia(void* user, uint32_t id, int kind, uint32_t value, _TBX_S_MON_MEDIA_FRAME_HEAD* head,
                     unsigned char* data, int len) {
    auto* self = static_cast<Camera*>(user);
    std::lock_guard<std::mutex> l(self->mu_);
    // Head and data are copied so the record stays valid after the callback returns.
    self->media_.push_back({id, kind, value, *head, std::vector<uint8_t>(data, data + len)});
    self->cv_.notify_all();
}

void Camera::OnAlarm(void* user, uint32_t id, unsigned char* record, int len) {
    auto* self = static_cast<Camera*>(user);
    std::lock_guard<std::mutex> l(self->mu_);
    self->alarms_.push_back({id, std::vector<uint8_t>(record, record + len)});
}

void Camera::OnTimer(void* user, uint32_t) {
    // An atomic counter, so this callback takes no lock.
    static_cast<Camera*>(user)->timers_.fetch_add(1);
}

void Camera::OnState(void* user, uint32_t id, int kind, uint32_t value, int code, char* text) {
    auto* self = static_cast<Camera*>(user);
    std::lock_guard<std::mutex> l(self->mu_);
    // A null text is stored as flag false with an empty string, so null and empty text can be told
    // apart.
    self->states_.push_back({id, kind, value, code, text != nullptr, text != nullptr ? text : ""});
}

void Camera::OnPort(void* user, uint32_t id, unsigned char* data, int len) {
    auto* self = static_cast<Camera*>(user);
    std::lock_guard<std::mutex> l(self->mu_);
    self->ports_.push_back({id, std::vector<uint8_t>(data, data + len)});
}

std::vector<Camera::Media> Camera::MediaCalls() const {
    std::lock_guard<std::mutex> l(mu_);
    return media_;
}

std::vector<Camera::Alarm> Camera::AlarmCalls() const {
    std::lock_guard<std::mutex> l(mu_);
    return alarms_;
}

std::vector<Camera::State> Camera::StateCalls() const {
    std::lock_guard<std::mutex> l(mu_);
    return states_;
}

std::vector<Camera::Port> Camera::PortCalls() const {
    std::lock_guard<std::mutex> l(mu_);
    return ports_;
}

size_t Camera::Total() const {
    std::lock_guard<std::mutex> l(mu_);
    // Timer calls are not counted here; tests check them through Timers.
    return media_.size() + alarms_.size() + states_.size() + ports_.size();
}

bool Camera::WaitMedia(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return media_.size() >= n; });
}

// ---------------------------------------------------------------------------------------
// TestModule

std::atomic<int> TestModule::held{0};

TestModule::~TestModule() {
    TBX_F_PVM_UninitDevProtocolModule();
}

int TestModule::TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback in_pfnCallback,
                                                void* in_pUser) {
    vendor_ = static_cast<uint32_t>(in_iVendorId);
    cb_ = in_pfnCallback;
    user_ = in_pUser;
    // held is static and shared by every TestModule, so it is reset when a module starts.
    held.store(0);
    return 1;
}

void TestModule::TBX_F_PVM_UninitDevProtocolModule() {
    cb_ = nullptr;
    user_ = nullptr;
    // Kept orders are dropped unanswered.
    kept_.clear();
}

void TestModule::TBX_F_PVM_InputNetData(unsigned char*, int) {}

void TestModule::Up(std::vector<uint8_t>& m) {
    if (cb_ != nullptr) {
        cb_(user_, TBX_D_PVM_EVENT_KIND_ORDER_MSG, vendor_, m.data(), static_cast<int>(m.size()));
    }
}

void TestModule::TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) {
    if (in_iMsgLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE) {
        return;
    }
    std::vector<uint8_t> m(in_pMsg, in_pMsg + in_iMsgLen);
    const uint32_t cam = U32(m, 24);
    switch (S32(m, 0)) {
    case ORDER_PTZ:
        // The filler word is written only when the body has a third word; the result is the body's
        // second word, so Body(cam, r, 1) answers with result r.
        if (m.size() >= 36) {
            Put32(m, 32, 0x5A5A5A5A);
        }
        TBX_F_PVM_ORDER_SetResponse(m.data(), static_cast<int>(m.size()), S32(m, 28));
        Up(m);
        break;
    case ORDER_GET_CONFIG:
        // The order is held unanswered; held tells tests how many calls are now inside the module.
        kept_.push_back(m);
        held.store(static_cast<int>(kept_.size()));
        break;
    case ORDER_CUSTOM:
        // Every kept order is answered with result 0 in arrival order; the CUSTOM order itself is
        // answered only when the word at offset 8 is non-zero.
        for (auto& k : kept_) {
            TBX_F_PVM_ORDER_SetResponse(k.data(), static_cast<int>(k.size()), 0);
            Up(k);
        }
        kept_.clear();
        held.store(0);
        if (U32(m, 8) != 0) {
            TBX_F_PVM_ORDER_SetResponse(m.data(), static_cast<int>(m.size()), 0);
            Up(m);
        }
        break;
    case ORDER_START_GET_ALARM: {
        // The frame count is the body's second word, 0 when absent. Frame i carries a 64-byte
        // zeroed head plus i+1 bytes of value i; for i = 2, rest is 67 bytes with timestamp 2, 3
        // at offset 60 and data {2,2,2}.
        const uint32_t n = m.size() >= 32 ? U32(m, 28) : 0;
        for (uint32_t i = 0; i < n; ++i) {
            std::vector<uint8_t> rest(64 + i + 1, static_cast<uint8_t>(i));
            std::fill(rest.begin(), rest.begin() + 64, 0);
            Put32(rest, 4, i); // frame head word 4: the timestamp
            Put32(rest, 60, i + 1);
            std::vector<uint8_t> ev = EventMsg(ORDER_MEDIA_DATA, cam, rest);
            // Only media events carry the vendor id at offset 12.
            Put32(ev, 12, vendor_);
            Up(ev);
        }
        std::vector<uint8_t> alarm = EventMsg(ORDER_ALARM_DATA, cam, std::vector<uint8_t>(572, 0));
        // The test reads 7 at the alarm record's offset 4 and "door" at its offset 24, which
        // places the record at message offset 56.
        Put32(alarm, 60, 7);
        memcpy(alarm.data() + 80, "door", 4);
        Up(alarm);
        std::vector<uint8_t> gone = EventMsg(ORDER_NOTIFY_DISCONNECT, cam, std::vector<uint8_t>(68, 0));
        // Offset 28 is the first word after the connection id; the camera sees it as state code
        // 200.
        Put32(gone, 28, 200);
        Up(gone);
        // The answer goes up after all events, so a caller whose call returns has already had
        // every event delivered.
        TBX_F_PVM_ORDER_SetResponse(m.data(), static_cast<int>(m.size()), 0);
        Up(m);
        break;
    }
    default:
        break;
    }
}

namespace {
TBX_I_PVM_DevProtocol* MakeTestModule(void*, int, uint32_t in_dwVendorId) {
    // Only this vendor gets a module; for others the test shows the bus answering at once with
    // NOT_SUPPORTED.
    return in_dwVendorId == TBX_D_VENDOR_ID_SRSP ? new TestModule : nullptr;
}
} // namespace

ModuleHooks::ModuleHooks() {
    _TBX_S_NXTP_MC_TEST_HOOKS h{&MakeTestModule, nullptr, 0};
    TBX_F_NXTP_MC_SetTestHooks(&h);
}

ModuleHooks::~ModuleHooks() {
    // The fixture declares ModuleHooks before the layer, so hooks are cleared only after the bus
    // is destroyed.
    TBX_F_NXTP_MC_SetTestHooks(nullptr);
}

// ---------------------------------------------------------------------------------------
// BusLayer

BusLayer::BusLayer() {
    bustest::UseLoopbackNetwork();
    m_ = TBX_F_NXTP_SYN_CreateProtocolBusServer(0, "127.0.0.1", 9, "", 0, "", 0, 0, "", 0, "", 0, 1, 0,
                                                &BusLayer::OnClient, this);
}

BusLayer::~BusLayer() {
    Destroy();
}

void BusLayer::Destroy() {
    if (m_ != nullptr) {
        TBX_F_NXTP_SYN_DestroyProtocolBusServer(m_);
        m_ = nullptr;
    }
}

void BusLayer::OnClient(void* user, unsigned char* data, int len) {
    auto* self = static_cast<BusLayer*>(user);
    std::lock_guard<std::mutex> l(self->mu_);
    self->client_.emplace_back(data, data + len);
    self->cv_.notify_all();
}

std::vector<std::vector<uint8_t>> BusLayer::ClientMsgs() const {
    std::lock_guard<std::mutex> l(mu_);
    return client_;
}

bool BusLayer::WaitClient(const std::function<bool(const std::vector<uint8_t>&)>& pred, int timeoutMs) const {
    std::unique_lock<std::mutex> l(mu_);
    // Every wake re-scans all messages, so a match that arrived before the call ends the wait at
    // once.
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& m : client_) {
            if (pred(m)) {
                return true;
            }
        }
        return false;
    });
}

Call CallLayer(_TBX_S_NXTP_SYN_MODULE_DATA* layer, int code, uint32_t vendor,
               const std::vector<uint8_t>& body, int timeoutMs) {
    Call c;
    unsigned char* buf = nullptr;
    int32_t cap = 0;
    int32_t len = 0;
    // An empty body is passed as a null pointer with length 0.
    c.ret = TBX_F_NXTP_SYN_CallRemoteProcess(layer, code, vendor, body.empty() ? nullptr : body.data(),
                                             static_cast<int>(body.size()), &c.result, &buf, &cap, &len,
                                             timeoutMs);
    if (buf != nullptr) {
        c.reply.assign(buf, buf + len);
    }
    // The reply is copied before the buffer is handed back, so Call owns its bytes.
    TBX_F_NXTP_SYN_ReleaseDataBuf(buf);
    return c;
}

} // namespace syntest
