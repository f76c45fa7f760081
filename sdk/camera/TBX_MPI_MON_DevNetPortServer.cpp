/*
 * Runs a port-mapping server over one cloud client. Creating it makes the client and starts
 * WorkThread, which answers the client core's file orders until iRunFlag drops. Each AddPort
 * variant goes through AddMap. AddMap waits for the bus login, then picks or takes a local port
 * and calls OpenMap, which connects a camera and stores it in a slot of pPortMap. DelPort,
 * DisconnectDevAtCloud and Destroy take mappings back out under mtxServer and close them outside
 * it. SendData, GetData and the callback setter work on a mapping's camera, and the DevState
 * functions keep a device list that RequQueryDevState fills from one bus query.
 */
#include "TBX_MPI_MON_DevNetPortServer.h"

#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_FileOrder.h"
#include "TBX_MPI_MON_NoLoginClient.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Socket.h"
#include "TBX_VPI_NXTP_Camera.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace {

using Server = _TBX_MPI_MON_DNP_MCSERVER_DATA;
using PortMap = _TBX_MPI_MON_DNP_PORT_MAP_DATA;

// Answers the client core's file orders at once without any file: a read finds no file
// (result as it came, 0, and no data), a save is reported done, anything else fails.
void WorkThread(Server* in_pServer) {
    // Tested once per pass. Destroy clears iRunFlag and joins, so the loop ends at most one
    // GetOpFileOrder wait (100) later.
    while (in_pServer->iRunFlag.load() != 0) {
        unsigned char* order = nullptr;
        // A timeout or a null buffer loops straight back to the run-flag test; there is no buffer
        // to release then.
        if (TBX_F_MPI_MON_SFI_GetOpFileOrder(&order, 100) != 1 || order == nullptr) {
            continue;
        }
        _TBX_S_MPI_MON_FILE_OP_ORDER head{};
        // Only the fixed head is parsed; anything after it in the order is ignored.
        if (TBX_F_MPI_MON_FILE_OP_ORDER_Read(order, TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE, &head) == 1) {
            if (head.iOpType == TBX_D_MPI_MON_FILE_OP_READ) {
                head.iOpType = TBX_D_MPI_MON_FILE_OP_READ_RESP;
            } else if (head.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE) {
                head.iOpType = TBX_D_MPI_MON_FILE_OP_SAVE_RESP;
            } else {
                // iOpType stays as it came, so the client core gets its own order type back with
                // result 8.
                head.dwResult = TBX_D_MPI_MON_DNP_FILE_OP_UNKNOWN_RESULT;
            }
            // No answer carries data: there is no file to give, and a save needs none back.
            head.dwDataLen = 0;
            // The answer is the head alone; with dwDataLen at 0 nothing follows it.
            unsigned char resp[TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE] = {};
            if (TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, resp, sizeof resp) == 1) {
                TBX_F_MPI_MON_SFI_ReturnOpFileRespEx(resp, sizeof resp);
            }
        }
        // Given back whether or not the head parsed or the answer was sent, so each order buffer
        // is released within its own pass.
        TBX_F_MPI_MON_SFI_ReleaseOpFileOrderBuf(order);
    }
}

// Null when there is no client; CheckSrvConnState and RequQueryDevState test for that before using
// the bus.
_TBX_S_NXTP_SYN_MODULE_DATA* BusOf(const Server* in_pServer) {
    return in_pServer->hClient != nullptr ? in_pServer->hClient->hNxtpSynSrv : nullptr;
}

// Disconnects before deleting so the camera leaves the bus before its memory goes; null is
// accepted so every error path can call it.
void CloseCamera(TBX_C_VPI_NXTP_Camera* in_pCamera) {
    if (in_pCamera != nullptr) {
        in_pCamera->TBX_F_MPI_MON_Camera_Disconnect();
        delete in_pCamera;
    }
}

// A mapping owns its camera: freeing the mapping disconnects and deletes the camera too.
void FreeMap(PortMap* in_pMap) {
    if (in_pMap != nullptr) {
        CloseCamera(in_pMap->pCamera);
        delete in_pMap;
    }
}

// Looks only at this server's own mappings; ports held by other programs are checked separately
// with TBX_F_SYS_SOCKET_IfPortFree.
bool PortInUse(Server* in_pServer, uint16_t in_usPort) {
    std::lock_guard<std::mutex> lock(in_pServer->mtxServer);
    for (const PortMap* m : in_pServer->pPortMap) {
        if (m != nullptr && m->usLocalPort == in_usPort) {
            return true;
        }
    }
    return false;
}

// Opens one mapping: its camera, connected, in the first free slot. 0 and *out_ppMap, or the
// step's code (1 connection string, r + 3000 the camera's connect result r, 4 no free slot).
int OpenMap(Server* in_pServer, const char* in_sDevId, int in_iMode, const char* in_sDestAddr,
            int in_iDestPort, int in_iChNo, uint16_t in_usLocalPort, int in_iTimeout, PortMap** out_ppMap) {
    char param[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE] = {};
    // The destination port must fit an unsigned short before the cast; a port out of range, or a
    // connection string SetConnParam refuses, gives code 1.
    if (in_iDestPort < 0 || in_iDestPort > 0xFFFF ||
        TBX_F_MPI_MON_VCP_EPMY_SetConnParam(param, in_sDevId, in_iMode, in_sDestAddr,
                                            static_cast<unsigned short>(in_iDestPort), in_iChNo,
                                            in_usLocalPort) != 1) {
        return TBX_D_MPI_MON_DNP_OPEN_PARAM_FAIL;
    }
    _TBX_S_MPI_MON_CLIENT_DATA* client = in_pServer->hClient;
    // nothrow: an allocation failure comes back as code 1 instead of an exception crossing the
    // C-style interface.
    auto* camera = new (std::nothrow) TBX_C_VPI_NXTP_Camera(
        client->hNxtpSynSrv, in_sDevId, TBX_D_MPI_MON_DNP_VENDOR_ID, client->sVendorClientFlag1,
        client->sVendorClientFlag2, client->sVendorClientFlag3, client->iVendorClientNum, param, 0,
        TBX_D_MPI_MON_DNP_ORDER_TIMEOUT, 0);
    if (camera == nullptr) {
        return TBX_D_MPI_MON_DNP_OPEN_PARAM_FAIL;
    }
    // Worked example: a connect result of 9 becomes 3009 here, and AddMap adds 60000 to give
    // 63009.
    const int r = camera->TBX_F_MPI_MON_Camera_Connect(in_iTimeout);
    if (r != 0) {
        CloseCamera(camera);
        return r + TBX_D_MPI_MON_DNP_OPEN_CONNECT_BASE;
    }
    // Only a connected camera gets a mapping. If the mapping cannot be allocated, the camera is
    // closed and 4 is returned, the same as for a full table.
    auto* map = new (std::nothrow) PortMap();
    if (map == nullptr) {
        CloseCamera(camera);
        return TBX_D_MPI_MON_DNP_OPEN_NO_SLOT;
    }
    map->usLocalPort = in_usLocalPort;
    tbxbo::CopyText(map->sDevId, sizeof map->sDevId, in_sDevId);
    map->iChNo = in_iChNo;
    map->pCamera = camera;
    {
        std::lock_guard<std::mutex> lock(in_pServer->mtxServer);
        // A zero from Add means the table did not take the mapping; it is then freed outside the
        // lock, which also disconnects its camera.
        if (in_pServer->pPortMap.Add(map) != 0) {
            *out_ppMap = map;
            return 0;
        }
    }
    FreeMap(map);
    return TBX_D_MPI_MON_DNP_OPEN_NO_SLOT;
}

// True only when the bus reaches the logged-in state within in_iTimeout; the same timeout is
// passed again to the camera connect.
bool ClientReady(Server* in_pServer, int in_iTimeout) {
    return TBX_F_NXTP_SYN_WaitLoginServerState(BusOf(in_pServer), in_iTimeout) == 1;
}

int AddMap(Server* in_pServer, const char* in_sDevId, int in_iMode, const char* in_sDestAddr,
           int in_iDestPort, int in_iChNo, unsigned short* io_pusLocalPort, int in_iTimeout) {
    // A missing server or client gives 9; a missing id or port pointer gives 60001, the
    // open-parameter code on the 60000 base.
    if (in_pServer == nullptr || in_pServer->hClient == nullptr) {
        return TBX_D_MPI_MON_DNP_NO_SERVER;
    }
    if (in_sDevId == nullptr || io_pusLocalPort == nullptr) {
        return TBX_D_MPI_MON_DNP_OPEN_BASE + TBX_D_MPI_MON_DNP_OPEN_PARAM_FAIL;
    }
    if (!ClientReady(in_pServer, in_iTimeout)) {
        return TBX_D_MPI_MON_DNP_NOT_LOGGED_IN;
    }
    PortMap* map = nullptr;
    // On this path *io_pusLocalPort is left as given, whether the open succeeds or not.
    if (*io_pusLocalPort != 0) {
        // A wanted port goes to the module as it is: the module's listen decides.
        const int code = OpenMap(in_pServer, in_sDevId, in_iMode, in_sDestAddr, in_iDestPort, in_iChNo,
                                 *io_pusLocalPort, in_iTimeout, &map);
        return code == 0 ? TBX_D_MPI_MON_DNP_OK : TBX_D_MPI_MON_DNP_OPEN_BASE + code;
    }
    // Pass i shifts the draw by i. Example: i = 0 and a draw of 1234 give 33534. With a draw below
    // 10000, the largest candidate is 32300 + 9999 + 999 = 43298, so the 0xFFFF test rejects none.
    for (int i = 0;; ++i) {
        const uint32_t candidate = static_cast<uint32_t>(i) +
                                   TBX_F_SYS_RandomBelow(TBX_D_MPI_MON_DNP_PORT_SPAN) +
                                   TBX_D_MPI_MON_DNP_PORT_BASE;
        // A drawn port may be held by another program (the range overlaps the system's
        // ephemeral ports): the relay's listen would then fail, though other ports are free.
        if (candidate <= 0xFFFF && !PortInUse(in_pServer, static_cast<uint16_t>(candidate)) &&
            TBX_F_SYS_SOCKET_IfPortFree(0, static_cast<uint16_t>(candidate)) == 1) {
            const int code = OpenMap(in_pServer, in_sDevId, in_iMode, in_sDestAddr, in_iDestPort, in_iChNo,
                                     static_cast<uint16_t>(candidate), in_iTimeout, &map);
            // The module listens only once the device has answered its probe: a connection
            // made meanwhile may have taken the drawn port, and the listen failed (63009).
            // Another drawn port is tried then; any other failure is the answer.
            if (code != 0 && (TBX_F_SYS_SOCKET_IfPortFree(0, static_cast<uint16_t>(candidate)) == 1 ||
                              i + 1 >= TBX_D_MPI_MON_DNP_PORT_TRIES)) {
                return TBX_D_MPI_MON_DNP_OPEN_BASE + code;
            }
            // Reached only when the port is now busy and passes remain; continue skips the pass
            // check below, which the condition above has already made.
            if (code != 0) {
                continue;
            }
            *io_pusLocalPort = static_cast<unsigned short>(candidate);
            return TBX_D_MPI_MON_DNP_OK;
        }
        // Passes whose candidate was already in use count toward the 1000 too, so a crowded range
        // ends with 8.
        if (i + 1 >= TBX_D_MPI_MON_DNP_PORT_TRIES) {
            return TBX_D_MPI_MON_DNP_NO_FREE_PORT;
        }
    }
}

// Takes the mapping out of its slot (under the mutex) and closes it outside: no other
// caller can reach it any more.
template <typename Match> void RemoveMap(Server* in_pServer, Match in_match) {
    PortMap* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(in_pServer->mtxServer);
        // Only the first matching slot is cleared. When nothing matches, found stays null and
        // FreeMap does nothing, so an unknown port or map is ignored.
        for (PortMap*& slot : in_pServer->pPortMap) {
            if (slot != nullptr && in_match(slot)) {
                found = slot;
                slot = nullptr;
                break;
            }
        }
    }
    FreeMap(found);
}

} // namespace

_TBX_MPI_MON_DNP_MCSERVER_DATA* TBX_F_MPI_MON_DNP_CreateDevNetPortServer(const char* in_sServerAddr,
                                                                         int in_iPort,
                                                                         const char* in_sUserName,
                                                                         const char* in_sPassword) {
    // The port must be 1..65535; a missing user name or password is stored as an empty string.
    if (in_sServerAddr == nullptr || in_iPort <= 0 || in_iPort > 0xFFFF) {
        return nullptr;
    }
    auto* server = new (std::nothrow) Server();
    if (server == nullptr) {
        return nullptr;
    }
    tbxbo::CopyText(server->sServerAddr, sizeof server->sServerAddr, in_sServerAddr);
    server->usServerPort = static_cast<uint16_t>(in_iPort);
    tbxbo::CopyText(server->sUserName, sizeof server->sUserName, in_sUserName != nullptr ? in_sUserName : "");
    tbxbo::CopyText(server->sPassword, sizeof server->sPassword, in_sPassword != nullptr ? in_sPassword : "");
    // The client is built from the server's own stored copies of the address and port.
    server->hClient = TBX_F_MPI_MON_RTS_CreateClient(server->sServerAddr, server->usServerPort);
    if (server->hClient == nullptr) {
        delete server;
        return nullptr;
    }
    // UDP transfer is switched on only when the stored user name matches exactly, case included.
    TBX_F_MPI_MON_CLT_SetIfUdpTransConn(
        server->hClient, strcmp(server->sUserName, TBX_D_MPI_MON_DNP_UDP_TRANS_USER) == 0 ? 1 : 0);
    // Set before the thread starts, or WorkThread would read 0 and end at once.
    server->iRunFlag = 1;
    try {
        // std::thread throws when no thread can be made; the catch destroys the client so no
        // half-built server is returned.
        server->tThread = std::thread(WorkThread, server);
    } catch (...) {
        TBX_F_MPI_MON_RTS_DestroyClient(server->hClient);
        delete server;
        return nullptr;
    }
    return server;
}

void TBX_F_MPI_MON_DNP_DestroyDevNetPortServer(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer) {
    if (in_hServer == nullptr) {
        return;
    }
    // Mappings first: their cameras use the client's bus.
    std::vector<PortMap*> open;
    {
        // Slots are emptied under the lock so no other call can reach these mappings, and the
        // cameras are then disconnected without holding it.
        std::lock_guard<std::mutex> lock(in_hServer->mtxServer);
        for (PortMap*& slot : in_hServer->pPortMap) {
            if (slot != nullptr) {
                open.push_back(slot);
                slot = nullptr;
            }
        }
    }
    for (PortMap* m : open) {
        FreeMap(m);
    }
    // The work thread stops only after the mappings are closed and before the client is destroyed.
    in_hServer->iRunFlag = 0;
    if (in_hServer->tThread.joinable()) {
        in_hServer->tThread.join();
    }
    TBX_F_MPI_MON_RTS_DestroyClient(in_hServer->hClient);
    in_hServer->hClient = nullptr;
    delete in_hServer;
}

int TBX_F_MPI_MON_DNP_AddPort(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer, const char* in_sDevId,
                              unsigned short* io_pusLocalPort, int in_iTimeout) {
    // Device mode with no destination address, destination port 0 and channel 0.
    return AddMap(in_hServer, in_sDevId, TBX_D_MPI_MON_DNP_MODE_DEVICE, "", 0, 0, io_pusLocalPort,
                  in_iTimeout);
}

int TBX_F_MPI_MON_DNP_AddPortByChNo(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer, const char* in_sDevId,
                                    int in_iChNo, unsigned short* io_pusLocalPort, int in_iTimeout) {
    return AddMap(in_hServer, in_sDevId, TBX_D_MPI_MON_DNP_MODE_DEVICE, "", 0, in_iChNo, io_pusLocalPort,
                  in_iTimeout);
}

int TBX_F_MPI_MON_DNP_AddPortByDestAddr(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer, const char* in_sDevId,
                                        const char* in_sDestAddr, int in_iDestPort,
                                        unsigned short* io_pusLocalPort, int in_iTimeout) {
    // A null destination address is passed on as an empty string; the destination port's range is
    // checked in OpenMap.
    return AddMap(in_hServer, in_sDevId, TBX_D_MPI_MON_DNP_MODE_DEST_ADDR,
                  in_sDestAddr != nullptr ? in_sDestAddr : "", in_iDestPort, 0, io_pusLocalPort, in_iTimeout);
}

void TBX_F_MPI_MON_DNP_DelPort(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer, int in_iLocalPort) {
    // Port 0 is refused, so mappings from ConnDevAtCloud, whose local port is 0, close only
    // through DisconnectDevAtCloud or Destroy. A port above 65535 matches no mapping.
    if (in_hServer == nullptr || in_iLocalPort <= 0) {
        return;
    }
    RemoveMap(in_hServer, [in_iLocalPort](const PortMap* m) { return m->usLocalPort == in_iLocalPort; });
}

_TBX_MPI_MON_DNP_PORT_MAP_DATA* TBX_F_MPI_MON_DNP_ConnDevAtCloud(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer,
                                                                 const char* in_sDevId, int in_iTimeout) {
    if (in_hServer == nullptr || in_hServer->hClient == nullptr || in_sDevId == nullptr) {
        return nullptr;
    }
    PortMap* map = nullptr;
    // Unlike AddMap, there is no login wait. The mapping takes a table slot and counts in
    // MapCount, and the step's code is dropped: the caller only sees null.
    if (OpenMap(in_hServer, in_sDevId, TBX_D_MPI_MON_DNP_MODE_DEVICE, "", 0, 0, 0, in_iTimeout, &map) != 0) {
        return nullptr;
    }
    return map;
}

void TBX_F_MPI_MON_DNP_DisconnectDevAtCloud(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer,
                                            _TBX_MPI_MON_DNP_PORT_MAP_DATA* in_pMap) {
    if (in_hServer == nullptr || in_pMap == nullptr) {
        return;
    }
    // Matching by pointer means a map of another server finds no slot here and is left alone.
    RemoveMap(in_hServer, [in_pMap](const PortMap* m) { return m == in_pMap; });
}

int TBX_F_MPI_MON_DNP_SendData(_TBX_MPI_MON_DNP_PORT_MAP_DATA* in_pMap, unsigned char* in_pData,
                               int in_iDataLen, int in_iTimeout) {
    if (in_pMap == nullptr || in_pMap->pCamera == nullptr) {
        return 0;
    }
    // The camera's 0 for success becomes 1; every other result becomes 0.
    return in_pMap->pCamera->TBX_F_MPI_MON_Camera_SendP2PPortData(in_pData, in_iDataLen, in_iTimeout) == 0
               ? 1
               : 0;
}

int TBX_F_MPI_MON_DNP_GetData(_TBX_MPI_MON_DNP_PORT_MAP_DATA* in_pMap, char* out_pData, int* io_piDataLen,
                              int in_iWaitMs) {
    if (in_pMap == nullptr || in_pMap->pCamera == nullptr || out_pData == nullptr ||
        io_piDataLen == nullptr || *io_piDataLen <= 0) {
        return 0;
    }
    // Read before the lock; *io_piDataLen is written back only on success.
    const size_t cap = static_cast<size_t>(*io_piDataLen);
    // Serializes GetData calls on one mapping so the held-back text and its position stay
    // consistent.
    std::lock_guard<std::mutex> lock(in_pMap->mtxData);
    if (!in_pMap->bLeft) {
        // A new record is taken only when nothing is held back from an earlier one.
        _TBX_S_MPI_MON_P2PPORT_DATA* rec = in_pMap->pCamera->TBX_F_MPI_MON_Camera_GetP2pPortData(in_iWaitMs);
        if (rec == nullptr) {
            return 0;
        }
        // A null or empty record leaves bLeft false, so the call returns 0 once the record is
        // released.
        if (rec->pData != nullptr && rec->iDataLen > 0) {
            // The device's port data are NUL-ended text: everything but that last byte.
            in_pMap->vLeft.assign(rec->pData, rec->pData + rec->iDataLen - 1);
            in_pMap->ulLeftPos = 0;
            in_pMap->bLeft = true;
        }
        // Released in every case, once its bytes are copied into vLeft.
        in_pMap->pCamera->TBX_F_MPI_MON_Camera_ReleaseP2pPortBuf(rec);
        if (!in_pMap->bLeft) {
            return 0;
        }
    }
    // The text and its NUL within the caller's buffer; a longer text goes out over several
    // calls, a buffer with room for the NUL alone takes nothing.
    const size_t left = in_pMap->vLeft.size() - in_pMap->ulLeftPos;
    // Example: a record of 6 bytes gives 5 text bytes. With a capacity of 3, three calls hand out
    // 2, 2 and 1 bytes, each followed by a NUL, and the third call clears the held text. With a
    // capacity of 1, n is 0 and 0 is returned while the text is kept.
    const size_t n = std::min(cap - 1, left);
    if (n == 0 && left > 0) {
        return 0;
    }
    if (n > 0) {
        memcpy(out_pData, in_pMap->vLeft.data() + in_pMap->ulLeftPos, n);
    }
    out_pData[n] = '\0';
    in_pMap->ulLeftPos += n;
    // Once everything is handed out the state resets, so the next call takes a new record.
    if (in_pMap->ulLeftPos >= in_pMap->vLeft.size()) {
        in_pMap->vLeft.clear();
        in_pMap->ulLeftPos = 0;
        in_pMap->bLeft = false;
    }
    *io_piDataLen = static_cast<int>(n);
    return 1;
}

void TBX_F_MPI_MON_DNP_SetP2pPortDataCallback(TBX_PFN_MPI_MON_P2PPORT_DATA_CALLBACK in_pfnCallback,
                                              void* in_pUser, _TBX_MPI_MON_DNP_PORT_MAP_DATA* in_pMap) {
    if (in_pMap != nullptr && in_pMap->pCamera != nullptr) {
        // The mapping is passed to the camera along with in_pUser; a mapping without a camera gets
        // no callback and no error.
        in_pMap->pCamera->TBX_F_MPI_MON_Camera_SetP2pPortDataCallback(in_pfnCallback, in_pUser, in_pMap);
    }
}

int TBX_F_MPI_MON_DNP_Dev_PublicIpAddr(_TBX_MPI_MON_DNP_PORT_MAP_DATA* in_pMap, unsigned char** out_ppData,
                                       int* out_piDataLen) {
    if (in_pMap == nullptr || in_pMap->pCamera == nullptr) {
        // A missing mapping or camera is reported with 9, the no-server code.
        return TBX_D_MPI_MON_DNP_NO_SERVER;
    }
    return in_pMap->pCamera->TBX_F_MPI_MON_Camera_Dev_PublicIpAddr(out_ppData, out_piDataLen);
}

int TBX_F_MPI_MON_DNP_CheckSrvConnState(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer) {
    if (in_hServer == nullptr) {
        return 9;
    }
    if (in_hServer->hClient == nullptr) {
        return 8;
    }
    if (BusOf(in_hServer) == nullptr) {
        return 7;
    }
    return TBX_F_NXTP_SYN_QueryServerConnState(BusOf(in_hServer));
}

int TBX_F_MPI_MON_DNP_DevState_ClearList(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer) {
    if (in_hServer == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(in_hServer->mtxServer);
    // iDevStateNum is kept equal to the list's size; RequQueryDevState refuses to run when the two
    // differ.
    in_hServer->vDevState.clear();
    in_hServer->iDevStateNum = 0;
    return 1;
}

int TBX_F_MPI_MON_DNP_DevState_AddDev(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer, const char* in_sDevId) {
    // A longer id would be cut and then asked for as another device.
    if (in_hServer == nullptr || in_sDevId == nullptr ||
        strnlen(in_sDevId, TBX_D_MPI_MON_DNP_STATE_ID_SIZE) >= TBX_D_MPI_MON_DNP_STATE_ID_SIZE) {
        return 0;
    }
    // Each new entry starts at state 0 until a query fills it.
    _TBX_S_MPI_MON_DNP_DEV_STATE entry{};
    tbxbo::CopyText(entry.sDevId, sizeof entry.sDevId, in_sDevId);
    entry.iState = 0;
    std::lock_guard<std::mutex> lock(in_hServer->mtxServer);
    // A failed push_back leaves the list and count unchanged and gives 0.
    try {
        in_hServer->vDevState.push_back(entry);
    } catch (...) {
        return 0;
    }
    in_hServer->iDevStateNum = static_cast<int32_t>(in_hServer->vDevState.size());
    return 1;
}

int TBX_F_MPI_MON_DNP_DevState_RequQueryDevState(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer,
                                                 int* out_piResult, unsigned int in_uiTimeout) {
    if (in_hServer == nullptr || BusOf(in_hServer) == nullptr) {
        return 0;
    }
    // The query waits for the cloud: it runs on a copy, so mapping adds and deletes are not
    // held up meanwhile; the states go back when the list is still the one asked about.
    std::vector<_TBX_S_MPI_MON_DNP_DEV_STATE> table;
    {
        std::lock_guard<std::mutex> lock(in_hServer->mtxServer);
        // An empty list gives 0 without asking the bus.
        if (in_hServer->iDevStateNum <= 0 ||
            in_hServer->vDevState.size() != static_cast<size_t>(in_hServer->iDevStateNum)) {
            return 0;
        }
        table = in_hServer->vDevState;
    }
    int32_t value = 0;
    // Clamped to the largest int32: 0xFFFFFFFF becomes 0x7FFFFFFF instead of a negative value.
    const int32_t timeout = in_uiTimeout > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(in_uiTimeout);
    // The bus fills the copy's iState fields and the overall result in value.
    if (TBX_F_NXTP_SYN_QueryDevState(BusOf(in_hServer), table.data(), static_cast<int>(table.size()), &value,
                                     timeout) != 1) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(in_hServer->mtxServer);
    // The answer is kept only when the list has the same size and the same ids in the same order;
    // a change made during the query drops it with 0.
    bool same = in_hServer->vDevState.size() == table.size();
    for (size_t i = 0; same && i < table.size(); ++i) {
        same = strncmp(in_hServer->vDevState[i].sDevId, table[i].sDevId, sizeof table[i].sDevId) == 0;
    }
    if (!same) {
        return 0;
    }
    for (size_t i = 0; i < table.size(); ++i) {
        in_hServer->vDevState[i].iState = table[i].iState;
    }
    // Stored on the server and handed back only after the states are written.
    in_hServer->iLastQueryResult = value;
    if (out_piResult != nullptr) {
        *out_piResult = value;
    }
    return 1;
}

int TBX_F_MPI_MON_DNP_DevState_GetDevState(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer, const char* in_sDevId,
                                           int* out_piState) {
    if (in_hServer == nullptr || in_sDevId == nullptr || out_piState == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(in_hServer->mtxServer);
    for (const _TBX_S_MPI_MON_DNP_DEV_STATE& e : in_hServer->vDevState) {
        // Compared up to the entry's id size; with duplicate ids, the first entry's state is the
        // answer.
        if (strncmp(e.sDevId, in_sDevId, sizeof e.sDevId) == 0) {
            *out_piState = e.iState;
            return 1;
        }
    }
    return 0;
}

int TBX_F_MPI_MON_DNP_GetLogData(int in_iTextSize, int* out_piLevel, char* out_sText, int in_iWaitMs) {
    // Passed straight to the client core's log queue; no server is needed.
    return TBX_F_MPI_MON_CLT_GetLogData(in_iTextSize, out_piLevel, out_sText, in_iWaitMs);
}

int TBX_F_MPI_MON_DNP_MapCount(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer) {
    if (in_hServer == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(in_hServer->mtxServer);
    // Counts every non-null slot, connect-at-cloud mappings included.
    return static_cast<int>(std::count_if(std::begin(in_hServer->pPortMap), std::end(in_hServer->pPortMap),
                                          [](const PortMap* m) { return m != nullptr; }));
}
