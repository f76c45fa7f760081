/*
 * Implements the fixtures shared by the server tests. Responder starts the probe responder script
 * as a child process and waits for it to announce its port. LogCapture routes the SDK log into a
 * queue and drains it into message lines. JumpClock reads the monotonic time plus one process-wide
 * offset, which JumpTicks raises and ResetTicks clears. Packet and Datagram build little-endian
 * wire bytes through Bytes.
 */
#include "responder_helper.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Socket.h"
#include "TBX_TOOLS_Queue.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nxtptest {

namespace {

// Milliseconds added to every JumpClock reading; there is one value for the whole process, and it
// is atomic because SDK threads read it while the test thread moves it.
std::atomic<uint32_t> g_offset{0};

} // namespace

uint16_t Responder::Start(const std::string& configJson) {
    // Cleared first so that Port() reads 0 whenever this start fails.
    port_ = 0;
    const std::string first = tbxtest::PeerProcess::Start(ResponderScript(), {"--config", configJson});
    if (first.empty()) {
        return 0;
    }
    // Waits up to 60 s for a line beginning with "PORT "; rfind at position 0 is a prefix test.
    auto line = WaitLine([](const std::string& l) { return l.rfind("PORT ", 0) == 0; }, 60000);
    if (!line) {
        // Stops the child that never announced a port before reporting 0.
        Stop();
        return 0;
    }
    port_ = PortOf(*line);
    return port_;
}

LogCapture::LogCapture() {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_TOOLS_QUEUE_InitQueue(&queue_, 100000);
    TBX_F_LOG_SR_SetRecvLogQueue(queue_);
}

LogCapture::~LogCapture() {
    // Unhooked before the queue is freed, so the logger is never left pointing at a freed queue.
    TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
    TBX_F_TOOLS_QUEUE_FreeQueue(&queue_);
}

std::vector<std::string> LogCapture::Lines() {
    unsigned char rec[TBX_D_LOG_RECORD_SIZE + 8];
    int len = sizeof rec;
    while (TBX_F_TOOLS_QUEUE_GetData(queue_, rec, &len, 0) == 1) {
        // The last byte is forced to zero so that the string built from offset 24 always ends
        // inside the buffer.
        rec[sizeof rec - 1] = 0;
        // "YYYY-MM-DD hh:mm:ss  " precedes the message.
        std::string text(reinterpret_cast<char*>(rec + 24));
        // 21 is the stamp's length: 10 date characters, a space, 8 time characters and two spaces.
        // Shorter text is kept whole.
        lines_.push_back(text.size() > 21 ? text.substr(21) : text);
        // len goes to GetData by pointer, so the full buffer size is restored before each read.
        len = sizeof rec;
    }
    // lines_ keeps every line drained so far, so each call returns all lines since construction,
    // not only the new ones.
    return lines_;
}

bool LogCapture::Has(const std::string& text) {
    for (const std::string& l : Lines()) {
        if (l == text) {
            return true;
        }
    }
    return false;
}

namespace {

int64_t JumpClockNow(void*) {
    return TBX_F_SYS_CLOCK_MonotonicMs() + static_cast<int64_t>(g_offset.load());
}

} // namespace

_TBX_S_SYS_CLOCK JumpClock() {
    _TBX_S_SYS_CLOCK c;
    c.pfnNow = &JumpClockNow;
    return c;
}

void JumpTicks(uint32_t ms) {
    // Jumps add up: two jumps of 3600 * 1000 leave 7200000 ms until ResetTicks, and the sum wraps
    // at 2^32.
    g_offset.fetch_add(ms);
}

void ResetTicks() {
    g_offset.store(0);
}

std::optional<_TBX_S_NET_STP_CHECK_RESULT_DATA> WaitResult(_TBX_S_NET_STP_MC_SERVER_DATA* test,
                                                           int timeoutMs) {
    return WaitResultWhere(
        test, [](const _TBX_S_NET_STP_CHECK_RESULT_DATA&) { return true; }, timeoutMs);
}

std::optional<_TBX_S_NET_STP_CHECK_RESULT_DATA>
WaitResultWhere(_TBX_S_NET_STP_MC_SERVER_DATA* test,
                const std::function<bool(const _TBX_S_NET_STP_CHECK_RESULT_DATA&)>& pred, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The do-while makes even a timeout of 0 or less run one query.
    do {
        _TBX_S_NET_STP_CHECK_RESULT_DATA r{};
        if (TBX_F_NET_STP_MC_QueryCheckState(test, &r) == 1 && pred(r)) {
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::string HostAddress() {
    _TBX_S_SYS_IPADDR_TABLE table{};
    if (TBX_F_SYS_SOCKET_QueryLocalIpaddrTable(&table) != 0 || table.iIpaddrNum <= 0) {
        return "";
    }
    return table.stIpaddr[0].sIpaddr;
}

std::string ResponderScript() {
    return tbxtest::SourceDir() + "/peers/probe_responder.py";
}

std::vector<uint8_t> Packet(uint32_t func, uint16_t direction, const std::vector<uint8_t>& body) {
    Bytes p(40 + body.size());
    // For a 48-byte body the length field at 4 reads 88 and the body length at 36 reads 48; bytes
    // not set stay zero.
    p.u32(0, 0xFFFFFFFFu)
        .u32(4, static_cast<uint32_t>(40 + body.size()))
        .u16(16, 0x0100)
        .u16(18, direction)
        .u32(20, func)
        .u32(36, static_cast<uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), p.b.begin() + 40);
    return p.b;
}

std::vector<uint8_t> Datagram(const std::vector<uint8_t>& packet, uint16_t flags) {
    Bytes d(28 + packet.size());
    d.u32(0, 0xFFABEFC1u).u16(20, flags).u16(26, static_cast<uint16_t>(28 + packet.size()));
    std::copy(packet.begin(), packet.end(), d.b.begin() + 28);
    return d.b;
}

uint32_t Ip(const std::string& text) {
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return ntohl(a.s_addr);
}

} // namespace nxtptest
