// The statistics reporter against the simulated statistics server (peers/stats_server.py,
// given the packet codec's table): the report's layout decoded by the peer, five sends
// more than 3 s apart without acknowledgement, an acknowledgement ending the sends, and
// acknowledgements of another length, result or sender ignored.
#include "TBX_MPI_MON_MnServer.h"
#include "client_peer_helper.h"
#include "client_record_helper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Passed to the simulated server as its --table argument when the peer starts.
const char* kTable = "3ac5719e0de458b26f17a3d9448c2bf0";

class MnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string first = peer_.Start("stats_server.py", {"--table", kTable});
        // Skips the first five characters of the peer's first output line and reads the port from
        // the rest. If no number follows, atoi gives 0 and the assertion below fails the test.
        port_ = static_cast<uint16_t>(atoi(first.c_str() + 5));
        ASSERT_NE(port_, 0) << first;
    }
    // mn_ is still nullptr here when a test never called Start. It is also nullptr when a test
    // stopped the reporter itself and cleared the pointer.
    void TearDown() override { TBX_F_MPI_MON_MN_StopMnServer(mn_); }
    void Start(const std::string& ack) {
        // The peer is told how to answer before the reporter starts, so the very first report
        // already gets this answer.
        ASSERT_TRUE(peer_.Command("{\"ack\": \"" + ack + "\"}"));
        // The reporter is given this test's manual clock, so clock_.Advance is what moves its
        // resend timing. Real sleeps only give its thread time to act.
        _TBX_S_SYS_CLOCK c = clock_.Clock();
        mn_ = TBX_F_MPI_MON_MN_StartMnServer("127.0.0.1", port_, &c);
        ASSERT_NE(mn_, nullptr);
    }
    // The peer writes one "REPORT " line for each datagram it decodes, so this counts every report
    // it has received since it started.
    size_t Reports() { return peer_.LinesWith("REPORT ").size(); }
    bool WaitReports(size_t n) {
        return clienttest::WaitUntil([&] { return Reports() >= n; });
    }
    bool WaitState(int32_t s) {
        // iState is atomic because the reporter's own thread changes it while the test polls.
        return clienttest::WaitUntil([&] { return mn_->iState.load() == s; });
    }

    TBX_C_SYS_ManualClock clock_;
    clienttest::PeerProcess peer_;
    uint16_t port_ = 0;
    _TBX_S_MPI_MON_MN_SERVER_DATA* mn_ = nullptr;
};

// Builds a report directly and sends it by hand, with no reporter running, so only the layout
// written by BuildReport is checked.
TEST_F(MnServer, PeerDecodesTheReport) {
    _TBX_S_MPI_MON_MN_SERVER_DATA d{};
    d.iValue1 = -5;
    strcpy(d.sText1, "text-one");
    strcpy(d.sText2, "text-two");
    strcpy(d.sText3, "three");
    d.dwValue2 = 0xA1B2C3D4;
    d.dwValue3 = 7;
    strcpy(d.sText4, "four");
    strcpy(d.sText5, "five");
    d.usValue4 = 0xBEEF;
    unsigned char buf[TBX_D_MPI_MON_MN_REPORT_SIZE];
    // The transaction id 0x12345678 should come back from the peer as "trans": 305419896. Likewise
    // 0xA1B2C3D4 becomes 2712847316 and 0xBEEF becomes 48879.
    ASSERT_EQ(TBX_F_MPI_MON_MN_BuildReport(&d, 0x12345678, buf, sizeof buf), 1);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(sizeof buf));
    close(s);
    ASSERT_TRUE(WaitReports(1));
    const std::string r = peer_.LinesWith("REPORT ")[0];
    for (const char* want : {"\"len\": 864",
                             "\"total\": 864",
                             "\"flags\": 2",
                             "\"version\": 256",
                             "\"direction\": 0",
                             "\"func\": 328194",
                             "\"trans\": 305419896",
                             "\"extra\": 0",
                             "\"result\": 0",
                             "\"body_len\": 4",
                             "\"value1\": -5",
                             "\"text1\": \"text-one\"",
                             "\"text2\": \"text-two\"",
                             "\"text3\": \"three\"",
                             "\"value2\": 2712847316",
                             "\"value3\": 7",
                             "\"text4\": \"four\"",
                             "\"text5\": \"five\"",
                             "\"value4\": 48879",
                             "\"tail_zero\": true"}) {
        // Each expected field is searched for anywhere in the one report line, so the order in
        // which the peer prints fields does not matter.
        EXPECT_NE(r.find(want), std::string::npos) << want << " in " << r;
    }
}

// The first report goes out at Start. Each later one needs the clock strictly more than one
// interval past the previous send. After the last allowed send, one more interval ends in the
// given-up state instead of another report.
TEST_F(MnServer, FiveUnansweredSendsThenGivesUp) {
    Start("none");
    ASSERT_TRUE(WaitReports(1));
    EXPECT_EQ(mn_->iState.load(), TBX_D_MPI_MON_MN_STATE_SEND);
    for (size_t n = 2; n <= TBX_D_MPI_MON_MN_MAX_SENDS; ++n) {
        // The clock now stands exactly one interval after the previous send.
        clock_.Advance(TBX_D_MPI_MON_MN_SEND_INTERVAL_MS);
        usleep(300 * 1000); // exactly 3 s is not more than 3 s
        EXPECT_EQ(Reports(), n - 1);
        // One more millisecond makes the gap longer than the interval, so send n must follow.
        clock_.Advance(1);
        ASSERT_TRUE(WaitReports(n));
    }
    clock_.Advance(TBX_D_MPI_MON_MN_SEND_INTERVAL_MS + 1);
    ASSERT_TRUE(WaitState(TBX_D_MPI_MON_MN_STATE_GIVEN_UP));
    clock_.Advance(60000);
    usleep(300 * 1000);
    EXPECT_EQ(Reports(), static_cast<size_t>(TBX_D_MPI_MON_MN_MAX_SENDS));
    // Each send drew its own transaction id.
    auto lines = peer_.LinesWith("REPORT ");
    // Compares the two lines from their "trans" field to the end.
    EXPECT_NE(lines[0].substr(lines[0].find("\"trans\"")), lines[1].substr(lines[1].find("\"trans\"")));
}

TEST_F(MnServer, AcknowledgementEndsTheSends) {
    Start("ack");
    ASSERT_TRUE(WaitState(TBX_D_MPI_MON_MN_STATE_ACKED));
    // Ten seconds is far beyond one resend interval, so any resend still pending would have shown
    // up.
    clock_.Advance(10000);
    usleep(300 * 1000);
    EXPECT_EQ(Reports(), 1u);
}

TEST_F(MnServer, ForeignOrMisshapenAcknowledgementsAreIgnored) {
    for (const char* mode : {"short", "long", "result", "other_port", "other_addr"}) {
        SCOPED_TRACE(mode);
        // The peer keeps running across modes, so its log still holds the reports of earlier
        // rounds. Counts are therefore taken relative to this number.
        const size_t before = Reports();
        Start(mode);
        ASSERT_TRUE(WaitReports(before + 1));
        usleep(300 * 1000); // the answer has come and gone
        EXPECT_EQ(mn_->iState.load(), TBX_D_MPI_MON_MN_STATE_SEND);
        clock_.Advance(TBX_D_MPI_MON_MN_SEND_INTERVAL_MS + 1);
        EXPECT_TRUE(WaitReports(before + 2));
        // Each mode gets a fresh reporter. The pointer is cleared so that the next Start and
        // TearDown do not act on the stopped one.
        TBX_F_MPI_MON_MN_StopMnServer(mn_);
        mn_ = nullptr;
    }
}

// Calls the acknowledgement reader directly with no server data. The accepted message has all ones
// in bytes 0–3, the full length in bytes 4–7, the expected function code in bytes 20–23, and zeros
// elsewhere. Each variant starts again from that message, so exactly one thing differs.
TEST(MnServerAck, ReaderTakesOnlyTheWholeAcknowledgement) {
    unsigned char ok[TBX_D_MPI_MON_MN_REPORT_SIZE] = {};
    auto put32 = [](unsigned char* p, uint32_t v) { memcpy(p, &v, 4); };
    put32(ok, 0xFFFFFFFF);
    put32(ok + 4, TBX_D_MPI_MON_MN_REPORT_SIZE);
    put32(ok + 20, TBX_D_MPI_MON_MN_FUNC_SCTR_UPDATE_CLIENT_STATE_V2);
    unsigned char m[TBX_D_MPI_MON_MN_REPORT_SIZE];
    memcpy(m, ok, sizeof m);
    EXPECT_EQ(TBX_F_MPI_MON_MN_DoRecvUdpMsg_SCTR_UPDATE_CLIENT_STATE_V2(nullptr, m, sizeof m), 1);
    memcpy(m, ok, sizeof m);
    put32(m + 4, 863);
    // The length field says one byte less than was received.
    EXPECT_EQ(TBX_F_MPI_MON_MN_DoRecvUdpMsg_SCTR_UPDATE_CLIENT_STATE_V2(nullptr, m, sizeof m), 0);
    memcpy(m, ok, sizeof m);
    // The length field is whole, but one byte fewer was received.
    EXPECT_EQ(TBX_F_MPI_MON_MN_DoRecvUdpMsg_SCTR_UPDATE_CLIENT_STATE_V2(nullptr, m, sizeof m - 1), 0);
    memcpy(m, ok, sizeof m);
    put32(m + 20, 0x50203);
    EXPECT_EQ(TBX_F_MPI_MON_MN_DoRecvUdpMsg_SCTR_UPDATE_CLIENT_STATE_V2(nullptr, m, sizeof m), 0);
}

TEST(MnServerRecord, RecordDestructionStopsTheReporter) {
    clienttest::UseLoopbackNetwork();
    const int fds = clienttest::CountFds();
    const int threads = clienttest::CountThreads();
    {
        clienttest::Record rec;
        ASSERT_TRUE(rec.ok());
        // The reporter is handed to the record, so the record's destruction at the end of this
        // scope must stop the reporter.
        rec->hStatReporter = TBX_F_MPI_MON_MN_StartMnServer("127.0.0.1", 9, nullptr);
        ASSERT_NE(rec->hStatReporter, nullptr);
    }
    // Its thread and socket are gone (and LeakSanitizer finds its data freed).
    EXPECT_TRUE(clienttest::WaitResources(fds, threads));
}

} // namespace
