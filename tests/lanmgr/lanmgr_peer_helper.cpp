#include "lanmgr_peer.h"

#include "TBX_LOG_Server.h"
#include "TBX_TOOLS_Queue.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lanmgr {

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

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
    nsPort_ = FreeUdpPort();
    lanPort_ = FreeUdpPort();
    uint16_t nsPort = nsPort_;
    nsPort_ = 0;
    ReplaceAll(&configJson, "@NS@", std::to_string(nsPort));
    ReplaceAll(&configJson, "@LAN@", std::to_string(lanPort_));
    configPath_ = WriteConfig(configJson);
    int in[2];
    int out[2];
    if (configPath_.empty() || pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = tbxtest::SourceDir() + "/peers/lan_device.py";
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(configPath_.c_str()), nullptr};
    int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    reader_ = std::thread([this] { ReadLoop(); });
    if (WaitLine("READY ", 20000)) {
        nsPort_ = nsPort;
    }
}

Peer::~Peer() {
    if (toPeer_ >= 0) {
        ssize_t w = write(toPeer_, "quit\n", 5);
        (void)w;
        close(toPeer_);
    }
    if (pid_ > 0) {
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 500 && !ended; ++i) {
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) {
                usleep(10000);
            }
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (fromPeer_ >= 0) {
        close(fromPeer_);
    }
    if (!configPath_.empty()) {
        unlink(configPath_.c_str());
    }
}

void Peer::ReadLoop() {
    std::string pending;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fromPeer_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            std::lock_guard<std::mutex> lock(mutex_);
            if (line.rfind("RECV ", 0) == 0) {
                std::istringstream in(line.substr(5));
                Recv r;
                std::string hex;
                in >> r.socket >> r.type >> r.length >> r.fromIp >> r.fromPort >> hex >> r.toIp;
                r.bytes = FromHex(hex);
                received_.push_back(std::move(r));
            } else {
                lines_.push_back(line);
            }
            changed_.notify_all();
        }
    }
}

std::vector<Recv> Peer::Received(const std::function<bool(const Recv&)>& filter) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Recv> out;
    for (const Recv& r : received_) {
        if (!filter || filter(r)) {
            out.push_back(r);
        }
    }
    return out;
}

std::vector<std::string> Peer::Lines(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& l : lines_) {
        if (l.rfind(prefix, 0) == 0) {
            out.push_back(l);
        }
    }
    return out;
}

bool Peer::WaitLine(const std::string& prefix, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const std::string& l : lines_) {
            if (l.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    });
}

bool Peer::NoBadChecks() {
    return Lines("CHECK bad").empty();
}

LogCapture::LogCapture() {
    TBX_F_TOOLS_QUEUE_InitQueue(&queue_, 20000);
    TBX_F_LOG_SR_SetRecvLogQueue(queue_);
}

LogCapture::~LogCapture() {
    TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
    TBX_F_TOOLS_QUEUE_FreeQueue(&queue_);
}

std::vector<std::string> LogCapture::Lines() {
    unsigned char rec[TBX_D_LOG_RECORD_SIZE];
    int len = sizeof rec;
    while (TBX_F_TOOLS_QUEUE_GetData(queue_, rec, &len, 0) == 1) {
        lines_.emplace_back(reinterpret_cast<const char*>(rec + 24));
        len = sizeof rec;
    }
    return lines_;
}

} // namespace lanmgr
