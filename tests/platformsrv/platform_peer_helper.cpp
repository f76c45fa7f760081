/*
 * Starts the simulated platform server as a child process and talks to it over two ports: the SDK
 * connects to the first, while the test's commands go to the second. The constructor learns both
 * ports from the script's first output line, and every other member sends one JSON command on the
 * control port and reads the reply. Received turns the peer's list of recorded packets into
 * PeerPacket values, and the Wait helpers poll those queries. ClosedPort, Hex and Unhex are free
 * helpers that the tests use to build raw input.
 */
#include "platform_peer.h"

#include "test_support.h"

#include "TBX_LOG_Server.h"
#include "TBX_TOOLS_Queue.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tbxtest {

// The script gets "serve" followed by any caller flags, such as "--hold-connects"; Start is given
// 30000 as its limit and returns the first line the script prints.
PlatformPeer::PlatformPeer(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {"serve"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    const std::string first = proc_.Start(SourceDir() + "/peers/platform_server.py", args, 30000);
    unsigned port = 0;
    unsigned control = 0;
    // Only a line that parses both numbers sets the ports; otherwise port_ stays 0 and ok()
    // reports false, which is what each test asserts first.
    if (std::sscanf(first.c_str(), "PORT %u CONTROL %u", &port, &control) == 2) {
        port_ = static_cast<uint16_t>(port);
        control_ = static_cast<uint16_t>(control);
    }
}

std::string PlatformPeer::Command(const std::string& json) {
    return ControlCommand(control_, json);
}

// A negative func asks for every recorded packet, and any other value is sent as the "func"
// filter.
std::vector<PeerPacket> PlatformPeer::Received(int func) {
    const std::string reply = Command(
        func < 0 ? R"({"cmd": "received"})" : R"({"cmd": "received", "func": )" + std::to_string(func) + "}");
    std::vector<PeerPacket> out;
    size_t at = 0;
    // The objects are taken apart by text: each starts at {"func" and ends at the next '}', so
    // fields must be flat. When no '}' follows, the object runs to the end of the reply and the
    // next search from npos ends the loop.
    while ((at = reply.find("{\"func\"", at)) != std::string::npos) {
        size_t end = reply.find('}', at);
        const std::string obj = reply.substr(at, end - at);
        PeerPacket p;
        p.func = ControlField(obj, "func");
        p.direction = ControlField(obj, "direction");
        p.trans = ControlField(obj, "trans");
        p.extra = ControlField(obj, "extra");
        p.result = ControlField(obj, "result");
        p.flags = ControlField(obj, "flags");
        // The body is expected as "body": " with one space after the colon; the 9 skipped
        // characters are exactly that prefix, and the hex text runs to the next quote.
        size_t b = obj.find("\"body\": \"");
        if (b != std::string::npos) {
            b += 9;
            p.body = obj.substr(b, obj.find('"', b) - b);
        }
        out.push_back(p);
        at = end;
    }
    return out;
}

bool PlatformPeer::WaitReceived(int func, const std::function<bool(const std::vector<PeerPacket>&)>& pred,
                                int timeoutMs) {
    return WaitUntil([&] { return pred(Received(func)); }, timeoutMs, 20);
}

int PlatformPeer::OpenConns() {
    const std::string reply = Command(R"({"cmd": "conns"})");
    return static_cast<int>(ControlField(reply, "open"));
}

bool PlatformPeer::WaitOpenConns(int count, int timeoutMs) {
    return WaitUntil([&] { return OpenConns() == count; }, timeoutMs);
}

// Binding with port 0 lets the kernel pick a free loopback port, and getsockname reads that port
// back before the socket is closed, so a connect to it is refused.
uint16_t ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Produces two lowercase digits per byte, high nibble first; the byte 0xAB becomes "ab".
std::string Hex(const void* data, size_t len) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < len; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::vector<uint8_t> Unhex(const std::string& hex) {
    std::vector<uint8_t> out;
    // Reads two digits at a time, so an odd last digit is dropped; std::stoi throws on text that
    // is not hex.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

} // namespace tbxtest
