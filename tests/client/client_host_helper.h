// Shared by the tests of the host's interface: the thread's last error as the host reads it,
// and a fixture with the simulated platform server on a tree and the client environment
// started, created and connected to it.
#pragma once

#include "TBX_MPI_MON_Client.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace clienttest {

// The host's last error text ("" when there is none); its code into *code.
std::string LastError(int* code = nullptr);

// The thread's last error as the client core keeps it.
struct ErrorInfo {
    int code = 0;
    std::string text;
};
ErrorInfo GetLastError();

class HostSession : public ::testing::Test {
  protected:
    // The server on the tree (JSON text), the environment started, the record created with
    // the options and connected with messages in English. Call with ASSERT_NO_FATAL_FAILURE from SetUp.
    void StartOn(const std::string& treeJson, const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS& opts = {});
    // Logs the user in and clears what the server recorded so far.
    void Login(const char* user, const char* password);
    // Reshapes the server's reply of the function: lenDelta bytes more or fewer, and a count
    // countDelta off from what the entries say.
    void Shape(uint32_t func, int lenDelta, int countDelta = 0);
    void TearDown() override;

    FileEnv files_;
    PlatformServer server_;
    _TBX_S_MPI_MON_CLIENT_DATA* client_ = nullptr;
};

} // namespace clienttest
