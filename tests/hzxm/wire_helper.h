// Shared pieces of the HZXM wire tests: packets written byte by byte from the head's table,
// a growable output buffer, and a capture of the log lines.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace hzxmtest {

// A packet as the device sends it: 0xFF, version 1, reserved 0, session id, sequence 0,
// total 0, index 0, message id, body length (all little-endian), then the body.
std::vector<uint8_t> MakePacket(uint16_t id, uint32_t session, const std::string& body, uint8_t index = 0);
// The same with a body length field that may differ from the body (for framing errors).
std::vector<uint8_t> MakeHead(uint16_t id, uint32_t session, uint32_t declaredLen);

uint32_t Le32(const uint8_t* p);
uint16_t Le16(const uint8_t* p);

// The three caller variables of a growable buffer, freed at the end.
struct Growable {
    unsigned char* p = nullptr;
    int cap = 0;
    int len = 0;
    Growable() = default;
    Growable(const Growable&) = delete;
    Growable& operator=(const Growable&) = delete;
    ~Growable() { free(p); }
};

// A connection's receive buffer with room to append.
struct RecvBuffer {
    std::vector<uint8_t> bytes;
    int len = 0;
    void Append(const std::vector<uint8_t>& more);
    std::vector<uint8_t> Held() const { return std::vector<uint8_t>(bytes.begin(), bytes.begin() + len); }
};

// Collects the log lines written while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Every line so far.
    const std::vector<std::string>& Lines();
    bool Saw(const std::string& part);
    // The whole log so far as one text.
    std::string All();

  private:
    void* queue_ = nullptr;
    std::vector<std::string> lines_;
};

} // namespace hzxmtest
