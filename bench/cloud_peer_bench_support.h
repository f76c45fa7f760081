// What the benchmarks of the bus's cloud paths share: the simulated cloud peers (transfer
// server, P2P device, relays) as python processes, and their control channel.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace cloudbench {

// A python peer: its first line, its stdout drained so it never blocks, JSON lines to its
// stdin; ended when the object goes.
class Peer {
  public:
    Peer(const std::string& script, std::vector<std::string> args) {
        int out[2];
        int in[2];
        if (pipe(out) != 0 || pipe(in) != 0) {
            return;
        }
        std::string path = std::string(TBX_SOURCE_DIR) + "/peers/" + script;
        std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>("-u"), path.data()};
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        out_ = out[0];
        char buf[256];
        pollfd p{out_, POLLIN, 0};
        while (first.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1) {
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            first.append(buf, static_cast<size_t>(n));
        }
        drain_ = std::thread([fd = out_] {
            char b[4096];
            while (read(fd, b, sizeof b) > 0) {
            }
        });
    }
    ~Peer() {
        close(stdin_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (drain_.joinable()) {
            drain_.join();
        }
        close(out_);
    }
    uint16_t Port() const {
        unsigned v = 0;
        return sscanf(first.c_str(), "PORT %u", &v) == 1 ? static_cast<uint16_t>(v) : 0;
    }
    bool Send(const std::string& json) {
        const std::string line = json + "\n";
        return write(stdin_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    std::string first;

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int out_ = -1;
    std::thread drain_;
};

inline std::string Control(uint16_t port, const std::string& json) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string line = json + "\n";
        send(fd, line.data(), line.size(), 0);
        char buf[1024];
        pollfd p{fd, POLLIN, 0};
        while (reply.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

} // namespace cloudbench
