// A client record for the client fuzz targets: its data (queues, mutexes, lists) made as a
// creation makes it, without the protocol bus and the threads, and freed at exit.
#pragma once

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_TOOLS_Queue.h"

#include <cstdlib>
#include <cstring>

namespace clientfuzz {

inline void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

class FuzzRecord {
  public:
    FuzzRecord() {
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        m_p = new _TBX_S_MPI_MON_CLIENT_DATA();
        Check(TBX_F_MPI_MON_CLT_PR_InitData(m_p) == 1);
    }
    ~FuzzRecord() {
        TBX_F_MPI_MON_CLT_PR_UninitData(m_p);
        delete m_p;
    }
    _TBX_S_MPI_MON_CLIENT_DATA* get() { return m_p; }
    // Empties both lists and the push queue between inputs.
    void Reset() {
        TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(m_p);
        TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(m_p, 0, nullptr);
        unsigned char item[TBX_D_MPI_MON_PUSH_MSG_SIZE + 1];
        int len = sizeof item;
        while (TBX_F_TOOLS_QUEUE_GetData(m_p->hPushMsgQueue, item, &len, 0) == 1) {
            Check(len == TBX_D_MPI_MON_PUSH_MSG_SIZE);
            len = sizeof item;
        }
    }

  private:
    _TBX_S_MPI_MON_CLIENT_DATA* m_p = nullptr;
};

// Every node of the device list: texts terminated, counts within their arrays; the number.
inline int CheckDevList(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    _TBX_S_MPI_MON_DEV_NODE* nodes = nullptr;
    int count = 0;
    Check(TBX_F_MPI_MON_CLT_PR_LocalData_GetDevListToBuf(in_pClient, &nodes, &count) == 1);
    Check(count == in_pClient->iDevListNum);
    for (int i = 0; i < count; ++i) {
        Check(strnlen(nodes[i].sNodeName, sizeof nodes[i].sNodeName) < sizeof nodes[i].sNodeName);
        Check(strnlen(nodes[i].sDevId, sizeof nodes[i].sDevId) < sizeof nodes[i].sDevId);
        Check(nodes[i].iPopNum >= 0 && nodes[i].iPopNum <= TBX_D_MPI_MON_POP_MAX);
    }
    free(nodes);
    return count;
}

inline int CheckParamList(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* params = nullptr;
    int count = 0;
    Check(TBX_F_MPI_MON_CLT_PR_LocalData_GetDevParamListToBuf(in_pClient, &params, &count) == 1);
    Check(count == in_pClient->iDevParamNum);
    for (int i = 0; i < count; ++i) {
        Check(strnlen(params[i].sDevId, sizeof params[i].sDevId) < sizeof params[i].sDevId);
        Check(strnlen(params[i].sConnParam, sizeof params[i].sConnParam) < sizeof params[i].sConnParam);
    }
    free(params);
    return count;
}

} // namespace clientfuzz
