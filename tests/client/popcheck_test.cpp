// The local rights checks on a started record: the login's all-permission flag and
// permission bytes, the node's bytes, a right the node withholds (100 + right) and the
// rights above 100 that nobody holds.
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PopCheck.h"
#include "TBX_MPI_MON_PrClient.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

namespace {

class PopCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        clienttest::UseLoopbackNetwork();
        // Starting the client leaves its record in pClientEnvData->pClientData. TearDown undoes
        // both steps in the reverse order.
        ASSERT_EQ(TBX_F_MPI_MON_CLT_InitClientLog(0), 1);
        ASSERT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", 18391), 1);
        client_ = pClientEnvData->pClientData;
        ASSERT_NE(client_, nullptr);
    }
    void TearDown() override {
        TBX_F_MPI_MON_CLT_StopClient();
        TBX_F_MPI_MON_CLT_UninitClientEnv();
    }
    // Replaces the whole login output, so no permission bytes or count remain from the previous
    // case.
    void SetUser(uint32_t allPop, std::initializer_list<uint8_t> pop) {
        _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out{};
        out.dwIfAllPop = allPop;
        for (uint8_t b : pop) {
            out.ucPop[out.iPopNum++] = b;
        }
        client_->stPrOutParam = out;
    }
    // The node is zeroed first. Passing num overrides the count afterwards, leaving bytes past the
    // count in the array but outside it.
    static _TBX_S_MPI_MON_DEV_NODE Node(std::initializer_list<uint8_t> pop, int32_t num = -1) {
        _TBX_S_MPI_MON_DEV_NODE node;
        memset(&node, 0, sizeof node);
        for (uint8_t b : pop) {
            node.ucPop[node.iPopNum++] = b;
        }
        if (num >= 0) {
            node.iPopNum = num;
        }
        return node;
    }

    clienttest::FileEnv files_;
    _TBX_S_MPI_MON_CLIENT_DATA* client_ = nullptr;
};

TEST_F(PopCheck, RightsTable) {
    struct Case {
        const char* name;
        uint32_t allPop;
        std::initializer_list<uint8_t> userPop;
        std::initializer_list<uint8_t> nodePop;
        int32_t right;
        int global, dev;
    };
    // Right 101 fails even when it is listed in both byte sets, because rights above 100 are never
    // granted. A node byte of 107 (100 + 7) blocks right 7 for the device check only, while 108
    // blocks right 8 and leaves right 7 alone.
    const Case cases[] = {
        {"all permissions", 1, {}, {}, 7, 1, 1},
        {"all permissions, right 100", 1, {}, {}, 100, 1, 1},
        {"all permissions, right 101", 1, {101}, {101}, 101, 0, 0},
        {"user byte", 0, {3, 7}, {}, 7, 1, 1},
        {"neither", 0, {3}, {}, 7, 0, 0},
        {"node byte only", 0, {}, {7}, 7, 0, 1},
        {"withheld by the node despite all permissions", 1, {}, {107}, 7, 1, 0},
        {"withheld by the node despite a user byte", 0, {7}, {7, 107}, 7, 1, 0},
        {"another right withheld", 0, {7}, {108}, 7, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUser(c.allPop, c.userPop);
        const _TBX_S_MPI_MON_DEV_NODE node = Node(c.nodePop);
        EXPECT_EQ(TBX_F_MPI_MON_CLT_CheckGlobalPop(client_, c.right), c.global);
        EXPECT_EQ(TBX_F_MPI_MON_CLT_CheckDevPop(client_, &node, c.right), c.dev);
    }
}

TEST_F(PopCheck, CountsBeyondTheBytesAreNotReadAndBadArgumentsFail) {
    // A user count past the array reads only the 64 bytes.
    SetUser(0, {});
    // A count of 1000 is limited to the 64 bytes in the array, so the last byte, index 63, is
    // still read and grants right 9.
    client_->stPrOutParam.iPopNum = 1000;
    client_->stPrOutParam.ucPop[63] = 9;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_CheckGlobalPop(client_, 9), 1);
    // A negative count means no bytes are read, so the same byte no longer grants the right.
    client_->stPrOutParam.iPopNum = -4;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_CheckGlobalPop(client_, 9), 0);
    // A node byte beyond the node's count is not a right.
    SetUser(0, {});
    // The count is 1, so only byte 1 is a right; the 9 stored after it is ignored.
    const _TBX_S_MPI_MON_DEV_NODE node = Node({1, 9}, 1);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_CheckDevPop(client_, &node, 9), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_CheckDevPop(client_, &node, 1), 1);

    char text[256];
    EXPECT_EQ(TBX_F_MPI_MON_CLT_CheckGlobalPop(nullptr, 1), 0);
    // Both null-argument failures set last error code 12.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetLastErrorEx(sizeof text, text), 12);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_CheckDevPop(client_, nullptr, 1), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetLastErrorEx(sizeof text, text), 12);
}

} // namespace
