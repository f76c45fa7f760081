/*
 * Support code for the vendor frame tests. LogCapture routes the log server's records into its own
 * queue while it exists and turns them into level-and-text lines. Free functions build request
 * bodies and framed device packets. Rig runs the test module on a FakeBus whose clock reads
 * Rig::now. Rig chains Connect, Finish and Device into ready-made connect-and-login and live-view
 * sequences.
 */
#include "vendor_test_helper.h"

#include "TBX_LOG_Server.h"
#include "TBX_TOOLS_Queue.h"
#include "clocked_rig.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace vendortest {

namespace {
// The frame's failure lines are expected in these tests: keep them off the console and
// out of log files.
const tbxharness::QuietLog g_quietLog;
} // namespace

using tbxharness::UpMsg;

LogCapture::LogCapture() {
    // The queue must exist before it is handed to the log server; the destructor unhooks it before
    // freeing it, so records never go to a freed queue.
    TBX_F_TOOLS_QUEUE_InitQueue(&queue_, 100000);
    TBX_F_LOG_SR_SetRecvLogQueue(queue_);
}

LogCapture::~LogCapture() {
    TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
    TBX_F_TOOLS_QUEUE_FreeQueue(&queue_);
}

const std::vector<LogCapture::Line>& LogCapture::Lines() {
    unsigned char rec[TBX_D_LOG_RECORD_SIZE];
    int len = sizeof rec;
    // Takes every record waiting now; len is set back to the buffer size before each further call
    // because the call receives it through a pointer.
    while (TBX_F_TOOLS_QUEUE_GetData(queue_, rec, &len, 0) == 1) {
        int32_t level = 0;
        memcpy(&level, rec + TBX_D_LOG_RECORD_TIME_SIZE, 4);
        // strnlen bounds the text by the record's end, so text with no terminator cannot run past
        // the buffer.
        std::string body(reinterpret_cast<const char*>(rec + 24),
                         strnlen(reinterpret_cast<const char*>(rec + 24), TBX_D_LOG_RECORD_SIZE - 24));
        // Only the part after the first double space is kept: "hdr  login failed" gives "login
        // failed"; a body with no double space is kept whole.
        size_t at = body.find("  ");
        lines_.push_back({level, at == std::string::npos ? body : body.substr(at + 2)});
        len = sizeof rec;
    }
    // Lines accumulate across calls, so Contains sees everything logged since construction, not
    // just records that are new since the last call.
    return lines_;
}

bool LogCapture::Contains(const std::string& text) {
    for (const Line& l : Lines()) {
        if (l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string PythonGbk(const std::string& utf8) {
    std::string out;
    const int rc = tbxtest::RunCommand(
        "python3 -c \"import sys; sys.stdout.buffer.write(sys.argv[1].encode('gbk'))\" '" + utf8 + "'", &out);
    // A failed python3 run fails the test, but whatever output it gave is still returned.
    EXPECT_EQ(rc, 0);
    return out;
}

std::vector<uint8_t> ConnectBody(uint32_t cam, const std::string& devId, const std::string& host,
                                 uint16_t port, const std::string& user, const std::string& pwd, int channel,
                                 int stream) {
    return tbxharness::ConnectBody(Rig::kVendor, cam,
                                   {.devId = devId,
                                    .host = host,
                                    .port = port,
                                    .user = user,
                                    .pwd = pwd,
                                    .ch = channel,
                                    .stream = stream});
}

std::vector<uint8_t> OpenRealplayBody(uint32_t cam, int stream) {
    _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, stream, 0};
    return tbxharness::BodyBytes(o);
}

std::vector<uint8_t> PtzBody(uint32_t cam, int cmd, uint32_t speed) {
    _TBX_S_PVM_OB_PTZ p{cam, cmd, speed, 0, 0};
    return tbxharness::BodyBytes(p);
}

// Layout: 'F','T', the 16-bit type low byte first, the 32-bit body length low byte first, then the
// body. Type 0x0102 with 3 body bytes gives F T 02 01 03 00 00 00 followed by the body.
std::vector<uint8_t> Packet(int type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> p = {'F', 'T', static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)};
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) {
        p.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

std::vector<uint8_t> Result16(int result) {
    // Only the low 16 bits are kept, low byte first; 0 gives 00 00.
    return {static_cast<uint8_t>(result), static_cast<uint8_t>(result >> 8)};
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

Rig::Rig(const _TBX_S_PVM_DP_VENDOR_LIMITS& profile)
    : module(profile, _TBX_S_SYS_CLOCK{&Rig::ClockMs, this}), bus(&module) {
    EXPECT_EQ(bus.Init(kVendor), 1);
}

std::vector<UpMsg> Rig::Connect(uint32_t cam, uint32_t transId, const std::string& host, uint16_t port,
                                int channel, int stream) {
    return bus.Order(ORDER_CAMERA_CONNECT, transId,
                     ConnectBody(cam, "", host, port, "admin", "secret-pw", channel, stream));
}

std::vector<UpMsg> Rig::Finish(const UpMsg& request, uint32_t busId, int result) {
    std::vector<UpMsg> a = bus.AckConnect(request, busId);
    std::vector<UpMsg> b = bus.FinishConnect(request, busId, result);
    // The acknowledgement's up-calls come first, then the finish's.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<UpMsg> Rig::Device(const UpMsg& request, uint32_t busId, const std::vector<uint8_t>& bytes,
                               uint32_t backlog) {
    return bus.DeliverData(request.U32(316), busId, bytes, backlog);
}

std::vector<UpMsg> Rig::Timer(int64_t advanceSeconds) {
    // now is in seconds: Timer(5) moves the module's clock by 5000 ms before the tick.
    now += advanceSeconds;
    return bus.Timer();
}

UpMsg Rig::ConnectLoggedIn(uint32_t cam, uint32_t transId, uint32_t busId, uint16_t port, int channel) {
    std::vector<UpMsg> ups = Connect(cam, transId, "127.0.0.1", port, channel);
    EXPECT_EQ(ups.size(), 1u);
    // An empty message is returned instead of indexing an empty vector, so the test goes on with a
    // recorded failure.
    if (ups.empty()) {
        return {};
    }
    UpMsg req = ups[0];
    std::vector<UpMsg> login = Finish(req, busId);
    EXPECT_EQ(login.size(), 1u); // the login packet
    std::vector<UpMsg> answer = Device(req, busId, Packet(frametest::kLoginAnswer, Result16(0)));
    EXPECT_EQ(answer.size(), 1u);
    if (!answer.empty()) {
        EXPECT_EQ(answer[0].TransId(), transId);
        EXPECT_EQ(answer[0].Result(), 0);
    }
    return req;
}

UpMsg Rig::Play(uint32_t cam, uint32_t transId, uint32_t busId) {
    std::vector<UpMsg> ups = bus.Order(ORDER_OPEN_REALPLAY, transId, OpenRealplayBody(cam, 1));
    EXPECT_EQ(ups.size(), 1u);
    // Only a NET_TCP_CONNECT request can be answered with Finish and Device; anything else ends
    // here.
    if (ups.empty() || ups[0].NetFunc() != NET_TCP_CONNECT) {
        return {};
    }
    UpMsg req = ups[0];
    std::vector<UpMsg> play = Finish(req, busId);
    EXPECT_EQ(play.size(), 1u); // the play request
    std::vector<UpMsg> answer = Device(req, busId, Packet(frametest::kPlayAnswer, Result16(0)));
    EXPECT_EQ(answer.size(), 1u);
    if (!answer.empty()) {
        EXPECT_EQ(answer[0].TransId(), transId);
        EXPECT_EQ(answer[0].Result(), 0);
    }
    return req;
}

void ExpectEachAnsweredAtMostOnce(const std::vector<UpMsg>& log) {
    std::map<uint32_t, int> answers;
    for (const UpMsg& m : log) {
        if (m.IsOrder() && m.TransId() != 0) {
            // Only orders with a nonzero transaction id count. The count is raised before the
            // comparison, so a second answer reaches 2 and fails.
            EXPECT_LE(++answers[m.TransId()], 1)
                << "transaction 0x" << std::hex << m.TransId() << " answered again";
        }
    }
}

} // namespace vendortest
