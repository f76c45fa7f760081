// The client core's login reply and pushes at the size of a large account: parsing a typed
// login reply that carries 10 000 device records, and handling one pushed node change (in
// either form) or deletion while the tree holds 10 000 nodes, the node cache written
// through a file host that keeps nothing.
#include "TBX_DS_Complex.h"
#include "TBX_LOG_Server.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_MPI_MON_PrPushMsg.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_TOOLS_Queue.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDevices = 10000;

// Record i gets serial "srid-<i>", an empty address, port 0 and channel i % 16; for example, i =
// 5000 gives "srid-5000" on channel 8.
std::string Conn(int i) {
    char conn[1024];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, 2060, ("srid-" + std::to_string(i)).c_str(), "", 0,
                                              "admin", "", i % 16, 0);
    return conn;
}

// Builds a typed login reply body. The reply-level fields come first, then the record count, then
// kDevices records, each written in the same field order. The builder's growing buffer (p, cap,
// len) is copied into the vector and then released with free.
std::vector<unsigned char> LoginReply() {
    unsigned char* p = nullptr;
    int cap = 0;
    int len = 0;
    TBX_F_DS_CPX_AddData_UINT(&p, &cap, &len, 1);
    TBX_F_DS_CPX_AddData_UINT(&p, &cap, &len, 1700000000);
    TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, "welcome");
    TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, "v1");
    TBX_F_DS_CPX_AddData_BOOL(&p, &cap, &len, 1);
    const unsigned char pops[4] = {1, 2, 3, 4};
    TBX_F_DS_CPX_AddData_ARRAY(&p, &cap, &len, pops, 4, 2, 4);
    TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, "");
    // This count must equal the number of records the loop writes, because the benchmark stops
    // when the parsed count is not kDevices.
    TBX_F_DS_CPX_AddData_INT(&p, &cap, &len, kDevices);
    TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, "srv");
    // Record i has node id i + 1 and parent i / 16. So ids 1..16 hang under parent 0, ids 17..32
    // under node 1, and so on, with 16 children per parent.
    for (int i = 0; i < kDevices; ++i) {
        TBX_F_DS_CPX_AddData_UINT(&p, &cap, &len, static_cast<unsigned>(i + 1));
        TBX_F_DS_CPX_AddData_UINT(&p, &cap, &len, static_cast<unsigned>(i / 16));
        TBX_F_DS_CPX_AddData_BYTE(&p, &cap, &len, 2);
        TBX_F_DS_CPX_AddData_USHORT(&p, &cap, &len, 2060);
        TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, ("Camera " + std::to_string(i)).c_str());
        TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, ("dev-" + std::to_string(i)).c_str());
        TBX_F_DS_CPX_AddData_INT(&p, &cap, &len, 2);
        TBX_F_DS_CPX_AddData_INT(&p, &cap, &len, 1);
        TBX_F_DS_CPX_AddData_INT(&p, &cap, &len, 0);
        TBX_F_DS_CPX_AddData_STRING_SMALL(&p, &cap, &len, Conn(i).c_str());
        for (int f = 0; f < 5; ++f) {
            TBX_F_DS_CPX_AddData_BYTE(&p, &cap, &len, 1);
        }
        for (int f = 0; f < 3; ++f) {
            TBX_F_DS_CPX_AddData_INT(&p, &cap, &len, 0);
        }
        TBX_F_DS_CPX_AddData_ARRAY(&p, &cap, &len, pops, 4, 2, 4);
    }
    std::vector<unsigned char> out(p, p + len);
    free(p);
    return out;
}

// Each iteration parses the whole reply and releases its records, so the time includes allocating
// and freeing 10 000 records. A failed parse or a short count ends the run with an error.
void BM_ParseLoginReply10000Devices(benchmark::State& state) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    const std::vector<unsigned char> reply = LoginReply();
    for (auto _ : state) {
        _TBX_S_MPI_MON_UDMK_LOGIN_RESP resp;
        int count = 0;
        _TBX_S_MPI_MON_UDMK_DEV_RECORD* records = nullptr;
        if (TBX_F_MPI_MON_PR_UDMK_ParserUserLoginRespBody(reply.data(), static_cast<int>(reply.size()), &resp,
                                                          &count, &records) != 1 ||
            count != kDevices) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(records);
        TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords(records);
    }
    // Reports the reply's bytes per iteration, so the output shows parsing throughput as well as
    // time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_ParseLoginReply10000Devices)->Unit(benchmark::kMillisecond);

// Saves are taken and dropped; reads find nothing.
int NullHost(void*, const unsigned char* order, int orderLen, unsigned char** resp, int* cap, int* len) {
    // The order is read only for its head. Every answer is a bare head of
    // TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE bytes with no data, allocated here and handed back
    // through resp, cap and len.
    _TBX_S_MPI_MON_FILE_OP_ORDER head;
    TBX_F_MPI_MON_FILE_OP_ORDER_Read(order, orderLen, &head);
    head.iOpType = head.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE ? TBX_D_MPI_MON_FILE_OP_SAVE_RESP
                                                              : TBX_D_MPI_MON_FILE_OP_READ_RESP;
    // Tests iOpType after the line above has changed it, so a save is answered DONE and every
    // other order is answered as a failed read. Swapping these two lines would break that.
    head.dwResult = head.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE_RESP ? TBX_D_MPI_MON_FILE_OP_RESULT_DONE
                                                                    : TBX_D_MPI_MON_FILE_OP_RESULT_FAIL;
    head.dwDataLen = 0;
    *resp = static_cast<unsigned char*>(malloc(TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE));
    *cap = TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
    *len = TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
    TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, *resp, *len);
    return 1;
}

// A record's data with a tree of 10 000 devices, without bus and threads.
struct TreeRecord {
    // Allocated by the member initializer before the constructor body runs, so InitData always
    // receives a value-initialized record.
    _TBX_S_MPI_MON_CLIENT_DATA* c = new _TBX_S_MPI_MON_CLIENT_DATA();
    TreeRecord() {
        TBX_F_MPI_MON_CLT_PR_InitData(c);
        snprintf(c->sUserId, sizeof c->sUserId, "%s", "bench");
        const std::vector<unsigned char> reply = LoginReply();
        _TBX_S_MPI_MON_UDMK_LOGIN_RESP resp;
        int count = 0;
        _TBX_S_MPI_MON_UDMK_DEV_RECORD* records = nullptr;
        // The parse result is not checked here. The tree is only as complete as what the parser
        // returned.
        TBX_F_MPI_MON_PR_UDMK_ParserUserLoginRespBody(reply.data(), static_cast<int>(reply.size()), &resp,
                                                      &count, &records);
        // Both the node list and the parameter list are filled, so a pushed change finds the node
        // and its device parameters already present.
        TBX_F_MPI_MON_PR_UDMK_SaveDevNodeList(c, count, records);
        TBX_F_MPI_MON_PR_UDMK_SaveDevParamList(c, count, records);
        TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords(records);
    }
    ~TreeRecord() {
        TBX_F_MPI_MON_CLT_PR_UninitData(c);
        delete c;
    }
    // Empties the record's push queue so it does not grow across iterations. len is reset before
    // each take because the call receives it by pointer.
    void Drain() {
        unsigned char item[TBX_D_MPI_MON_PUSH_MSG_SIZE];
        int len = sizeof item;
        while (TBX_F_TOOLS_QUEUE_GetData(c->hPushMsgQueue, item, &len, 0) == 1) {
            len = sizeof item;
        }
    }
};

// Writes the common head into the first TBX_D_MON_COM_PACKET_INNER_LEN bytes and the body right
// after it, with dwBodyLen set to the body size.
std::vector<unsigned char> Packet(uint32_t func, const std::vector<unsigned char>& body) {
    std::vector<unsigned char> packet(TBX_D_MON_COM_PACKET_INNER_LEN + body.size());
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    head.wVersion = TBX_D_MON_COM_PACKET_VERSION;
    head.dwFunctionId = func;
    head.dwBodyLen = static_cast<uint32_t>(body.size());
    TBX_F_MON_COM_PACKET_WriteComHead(packet.data(), &head);
    memcpy(packet.data() + TBX_D_MON_COM_PACKET_INNER_LEN, body.data(), body.size());
    return packet;
}

// A push changing the node in the middle of the tree, in the full form (node and device
// parameters) or the short one (node only).
std::vector<unsigned char> NodePush(bool full) {
    // Targets node id 5000 with parent 5000 / 16 = 312 and device id "dev-4999". That matches
    // record i = 4999 of LoginReply, whose node id is i + 1 = 5000.
    _TBX_S_MPI_MON_DEV_NODE n{};
    n.dwNodeId = kDevices / 2;
    n.dwParentNodeId = n.dwNodeId / 16;
    n.iNodeType = 2;
    n.usVendorId = 2060;
    snprintf(n.sNodeName, sizeof n.sNodeName, "%s", "renamed");
    snprintf(n.sDevId, sizeof n.sDevId, "dev-%d", kDevices / 2 - 1);
    if (!full) {
        // Short form: a 32-bit 1, then the V3 node. The body is then resized to the push size the
        // handler expects.
        std::vector<unsigned char> body(4 + TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE);
        tbxbo::Put32(body.data(), 1);
        TBX_F_SMP_COM_BODY_MONA_DEV_NODE_V3_Write(&n, body.data() + 4,
                                                  TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE);
        body.resize(TBX_D_MPI_MON_PUSH_DEVN_UPDATE_NODE_SIZE);
        return Packet(TBX_D_MPI_MON_FUNC_PUSH_DEVN_UPDATE_NODE, body);
    }
    // Full form: fields are placed at fixed offsets in a zeroed body, so every byte not set stays
    // 0.
    std::vector<unsigned char> body(TBX_D_MPI_MON_PUSH_NKM_UPDATE_NODE_SIZE, 0);
    tbxbo::Put32(body.data(), 1);
    tbxbo::Put32(body.data() + 4, n.dwNodeId);
    tbxbo::Put32(body.data() + 8, n.dwParentNodeId);
    body[12] = 2;
    tbxbo::Put16(body.data() + 14, 2060);
    tbxbo::PutText(body.data() + 16, n.sNodeName, 128);
    tbxbo::PutText(body.data() + 144, n.sDevId, 32);
    tbxbo::Put32(body.data() + 176, 2);
    tbxbo::Put32(body.data() + 180, 1);
    // Uses the connection string of record 5000, which is channel 8.
    tbxbo::PutText(body.data() + 188, Conn(kDevices / 2).c_str(), 256);
    return Packet(TBX_D_MPI_MON_FUNC_PUSH_NKM_UPDATE_NODE, body);
}

void BM_PushNodeAt10000Nodes(benchmark::State& state) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    // Installed before TreeRecord is built, so any cache writes during construction and during the
    // pushes go to NullHost. It is removed again at the end.
    TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(NullHost, nullptr);
    TreeRecord rec;
    // Argument 0 selects the short node-only push and 1 selects the full push.
    const std::vector<unsigned char> packet = NodePush(state.range(0) != 0);
    for (auto _ : state) {
        // The packet goes in as if it had arrived from the transport. Draining afterwards keeps
        // the push queue from filling across iterations.
        TBX_F_MPI_MON_TRANS_CALLBACK_RecvData(rec.c, packet.data(), static_cast<int>(packet.size()));
        rec.Drain();
    }
    TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(nullptr, nullptr);
}
BENCHMARK(BM_PushNodeAt10000Nodes)->Arg(0)->Arg(1)->ArgName("full")->Unit(benchmark::kMicrosecond);

void BM_PushDeleteAt10000Nodes(benchmark::State& state) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(NullHost, nullptr);
    TreeRecord rec;
    std::vector<unsigned char> body(4);
    // A deletion body is only the node id, here 5000.
    tbxbo::Put32(body.data(), kDevices / 2);
    const std::vector<unsigned char> packet = Packet(TBX_D_MPI_MON_FUNC_PUSH_DEVN_DEL_NODE, body);
    _TBX_S_MPI_MON_DEV_NODE node{};
    // The node is copied once before timing, so each iteration can put it back.
    TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(rec.c, kDevices / 2, &node);
    for (auto _ : state) {
        TBX_F_MPI_MON_TRANS_CALLBACK_RecvData(rec.c, packet.data(), static_cast<int>(packet.size()));
        state.PauseTiming();
        // Re-adding the deleted node outside the timed part keeps the tree at 10 000 nodes, so
        // every timed deletion finds its node.
        TBX_F_MPI_MON_CLT_PR_DevList_AddNode(rec.c, &node);
        rec.Drain();
        state.ResumeTiming();
    }
    TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(nullptr, nullptr);
}
BENCHMARK(BM_PushDeleteAt10000Nodes)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
