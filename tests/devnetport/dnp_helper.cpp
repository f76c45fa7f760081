/*
 * Gives the port-mapping tests small helpers: starting a simulated device service and learning its
 * port, moving bytes over a connected socket under deadlines, hashing bytes with sha256sum,
 * listing TCP listeners with ss, and polling a condition. The socket loops poll in 200 ms slices,
 * so the deadline is rechecked even while no data arrives. RoundTrip sends on a second thread
 * while the caller reads, so a large echo cannot stall with both sides blocked on full buffers.
 */
#include "dnp_helper.h"

#include "bus_helper.h"
#include "loopback_socket.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace dnptest {

void Prepare() {
    bustest::UseLoopbackNetwork();
}

// The arguments are "--service" and the name, followed by any extras. A port of 0 from PortOf
// makes Start return false.
bool Service::Start(const std::string& service, const std::vector<std::string>& more) {
    std::vector<std::string> args{"--service", service};
    args.insert(args.end(), more.begin(), more.end());
    port_ = tbxtest::PeerProcess::PortOf(peer_.Start(tbxtest::SourceDir() + "/peers/epmy_device.py", args));
    return port_ != 0;
}

// Returns true only when the peer closes (recv gives 0) or a non-retryable error occurs. Running
// out of time gives false. A null out discards the data.
bool ReadToEnd(int fd, std::vector<uint8_t>* out, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buf[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            continue;
        }
        const ssize_t r = recv(fd, buf, sizeof buf, 0);
        // EINTR and EAGAIN are retried. Any other error counts as the end, like a close.
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
            return true;
        }
        if (r > 0 && out != nullptr) {
            out->insert(out->end(), buf, buf + r);
        }
    }
    return false;
}

// The writer sends in chunks of at most 64 KiB. MSG_NOSIGNAL turns a send to a closed peer into an
// error instead of SIGPIPE.
std::vector<uint8_t> RoundTrip(int fd, const std::vector<uint8_t>& data) {
    std::thread writer([&] {
        size_t off = 0;
        while (off < data.size()) {
            const ssize_t w =
                send(fd, data.data() + off, std::min<size_t>(65536, data.size() - off), MSG_NOSIGNAL);
            if (w <= 0) {
                if (w < 0 && errno == EINTR) {
                    continue;
                }
                break;
            }
            off += static_cast<size_t>(w);
        }
    });
    std::vector<uint8_t> back;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    uint8_t buf[65536];
    // Reading stops once the received count reaches the sent count, so a 4 MiB echo ends at
    // exactly 4 MiB.
    while (back.size() < data.size() && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            continue;
        }
        const ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
            break;
        }
        if (r > 0) {
            back.insert(back.end(), buf, buf + r);
        }
    }
    // The shutdown comes before the join: a writer blocked in send then fails and returns. Without
    // it, the join could hang after the reader gives up early.
    shutdown(fd, SHUT_RDWR);
    writer.join();
    return back;
}

// sha256sum prints 64 hex digits before the file name, and only those are kept. Any failure gives
// "".
std::string Sha256(const std::vector<uint8_t>& data) {
    tbxtest::TempDir dir;
    if (!tbxtest::WriteFile(dir.file("bytes"), data)) {
        return "";
    }
    std::string out;
    if (tbxtest::RunCommand("sha256sum " + dir.file("bytes"), &out) != 0 || out.size() < 64) {
        return "";
    }
    return out.substr(0, 64);
}

// With -H, ss prints no header. The fourth column of each line (state, Recv-Q, Send-Q, local
// address) is collected. No output gives an empty list.
std::vector<std::string> Listeners(uint16_t port) {
    std::string out;
    tbxtest::RunCommand("ss -Hltn 'sport = :" + std::to_string(port) + "'", &out);
    std::vector<std::string> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream cols(line);
        std::string state, recvq, sendq, local;
        if (cols >> state >> recvq >> sendq >> local) {
            found.push_back(local);
        }
    }
    return found;
}

// The condition is checked before the deadline, so a condition that already holds returns true
// even with a zero timeout.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace dnptest
