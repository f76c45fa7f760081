// What the benchmarks that drive simulated peers share: a work folder of the program's own,
// an H.264 clip made once by ffmpeg, a simulated peer process and step timing.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace peerbench {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// User and system time of the whole process.
inline double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A folder of the program's own under the system's temporary folder; empty when none could be
// made.
inline const std::string& WorkDir() {
    static const std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tbx_bench.XXXXXX").string();
        const char* made = mkdtemp(tmpl.data());
        return std::string(made != nullptr ? made : "");
    }();
    return dir;
}

// Runs `ffmpeg -v error -y <args> <work folder>/<name>`: the file's path, or empty when ffmpeg
// failed.
inline std::string MakeClip(const std::string& name, const std::string& args) {
    const std::string out = WorkDir() + "/" + name;
    const std::string cmd = "ffmpeg -v error -y " + args + " " + out;
    return std::system(cmd.c_str()) == 0 ? out : std::string();
}

// The 1080p25 clip of the camera benchmarks: a key frame every 25, no B frames, about 4 Mbit/s.
inline std::string MakeClip1080(int frames) {
    return MakeClip("clip1080.h264", "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                                         std::to_string(frames) +
                                         " -pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 4M "
                                         "-maxrate 4M -bufsize 8M -g 25 -bf 0 -f h264");
}

// A simulated peer: python3 script args. Its first line "PORT <n> ..." gives its port; the rest
// of its output is drained while it runs. Its input stays open (the platform server runs until
// its input ends); it is killed when the object goes.
class Peer {
  public:
    Peer(const std::string& script, const std::vector<std::string>& args) {
        int out[2];
        int in[2];
        if (pipe(out) != 0) {
            return;
        }
        if (pipe(in) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(in[0], 0);
            close(out[0]);
            close(out[1]);
            close(in[0]);
            close(in[1]);
            std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str())};
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        out_ = out[0];
        in_ = in[1];
        std::string line;
        char ch;
        while (read(out_, &ch, 1) == 1 && ch != '\n') {
            line += ch;
        }
        unsigned port = 0;
        if (sscanf(line.c_str(), "PORT %u", &port) == 1) {
            port_ = static_cast<uint16_t>(port);
        }
        drain_ = std::thread([fd = out_] {
            char buf[4096];
            while (read(fd, buf, sizeof buf) > 0) {
            }
        });
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (drain_.joinable()) {
            drain_.join();
        }
        if (out_ >= 0) {
            close(out_);
        }
        if (in_ >= 0) {
            close(in_);
        }
    }
    uint16_t port() const { return port_; }

  private:
    int pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    uint16_t port_ = 0;
    std::thread drain_;
};

// A program started from argv (argv[0] looked up on the PATH) with pipes on its stdin and
// stdout: our ends of them, -1 both when no pipes could be made; pid -1 when it could not be
// started.
struct PipedChild {
    pid_t pid = -1;
    int stdinFd = -1;
    int stdoutFd = -1;
};

inline PipedChild SpawnPiped(std::vector<std::string> args) {
    PipedChild child;
    int out[2];
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0) {
        return child;
    }
    std::vector<char*> argv;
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
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    child.stdinFd = in[1];
    child.stdoutFd = out[0];
    return child;
}

// What the descriptor gives until a whole line is in (30 s at most): the first line and
// whatever came with it.
inline std::string ReadFirstLine(int fd) {
    std::string first;
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    while (first.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        first.append(buf, static_cast<size_t>(n));
    }
    return first;
}

// A peer started with SpawnPiped whose first stdout line is read, then its stdout closed. It
// runs until its stdin closes.
struct StartedPeer {
    pid_t pid = -1;
    int stdinFd = -1;
    std::string first;
};

inline StartedPeer StartPeer(std::vector<std::string> args) {
    const PipedChild child = SpawnPiped(std::move(args));
    StartedPeer peer;
    peer.pid = child.pid;
    peer.stdinFd = child.stdinFd;
    if (child.stdoutFd >= 0) {
        peer.first = ReadFirstLine(child.stdoutFd);
        close(child.stdoutFd);
    }
    return peer;
}

// Closes the peer's stdin, then ends it and waits for it.
inline void StopPeer(const StartedPeer& peer) {
    close(peer.stdinFd);
    if (peer.pid > 0) {
        kill(peer.pid, SIGTERM);
        waitpid(peer.pid, nullptr, 0);
    }
}

} // namespace peerbench
