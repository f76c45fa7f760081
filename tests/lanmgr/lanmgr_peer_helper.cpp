/*
 * Launches peers/lan_device.py as the simulated LAN device and reads what it reports. The
 * configuration's "@NS@" and "@LAN@" placeholders become 0, so the peer binds its own ports. The
 * config goes to a temporary file, and the peer's "READY" line supplies nsPort_ and lanPort_.
 * Received re-parses the peer's "RECV " lines on every call, so it always returns every datagram
 * reported so far, not just new ones. WaitReceived and WaitLine poll or wait on the process's
 * output until a deadline, and the destructor stops the peer before removing the config file.
 */
#include "lanmgr_peer.h"

#include "TBX_LOG_Server.h"
#include "TBX_TOOLS_Queue.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <chrono>
#include <sstream>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace lanmgr {

namespace {

// Reads two hex digits per byte and drops a lone trailing digit, so "0a1" gives {0x0a}. A pair
// with no hex digit makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// mkstemp swaps the XXXXXX for a unique name and creates the file. The result is "" if creating it
// fails or the write is short. The caller owns the file and must unlink it.
std::string WriteConfig(const std::string& json) {
    std::string pattern = tbxtest::CacheDir() + "/lanmgr-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) {
        return "";
    }
    ssize_t w = write(fd, json.data(), json.size());
    close(fd);
    return w == static_cast<ssize_t>(json.size()) ? std::string(buf.data()) : "";
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not rescanned.
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
        text->replace(at, from.size(), to);
    }
}

} // namespace

uint16_t FreeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

Peer::Peer(std::string configJson) {
    // The peer binds port 0 and reports what it got: a port picked here and bound there
    // could be taken in between by any other test of a parallel run.
    ReplaceAll(&configJson, "@NS@", "0");
    ReplaceAll(&configJson, "@LAN@", "0");
    configPath_ = WriteConfig(configJson);
    if (configPath_.empty()) {
        return;
    }
    // The reply must read "READY <ns> <sdk> <lan>" with a nonzero ns, or nsPort_ stays 0 and ok()
    // is false. The sdk port is parsed but not kept.
    const std::string ready = process_.Start(tbxtest::SourceDir() + "/peers/lan_device.py", {configPath_});
    unsigned ns = 0;
    unsigned sdk = 0;
    unsigned lan = 0;
    if (std::sscanf(ready.c_str(), "READY %u %u %u", &ns, &sdk, &lan) == 3 && ns != 0) {
        nsPort_ = static_cast<uint16_t>(ns);
        lanPort_ = static_cast<uint16_t>(lan);
    }
}

Peer::~Peer() {
    // The peer is stopped before its config file is unlinked.
    process_.Stop();
    if (!configPath_.empty()) {
        unlink(configPath_.c_str());
    }
}

std::vector<Recv> Peer::Received(const std::function<bool(const Recv&)>& filter) {
    std::vector<Recv> out;
    for (const std::string& line : process_.LinesWith("RECV ")) {
        // substr(5) skips "RECV ". The remaining fields are socket, type, length, source IP,
        // source port, hex body and destination IP, and a missing field keeps its default.
        std::istringstream in(line.substr(5));
        Recv r;
        std::string hex;
        in >> r.socket >> r.type >> r.length >> r.fromIp >> r.fromPort >> hex >> r.toIp;
        r.bytes = FromHex(hex);
        if (!filter || filter(r)) {
            out.push_back(std::move(r));
        }
    }
    return out;
}

std::vector<Recv> Peer::WaitReceived(const std::function<bool(const Recv&)>& filter, int timeoutMs) {
    // Polls every 10 ms of real time, not the stepping clock. On timeout it returns the last,
    // empty result.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<Recv> got = Received(filter);
        if (!got.empty() || std::chrono::steady_clock::now() >= end) {
            return got;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> Peer::Lines(const std::string& prefix) {
    return process_.LinesWith(prefix);
}

bool Peer::WaitLine(const std::string& prefix, int timeoutMs) {
    // rfind(prefix, 0) == 0 is a starts-with test, so the prefix "CHECK ok trans_1" would also
    // match "CHECK ok trans_15".
    return process_.WaitLine([&prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeoutMs)
        .has_value();
}

bool Peer::NoBadChecks() {
    return Lines("CHECK bad").empty();
}

} // namespace lanmgr
