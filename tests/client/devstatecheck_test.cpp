// The device-state check thread against the real kernel: a listening port is reachable, a
// closed port is not (as soon as the kernel reports the refusal), an address that neither
// accepts nor refuses is given up after 8 s of the record's clock, and an address that does
// not resolve is answered at once. Results are kept for 2 s; probes never leak a descriptor
// and work with descriptors above the 1024 a select() set can hold.
#include "TBX_MPI_MON_PrDevStateCheck.h"
#include "TBX_MPI_MON_PrNxtpEvent.h"
#include "TBX_TOOLS_Queue.h"
#include "client_peer_helper.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

// A loopback TCP listener; with hold set its accept queue is filled and never served, so
// further connects neither succeed nor get refused.
class Listener {
  public:
    explicit Listener(bool hold = false) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        listen(fd_, hold ? 0 : 16);
        if (hold) {
            for (int i = 0; i < 2; ++i) {
                int f = socket(AF_INET, SOCK_STREAM, 0);
                fcntl(f, F_SETFL, O_NONBLOCK);
                connect(f, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
                fillers_.push_back(f);
            }
            usleep(100000);
        }
    }
    ~Listener() {
        for (int f : fillers_) {
            close(f);
        }
        close(fd_);
    }
    uint16_t port() const { return port_; }
    // Connections accepted so far (each is closed at once).
    int Accepted() {
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        for (;;) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) {
                break;
            }
            close(c);
            ++accepted_;
        }
        return accepted_;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
    int accepted_ = 0;
    std::vector<int> fillers_;
};

class CheckThread : public ::testing::Test {
  protected:
    void SetUp() override {
        fds_ = clienttest::CountFds();
        client_ = std::make_unique<_TBX_S_MPI_MON_CLIENT_DATA>();
        client_->stClock = clock_.Clock();
        ASSERT_EQ(TBX_F_MPI_MON_CLT_DSCT_StartDevStateCheckWorkThread(client_.get()), 1);
        usleep(200000); // the thread's first timer step is behind it
    }
    void TearDown() override {
        TBX_F_MPI_MON_CLT_DSCT_StopDevStateCheckWorkThread(client_.get());
        EXPECT_EQ(client_->stDsct.hThread, nullptr);
        EXPECT_EQ(client_->stDsct.pItemHead, nullptr);
    }

    void Ask(const char* addr, uint16_t port) {
        ASSERT_EQ(TBX_F_MPI_MON_CLT_AddDevStateCheckDataToQueue(client_.get(), addr, port), 1);
    }
    // The next result within the wait (real time).
    std::optional<_TBX_S_MPI_MON_CLT_DSCT_RECORD> Result(int waitMs = 3000) {
        unsigned char buf[TBX_D_MPI_MON_CLT_DSCT_RECORD_SIZE + 8];
        int len = sizeof buf;
        if (TBX_F_TOOLS_QUEUE_GetData(client_->stDsct.hResultQueue, buf, &len, waitMs) != 1) {
            return std::nullopt;
        }
        _TBX_S_MPI_MON_CLT_DSCT_RECORD r{};
        if (TBX_F_MPI_MON_CLT_DSCT_ReadRecord(buf, len, &r) != 1) {
            return std::nullopt;
        }
        return r;
    }
    // One timer step of the check thread: a second of its clock, then time to run it.
    void Step(int64_t ms = 1000) {
        clock_.Advance(ms);
        usleep(250000);
    }
    // Descriptors open now beyond those at the start (the test's own sockets excluded).
    int ExtraFds(int own) { return clienttest::CountFds() - fds_ - own; }

    TBX_C_SYS_ManualClock clock_;
    std::unique_ptr<_TBX_S_MPI_MON_CLIENT_DATA> client_;
    int fds_ = 0;
};

TEST_F(CheckThread, AListeningPortIsReachableOnTheNextTimerStep) {
    Listener listener;
    Ask("127.0.0.1", listener.port());
    usleep(200000);
    EXPECT_FALSE(Result(0)) << "decided before a timer step looked at the probe";
    Step();
    auto r = Result();
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->sDevIpaddr, "127.0.0.1");
    EXPECT_EQ(r->usDevPort, listener.port());
    EXPECT_EQ(r->sState, 1);
    EXPECT_EQ(listener.Accepted(), 1);
    EXPECT_EQ(ExtraFds(1), 0) << "the probe's socket stays open";
}

TEST_F(CheckThread, AClosedPortIsOfflineWithoutWaitingForTheLimit) {
    const uint16_t port = clienttest::ClosedTcpPort();
    Ask("127.0.0.1", port);
    // The refusal is known at the start or at the first look; never the 8 s limit.
    std::optional<_TBX_S_MPI_MON_CLT_DSCT_RECORD> r = Result(300);
    if (!r) {
        Step();
        r = Result();
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sState, 0);
    EXPECT_EQ(r->usDevPort, port);
    EXPECT_EQ(ExtraFds(0), 0);
}

TEST_F(CheckThread, ASilentAddressIsOfflineAfterEightSeconds) {
    Listener held(true);
    Ask("127.0.0.1", held.port());
    usleep(200000);
    for (int s = 1; s <= 7; ++s) {
        Step();
        EXPECT_FALSE(Result(0)) << "decided after " << s << " s";
    }
    Step();
    auto r = Result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sState, 0);
    EXPECT_EQ(ExtraFds(3), 0) << "the given-up probe's socket stays open";
}

TEST_F(CheckThread, AnAddressThatDoesNotResolveIsAnsweredAtOnce) {
    Ask("", 80);
    auto r = Result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sState, 0);
    EXPECT_EQ(ExtraFds(0), 0);
}

TEST_F(CheckThread, AResultIsKeptForTwoSecondsThenProbedAgain) {
    Listener listener;
    Ask("127.0.0.1", listener.port());
    usleep(200000);
    Step();
    ASSERT_EQ(Result()->sState, 1);
    // Within 2 s: the same answer at once, without a new connection.
    Step();
    Ask("127.0.0.1", listener.port());
    auto again = Result();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sState, 1);
    EXPECT_EQ(listener.Accepted(), 1);
    // Past 2 s the work item is gone: the next request probes anew.
    Step(1500);
    Ask("127.0.0.1", listener.port());
    usleep(200000);
    EXPECT_FALSE(Result(0));
    Step();
    auto third = Result();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->sState, 1);
    EXPECT_EQ(listener.Accepted(), 2);
}

TEST_F(CheckThread, AResultOlderThanTwoSecondsIsNeverHandedOut) {
    // A clock that jumps: the request may come before the timer step has dropped the old
    // result; it must be probed anew either way.
    auto listener = std::make_unique<Listener>();
    const uint16_t port = listener->port();
    Ask("127.0.0.1", port);
    usleep(200000);
    Step();
    ASSERT_EQ(Result()->sState, 1);
    listener.reset();
    clock_.Advance(30000);
    Ask("127.0.0.1", port);
    std::optional<_TBX_S_MPI_MON_CLT_DSCT_RECORD> r = Result(300);
    if (!r) {
        Step();
        r = Result();
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sState, 0);
}

TEST_F(CheckThread, RequestsForOneDeviceShareOneRunningProbe) {
    Listener held(true);
    Ask("127.0.0.1", held.port());
    Ask("127.0.0.1", held.port());
    Ask("127.0.0.1", held.port());
    usleep(300000);
    EXPECT_EQ(ExtraFds(3), 1) << "one probe socket";
    Step(8000);
    ASSERT_TRUE(Result());
    EXPECT_FALSE(Result(300)) << "one result for the one probe";
}

TEST_F(CheckThread, ProbesWorkWithDescriptorsAboveTheSelectLimit) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 1300) {
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 1300);
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < 1300) {
        GTEST_SKIP() << "the descriptor limit cannot be raised above 1300";
    }
    std::vector<int> fillers;
    while (fillers.empty() || fillers.back() < 1100) {
        fillers.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fillers.back(), 0);
    }
    Listener listener;
    Listener held(true);
    const uint16_t closed = clienttest::ClosedTcpPort();
    Ask("127.0.0.1", listener.port());
    Ask("127.0.0.1", closed);
    Ask("127.0.0.1", held.port());
    usleep(200000);
    Step();
    Step(8000);
    std::map<uint16_t, int> states;
    for (int i = 0; i < 3; ++i) {
        auto r = Result();
        ASSERT_TRUE(r);
        states[r->usDevPort] = r->sState;
    }
    EXPECT_EQ(states[listener.port()], 1);
    EXPECT_EQ(states[closed], 0);
    EXPECT_EQ(states[held.port()], 0);
    for (int f : fillers) {
        close(f);
    }
}

TEST(CheckThreadRecord, RecordsAreReadOnlyAtTheirExactSize) {
    _TBX_S_MPI_MON_CLT_DSCT_RECORD in{};
    snprintf(in.sDevIpaddr, sizeof in.sDevIpaddr, "cam.example");
    in.usDevPort = 0x1234;
    in.sState = 1;
    unsigned char buf[TBX_D_MPI_MON_CLT_DSCT_RECORD_SIZE + 1] = {};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_DSCT_WriteRecord(&in, buf, TBX_D_MPI_MON_CLT_DSCT_RECORD_SIZE), 1);
    EXPECT_EQ(buf[128], 0x34);
    EXPECT_EQ(buf[129], 0x12);
    EXPECT_EQ(buf[130], 1);
    _TBX_S_MPI_MON_CLT_DSCT_RECORD out{};
    EXPECT_EQ(TBX_F_MPI_MON_CLT_DSCT_ReadRecord(buf, TBX_D_MPI_MON_CLT_DSCT_RECORD_SIZE - 1, &out), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_DSCT_ReadRecord(buf, TBX_D_MPI_MON_CLT_DSCT_RECORD_SIZE + 1, &out), 0);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_DSCT_ReadRecord(buf, TBX_D_MPI_MON_CLT_DSCT_RECORD_SIZE, &out), 1);
    EXPECT_STREQ(out.sDevIpaddr, "cam.example");
    // An address field without a terminator still ends inside its buffer.
    memset(buf, 'a', 128);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_DSCT_ReadRecord(buf, TBX_D_MPI_MON_CLT_DSCT_RECORD_SIZE, &out), 1);
    EXPECT_EQ(strlen(out.sDevIpaddr), 127u);
}

} // namespace
