/*
 * Builds HZXM test packets byte by byte in little-endian order, reads little-endian fields back,
 * grows a receive buffer and captures log records. MakePacket starts from MakeHead's 20-byte head,
 * patches the index byte, then appends the body. LogCapture installs its own queue as the log
 * server's receive queue while it lives and detaches it before freeing it. Lines drains whatever
 * records are queued into a list that only grows, so Saw and All search every line captured so
 * far.
 */
#include "wire_helper.h"

#include "TBX_LOG_Server.h"
#include "TBX_TOOLS_Queue.h"

#include <cstring>

namespace hzxmtest {

namespace {

// Least significant byte first: 0x1234 is written as 34 12.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) {
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
}

} // namespace

std::vector<uint8_t> MakeHead(uint16_t id, uint32_t session, uint32_t declaredLen) {
    std::vector<uint8_t> v;
    v.push_back(0xFF);
    v.push_back(1);
    Put16(v, 0);
    Put32(v, session);
    Put32(v, 0);
    v.push_back(0);
    v.push_back(0);
    Put16(v, id);
    Put32(v, declaredLen);
    return v;
}

std::vector<uint8_t> MakePacket(uint16_t id, uint32_t session, const std::string& body, uint8_t index) {
    std::vector<uint8_t> v = MakeHead(id, session, static_cast<uint32_t>(body.size()));
    // Offset 13 is the index byte: the marker, version, two reserved, four session, four sequence
    // and one total byte come before it.
    v[13] = index;
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void RecvBuffer::Append(const std::vector<uint8_t>& more) {
    // Grows only when the appended bytes pass the current size, so bytes beyond len may hold older
    // data that Held ignores.
    if (len + more.size() > bytes.size()) {
        bytes.resize(len + more.size());
    }
    if (!more.empty()) {
        memcpy(bytes.data() + len, more.data(), more.size());
    }
    len += static_cast<int>(more.size());
}

LogCapture::LogCapture() {
    TBX_F_TOOLS_QUEUE_InitQueue(&queue_, 1000);
    TBX_F_LOG_SR_SetRecvLogQueue(queue_);
}

LogCapture::~LogCapture() {
    TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
    TBX_F_TOOLS_QUEUE_FreeQueue(&queue_);
}

const std::vector<std::string>& LogCapture::Lines() {
    unsigned char rec[TBX_D_LOG_RECORD_SIZE];
    int len = sizeof rec;
    while (TBX_F_TOOLS_QUEUE_GetData(queue_, rec, &len, 0) == 1) {
        // The record's text begins 24 bytes in; len is restored to the full record size before
        // each further read.
        lines_.emplace_back(reinterpret_cast<const char*>(rec + 24));
        len = sizeof rec;
    }
    return lines_;
}

bool LogCapture::Saw(const std::string& part) {
    for (const std::string& l : Lines()) {
        if (l.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string LogCapture::All() {
    std::string all;
    for (const std::string& l : Lines()) {
        all += l;
        all += '\n';
    }
    return all;
}

} // namespace hzxmtest
