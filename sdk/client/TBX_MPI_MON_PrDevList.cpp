#include "TBX_MPI_MON_PrDevList.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace {

bool IsDeviceNode(int32_t in_iNodeType) {
    return in_iNodeType == TBX_D_NODE_TYPE_DVR || in_iNodeType == TBX_D_NODE_TYPE_CAMERA ||
           in_iNodeType == TBX_D_NODE_TYPE_IPC;
}

// Fills the item's fields from its connection string; 1 when it parses.
int ParseConnParam(_TBX_S_MPI_MON_DEV_PARAM_ITEM* io_pItem) {
    char text[sizeof io_pItem->stParam.sConnParam + 1] = {};
    memcpy(text, io_pItem->stParam.sConnParam, sizeof io_pItem->stParam.sConnParam);
    int vendor = 0;
    unsigned short port = 0;
    int ch = 0;
    int stream = 0;
    if (TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(
            text, &vendor, io_pItem->sSrid, sizeof io_pItem->sSrid, io_pItem->sDevIp, sizeof io_pItem->sDevIp,
            &port, io_pItem->sUserName, sizeof io_pItem->sUserName, io_pItem->sUserPwd,
            sizeof io_pItem->sUserPwd, &ch, &stream) != 1) {
        return 0;
    }
    io_pItem->iVendorId = vendor;
    io_pItem->usDevPort = port;
    io_pItem->iChNo = ch;
    io_pItem->iStreamNo = stream;
    return 1;
}

} // namespace

// ---- Device list -------------------------------------------------------------------

int TBX_F_MPI_MON_CLT_PR_DevList_Init(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr || TBX_F_MPI_MON_CLT_PR_FailStepForTest()) {
        return 0;
    }
    io_pClient->pDevListHead = nullptr;
    io_pClient->pDevListTail = nullptr;
    io_pClient->iDevListNum = 0;
    io_pClient->hDevListMutex = TBX_F_THREAD_Mutex_Create();
    return io_pClient->hDevListMutex != nullptr ? 1 : 0;
}

void TBX_F_MPI_MON_CLT_PR_DevList_Uninit(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(io_pClient);
    if (io_pClient->hDevListMutex != nullptr) {
        TBX_F_THREAD_Mutex_Destroy(io_pClient->hDevListMutex);
        io_pClient->hDevListMutex = nullptr;
    }
}

int TBX_F_MPI_MON_CLT_PR_DevList_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    return io_pClient->hDevListMutex != nullptr ? TBX_F_THREAD_Mutex_Lock(io_pClient->hDevListMutex) : 0;
}

int TBX_F_MPI_MON_CLT_PR_DevList_Unlock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    return io_pClient->hDevListMutex != nullptr ? TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevListMutex) : 0;
}

int TBX_F_MPI_MON_CLT_PR_DevList_NoLockAddNode(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                               const _TBX_S_MPI_MON_DEV_NODE* in_pNode) {
    if (io_pClient == nullptr || in_pNode == nullptr) {
        return 0;
    }
    auto* item = new (std::nothrow) _TBX_S_MPI_MON_DEV_LIST_ITEM();
    if (item == nullptr) {
        return 0;
    }
    item->stNode = *in_pNode;
    if (io_pClient->pDevListTail != nullptr) {
        io_pClient->pDevListTail->pNext = item;
    } else {
        io_pClient->pDevListHead = item;
    }
    io_pClient->pDevListTail = item;
    io_pClient->iDevListNum++;
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_DevList_AddNode(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                         const _TBX_S_MPI_MON_DEV_NODE* in_pNode) {
    if (io_pClient == nullptr) {
        return 0;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    const int ok = TBX_F_MPI_MON_CLT_PR_DevList_NoLockAddNode(io_pClient, in_pNode);
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    return ok;
}

void TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    _TBX_S_MPI_MON_DEV_LIST_ITEM* item = io_pClient->pDevListHead;
    while (item != nullptr) {
        _TBX_S_MPI_MON_DEV_LIST_ITEM* next = item->pNext;
        delete item;
        item = next;
    }
    io_pClient->pDevListHead = nullptr;
    io_pClient->pDevListTail = nullptr;
    io_pClient->iDevListNum = 0;
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
}

int TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                               uint32_t in_dwNodeId,
                                                               _TBX_S_MPI_MON_DEV_NODE* out_pNode) {
    if (io_pClient == nullptr || out_pNode == nullptr) {
        return 0;
    }
    int found = 0;
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    for (_TBX_S_MPI_MON_DEV_LIST_ITEM* item = io_pClient->pDevListHead; item != nullptr; item = item->pNext) {
        if (item->stNode.dwNodeId == in_dwNodeId) {
            *out_pNode = item->stNode;
            found = 1;
            break;
        }
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    return found;
}

int TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sDevId,
                                                int32_t in_iState) {
    if (io_pClient == nullptr || in_sDevId == nullptr) {
        return 0;
    }
    const uint8_t online = static_cast<uint8_t>(in_iState);
    int changed = 0;
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    for (_TBX_S_MPI_MON_DEV_LIST_ITEM* item = io_pClient->pDevListHead; item != nullptr; item = item->pNext) {
        _TBX_S_MPI_MON_DEV_NODE& node = item->stNode;
        if (!IsDeviceNode(node.iNodeType) || node.ucIfOnline == online ||
            strncmp(node.sDevId, in_sDevId, sizeof node.sDevId) != 0) {
            continue;
        }
        node.ucIfOnline = online;
        TBX_F_MPI_MON_CLT_PR_SendDevStatePush(io_pClient, &node);
        if (io_pClient->llDevStateUnsavedTime == 0) {
            io_pClient->llDevStateUnsavedTime = static_cast<int64_t>(time(nullptr));
        }
        ++changed;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    return changed;
}

int TBX_F_MPI_MON_CLT_PR_SendDevStatePush(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                          const _TBX_S_MPI_MON_DEV_NODE* in_pNode) {
    if (io_pClient == nullptr || in_pNode == nullptr) {
        return 0;
    }
    unsigned char item[TBX_D_MPI_MON_PUSH_MSG_SIZE] = {};
    tbxbo::Writer w(item, sizeof item);
    w.I32(TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE);
    w.U32(TBX_D_MPI_MON_PUSH_UPDATE_MODIFY);
    if (!w.Ok() || TBX_F_MPI_MON_DEV_NODE_Write(in_pNode, w.Here(), static_cast<int>(w.Left())) != 1) {
        return 0;
    }
    if (TBX_F_TOOLS_QUEUE_SetData(io_pClient->hPushMsgQueue, item, sizeof item,
                                  TBX_D_MPI_MON_PUSH_PUT_WAIT_MS) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_PR_SendDevStatePush TBX_F_TOOLS_QUEUE_SetData fail.", 2);
        return 0;
    }
    return 1;
}

// ---- Device parameter list ---------------------------------------------------------

int TBX_F_MPI_MON_CLT_PR_UserDevList_InitList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr || TBX_F_MPI_MON_CLT_PR_FailStepForTest()) {
        return 0;
    }
    io_pClient->pDevParamHead = nullptr;
    io_pClient->pDevParamTail = nullptr;
    io_pClient->iDevParamNum = 0;
    io_pClient->pUserNodeListBuf = nullptr;
    io_pClient->iUserNodeListCap = 0;
    io_pClient->iUserNodeListLen = 0;
    io_pClient->iUserNodeNum = 0;
    io_pClient->hDevParamListMutex = TBX_F_THREAD_Mutex_Create();
    return io_pClient->hDevParamListMutex != nullptr ? 1 : 0;
}

void TBX_F_MPI_MON_CLT_PR_UserDevList_UninitList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    TBX_F_MPI_MON_CLT_PR_DevParamList_ReleaseDevParamList(io_pClient);
    free(io_pClient->pUserNodeListBuf);
    io_pClient->pUserNodeListBuf = nullptr;
    io_pClient->iUserNodeListCap = 0;
    io_pClient->iUserNodeListLen = 0;
    io_pClient->iUserNodeNum = 0;
    if (io_pClient->hDevParamListMutex != nullptr) {
        TBX_F_THREAD_Mutex_Destroy(io_pClient->hDevParamListMutex);
        io_pClient->hDevParamListMutex = nullptr;
    }
}

_TBX_S_MPI_MON_DEV_PARAM_ITEM*
TBX_F_MPI_MON_CLT_PR_DevParamList_AddDevParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                              const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParam) {
    if (io_pClient == nullptr || in_pParam == nullptr) {
        return nullptr;
    }
    auto* item = new (std::nothrow) _TBX_S_MPI_MON_DEV_PARAM_ITEM();
    if (item == nullptr) {
        return nullptr;
    }
    item->stParam = *in_pParam;
    item->stParam.sDevId[sizeof item->stParam.sDevId - 1] = '\0';
    if ((in_pParam->iConnMode == TBX_D_DEV_CONN_MODE_DIRECT ||
         in_pParam->iConnMode == TBX_D_DEV_CONN_MODE_P2P) &&
        ParseConnParam(item) != 1) {
        delete item;
        return nullptr;
    }
    if (io_pClient->pDevParamTail != nullptr) {
        io_pClient->pDevParamTail->pNext = item;
    } else {
        io_pClient->pDevParamHead = item;
    }
    io_pClient->pDevParamTail = item;
    io_pClient->iDevParamNum++;
    return item;
}

void TBX_F_MPI_MON_CLT_PR_DevParamList_ReleaseDevParamList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    _TBX_S_MPI_MON_DEV_PARAM_ITEM* item = io_pClient->pDevParamHead;
    while (item != nullptr) {
        _TBX_S_MPI_MON_DEV_PARAM_ITEM* next = item->pNext;
        delete item;
        item = next;
    }
    io_pClient->pDevParamHead = nullptr;
    io_pClient->pDevParamTail = nullptr;
    io_pClient->iDevParamNum = 0;
}

int TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iCount,
                                                    const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParams) {
    if (io_pClient == nullptr || io_pClient->hDevParamListMutex == nullptr || in_iCount < 0 ||
        (in_iCount > 0 && in_pParams == nullptr)) {
        return 0;
    }
    int ok = 1;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    TBX_F_MPI_MON_CLT_PR_DevParamList_ReleaseDevParamList(io_pClient);
    for (int i = 0; i < in_iCount; ++i) {
        if (TBX_F_MPI_MON_CLT_PR_DevParamList_AddDevParam(io_pClient, &in_pParams[i]) == nullptr) {
            ok = 0;
            break;
        }
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    return ok;
}

int TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                             const char* in_sDevId,
                                                             _TBX_S_MPI_MON_DEV_PARAM_ITEM* out_pItem) {
    if (io_pClient == nullptr || io_pClient->hDevParamListMutex == nullptr || in_sDevId == nullptr ||
        out_pItem == nullptr) {
        return 0;
    }
    int found = 0;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    for (_TBX_S_MPI_MON_DEV_PARAM_ITEM* item = io_pClient->pDevParamHead; item != nullptr;
         item = item->pNext) {
        if (strncmp(item->stParam.sDevId, in_sDevId, sizeof item->stParam.sDevId) == 0) {
            *out_pItem = *item;
            out_pItem->pNext = nullptr;
            found = 1;
            break;
        }
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    return found;
}
