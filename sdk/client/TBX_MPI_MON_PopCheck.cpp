/*
 * Answers locally, without asking a server, whether the logged-in user holds a right, either
 * globally or on one device node. Both checks first validate the client record and refuse any
 * right above TBX_D_MPI_MON_POP_RIGHT_MAX. They then read the login's all-permissions flag and
 * permission bytes under the record's config mutex. The node check first asks whether the node
 * withholds the right, and only then looks at the user's bytes and the node's own bytes.
 */
#include "TBX_MPI_MON_PopCheck.h"

#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PrPushMsg.h"
#include "TBX_SYS_Thread.h"

#include <algorithm>

namespace {

// The count is clamped to 0..TBX_D_MPI_MON_POP_MAX, so a negative count finds nothing and a count
// above the maximum reads only the maximum number of bytes.
bool Among(const uint8_t* in_pPop, int32_t in_iNum, int32_t in_iRight) {
    const int32_t n = std::clamp<int32_t>(in_iNum, 0, TBX_D_MPI_MON_POP_MAX);
    return std::any_of(in_pPop, in_pPop + n, [&](uint8_t b) { return static_cast<int32_t>(b) == in_iRight; });
}

// The user's rights: all of them, or the right among the login's permission bytes.
bool UserHolds(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, int32_t in_iRight) {
    // The login answer can be rewritten by other threads, so the flag and bytes are read under
    // hCfgMutex and only the bool is carried out after the unlock.
    TBX_F_THREAD_Mutex_Lock(in_pClient->hCfgMutex);
    const _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM& out = in_pClient->stPrOutParam;
    const bool holds = out.dwIfAllPop != 0 || Among(out.ucPop, out.iPopNum, in_iRight);
    TBX_F_THREAD_Mutex_Unlock(in_pClient->hCfgMutex);
    return holds;
}

} // namespace

int TBX_F_MPI_MON_CLT_CheckGlobalPop(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iRight) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, "TBX_F_MPI_MON_CLT_CheckGlobalPop") != 1) {
        return 0;
    }
    // Only the upper bound is checked; a negative right goes on to the byte search.
    if (in_iRight > TBX_D_MPI_MON_POP_RIGHT_MAX) {
        return 0;
    }
    return UserHolds(in_hMonClient, in_iRight) ? 1 : 0;
}

int TBX_F_MPI_MON_CLT_CheckDevPop(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                  const _TBX_S_MPI_MON_DEV_NODE* in_pNode, int32_t in_iRight) {
    const char* fn = "TBX_F_MPI_MON_CLT_CheckDevPop";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1) {
        return 0;
    }
    if (in_pNode == nullptr) {
        // A null node returns whatever the bad-argument report returns, not a plain 0.
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "in_pNode");
    }
    // A withheld right wins over everything else, including the user's all-permissions flag.
    if (in_iRight > TBX_D_MPI_MON_POP_RIGHT_MAX ||
        TBX_F_MPI_MON_CLT_PR_CheckDevDisablePop(in_hMonClient, in_pNode, in_iRight) == 1) {
        return 0;
    }
    if (UserHolds(in_hMonClient, in_iRight) || Among(in_pNode->ucPop, in_pNode->iPopNum, in_iRight)) {
        return 1;
    }
    return 0;
}
