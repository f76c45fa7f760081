// The device lists under the threads that share them: pushes on the connection's thread,
// state events and bus answers on the work thread, the re-login monitor saving the cache,
// and host calls reading, editing and deleting, all at once. Run under ThreadSanitizer; the
// lists must come out whole (counts matching their links, tails right).
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLoginServer.h"
#include "TBX_MPI_MON_PrNxtpEvent.h"
#include "TBX_MPI_MON_PrPushMsg.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Builds a node-update push as the connection would deliver it: the common head, then a body of
// TBX_D_MPI_MON_PUSH_NKM_UPDATE_NODE_SIZE bytes. The body has the node id at 4, the parent at 8,
// the device id at 144 (32 bytes) and, at 188 (256 bytes), the connection parameter made from
// devId and "srid-" + devId. The other values it writes are fixed.
std::vector<unsigned char> NodePush(uint32_t id, uint32_t parent, const std::string& devId) {
    std::vector<unsigned char> packet(
        TBX_D_MON_COM_PACKET_INNER_LEN + TBX_D_MPI_MON_PUSH_NKM_UPDATE_NODE_SIZE, 0);
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    head.wVersion = TBX_D_MON_COM_PACKET_VERSION;
    head.dwFunctionId = TBX_D_MPI_MON_FUNC_PUSH_NKM_UPDATE_NODE;
    head.dwBodyLen = TBX_D_MPI_MON_PUSH_NKM_UPDATE_NODE_SIZE;
    TBX_F_MON_COM_PACKET_WriteComHead(packet.data(), &head);
    unsigned char* b = packet.data() + TBX_D_MON_COM_PACKET_INNER_LEN;
    tbxbo::Put32(b, 1);
    tbxbo::Put32(b + 4, id);
    tbxbo::Put32(b + 8, parent);
    b[12] = 2;
    tbxbo::PutText(b + 144, devId.c_str(), 32);
    tbxbo::Put32(b + 176, 2);
    const auto param = clienttest::P2pParam(devId, "srid-" + devId);
    tbxbo::PutText(b + 188, param.sConnParam, 256);
    return packet;
}

// Builds a delete push whose 4-byte body is only the node id.
std::vector<unsigned char> DeletePush(uint32_t id) {
    std::vector<unsigned char> packet(TBX_D_MON_COM_PACKET_INNER_LEN + 4, 0);
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    head.wVersion = TBX_D_MON_COM_PACKET_VERSION;
    head.dwFunctionId = TBX_D_MPI_MON_FUNC_PUSH_DEVN_DEL_NODE;
    head.dwBodyLen = 4;
    TBX_F_MON_COM_PACKET_WriteComHead(packet.data(), &head);
    tbxbo::Put32(packet.data() + TBX_D_MON_COM_PACKET_INNER_LEN, id);
    return packet;
}

TEST(ListsConcurrency, PushesStatesMonitorAndHostAtOnce) {
    clienttest::FileEnv files;
    // The lists are seeded directly by FillLists with directory node 1 and devices d0 to d19 as
    // nodes 10 to 29, each with a parameter item.
    clienttest::Record rec("127.0.0.1", 18300, 0, {.iLoginPassMs = 5});
    ASSERT_TRUE(rec.ok());
    _TBX_S_MPI_MON_CLIENT_DATA* c = rec.get();
    snprintf(c->sUserId, sizeof c->sUserId, "%s", "race");
    std::vector<_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM> params;
    std::vector<_TBX_S_MPI_MON_DEV_NODE> nodes = {clienttest::DevNode(1, "", 1, 0)};
    for (int i = 0; i < 20; ++i) {
        const std::string dev = "d" + std::to_string(i);
        params.push_back(clienttest::P2pParam(dev, "srid-" + dev));
        nodes.push_back(clienttest::DevNode(static_cast<uint32_t>(10 + i), dev, 0));
    }
    clienttest::FillLists(c, params, nodes);
    // Starting the login server here runs the monitor that saves the cache beside the four threads
    // below.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_SLPS_StartLoginServer(c), 1);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Ids cycle from 10 to 39, so pushes rewrite the seeded nodes and add ten more, while every
    // fifth push deletes one. The lists keep growing and shrinking throughout the run.
    threads.emplace_back([&] { // the connection's thread: pushes
        for (uint32_t n = 0; !stop; ++n) {
            const uint32_t id = 10 + n % 30;
            auto p = n % 5 == 4 ? DeletePush(id) : NodePush(id, 1, "d" + std::to_string(n % 30));
            TBX_F_MPI_MON_TRANS_CALLBACK_RecvData(c, p.data(), static_cast<int>(p.size()));
        }
    });
    // Each notice names one of srid-d0 to srid-d19 at offset 24, and the value at offset 56
    // alternates between 0 and 1. yield leaves room for the other threads between notices.
    threads.emplace_back([&] { // the bus: state notices for the work thread
        for (int n = 0; !stop; ++n) {
            unsigned char msg[60] = {};
            tbxbo::Put32(msg, TBX_D_MPI_MON_EVENT_SRV_DEV_STATE_NOTIFY);
            tbxbo::PutText(msg + 24, ("srid-d" + std::to_string(n % 20)).c_str(), 32);
            tbxbo::Put32(msg + 56, static_cast<uint32_t>(n & 1));
            TBX_F_MPI_MON_CLT_PR_NXTP_SYN_NotTransDataCallback(c, msg, sizeof msg);
            std::this_thread::yield();
        }
    });
    // The host thread takes no lock of its own. Its copies, lookups, deletes (every seventh pass),
    // renames of node 12 (every eleventh) and state changes all overlap the pushes and notices.
    // The buffer from GetDevListToBuf is freed on each pass.
    threads.emplace_back([&] { // the host
        for (int n = 0; !stop; ++n) {
            _TBX_S_MPI_MON_DEV_NODE* copy = nullptr;
            int count = 0;
            TBX_F_MPI_MON_CLT_PR_LocalData_GetDevListToBuf(c, &copy, &count);
            free(copy);
            _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM p{};
            TBX_F_MPI_MON_CLT_PR_UserDevList_QueryDevParamByDevId(c, "d3", &p);
            if (n % 7 == 0) {
                TBX_F_MPI_MON_CLT_PR_DevList_DeleteNodeAndSubNode_Lock(c, 10 + n % 30);
            }
            if (n % 11 == 0) {
                TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevName(c, 12, "renamed");
            }
            TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevState(c, "d5", n & 1);
        }
    });
    // Takes items off the push queue with a wait of 10, as a host would, while the pushes keep
    // adding them.
    threads.emplace_back([&] { // the host's poll of pushed items
        unsigned char item[TBX_D_MPI_MON_PUSH_MSG_SIZE];
        while (!stop) {
            int len = sizeof item;
            TBX_F_TOOLS_QUEUE_GetData(c->hPushMsgQueue, item, &len, 10);
        }
    });
    // After 1.5 seconds every loop sees stop and ends. The login server is stopped only after the
    // joins, so the checks below run with no other thread left in this test.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    TBX_F_MPI_MON_CLT_PR_SLPS_StopLoginServer(c);

    // Whole lists: the counts match the links and the tails are the last items.
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(c);
    // The node list is walked under its lock and the parameter list under its mutex. Each walk
    // counts the links and records the last item for comparison with the stored count and tail.
    int count = 0;
    const _TBX_S_MPI_MON_DEV_LIST_ITEM* last = nullptr;
    for (const _TBX_S_MPI_MON_DEV_LIST_ITEM* i = c->pDevListHead; i != nullptr; i = i->pNext) {
        ++count;
        last = i;
    }
    EXPECT_EQ(count, c->iDevListNum);
    EXPECT_EQ(last, c->pDevListTail);
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(c);
    TBX_F_THREAD_Mutex_Lock(c->hDevParamListMutex);
    count = 0;
    const _TBX_S_MPI_MON_DEV_PARAM_ITEM* lastParam = nullptr;
    for (const _TBX_S_MPI_MON_DEV_PARAM_ITEM* i = c->pDevParamHead; i != nullptr; i = i->pNext) {
        ++count;
        lastParam = i;
    }
    EXPECT_EQ(count, c->iDevParamNum);
    EXPECT_EQ(lastParam, c->pDevParamTail);
    TBX_F_THREAD_Mutex_Unlock(c->hDevParamListMutex);
}

} // namespace
