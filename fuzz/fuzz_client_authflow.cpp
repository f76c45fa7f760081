// The direct flow's stream cutter and answer handlers on untrusted bytes: byte 0 picks the
// flow state (token asked, login sent, logged in with a user-list download under way),
// byte 1 the size of the pieces the rest arrives in. Packets are the token and login
// answers, heartbeats, the two user-list answers and transaction answers. The port's buffer
// stays within its capacity, the user node list within its buffer, and the state within
// its range.
#include "TBX_MPI_MON_PrAuthFlow.h"
#include "client_record_fuzz.h"

#include <cstdint>
#include <cstring>

namespace {

using clientfuzz::Check;

clientfuzz::FuzzRecord* g_record = nullptr;
constexpr uint32_t kPortId = 0x10007;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_record = new clientfuzz::FuzzRecord();
    atexit([] { delete g_record; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_record == nullptr) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    if (size < 2) {
        return 0;
    }
    _TBX_S_MPI_MON_CLIENT_DATA* c = g_record->get();
    g_record->Reset();
    static const int32_t kStates[] = {TBX_D_MPI_MON_CLT_AUTH_STATE_TOKEN, TBX_D_MPI_MON_CLT_AUTH_STATE_LOGIN,
                                      TBX_D_MPI_MON_CLT_AUTH_STATE_LOGGED_IN};
    TBX_F_MPI_MON_CLT_PR_DeleteNetPortData(c, kPortId);
    Check(TBX_F_MPI_MON_CLT_PR_CreateNetPortData(c, kPortId) != nullptr);
    c->dwAuthPortId = kPortId;
    c->iAuthState = kStates[data[0] % 3];
    c->iUserListDownState = 1;
    c->dwAuthLoginId = 9;
    const size_t piece = data[1] == 0 ? 4096 : data[1];
    for (size_t at = 2; at < size;) {
        const size_t n = size - at < piece ? size - at : piece;
        TBX_F_MPI_MON_CLT_PR_NetRecvMsg_DATA(c, kPortId, data + at, static_cast<int>(n));
        at += n;
        if (_TBX_S_MPI_MON_CLT_NET_PORT_DATA* p = TBX_F_MPI_MON_CLT_PR_QueryNetPortDataByPortId(c, kPortId)) {
            Check(p->iRecvLen >= 0 && p->iRecvLen <= p->iRecvBufCap);
        } else {
            break; // the connection was ended
        }
        Check(c->iAuthState >= 0 && c->iAuthState <= 4);
        Check(c->iUserNodeListLen >= 0 && c->iUserNodeListLen <= c->iUserNodeListCap);
        Check(c->iUserNodeListLen == c->iUserNodeNum * TBX_D_MPI_MON_CLT_USER_NODE_SIZE ||
              c->iUserNodeNum == 0);
    }
    TBX_F_MPI_MON_CLT_PR_DeleteNetPortData(c, kPortId);
    c->dwAuthPortId = 0;
    c->iAuthState = 0;
    return 0;
}
