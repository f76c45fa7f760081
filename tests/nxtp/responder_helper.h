// Helpers of the server test and NAT check tests: the simulated responder process, log
// capture, tick jumps and little-endian byte fixtures written from the layout tables.
#pragma once

#include "TBX_NET_STP_CheckServer.h"
#include "peer_process.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nxtptest {

// peers/probe_responder.py in a child process (see tbxtest::PeerProcess).
class Responder : public tbxtest::PeerProcess {
  public:
    // Starts it with a JSON configuration; the common UDP port, or 0 when it did not start.
    uint16_t Start(const std::string& configJson);
    uint16_t Port() const { return port_; }

  private:
    uint16_t port_ = 0;
};

// Collects the SDK's log lines (the message text without the time stamp) while it exists;
// the console output of the log is switched off.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Every line so far.
    std::vector<std::string> Lines();
    bool Has(const std::string& text);

  private:
    void* queue_ = nullptr;
    std::vector<std::string> lines_;
};

// A clock that runs with the monotonic clock and that JumpTicks moves forward (for every
// test made with it); ResetTicks takes the jumps back.
_TBX_S_SYS_CLOCK JumpClock();
void JumpTicks(uint32_t ms);
void ResetTicks();

// Polls the test's result every 10 ms for up to timeoutMs.
std::optional<_TBX_S_NET_STP_CHECK_RESULT_DATA> WaitResult(_TBX_S_NET_STP_MC_SERVER_DATA* test,
                                                           int timeoutMs);
// Waits until pred holds for the result read.
std::optional<_TBX_S_NET_STP_CHECK_RESULT_DATA>
WaitResultWhere(_TBX_S_NET_STP_MC_SERVER_DATA* test,
                const std::function<bool(const _TBX_S_NET_STP_CHECK_RESULT_DATA&)>& pred, int timeoutMs);

// The first IPv4 address of the machine other than loopback, or "" when it has none.
std::string HostAddress();
std::string ResponderScript();

// Bytes placed at the offsets of the layout tables, little-endian.
struct Bytes {
    std::vector<uint8_t> b;
    explicit Bytes(size_t n) : b(n, 0) {}
    Bytes& u32(size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
        }
        return *this;
    }
    Bytes& u16(size_t off, uint16_t v) {
        b.at(off) = static_cast<uint8_t>(v);
        b.at(off + 1) = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    Bytes& u8(size_t off, uint8_t v) {
        b.at(off) = v;
        return *this;
    }
    Bytes& str(size_t off, const std::string& s) {
        for (size_t i = 0; i < s.size(); ++i) {
            b.at(off + i) = static_cast<uint8_t>(s[i]);
        }
        return *this;
    }
    uint32_t get32(size_t off) const {
        return static_cast<uint32_t>(b.at(off)) | (static_cast<uint32_t>(b.at(off + 1)) << 8) |
               (static_cast<uint32_t>(b.at(off + 2)) << 16) | (static_cast<uint32_t>(b.at(off + 3)) << 24);
    }
    uint16_t get16(size_t off) const { return static_cast<uint16_t>(b.at(off) | (b.at(off + 1) << 8)); }
};

// A common packet (40-byte head, uncoded) around a body.
std::vector<uint8_t> Packet(uint32_t func, uint16_t direction, const std::vector<uint8_t>& body);
// A plain datagram: the 28-byte head (magic, zeros, length at 26; flags at 20) and packet.
std::vector<uint8_t> Datagram(const std::vector<uint8_t>& packet, uint16_t flags = 0);
// Host-order number of a dotted address.
uint32_t Ip(const std::string& text);

} // namespace nxtptest
