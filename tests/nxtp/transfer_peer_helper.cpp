/*
 * Runs the simulated transfer server script as a child process and drives it through a separate
 * control port with one-line JSON commands, whose replies are picked apart by plain string search
 * rather than a JSON parser. The constructor learns both ports from the script's first output
 * line, Received and Push build commands and decode packet bodies from hex, and WaitPasses and
 * Step let a test advance a hand-stepped clock only as fast as the bus thread keeps up with it.
 */
#include "transfer_peer_helper.h"

#include "test_support.h"

#include "TBX_NETCOM_ServerBySelect.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace logintest {

namespace {

// Finds the text `"name": "` and returns everything up to the next quote, e.g. via in `{"via":
// "link", ...` gives "link"; an absent field gives "".
std::string TextField(const std::string& obj, const char* name) {
    const std::string key = std::string("\"") + name + "\": \"";
    size_t at = obj.find(key);
    if (at == std::string::npos) {
        return "";
    }
    at += key.size();
    return obj.substr(at, obj.find('"', at) - at);
}

} // namespace

TransferPeer::TransferPeer() {
    const std::string first = proc_.Start(tbxtest::SourceDir() + "/peers/transfer_server.py", {}, 30000);
    unsigned port = 0;
    unsigned alt = 0;
    unsigned control = 0;
    // ALT is parsed but not kept; unless all three numbers match, port_ stays 0 and ok() reports
    // false.
    if (std::sscanf(first.c_str(), "PORT %u ALT %u CONTROL %u", &port, &alt, &control) == 3) {
        port_ = static_cast<uint16_t>(port);
        control_ = static_cast<uint16_t>(control);
    }
}

std::string TransferPeer::Command(const std::string& json) {
    return tbxtest::ControlCommand(control_, json);
}

std::vector<PeerPacket> TransferPeer::Received(int func, const std::string& via) {
    std::string json = R"({"cmd": "received")";
    if (func >= 0) {
        json += R"(, "func": )" + std::to_string(func);
    }
    if (!via.empty()) {
        json += R"(, "via": ")" + via + "\"";
    }
    const std::string reply = Command(json + "}");
    std::vector<PeerPacket> out;
    size_t at = 0;
    // Each packet object starts at `{"via"` and is taken to end at the first closing brace after
    // it, so an object holding a nested brace would be cut short.
    while ((at = reply.find("{\"via\"", at)) != std::string::npos) {
        const size_t end = reply.find('}', at);
        const std::string obj = reply.substr(at, end - at);
        PeerPacket p;
        p.via = TextField(obj, "via");
        p.func = tbxtest::ControlField(obj, "func");
        p.direction = tbxtest::ControlField(obj, "direction");
        p.trans = tbxtest::ControlField(obj, "trans");
        p.result = tbxtest::ControlField(obj, "result");
        const std::string hex = TextField(obj, "body");
        // Hex is decoded two digits at a time, e.g. "0a1f" gives 0x0a, 0x1f; a lone trailing digit
        // is ignored.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            p.body.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
        out.push_back(p);
        at = end;
    }
    return out;
}

bool TransferPeer::Push(uint32_t func, const std::vector<uint8_t>& body, int piece) {
    return Ok(Command(R"({"cmd": "push", "func": )" + std::to_string(func) + R"(, "body": ")" + Hex(body) +
                      R"(", "piece": )" + std::to_string(piece) + "}"));
}

// Two lowercase digits per byte, high nibble first: {0x0a, 0xff} gives "0aff".
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Each pass records the pass counter, wakes the bus so it need not wait out its poll timeout, then
// waits up to 5 s for the counter to rise; the first wait that runs out returns false.
bool WaitPasses(_TBX_S_NXTP_MCSERVER_DATA* bus, int passes) {
    for (int i = 0; i < passes; ++i) {
        const uint64_t start = bus->ullPasses.load();
        TBX_F_NETCOM_WakeUpNetEvent(bus->pNetServer);
        if (!WaitUntil([&] { return bus->ullPasses.load() > start; }, 5000)) {
            return false;
        }
    }
    return true;
}

void Step(_TBX_S_NXTP_MCSERVER_DATA* bus, TBX_C_SYS_ManualClock& clock, int64_t totalMs, int64_t stepMs) {
    for (int64_t done = 0; done < totalMs; done += stepMs) {
        // The last step is cut to what remains, e.g. 250 ms in steps of 100 moves 100, 100, then
        // 50; a failed WaitPasses is ignored.
        clock.Advance(stepMs < totalMs - done ? stepMs : totalMs - done);
        WaitPasses(bus);
    }
}

} // namespace logintest
