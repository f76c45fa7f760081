// The newest-version query against the simulated platform server: online over the record's
// connection, offline over a connection of its own to the address the bus names (no login,
// the connection gone afterwards), the request body's three fields, replies shorter than the
// fields read (nothing written), the failures of the offline path; and the device prompt
// list, which is always empty.
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_VerInfoRequ.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using clienttest::Bytes;
using clienttest::LastError;

// What the bus answers when asked for the authentication server.
std::atomic<uint16_t> g_busPort{0};
std::atomic<bool> g_busAddrEmpty{false};

// Installed as the bus's authentication-address callback in SetUp, so the offline path connects
// wherever the two globals point at the moment of each query; it always reports success, and
// failures come only from what it hands back.
int BusAuthAddr(_TBX_S_MPI_MON_CLIENT_DATA*, char* addr, uint16_t* port) {
    strcpy(addr, g_busAddrEmpty ? "" : "127.0.0.1");
    *port = g_busPort;
    return 1;
}

// The six outputs, filled with a mark beforehand so that "nothing written" shows.
struct Outs {
    char text1[32];
    int value1 = -7;
    char text2[128];
    int value2 = -7;
    char text3[256];
    char text4[128];
    Outs() {
        for (char* t : {text1, text2, text3, text4}) {
            strcpy(t, "untouched");
        }
    }
    // True only if none of the six outputs changed, which is how a failed query is shown to write
    // nothing at all, not even the fields read before the shortfall.
    bool Untouched() const {
        return value1 == -7 && value2 == -7 && std::string(text1) == "untouched" &&
               std::string(text2) == "untouched" && std::string(text3) == "untouched" &&
               std::string(text4) == "untouched";
    }
};

class VerInfo : public clienttest::HostSession {
  protected:
    // The bus is pointed at the simulated server, and new_ver loads the six values that every
    // successful query is expected to return.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartOn("{\"users\": {}}", {.pfnBusAuthAddr = BusAuthAddr}));
        g_busPort = server_.port();
        g_busAddrEmpty = false;
        server_.Command("{\"cmd\": \"new_ver\", \"text1\": \"3.1.7\", \"value1\": 2, \"text2\": "
                        "\"http://127.0.0.1/pkg-3.1.7\", \"value2\": 40960, \"text3\": \"Notes\", "
                        "\"text4\": \"sum-77\"}");
        server_.Command("{\"cmd\": \"clear\"}");
    }
    // Client type 7 and the default texts give the request body that the online test checks byte
    // by byte.
    int Query(Outs& o, const char* first = "desk-client", const char* second = "model-X") {
        return TBX_F_MPI_MON_CLT_GetNewVerInfo(client_, 7, first, second, o.text1, &o.value1, o.text2,
                                               &o.value2, o.text3, o.text4);
    }
    // Creating the client again is expected to hand back the same handle, and the tests after this
    // call see the query take the offline path.
    void GoOffline() {
        ASSERT_EQ(TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", server_.port(), 1, 0), client_);
    }
    // Changes the length of this function's reply by lenDelta bytes; Shape(0) restores the full
    // reply, which the loop relies on before its next pass.
    void Shape(int lenDelta) {
        server_.Command(
            "{\"cmd\": \"reply_shape\", \"func\": " + std::to_string(TBX_D_MPI_MON_FUNC_GET_NEW_VER_INFO) +
            ", \"len_delta\": " + std::to_string(lenDelta) + "}");
    }
    void ExpectAnswer(const Outs& o) {
        EXPECT_STREQ(o.text1, "3.1.7");
        EXPECT_EQ(o.value1, 2);
        EXPECT_STREQ(o.text2, "http://127.0.0.1/pkg-3.1.7");
        EXPECT_EQ(o.value2, 40960);
        EXPECT_STREQ(o.text3, "Notes");
        EXPECT_STREQ(o.text4, "sum-77");
    }
};

TEST_F(VerInfo, OnlineTheRecordsConnectionCarriesTheQueryWithoutLogin) {
    const int accepted = server_.Accepted();
    Outs o;
    ASSERT_EQ(Query(o), 1) << LastError();
    ExpectAnswer(o);
    // No new accept means the query went over the record's existing connection.
    EXPECT_EQ(server_.Accepted(), accepted);
    const auto got = server_.Received(TBX_D_MPI_MON_FUNC_GET_NEW_VER_INFO);
    ASSERT_EQ(got.size(), 1u);
    // Client type at 0, the second text at 4, the first text at 716, zeros everywhere else.
    Bytes want(844);
    want.u32(0, 7).str(4, "model-X").str(716, "desk-client");
    EXPECT_EQ(clienttest::Hex(got[0].body), clienttest::Hex(want.b));
}

TEST_F(VerInfo, OfflineItsOwnConnectionAnswersWithoutLoginAndIsClosedAfterwards) {
    GoOffline();
    const int fds = clienttest::CountFds();
    const int threads = clienttest::CountThreads();
    const int accepted = server_.Accepted();
    Outs o;
    ASSERT_EQ(Query(o, "desk-client", ""), 1) << LastError();
    ExpectAnswer(o);
    // Exactly one extra accept is the offline path's own connection.
    EXPECT_EQ(server_.Accepted(), accepted + 1);
    const auto got = server_.Received(TBX_D_MPI_MON_FUNC_GET_NEW_VER_INFO);
    ASSERT_EQ(got.size(), 1u);
    Bytes want(844);
    // The second text is empty, so bytes 4 onward stay zero.
    want.u32(0, 7).str(716, "desk-client");
    EXPECT_EQ(clienttest::Hex(got[0].body), clienttest::Hex(want.b));
    // Descriptors and threads return to their earlier counts once that connection is gone.
    EXPECT_TRUE(clienttest::WaitResources(fds, threads));
}

TEST_F(VerInfo, AReplyShorterThanTheFieldsReadWritesNothing) {
    // 588 bytes hold the last text; 587 do not.
    for (bool offline : {false, true}) {
        // Online runs first; only the second pass switches to offline, and the switch stays in
        // place until the test ends.
        SCOPED_TRACE(offline ? "offline" : "online");
        if (offline) {
            GoOffline();
        }
        // With -257 the reply is one byte shorter than with -256, which is just enough.
        Shape(-257);
        Outs o;
        int code = 0;
        EXPECT_EQ(Query(o), 0);
        EXPECT_EQ(LastError(&code), "iRespDataLen error");
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(o.Untouched());
        Shape(-256);
        // The same Outs can be reused, because the failed call left every mark in place.
        ASSERT_EQ(Query(o), 1) << LastError();
        ExpectAnswer(o);
        Shape(0);
    }
}

TEST_F(VerInfo, OfflineFailuresSayTheCallFailed) {
    GoOffline();
    struct Case {
        const char* what;
        bool emptyAddr;
        uint16_t port;
        bool serverRefuses;
    };
    // Each case breaks the offline path at a different step: no address, port 0, a closed port,
    // and a reply whose result is 4. All of them must report the same failure, code 6.
    const Case cases[] = {
        {"no address", true, server_.port(), false},
        {"port 0", false, 0, false},
        {"nobody listening", false, clienttest::ClosedTcpPort(), false},
        {"server result", false, server_.port(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // BusAuthAddr reads these globals during the query, so each case takes effect without any
        // new setup.
        g_busAddrEmpty = c.emptyAddr;
        g_busPort = c.port;
        // The last case: the server answers with a result other than 0.
        server_.Command(c.serverRefuses
                            ? "{\"cmd\": \"answer\", \"func\": " +
                                  std::to_string(TBX_D_MPI_MON_FUNC_GET_NEW_VER_INFO) + ", \"result\": 4}"
                            : "{\"cmd\": \"clear\"}");
        Outs o;
        int code = 0;
        EXPECT_EQ(Query(o), 0);
        EXPECT_EQ(LastError(&code), "调用失败");
        EXPECT_EQ(code, 6);
        EXPECT_TRUE(o.Untouched());
    }
}

// Each bad argument is refused with code 12 and a message that names it; the last call shows 31
// characters is the longest text accepted.
TEST_F(VerInfo, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    Outs o;
    int code = 0;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetNewVerInfo(nullptr, 7, "a", "b", o.text1, &o.value1, o.text2, &o.value2,
                                              o.text3, o.text4),
              0);
    EXPECT_EQ(LastError(&code), "TBX_F_MPI_MON_CLT_GetNewVerInfo 参数错误：in_hMonClient");
    EXPECT_EQ(code, 12);
    const std::string text32(32, 't'), text31(31, 't');
    EXPECT_EQ(Query(o, text32.c_str(), "b"), 0);
    EXPECT_EQ(LastError(&code), "TBX_F_MPI_MON_CLT_GetNewVerInfo 参数错误：in_sFirstText");
    EXPECT_EQ(Query(o, "a", text32.c_str()), 0);
    EXPECT_EQ(LastError(&code), "TBX_F_MPI_MON_CLT_GetNewVerInfo 参数错误：in_sSecondText");
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetNewVerInfo(client_, 7, "a", "b", o.text1, &o.value1, o.text2, nullptr,
                                              o.text3, o.text4),
              0);
    EXPECT_EQ(LastError(&code), "TBX_F_MPI_MON_CLT_GetNewVerInfo 参数错误：out_piValue2");
    EXPECT_TRUE(o.Untouched());
    // None of the refused calls reached the server.
    EXPECT_TRUE(server_.Received().empty());
    EXPECT_EQ(Query(o, text31.c_str(), text31.c_str()), 1) << LastError();
}

TEST(DevPromptList, IsAlwaysEmptyAndReleaseFreesWhatItIsGiven) {
    int count = 5;
    // The memory comes from malloc so that the release at the end, which frees what it is given,
    // can take it.
    void* held = malloc(64);
    void* list = held;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetDevPromptList(nullptr, &count, &list), 1);
    EXPECT_EQ(count, 0);
    // The pointer is left as it was: the caller still owns (and releases) what it held.
    EXPECT_EQ(list, held);
    // Null outputs are accepted and still return 1.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetDevPromptList(nullptr, nullptr, nullptr), 1);
    TBX_F_MPI_MON_CLT_ReleaseDevPromptList(nullptr, list);
    TBX_F_MPI_MON_CLT_ReleaseDevPromptList(nullptr, nullptr);
}

} // namespace
