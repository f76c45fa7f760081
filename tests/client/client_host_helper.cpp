/*
 * Test glue for the host interface: two readers of the thread's last error, and a fixture whose
 * StartOn brings up the loopback network, the client log, the platform server and a connected
 * client, in that order. Login and Shape then talk to the server's control channel. TearDown stops
 * the client and its environment.
 */
#include "client_host_helper.h"

#include "TBX_ERROR_LastErrorInfo.h"

namespace clienttest {

std::string LastError(int* code) {
    char text[512];
    const int c = TBX_F_MPI_MON_CLT_GetLastErrorEx(sizeof text, text);
    if (code != nullptr) {
        *code = c;
    }
    // A code of -1 gives an empty string and the buffer is never read, so its contents do not
    // matter in that case.
    return c == -1 ? std::string() : std::string(text);
}

ErrorInfo GetLastError() {
    ErrorInfo e;
    char text[512] = {};
    TBX_F_ERROR_LEI_GetLastErrorInfo(&e.code, text, sizeof text);
    e.text = text;
    return e;
}

void HostSession::StartOn(const std::string& treeJson, const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS& opts) {
    UseLoopbackNetwork();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_InitClientLog(0), 1);
    // Set before CreateClient below so that the record is created with these options.
    pClientEnvData->stRecordOpts = opts;
    ASSERT_TRUE(server_.Start(treeJson));
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetConnectSpecServer(1), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", server_.port()), 1);
    client_ = TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", server_.port(), 0, 0);
    ASSERT_NE(client_, nullptr);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetMsgLanguage(client_, 1), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(client_, 4000), 1) << LastError();
}

void HostSession::Login(const char* user, const char* password) {
    const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM params = LoginParams();
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_LoginEx(client_, user, password, "client-1", &params, &out), 1)
        << LastError();
    // Clearing after the login leaves the server's record holding only the packets a test sends
    // next.
    server_.Command("{\"cmd\": \"clear\"}");
}

void HostSession::Shape(uint32_t func, int lenDelta, int countDelta) {
    server_.Command("{\"cmd\": \"reply_shape\", \"func\": " + std::to_string(func) + ", \"len_delta\": " +
                    std::to_string(lenDelta) + ", \"count_delta\": " + std::to_string(countDelta) + "}");
}

void HostSession::TearDown() {
    TBX_F_MPI_MON_CLT_StopClient();
    TBX_F_MPI_MON_CLT_UninitClientEnv();
}

} // namespace clienttest
