/*
 * Checks that three ways of sending deliver a 300000-byte buffer intact over a loopback TCP
 * connection whose receiving side lags behind. SlowReader opens the connection with 4096-byte
 * buffers, makes the sending end non-blocking and starts a thread that collects every byte
 * received. The test sends through each way on a fresh connection. Finish then closes the sender
 * so the reader thread ends, joins it and hands back what arrived. WaitSend waits for room itself,
 * while the other two ways poll for write room after each partial send.
 */
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Socket.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A loopback TCP connection whose receiving end has a small buffer, read slowly by a
// thread in small bites, so the sender keeps running into a full socket.
class SlowReader {
  public:
    // Listens on a loopback port chosen by the system and reads the port back. It connects the
    // sending socket within 2 s, accepts one connection and closes the listener. It returns false
    // if any of these steps fails.
    bool Open() {
        unsigned short port = 0;
        int lis = TBX_F_SYS_SOCKET_Create(0);
        if (lis < 0) {
            return false;
        }
        // Set before listening so the accepted socket starts with it.
        TBX_F_SYS_SOCKET_SetRecvBufSize(lis, 4096);
        bool ok = TBX_F_SYS_SOCKET_Bind(lis, "127.0.0.1", 0) && TBX_F_SYS_SOCKET_Listen(lis) &&
                  TBX_F_SYS_SOCKET_GetSocketLocalAddr(lis, nullptr, &port);
        send_ = TBX_F_SYS_SOCKET_Create(0);
        // A small send buffer makes the sending socket fill quickly.
        TBX_F_SYS_SOCKET_SetSendBufSize(send_, 4096);
        ok = ok && send_ >= 0 && TBX_F_SYS_SOCKET_Connect(send_, "127.0.0.1", port, 2000);
        recv_ = ok ? TBX_F_SYS_SOCKET_Accept(lis, nullptr, nullptr) : -1;
        TBX_F_SYS_SOCKET_Close(lis);
        if (recv_ < 0) {
            return false;
        }
        // The socket is made non-blocking only after Connect, so later sends meet a full socket
        // instead of blocking.
        TBX_F_SYS_SOCKET_SetBlockMode(send_, 0);
        reader_ = std::thread([this] { Read(); });
        return true;
    }
    // send_ is closed before the join so the reader sees the connection end and returns instead of
    // waiting out its 10 s timeout.
    ~SlowReader() {
        if (send_ >= 0) {
            close(send_);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        if (recv_ >= 0) {
            close(recv_);
        }
    }
    int sender() const { return send_; }
    // Closes the sending side and returns everything that arrived.
    std::vector<unsigned char> Finish() {
        // send_ is set to -1 so the destructor does not close it again.
        close(send_);
        send_ = -1;
        reader_.join();
        return got_;
    }

  private:
    // The reader takes at most 700 bytes per call and sleeps 1 ms after every eighth read. got_ is
    // written only by this thread and read only after the join.
    void Read() {
        unsigned char buf[700];
        char err[128];
        for (int n = 0;; ++n) {
            int len = sizeof(buf);
            int state = 0;
            // WaitRecv waits up to 10 s; state 1 lets the loop go on.
            if (TBX_F_SYS_SOCKET_WaitRecv(recv_, buf, &len, &state, err, sizeof(err), 10000)) {
                got_.insert(got_.end(), buf, buf + len);
                if (n % 8 == 0) {
                    TBX_F_SYS_Sleep(1);
                }
            } else if (state != 1) {
                return; // closed, or nothing for a long time
            }
        }
    }

    int send_ = -1;
    int recv_ = -1;
    std::thread reader_;
    std::vector<unsigned char> got_;
};

TEST(SlowReader, LargeSendsArriveIntact) {
    const std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(300000, 21);
    const int n = static_cast<int>(data.size());
    using Sender = std::function<bool(int)>;
    struct Way {
        const char* name;
        Sender send;
    };
    const Way ways[] = {
        {"WaitSend",
         [&](int fd) {
             char err[128];
             int state = 0;
             // WaitSend sends the whole buffer, waiting up to 10 s for room.
             return TBX_F_SYS_SOCKET_WaitSend(fd, data.data(), n, &state, err, sizeof(err), 10000) == 1;
         }},
        {"SendSpecDataBuf",
         [&](int fd) {
             // SendSpecDataBuf moves unsent bytes to the front of the buffer it is given, so it
             // works on a copy. State -1 means the socket is full, and the lambda then polls up to
             // 1 s for write room; any other failure ends the send.
             std::vector<uint8_t> buf = data;
             int len = n;
             char err[128];
             int state = 0;
             while (len > 0) {
                 if (!TBX_F_SYS_SOCKET_SendSpecDataBuf(fd, buf.data(), &len, &state, err, sizeof(err))) {
                     if (state != -1) {
                         return false;
                     }
                     pollfd p{fd, POLLOUT, 0};
                     poll(&p, 1, 1000);
                 }
             }
             return true;
         }},
        {"TcpSendData",
         [&](int fd) {
             int off = 0;
             char err[128];
             while (off < n) {
                 // Returns how many bytes went, which can be fewer than asked, or a negative value
                 // on error; the offset moves past what went.
                 int r = TBX_F_SYS_SOCKET_TcpSendData_SendSpecDataBuf(fd, data.data() + off, n - off, err,
                                                                      sizeof(err));
                 if (r < 0) {
                     return false;
                 }
                 off += r;
                 if (off < n) {
                     pollfd p{fd, POLLOUT, 0};
                     poll(&p, 1, 1000);
                 }
             }
             return true;
         }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        // A fresh connection for each way, so bytes from one way cannot mix with the next.
        SlowReader r;
        ASSERT_TRUE(r.Open());
        EXPECT_TRUE(w.send(r.sender()));
        std::vector<unsigned char> got = r.Finish();
        // The size is compared first so a short transfer gives a clear message before the full
        // comparison.
        ASSERT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data);
    }
}

} // namespace
