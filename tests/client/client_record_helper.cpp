/*
 * Builds client records and the data the record tests feed into them. FileEnv and Record tie SDK
 * setup and teardown to object lifetime. The parameter and node builders fill fixed text fields,
 * FillLists loads them into a record's lists, and NodeOnline and TakePush read back what the
 * record holds or has queued. Head and the message builders lay out bus messages as little-endian
 * fields at fixed offsets, and FeedBus passes them to the record's bus callback.
 */
#include "client_record_helper.h"

#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"
#include "client_peer_helper.h"

#include <cstring>

namespace clienttest {

FileEnv::FileEnv() {
    TBX_F_MPI_MON_MNLD_DM_InitOpFileEnv();
    host_ = std::make_unique<filestore_test::TestFileHost>(dir_.path());
}

FileEnv::~FileEnv() {
    // The host is destroyed before the file environment is uninitialised, the reverse of the
    // constructor's order.
    host_.reset();
    TBX_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
}

Record::Record(const std::string& addr, uint16_t port, int32_t offline,
               const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS& opts) {
    UseLoopbackNetwork();
    // If creation fails, client_ is left null and ok() reports false.
    client_ = TBX_F_MPI_MON_CLT_PR_CreateClient(addr.c_str(), port, offline, 0, 0, &opts);
}

Record::~Record() {
    TBX_F_MPI_MON_CLT_PR_DestroyClient(client_);
}

_TBX_S_MPI_MON_CLIENT_CFG_DATA Record::Cfg() const {
    // The whole configuration block is copied under the record's mutex, so the caller gets a
    // consistent snapshot without holding the lock.
    TBX_F_THREAD_Mutex_Lock(client_->hCfgMutex);
    _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg = client_->stCfg;
    TBX_F_THREAD_Mutex_Unlock(client_->hCfgMutex);
    return cfg;
}

_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM P2pParam(const std::string& devId, const std::string& srid, int channel) {
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM p{};
    snprintf(p.sDevId, sizeof p.sDevId, "%s", devId.c_str());
    p.iConnMode = 2;
    p.iDevType = 1;
    p.dwVendorId = 1009;
    char conn[1024];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, 1009, srid.c_str(), "", 0, "admin", "", channel, 0);
    tbxbo::CopyText(p.sConnParam, sizeof p.sConnParam, conn);
    return p;
}

_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM DirectParam(const std::string& devId, const std::string& addr,
                                               uint16_t port) {
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM p{};
    snprintf(p.sDevId, sizeof p.sDevId, "%s", devId.c_str());
    p.iConnMode = 0;
    p.iDevType = 1;
    p.dwVendorId = 2060;
    char conn[1024];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, 2060, "", addr.c_str(), port, "admin", "", 0, 0);
    tbxbo::CopyText(p.sConnParam, sizeof p.sConnParam, conn);
    return p;
}

_TBX_S_MPI_MON_DEV_NODE DevNode(uint32_t nodeId, const std::string& devId, uint8_t online, int32_t type) {
    _TBX_S_MPI_MON_DEV_NODE n{};
    n.dwNodeId = nodeId;
    n.dwParentNodeId = 1;
    n.iNodeType = type;
    snprintf(n.sNodeName, sizeof n.sNodeName, "node %u", nodeId);
    snprintf(n.sDevId, sizeof n.sDevId, "%s", devId.c_str());
    n.ucIfOnline = online;
    return n;
}

void FillLists(_TBX_S_MPI_MON_CLIENT_DATA* client,
               const std::vector<_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM>& params,
               const std::vector<_TBX_S_MPI_MON_DEV_NODE>& nodes) {
    TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(client, static_cast<int>(params.size()), params.data());
    for (const auto& n : nodes) {
        TBX_F_MPI_MON_CLT_PR_DevList_AddNode(client, &n);
    }
    // The list is marked ready only after the parameter list and every node have been added.
    client->dwIfDevListReady = 1;
}

int NodeOnline(_TBX_S_MPI_MON_CLIENT_DATA* client, uint32_t nodeId) {
    _TBX_S_MPI_MON_DEV_NODE n{};
    // Returns the node's online flag when the lookup returns 1; any other lookup result gives -1.
    return TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(client, nodeId, &n) == 1 ? n.ucIfOnline
                                                                                               : -1;
}

std::optional<Push> TakePush(_TBX_S_MPI_MON_CLIENT_DATA* client, int waitMs) {
    // The buffer is 8 bytes larger than a push message. Any item whose length is not exactly
    // TBX_D_MPI_MON_PUSH_MSG_SIZE yields nullopt.
    unsigned char item[TBX_D_MPI_MON_PUSH_MSG_SIZE + 8];
    int len = sizeof item;
    if (TBX_F_TOOLS_QUEUE_GetData(client->hPushMsgQueue, item, &len, waitMs) != 1 ||
        len != TBX_D_MPI_MON_PUSH_MSG_SIZE) {
        return std::nullopt;
    }
    Bytes b(static_cast<size_t>(len));
    memcpy(b.b.data(), item, static_cast<size_t>(len));
    Push p;
    // A push message holds the type at offset 0, the kind at 4, and the encoded node from offset
    // 8.
    p.type = static_cast<int32_t>(b.get32(0));
    p.kind = b.get32(4);
    TBX_F_MPI_MON_DEV_NODE_Read(item + 8, TBX_D_MPI_MON_DEV_NODE_SIZE, &p.node);
    return p;
}

namespace {

Bytes Head(int32_t code, size_t total, int32_t type = 0, int32_t result = 0) {
    Bytes b(total);
    // Header layout: code at 0, type at 4, result at 16, and at 20 the body length, which is total
    // minus the 24-byte header. Bytes 8 to 15 stay zero.
    b.u32(0, static_cast<uint32_t>(code))
        .u32(4, static_cast<uint32_t>(type))
        .u32(16, static_cast<uint32_t>(result))
        .u32(20, static_cast<uint32_t>(total - 24));
    return b;
}

} // namespace

std::vector<uint8_t> QueryAnswer(const std::vector<std::pair<std::string, int32_t>>& entries,
                                 int32_t interval, int32_t result) {
    // Body layout: entry count at 24, interval at 28, then 36-byte entries from offset 32, each a
    // text field followed by an int at its own offset 32. For example, two entries give a total of
    // 104 and a body length of 80.
    Bytes b = Head(0x101, 32 + 36 * entries.size(), 1, result);
    b.u32(24, static_cast<uint32_t>(entries.size())).u32(28, static_cast<uint32_t>(interval));
    for (size_t i = 0; i < entries.size(); ++i) {
        b.str(32 + 36 * i, entries[i].first).u32(32 + 36 * i + 32, static_cast<uint32_t>(entries[i].second));
    }
    return b.b;
}

std::vector<uint8_t> StateNotice(const std::string& srid, int32_t state) {
    Bytes b = Head(0x151, 60, 2);
    // The srid text starts at 24 and the state sits at 56, in a 60-byte message whose body length
    // comes to 36.
    b.str(24, srid).u32(56, static_cast<uint32_t>(state));
    return b.b;
}

std::vector<uint8_t> SrvInfoNotice(const std::string& transAddr, uint16_t transPort, uint16_t authPort,
                                   const std::string& authAddr, const std::string& text, int32_t v1,
                                   int32_t v2) {
    Bytes b = Head(0x152, 100, 2);
    // Transport address from 24, transport and auth ports at 40 and 42, auth address from 44, text
    // from 60, and the two values at 92 and 96, in a 100-byte message.
    b.str(24, transAddr).u16(40, transPort).u16(42, authPort).str(44, authAddr).str(60, text);
    b.u32(92, static_cast<uint32_t>(v1)).u32(96, static_cast<uint32_t>(v2));
    return b.b;
}

void FeedBus(_TBX_S_MPI_MON_CLIENT_DATA* client, std::vector<uint8_t> msg) {
    // msg is taken by value, so its buffer stays alive for the whole callback.
    TBX_F_MPI_MON_CLT_PR_NXTP_SYN_NotTransDataCallback(client, msg.data(), static_cast<int>(msg.size()));
}

} // namespace clienttest
