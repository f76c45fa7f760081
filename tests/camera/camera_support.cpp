/*
 * Gives the camera tests a scripted device, a client source and small builders. FakeDevice sits
 * behind a syntest::Layer: the constructor makes the layer hand every sent order to Respond, which
 * looks up under mu_ whether that order code is refused, left silent, held or answered, and sends
 * any answer back up with layer_.Up. Tests call Hold before the order goes out, then WaitHeld and
 * AnswerHeld, and they use Media, Alarm, Notice and Raw to raise events as a module would.
 * FakeClient installs itself as the factory's client source, and its static callbacks get the
 * object back from the user pointer. The remaining functions build connection strings, device
 * records, client settings and cameras, read little-endian words, and convert between Unix seconds
 * and the SDK's UTC date form.
 */
#include "camera_support.h"

#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_NXTP_SynPrWork.h"
#include "TBX_PVM_OrderMsg.h"

#include <chrono>
#include <cstring>
#include <ctime>

namespace camtest {

// Reads four bytes from off as a little-endian word: bytes 01 02 00 00 give 0x0201, which is 513.
// It uses operator[], so the caller must make sure that off + 4 <= m.size().
uint32_t U32(const std::vector<uint8_t>& m, size_t off) {
    return static_cast<uint32_t>(m[off]) | static_cast<uint32_t>(m[off + 1]) << 8 |
           static_cast<uint32_t>(m[off + 2]) << 16 | static_cast<uint32_t>(m[off + 3]) << 24;
}

int32_t S32(const std::vector<uint8_t>& m, size_t off) {
    // Reads the same bits as a signed word, so bytes FF FF FF FF give -1; order codes and results
    // are read this way.
    return static_cast<int32_t>(U32(m, off));
}

namespace {
// Writes v as little-endian, the reverse of U32. The vector never grows, so the four bytes at off
// must already exist.
void Put32(std::vector<uint8_t>& m, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        m[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
} // namespace

// The SDK setter fills a fixed-size char buffer with an empty cloud id, the loopback host, port
// 34567 and user admin; the return copies it up to its first zero into the std::string.
std::string DirectConnParam(const std::string& password) {
    char s[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(s, kVendor, "", "127.0.0.1", 34567, "admin", password.c_str(),
                                              1, 0);
    return s;
}

// Same setter as DirectConnParam, but with a non-empty cloud id and a documentation-range host.
std::string CloudConnParam(const std::string& password) {
    char s[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(s, kVendor, "abcdef0123456789", "192.0.2.10", 34567, "admin",
                                              password.c_str(), 1, 0);
    return s;
}

// ---------------------------------------------------------------------------------------
// FakeDevice

FakeDevice::FakeDevice() {
    // The lambda captures this, so every order the layer sends runs Respond on the sending thread.
    // The layer's int argument is ignored.
    layer_.SetResponder([this](const std::vector<uint8_t>& msg, int) { return Respond(msg); });
}

FakeDevice::~FakeDevice() {
    // The responder is cleared before Destroy, so that nothing the layer does while it is torn
    // down calls Respond, which uses members of this object.
    layer_.SetResponder(nullptr);
    layer_.Destroy();
}

// Replaces any earlier result for the code. Respond reads it for both the default answer and the
// replier answer, and it falls back to 0 when none is set.
void FakeDevice::SetResult(int code, int32_t result) {
    std::lock_guard<std::mutex> l(mu_);
    results_[code] = result;
}

// This only affects orders sent after the call. Respond checks held_codes_ when each order
// arrives.
void FakeDevice::Hold(int code) {
    std::lock_guard<std::mutex> l(mu_);
    held_codes_.insert(code);
}

// Orders already parked in held_ stay there until AnswerHeld; Unhold only stops new ones from
// being parked.
void FakeDevice::Unhold(int code) {
    std::lock_guard<std::mutex> l(mu_);
    held_codes_.erase(code);
}

// Silent orders are still recorded as sent, and Respond returns 1 for them, but no answer is ever
// sent.
void FakeDevice::Silent(int code, bool on) {
    std::lock_guard<std::mutex> l(mu_);
    if (on) {
        silent_.insert(code);
    } else {
        silent_.erase(code);
    }
}

// Nothing removes a code from refused_, so a refusal lasts as long as the FakeDevice does.
void FakeDevice::RefuseSend(int code) {
    std::lock_guard<std::mutex> l(mu_);
    refused_.insert(code);
}

// An empty std::function erases the entry instead of storing it, so Respond's "if (replier)" test
// sends the code back to syntest::Answer.
void FakeDevice::SetReplier(int code,
                            std::function<std::vector<uint8_t>(const std::vector<uint8_t>& body)> replier) {
    std::lock_guard<std::mutex> l(mu_);
    if (replier) {
        repliers_[code] = std::move(replier);
    } else {
        repliers_.erase(code);
    }
}

// The value is only written into answers to ORDER_CAMERA_QUERY_CONN_MODE that are at least 32
// bytes long.
void FakeDevice::SetConnMode(int32_t mode) {
    std::lock_guard<std::mutex> l(mu_);
    connMode_ = mode;
}

// Returns 0 for a refused order and 1 for every other case. The checks run in a fixed order:
// refused, then a zero word at offset 8 or silent, then held, then answered. So a code that is
// both refused and held is refused. The message layout used here is: code at 0, type at 4, result
// at 16, body length at 20, body from 24.
int FakeDevice::Respond(const std::vector<uint8_t>& msg) {
    const int code = S32(msg, 0);
    std::vector<uint8_t> answer;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> replier;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (refused_.count(code) != 0) {
            return 0;
        }
        // An order whose word at offset 8 is zero is handled like a silent one: it counts as
        // queued but gets no answer.
        if (U32(msg, 8) == 0 || silent_.count(code) != 0) {
            return 1; // queued, never answered
        }
        if (held_codes_.count(code) != 0) {
            // A copy of the whole message is parked, and notify_all wakes any WaitHeld that is
            // waiting on cv_.
            held_.push_back(msg);
            cv_.notify_all();
            return 1;
        }
        auto rep = repliers_.find(code);
        if (rep != repliers_.end()) {
            // The function object is copied out while the lock is held, so it stays valid after
            // the lock is released and after a SetReplier call from inside it.
            replier = rep->second;
        }
    }
    // The replier runs without the lock: it may change how the next orders are answered.
    std::vector<uint8_t> body;
    if (replier) {
        // The replier sees only the order's body, the bytes from offset 24 onward. This assumes
        // the order has at least a 24-byte head.
        body = replier(std::vector<uint8_t>(msg.begin() + 24, msg.end()));
    }
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = results_.find(code);
        const int32_t result = it != results_.end() ? it->second : 0;
        if (replier) {
            // The answer keeps the order's 24-byte head, marks it as a response, and writes the
            // result and the new body length. For example, an 8-byte reply body gives a 32-byte
            // answer with 8 at offset 20.
            answer.assign(msg.begin(), msg.begin() + 24);
            answer.insert(answer.end(), body.begin(), body.end());
            Put32(answer, 4, TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
            Put32(answer, 16, static_cast<uint32_t>(result));
            Put32(answer, 20, static_cast<uint32_t>(body.size()));
        } else {
            answer = syntest::Answer(msg, result);
        }
        // Offset 28 is the second word of the body. Answers shorter than 32 bytes are sent without
        // the mode.
        if (code == ORDER_CAMERA_QUERY_CONN_MODE && answer.size() >= 32) {
            Put32(answer, 28, static_cast<uint32_t>(connMode_));
        }
    }
    // Answered on the sending thread, as a module on the bus thread would soon after.
    layer_.Up(answer);
    return 1;
}

bool FakeDevice::WaitHeld(int code, int timeoutMs) {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate scans held_ first, so an order held before the call returns true at once. The
    // return is false only if timeoutMs passes with no held order of the code.
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& m : held_) {
            if (S32(m, 0) == code) {
                return true;
            }
        }
        return false;
    });
}

// Every held order of the code is removed and answered through syntest::Answer with the given
// result, so repliers and the connection-mode word do not apply to them. Held orders of other
// codes stay, and if nothing is held the call does nothing.
void FakeDevice::AnswerHeld(int code, int32_t result) {
    std::vector<std::vector<uint8_t>> answers;
    {
        std::lock_guard<std::mutex> l(mu_);
        for (auto it = held_.begin(); it != held_.end();) {
            if (S32(*it, 0) == code) {
                answers.push_back(syntest::Answer(*it, result));
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The answers go up after the lock is released, for the same reentry reason as in Respond.
    for (const auto& a : answers) {
        layer_.Up(a);
    }
}

// A negative code, such as the default -1, returns every sent order; otherwise only the orders
// whose first word equals the code.
std::vector<std::vector<uint8_t>> FakeDevice::Orders(int code) const {
    std::vector<std::vector<uint8_t>> out;
    for (auto& m : layer_.Sent()) {
        if (code < 0 || S32(m, 0) == code) {
            out.push_back(m);
        }
    }
    return out;
}

size_t FakeDevice::Count(int code) const {
    return Orders(code).size();
}

void FakeDevice::Media(uint32_t cameraId, int mediaType, uint32_t timestamp,
                       const std::vector<uint8_t>& data) {
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    head.iMediaType = mediaType;
    head.dwTimestamp = timestamp;
    if (mediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
        head.iVideoCodecId = TBX_D_MON_CODEC_ID_H264;
        head.iFrameType = TBX_D_MON_FRAME_TYPE_I;
    } else {
        head.iAudioCodecId = TBX_D_MON_CODEC_ID_PCM16;
    }
    std::vector<uint8_t> rest(64 + data.size());
    TBX_F_MON_MEDIA_FRAME_HEAD_Write(&head, rest.data(), 60);
    Put32(rest, 60, static_cast<uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), rest.begin() + 64);
    layer_.Up(syntest::EventMsg(ORDER_MEDIA_DATA, cameraId, rest));
}

void FakeDevice::Alarm(uint32_t cameraId, int32_t kind, const _TBX_S_TD_DATE_TIME& time, int32_t state,
                       const std::string& text) {
    _TBX_S_PVM_OB_ALARM_DATA body{};
    body.dwCameraConnId = cameraId;
    body.iAlarmType = kind;
    body.tAlarmTime = time;
    body.iAlarmState = state;
    // snprintf truncates text to fit sAlarmText and always ends it with a zero.
    snprintf(body.sAlarmText, sizeof body.sAlarmText, "%s", text.c_str());
    std::vector<uint8_t> b(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&body)));
    TBX_F_PVM_OB_Write(&body, b.data(), static_cast<int>(b.size()));
    // The body is serialized at its SDK size, and the event carries everything after the first
    // four bytes of that written form.
    layer_.Up(syntest::EventMsg(ORDER_ALARM_DATA, cameraId, std::vector<uint8_t>(b.begin() + 4, b.end())));
}

void FakeDevice::Notice(uint32_t cameraId, int32_t reason) {
    // The 68 bytes start at zero, so the four characters copied at offset 4 still end in a zero at
    // offset 8.
    std::vector<uint8_t> rest(68, 0);
    Put32(rest, 0, static_cast<uint32_t>(reason));
    memcpy(rest.data() + 4, "lost", 4);
    layer_.Up(syntest::EventMsg(ORDER_NOTIFY_DISCONNECT, cameraId, rest));
}

void FakeDevice::Raw(uint32_t cameraId, const std::vector<uint8_t>& data) {
    // The raw payload is prefixed by its length word, so 3 bytes of data give a 7-byte body.
    std::vector<uint8_t> rest(4 + data.size());
    Put32(rest, 0, static_cast<uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), rest.begin() + 4);
    layer_.Up(syntest::EventMsg(ORDER_RAW_DATA, cameraId, rest));
}

void FakeDevice::Timer() {
    // Runs one pass of the layer's timer callback on the calling thread, so tests trigger timeouts
    // without waiting in real time.
    TBX_F_NXTP_SYN_TimerCallback(layer_.handle());
}

// ---------------------------------------------------------------------------------------

FakeClient::FakeClient() {
    // The struct is zero-initialized, so any callback not set here stays null. pUser carries this
    // object back into the static callbacks.
    _TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE src{};
    src.pUser = this;
    src.pfnGetClientInfo = &FakeClient::GetInfo;
    src.pfnQueryCachedDevParam = &FakeClient::Cached;
    src.pfnQueryDevConnParam = &FakeClient::Platform;
    src.pfnTransVendorId = &FakeClient::Trans;
    TBX_F_MPI_MON_PR_SetCameraClientSource(&src);
}

FakeClient::~FakeClient() {
    // Uninstalls the source, so the factory stops calling into an object that is about to be
    // destroyed.
    TBX_F_MPI_MON_PR_SetCameraClientSource(nullptr);
}

int FakeClient::GetInfo(void* user, _TBX_S_MPI_MON_CLIENT_DATA*, _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* out) {
    auto* self = static_cast<FakeClient*>(user);
    // Every callback locks mu_ before reading the public maps; the return is always 1.
    std::lock_guard<std::mutex> l(self->mu_);
    *out = self->info;
    return 1;
}

int FakeClient::Cached(void* user, _TBX_S_MPI_MON_CLIENT_DATA*, const char* id,
                       _TBX_S_MPI_MON_CAMERA_DEV_INFO* out) {
    auto* self = static_cast<FakeClient*>(user);
    std::lock_guard<std::mutex> l(self->mu_);
    // Returns 0 when the id has no cached record, and out is left untouched in that case.
    auto it = self->cached.find(id);
    if (it == self->cached.end()) {
        return 0;
    }
    *out = it->second;
    return 1;
}

int FakeClient::Platform(void* user, _TBX_S_MPI_MON_CLIENT_DATA*, const char* id,
                         _TBX_S_MPI_MON_CAMERA_DEV_INFO* out) {
    auto* self = static_cast<FakeClient*>(user);
    std::lock_guard<std::mutex> l(self->mu_);
    // The id is recorded before the lookup, so platformAsked lists every query, including those
    // that return 0.
    self->platformAsked.push_back(id);
    auto it = self->platform.find(id);
    if (it == self->platform.end()) {
        return 0;
    }
    *out = it->second;
    return 1;
}

void FakeClient::Trans(void* user, _TBX_S_MPI_MON_CLIENT_DATA*, uint32_t* io) {
    auto* self = static_cast<FakeClient*>(user);
    std::lock_guard<std::mutex> l(self->mu_);
    // The vendor id is rewritten in place only when vendorMap has an entry for it; otherwise it
    // stays as it was.
    auto it = self->vendorMap.find(*io);
    if (it != self->vendorMap.end()) {
        *io = it->second;
    }
}

_TBX_S_MPI_MON_CAMERA_DEV_INFO DevRecord(int mode, uint32_t vendor, const std::string& param) {
    _TBX_S_MPI_MON_CAMERA_DEV_INFO d{};
    d.iConnMode = mode;
    d.dwVendorId = vendor;
    // snprintf truncates a parameter string longer than sConnParam and always ends it with a zero.
    snprintf(d.sConnParam, sizeof d.sConnParam, "%s", param.c_str());
    return d;
}

_TBX_S_MPI_MON_CAMERA_CLIENT_INFO ClientInfo(_TBX_S_NXTP_SYN_MODULE_DATA* layer, TBX_C_SYS_ManualClock* clock,
                                             int language) {
    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info{};
    info.hMonClient = reinterpret_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(0x1234);
    info.hNxtpSyn = layer;
    info.iMsgLanguage = language;
    info.iOrderTimeout = TBX_D_MPI_MON_CAMERA_ORDER_TIMEOUT;
    info.iMediaTimeout = 15;
    // Without a clock, tClock stays zeroed from the value initialization.
    if (clock != nullptr) {
        info.tClock = clock->Clock();
    }
    return info;
}

// The camera is created with new, and the caller must delete it. The key is "dev-7", and the empty
// strings and the 0 fill the remaining constructor slots.
TBX_C_VPI_NXTP_Camera* MakeCamera(FakeDevice& dev, const std::string& connParam, TBX_C_SYS_ManualClock* clock,
                                  const char* flag1, int language) {
    _TBX_S_SYS_CLOCK c{};
    if (clock != nullptr) {
        c = clock->Clock();
    }
    return new TBX_C_VPI_NXTP_Camera(dev.layer(), "dev-7", kVendor, flag1, "", "", 0, connParam.c_str(),
                                     language, TBX_D_MPI_MON_CAMERA_ORDER_TIMEOUT, 15, &c);
}

// Same as MakeCamera but with the vendor given, no flag and language 1.
TBX_C_VPI_NXTP_Camera* MakeCameraOf(FakeDevice& dev, uint32_t vendor, const std::string& connParam,
                                    TBX_C_SYS_ManualClock* clock) {
    _TBX_S_SYS_CLOCK c{};
    if (clock != nullptr) {
        c = clock->Clock();
    }
    return new TBX_C_VPI_NXTP_Camera(dev.layer(), "dev-7", vendor, "", "", "", 0, connParam.c_str(), 1,
                                     TBX_D_MPI_MON_CAMERA_ORDER_TIMEOUT, 15, &c);
}

std::string LastError(TBX_I_MPI_MON_Camera* cam, int* code) {
    char text[TBX_D_CAMERA_ERROR_TEXT_SIZE];
    // The returned int is the SDK's last error code; the text goes into a buffer of
    // TBX_D_CAMERA_ERROR_TEXT_SIZE.
    const int c = cam->TBX_F_MPI_MON_Camera_GetLastError(sizeof text, text);
    if (code != nullptr) {
        *code = c;
    }
    return text;
}

uint32_t CameraIdOf(const FakeDevice& dev) {
    auto orders = dev.Orders(ORDER_CAMERA_CONNECT);
    // Reads the first body word (offset 24) of the most recent connect order, or gives 0 when no
    // connect order has been sent.
    return orders.empty() ? 0 : U32(orders.back(), 24);
}

_TBX_S_TD_DATE_TIME UtcTime(int64_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tm {};
    // gmtime_r works in UTC, so 0 gives 1970-01-01 00:00:00 and 86400 gives 1970-01-02 00:00:00,
    // whatever the local time zone.
    gmtime_r(&t, &tm);
    _TBX_S_TD_DATE_TIME d{};
    d.usYear = static_cast<uint16_t>(tm.tm_year + 1900);
    d.usMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    d.byDay = static_cast<uint8_t>(tm.tm_mday);
    d.byHour = static_cast<uint8_t>(tm.tm_hour);
    d.byMinute = static_cast<uint8_t>(tm.tm_min);
    d.bySecond = static_cast<uint8_t>(tm.tm_sec);
    return d;
}

int64_t UnixSeconds(const _TBX_S_TD_DATE_TIME& d) {
    struct tm tm {};
    tm.tm_year = d.usYear - 1900;
    tm.tm_mon = d.usMonth - 1;
    tm.tm_mday = d.byDay;
    tm.tm_hour = d.byHour;
    tm.tm_min = d.byMinute;
    tm.tm_sec = d.bySecond;
    // timegm is the UTC inverse of gmtime_r, so UnixSeconds(UtcTime(s)) returns s for any time the
    // date form can hold.
    return static_cast<int64_t>(timegm(&tm));
}

} // namespace camtest
