// The module core's records: logical connections, devices, cameras and transactions, made,
// looked up and deleted (a camera's deletion answers its kept order; a device's deletes its
// cameras and connections), and the connect body's parameters read into a device's.
#include "TBX_PVM_DP_ModuleCore.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstdlib>
#include <cstring>

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 删除摄像机数据.ChNo is %d
const char kTextDeleteCamera[] = "\xC9\xBE\xB3\xFD\xC9\xE3\xCF\xF1\xBB\xFA\xCA\xFD\xBE\xDD.ChNo is %d";
const char kTextDeleteDev[] = "\xC9\xBE\xB3\xFD\xC9\xE8\xB1\xB8\xCA\xFD\xBE\xDD."; // 删除设备数据.

// Null on either side compares as an empty string, and at most size bytes are compared, the
// field's size as passed by the callers.
bool SameText(const char* a, const char* b, size_t size) {
    return strncmp(a != nullptr ? a : "", b != nullptr ? b : "", size) == 0;
}

// The lowest free slot among the first in_iLimit, or -1.
template <typename T, size_t N> int FindFreeSlot(T* const (&in_pTable)[N], int in_iLimit) {
    // Bounded by both the limit and the table size. For example, with a limit of 4 and slots 0 to
    // 3 full, the result is -1 even if slot 4 is free.
    for (int i = 0; i < in_iLimit && i < static_cast<int>(N); ++i) {
        if (in_pTable[i] == nullptr) {
            return i;
        }
    }
    return -1;
}

} // namespace

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_NewLogicTcpConnData() {
    return new (std::nothrow) _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA();
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_NewDevData() {
    return new (std::nothrow) _TBX_S_PVM_DP_DEV_DATA();
}

_TBX_S_PVM_DP_CAMERA_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_NewCameraData() {
    return new (std::nothrow) _TBX_S_PVM_DP_CAMERA_DATA();
}

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(int in_iConnType, int in_iDevPos,
                                                                       int in_iCameraPos) {
    // A full table logs and makes nothing, so callers must handle nullptr.
    const int pos = m_pLogicTcpConnData.FreeSlot();
    if (pos < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_LogicConn_CreateLogicTcpConnData not idle pos.", Code());
        return nullptr;
    }
    // When FaultPoint returns 0 no record is made, and this takes the same path as an allocation
    // failure.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_FaultPoint() != 0 ? TBX_F_PVM_DP_NewLogicTcpConnData() : nullptr;
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_LogicConn_CreateLogicTcpConnData malloc fail.", Code());
        return nullptr;
    }
    // Never 0 (an id of 0 means "bus side gone") and never the one this slot gave out last,
    // so an answer for the old record cannot reach the new one.
    m_pLogicTcpConnData.AddAt(static_cast<size_t>(pos), conn);
    conn->iLogicConnType = in_iConnType;
    conn->iDevPos = in_iDevPos;
    conn->iCameraPos = in_iCameraPos;
    // The slot is stored so deletion can remove the record from the exact place it was added.
    conn->iTablePos = pos;
    return conn;
}

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(uint32_t in_dwId) {
    return m_pLogicTcpConnData.Find(in_dwId);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    // RemoveAt must confirm that this record sits at its slot. A record deleted twice, or one that
    // is not in the table, is left alone and not freed again.
    if (in_pConn == nullptr || in_pConn->iTablePos < 0 ||
        m_pLogicTcpConnData.RemoveAt(static_cast<size_t>(in_pConn->iTablePos), in_pConn) != 1) {
        return;
    }
    // The disconnect goes out only for a nonzero id. The id is then zeroed before the record is
    // freed.
    if (in_pConn->dwProTcpConnId != 0) {
        TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(in_pConn->dwProTcpConnId, in_pConn->dwBusTcpConnId);
        in_pConn->dwProTcpConnId = 0;
    }
    delete in_pConn;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DeleteLogicConnById(uint32_t in_dwId) {
    TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_dwId));
}

// Zeroing the id first means the delete sends no disconnect request.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DropLogicConnById(uint32_t in_dwId) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_dwId);
    if (conn != nullptr) {
        conn->dwProTcpConnId = 0; // nothing goes back
        TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(conn);
    }
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetDevData(int in_iDevPos) const {
    // Positions outside the table give nullptr instead of an out-of-range read.
    if (in_iDevPos < 0 || in_iDevPos >= TBX_D_PVM_DP_MAX_DEV_NUM) {
        return nullptr;
    }
    return m_pDevData[in_iDevPos];
}

_TBX_S_PVM_DP_CAMERA_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetCameraData(const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                    int in_iCameraPos) const {
    // Checked against the table's fixed size only. The per-device camera count from the profile is
    // checked by the caller.
    if (in_pDev == nullptr || in_iCameraPos < 0 || in_iCameraPos >= TBX_D_PVM_DP_MAX_CAMERA_NUM) {
        return nullptr;
    }
    return in_pDev->pCameraData[in_iCameraPos];
}

bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DevHasCamera(const _TBX_S_PVM_DP_DEV_DATA* in_pDev) const {
    for (const _TBX_S_PVM_DP_CAMERA_DATA* c : in_pDev->pCameraData) {
        if (c != nullptr) {
            return true;
        }
    }
    return false;
}

bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CameraOwnsConn(const _TBX_S_PVM_DP_DEV_DATA*,
                                                          const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                          const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    // The device argument is unused here. Ownership is decided by the camera's stream connection
    // id alone.
    return in_pCamera->dwStreamConnId == in_pConn->dwProTcpConnId;
}

// Resolves a connection to its device, and for camera connections to its camera. A record whose id
// no longer matches the one the device or camera holds resolves to nothing. *out_ppCamera is
// cleared first, so it is null on every failure.
_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera) {
    if (out_ppCamera != nullptr) {
        *out_ppCamera = nullptr;
    }
    _TBX_S_PVM_DP_DEV_DATA* dev = in_pConn != nullptr ? TBX_F_PVM_DP_GetDevData(in_pConn->iDevPos) : nullptr;
    if (dev == nullptr) {
        return nullptr;
    }
    const uint32_t id = in_pConn->dwProTcpConnId;
    switch (in_pConn->iLogicConnType) {
    case TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER:
        // An order connection serves the device only while the device still names this id as its
        // order connection.
        return dev->dwOrderProTcpConnId == id ? dev : nullptr;
    case TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER2:
        return dev->dwSecondProTcpConnId == id ? dev : nullptr;
    default: {
        // A camera's connection serves only the camera that holds it now.
        _TBX_S_PVM_DP_CAMERA_DATA* cam = in_pConn->iCameraPos < m_tProfile.iCameraNumPerDev
                                             ? TBX_F_PVM_DP_GetCameraData(dev, in_pConn->iCameraPos)
                                             : nullptr;
        if (cam == nullptr || !TBX_F_PVM_DP_CameraOwnsConn(dev, cam, in_pConn)) {
            return nullptr;
        }
        if (out_ppCamera != nullptr) {
            *out_ppCamera = cam;
        }
        return dev;
    }
    }
}

_TBX_S_PVM_DP_DEV_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_QueryDevDataByDevParam(const char* in_sDevId, const char* in_sHost,
                                                             uint16_t in_usPort, const char* in_sUserName,
                                                             const char* in_sUserPwd) {
    // Devices being deleted are skipped, so a new connect for the same parameters can make a fresh
    // device while the old one is torn down. The first match in slot order wins.
    for (_TBX_S_PVM_DP_DEV_DATA* dev : m_pDevData) {
        if (dev != nullptr && dev->iDeleting == 0 && dev->usPort == in_usPort &&
            SameText(dev->sDevId, in_sDevId, sizeof dev->sDevId) &&
            SameText(dev->sHost, in_sHost, sizeof dev->sHost) &&
            SameText(dev->sUserName, in_sUserName, sizeof dev->sUserName) &&
            SameText(dev->sUserPwd, in_sUserPwd, sizeof dev->sUserPwd)) {
            return dev;
        }
    }
    return nullptr;
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CreateDevData(const char* in_sDevId,
                                                                            const char* in_sHost,
                                                                            uint16_t in_usPort,
                                                                            const char* in_sUserName,
                                                                            const char* in_sUserPwd) {
    // The record is filled in before it is added to the table, so lookups never see a half-made
    // device.
    const int pos = m_pDevData.FreeSlot();
    if (pos < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_CreateDevData not idle pos.", Code());
        return nullptr;
    }
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_FaultPoint() != 0 ? TBX_F_PVM_DP_NewDevData() : nullptr;
    if (dev == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_CreateDevData malloc fail.", Code());
        return nullptr;
    }
    dev->iDevPos = pos;
    tbxbo::CopyText(dev->sDevId, sizeof dev->sDevId, in_sDevId);
    tbxbo::CopyText(dev->sHost, sizeof dev->sHost, in_sHost);
    dev->usPort = in_usPort;
    tbxbo::CopyText(dev->sUserName, sizeof dev->sUserName, in_sUserName);
    tbxbo::CopyText(dev->sUserPwd, sizeof dev->sUserPwd, in_sUserPwd);
    dev->iDevLoginState = TBX_D_PVM_DP_DEV_LOGIN_STATE_NONE;
    dev->llStateTime = TBX_F_PVM_DP_Now();
    m_pDevData.AddAt(static_cast<size_t>(pos), dev);
    return dev;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DeleteDevData(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // Guarded against a second call while deleting, and against a record that is no longer at its
    // slot.
    if (in_pDev == nullptr || in_pDev->iDeleting != 0 ||
        TBX_F_PVM_DP_GetDevData(in_pDev->iDevPos) != in_pDev) {
        return;
    }
    TBX_F_LOG_SR_ShowInfoF("%s", kTextDeleteDev);
    in_pDev->iDeleting = 1; // its cameras must not delete it a second time
    // The order connections go first, then each camera, then the module hook, and only then is the
    // slot freed and the record deleted.
    TBX_F_PVM_DP_DeleteLogicConnById(in_pDev->dwOrderProTcpConnId);
    in_pDev->dwOrderProTcpConnId = 0;
    TBX_F_PVM_DP_DeleteLogicConnById(in_pDev->dwSecondProTcpConnId);
    in_pDev->dwSecondProTcpConnId = 0;
    for (_TBX_S_PVM_DP_CAMERA_DATA* cam : in_pDev->pCameraData) {
        if (cam != nullptr) {
            TBX_F_PVM_DP_DeleteCameraData(cam);
        }
    }
    TBX_F_PVM_DP_OnDeleteDev(in_pDev);
    m_pDevData.RemoveAt(static_cast<size_t>(in_pDev->iDevPos), in_pDev);
    delete in_pDev;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnDeleteDev(_TBX_S_PVM_DP_DEV_DATA*) {}

_TBX_S_PVM_DP_CAMERA_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CreateCameraData(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iChNo,
                                                       int in_iStreamNo) {
    if (in_pDev == nullptr) {
        return nullptr;
    }
    // Camera slots are limited to the profile's count per device, not to the whole array.
    const int pos = FindFreeSlot(in_pDev->pCameraData, m_tProfile.iCameraNumPerDev);
    if (pos < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_CreateCameraData not idle pos.", Code());
        return nullptr;
    }
    _TBX_S_PVM_DP_CAMERA_DATA* cam = TBX_F_PVM_DP_FaultPoint() != 0 ? TBX_F_PVM_DP_NewCameraData() : nullptr;
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_CreateCameraData malloc fail.", Code());
        return nullptr;
    }
    cam->iCameraPos = pos;
    cam->iDevPos = in_pDev->iDevPos;
    cam->iChNo = in_iChNo;
    cam->iStreamNo = in_iStreamNo;
    cam->llStateTime = TBX_F_PVM_DP_Now();
    // Storing the camera in the device's slot makes it visible to lookups by position, connection
    // id or channel.
    in_pDev->pCameraData[pos] = cam;
    return cam;
}

void TBX_C_PVM_DP_ModuleCore::ReleaseCameraData(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // Order matters: the module hook, then the kept order answered with the profile's camera-gone
    // result, then the stream connection deleted, then the slot cleared and the camera freed.
    TBX_F_LOG_SR_ShowInfoF(kTextDeleteCamera, in_pCamera->iChNo);
    // The module's flows end first: they answer their own kept orders.
    TBX_F_PVM_DP_OnDeleteCamera(in_pDev, in_pCamera);
    TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tOrder, m_tProfile.iCameraGoneResult);
    TBX_F_PVM_DP_DeleteLogicConnById(in_pCamera->dwStreamConnId);
    in_pCamera->dwStreamConnId = 0;
    in_pDev->pCameraData[in_pCamera->iCameraPos] = nullptr;
    delete in_pCamera;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA*,
                                                          _TBX_S_PVM_DP_CAMERA_DATA*) {}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DeleteCameraData(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    if (in_pCamera == nullptr) {
        return;
    }
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_GetDevData(in_pCamera->iDevPos);
    // Resolves to nothing if the camera is no longer the one in its device's slot, which also
    // covers a device that is gone, so a stale or repeated call does nothing.
    if (TBX_F_PVM_DP_GetCameraData(dev, in_pCamera->iCameraPos) != in_pCamera) {
        return;
    }
    ReleaseCameraData(dev, in_pCamera);
    // Removing the last camera deletes the device too, unless the device's own deletion is already
    // running and called this.
    if (dev->iDeleting == 0 && !TBX_F_PVM_DP_DevHasCamera(dev)) {
        TBX_F_PVM_DP_DeleteDevData(dev);
    }
}

_TBX_S_PVM_DP_CAMERA_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_QueryCameraDataByCameraConnId(uint32_t in_dwCameraConnId,
                                                                    _TBX_S_PVM_DP_DEV_DATA** out_ppDev) {
    if (out_ppDev != nullptr) {
        *out_ppDev = nullptr;
    }
    // Returns the first camera with this connection id in slot order and skips devices being
    // deleted. *out_ppDev stays null when nothing is found.
    for (_TBX_S_PVM_DP_DEV_DATA* dev : m_pDevData) {
        if (dev == nullptr || dev->iDeleting != 0) {
            continue;
        }
        for (_TBX_S_PVM_DP_CAMERA_DATA* cam : dev->pCameraData) {
            if (cam != nullptr && cam->dwCameraConnId == in_dwCameraConnId) {
                if (out_ppDev != nullptr) {
                    *out_ppDev = dev;
                }
                return cam;
            }
        }
    }
    return nullptr;
}

_TBX_S_PVM_DP_CAMERA_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                    int in_iChNo, int in_iStreamNo) {
    if (in_pDev == nullptr) {
        return nullptr;
    }
    // The first camera in slot order with both numbers equal is returned.
    for (_TBX_S_PVM_DP_CAMERA_DATA* cam : in_pDev->pCameraData) {
        if (cam != nullptr && cam->iChNo == in_iChNo && cam->iStreamNo == in_iStreamNo) {
            return cam;
        }
    }
    return nullptr;
}

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetOrderConn(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // Goes through the connection table, so an order id whose record is gone gives nullptr.
    return in_pDev != nullptr
               ? TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_pDev->dwOrderProTcpConnId)
               : nullptr;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SetDevLoginState(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iState) {
    // Each state change also stamps the time, so the state's age is measured from here.
    in_pDev->iDevLoginState = in_iState;
    in_pDev->llStateTime = TBX_F_PVM_DP_Now();
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_ParseConnParam(const _TBX_S_PVM_OB_CAMERA_CONNECT& in_tBody,
                                                         _TBX_S_PVM_DP_CONN_PARAM* out_pParam) {
    int vendorId = 0;
    char devId[64], host[128], user[64], pwd[64];
    _TBX_S_PVM_DP_CONN_PARAM p{};
    // ok is 1 only when the call returned 1.
    int ok = TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(in_tBody.sConnParam, &vendorId, devId, sizeof devId,
                                                       host, sizeof host, &p.usPort, user, sizeof user, pwd,
                                                       sizeof pwd, &p.iChNo, &p.iStreamNo) == 1;
    // A value longer than its field in the device record would name another device or fail
    // the login in a way nobody could see: refused, not cut.
    ok = ok && strlen(devId) < sizeof p.sDevId && strlen(host) < sizeof p.sHost &&
         strlen(user) < sizeof p.sUserName && strlen(pwd) < sizeof p.sUserPwd;
    // *out_pParam is written only on success, and is left untouched otherwise.
    if (ok) {
        tbxbo::CopyText(p.sDevId, sizeof p.sDevId, devId);
        tbxbo::CopyText(p.sHost, sizeof p.sHost, host);
        tbxbo::CopyText(p.sUserName, sizeof p.sUserName, user);
        tbxbo::CopyText(p.sUserPwd, sizeof p.sUserPwd, pwd);
        *out_pParam = p;
    }
    // The password and the whole parameter copy are wiped on success and on failure alike, before
    // return.
    explicit_bzero(pwd, sizeof pwd);
    explicit_bzero(&p, sizeof p);
    return ok ? 1 : 0;
}
