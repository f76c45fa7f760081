/*
 * Runs peers/lan_device.py under python3 as the simulated LAN device, wired to two pipes. Commands
 * go to its stdin, and a reader thread splits its stdout into lines. "RECV " lines are parsed into
 * received_ and the rest go to lines_, all under mutex_, with changed_ notified after each line.
 * The constructor blocks until a "READY" line gives the ns and sdk ports. The destructor sends
 * "quit", closes stdin, waits for the child, then joins the reader. SearchRecord builds a zeroed
 * search module aimed at the peer, and DumpReplies runs the script once with --dump to list its
 * replies.
 */
#include "lansearch_peer.h"

#include "TBX_LOG_Server.h"
#include "TBX_TOOLS_Queue.h"
#include "test_support.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace lantest {

namespace {

std::string PeerScript() {
    return tbxtest::SourceDir() + "/peers/lan_device.py";
}

// Two hex digits per byte. A lone trailing digit is dropped.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The result is "" when the file can't be created or written fully. The caller unlinks the file.
std::string WriteConfig(const std::string& json) {
    std::string dir = tbxtest::CacheDir();
    std::string pattern = dir + "/lanpeer-XXXXXX";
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

} // namespace

LanDevicePeer::LanDevicePeer(const std::string& configJson) {
    configPath_ = WriteConfig(configJson);
    int in[2];
    int out[2];
    // O_CLOEXEC keeps these pipe ends out of the child. Only the ends dup2'd onto fds 0 and 1
    // survive the exec, because dup2 targets do not carry the flag.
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
    std::string script = PeerScript();
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(configPath_.c_str()), nullptr};
    int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes the child's ends, so the reader sees EOF once the child exits.
    close(in[0]);
    close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
    if (rc != 0) {
        // With pid_ at -1, the destructor does not wait for a child.
        pid_ = -1;
        return;
    }
    // The reader must run before WaitLine, because only the reader fills lines_.
    reader_ = std::thread([this] { ReadLoop(); });
    // Gives the peer up to 20 s to print "READY <ns> <sdk>". Otherwise both ports stay 0 and ok()
    // is false.
    if (WaitLine("READY ", 20000)) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& l : lines_) {
            unsigned ns = 0, sdk = 0;
            if (std::sscanf(l.c_str(), "READY %u %u", &ns, &sdk) == 2) {
                nsPort_ = static_cast<uint16_t>(ns);
                sdkPort_ = static_cast<uint16_t>(sdk);
            }
        }
    }
}

LanDevicePeer::~LanDevicePeer() {
    if (toPeer_ >= 0) {
        Command("quit");
        close(toPeer_);
    }
    if (pid_ > 0) {
        // The peer ends when its stdin closes; only a stuck peer is killed.
        int status = 0;
        bool ended = false;
        // 500 polls of 10 ms is about 5 s before SIGKILL.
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
    // Joined after the child has ended, so read returns 0 and ReadLoop leaves its loop.
    if (reader_.joinable()) {
        reader_.join();
    }
    // Closed only after the join, because the reader thread uses this fd until then.
    if (fromPeer_ >= 0) {
        close(fromPeer_);
    }
    if (!configPath_.empty()) {
        unlink(configPath_.c_str());
    }
}

void LanDevicePeer::ReadLoop() {
    std::string pending;
    char buf[65536];
    for (;;) {
        // A read error or EOF ends the loop. Text after the last newline is then dropped.
        ssize_t n = read(fromPeer_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        // A line split across reads stays in pending until its newline arrives.
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            std::lock_guard<std::mutex> lock(mutex_);
            if (line.rfind("RECV ", 0) == 0) {
                std::istringstream in(line.substr(5));
                Recv r;
                std::string hex;
                in >> r.socket >> r.type >> r.length >> r.fromIp >> r.fromPort >> hex;
                r.bytes = FromHex(hex);
                received_.push_back(std::move(r));
            } else {
                lines_.push_back(line);
            }
            changed_.notify_all();
        }
    }
}

std::vector<Recv> LanDevicePeer::Received(const std::function<bool(const Recv&)>& filter) {
    // Copies under the lock, because the reader thread appends to received_ concurrently.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Recv> out;
    for (const Recv& r : received_) {
        if (!filter || filter(r)) {
            out.push_back(r);
        }
    }
    return out;
}

bool LanDevicePeer::WaitReceived(const std::function<bool(const Recv&)>& filter, size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The filter runs with mutex_ held, so it must not call back into this peer. The count is over
    // all datagrams ever received, not just those since the call.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t c = 0;
        for (const Recv& r : received_) {
            c += (!filter || filter(r)) ? 1 : 0;
        }
        return c >= n;
    });
}

bool LanDevicePeer::WaitLine(const std::string& prefix, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Also matches lines printed before the call.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const std::string& l : lines_) {
            if (l.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    });
}

void LanDevicePeer::Command(const std::string& line) {
    std::string l = line + "\n";
    if (toPeer_ >= 0) {
        // Write errors are ignored. Nothing is sent when the pipe was never opened.
        ssize_t w = write(toPeer_, l.data(), l.size());
        (void)w;
    }
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> DumpReplies(const std::string& configJson) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    std::string path = WriteConfig(configJson);
    std::string text;
    // Runs "python3 <script> --dump <path>" and reads its output as whitespace-separated triples
    // of kind, key and hex. The kind is dropped. The result is empty when the file or the command
    // fails.
    if (path.empty() || tbxtest::RunCommand("python3 " + PeerScript() + " --dump " + path, &text) != 0) {
        return out;
    }
    unlink(path.c_str());
    std::istringstream in(text);
    std::string kind, key, hex;
    while (in >> kind >> key >> hex) {
        out.emplace_back(key, FromHex(hex));
    }
    return out;
}

SearchRecord::SearchRecord(const LanDevicePeer& peer, FakeClock* clock) {
    // The record starts zeroed through m{}. snprintf copies the address within the field's size.
    std::snprintf(m.sBroadcastAddr, sizeof m.sBroadcastAddr, "%s", "127.255.255.255");
    m.usNsCommnPort = peer.nsPort();
    m.usSdkPort = peer.sdkPort();
    // Without a clock, tClock stays zero.
    if (clock != nullptr) {
        m.tClock.pfnNow = &FakeClock::Read;
        m.tClock.pUser = clock;
    }
}

std::vector<_TBX_S_MPI_MON_SEARCH_DEV_DATA> SearchRecord::Table() {
    int n = 0;
    _TBX_S_MPI_MON_SEARCH_DEV_DATA* rows = nullptr;
    // The result is empty when the call fails or gives no rows. Otherwise the rows are copied out.
    if (TBX_F_MPI_MON_SEARCH_GetDevTable(&m, &n, &rows) != 1 || rows == nullptr) {
        return {};
    }
    return std::vector<_TBX_S_MPI_MON_SEARCH_DEV_DATA>(rows, rows + n);
}

std::vector<_TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA> SearchRecord::SdkTable() {
    int n = 0;
    _TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA* rows = nullptr;
    if (TBX_F_MPI_MON_SEARCH_GetSdkDevTable(&m, &n, &rows) != 1 || rows == nullptr) {
        return {};
    }
    return std::vector<_TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA>(rows, rows + n);
}

bool SearchRecord::WaitTable(
    const std::function<bool(const std::vector<_TBX_S_MPI_MON_SEARCH_DEV_DATA>&)>& pred, int timeoutMs) {
    // Re-reads the whole table on every 20 ms poll of WaitUntil.
    return WaitUntil([&] { return pred(Table()); }, timeoutMs);
}

const _TBX_S_MPI_MON_SEARCH_DEV_DATA*
SearchRecord::Find(const std::vector<_TBX_S_MPI_MON_SEARCH_DEV_DATA>& rows, const std::string& devId) {
    for (const auto& r : rows) {
        // Compares as a C string against sDevId and returns the first match. The pointer is into
        // rows, so it is only valid while rows lives.
        if (devId == r.sDevId) {
            return &r;
        }
    }
    return nullptr;
}

bool IsSearchRequ(const Recv& r) {
    return r.socket == "ns" && r.type == TBX_D_NSCOMMN_NM_DEV_SEARCH_REQU;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    // Little-endian, so bytes 01 02 03 04 give 0x04030201. at() throws if fewer than four bytes
    // remain.
    return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
           (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The predicate is checked before the deadline, so a timeout of 0 still checks once, and a
        // predicate that comes true at the deadline still wins.
        if (pred()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace lantest
