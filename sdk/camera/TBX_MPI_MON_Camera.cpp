/*
 * Builds and destroys camera objects for a monitoring client. A client's settings are read through
 * a replaceable set of callbacks, the built-in one reading the client core's live record, into a
 * camera client-info record, and a device's connection details into a dev-info record. The public
 * factory functions fetch these and hand them to the internal PR creators. Stream-server connect
 * modes get a TBX_C_VPI_NSPB_Camera and every other mode a TBX_C_VPI_NXTP_Camera on the bus, and
 * destruction picks the class to delete by the same mode test. Failures set the client's
 * last-error code and text and return null, and connection strings are wiped from local buffers
 * once used.
 */
#include "TBX_MPI_MON_Camera.h"

#include "TBX_LOG_Server.h"
#include "TBX_MON_Vendor.h"
#include "TBX_MPI_MON_PrCamera.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrDevRequ.h"
#include "TBX_SYS_Thread.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_Random.h"
#include "TBX_VPI_NSPB_Camera.h"
#include "TBX_VPI_NXTP_Camera.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Every failure path below calls this before returning null, so callers read the reason from the
// client core's last error.
void SetClientError(int in_iCode, const char* in_sText) {
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(in_iCode, in_sText);
}

void CopyField(char* out_sField, size_t in_ulSize, const char* in_sText) {
    // With a nonzero size the result is always terminated and cut to in_ulSize - 1 characters; a
    // null source gives an empty field.
    snprintf(out_sField, in_ulSize, "%s", in_sText != nullptr ? in_sText : "");
}

// A positive random number for the made device keys.
int KeyRandom() {
    // Masking off the top bit keeps the int non-negative: 0xFFFFFFFF becomes 2147483647, so a key
    // never carries a minus sign.
    return static_cast<int>(TBX_F_SYS_Random32() & 0x7FFFFFFFu);
}

TBX_C_VPI_NXTP_Camera* MakeNxtpCamera(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
                                      const char* in_sDevKey, uint32_t in_dwVendorId,
                                      const char* in_sConnParam) {
    // Allocation failure gives null instead of an exception, which the callers turn into
    // TBX_D_CAMERA_ERR_MEMORY.
    auto* cam = new (std::nothrow) TBX_C_VPI_NXTP_Camera(
        in_pInfo->hNxtpSyn, in_sDevKey, in_dwVendorId, in_pInfo->sVendorClientFlag1,
        in_pInfo->sVendorClientFlag2, in_pInfo->sVendorClientFlag3, in_pInfo->iVendorClientNum, in_sConnParam,
        in_pInfo->iMsgLanguage, in_pInfo->iOrderTimeout, in_pInfo->iMediaTimeout, &in_pInfo->tClock);
    if (cam != nullptr) {
        // The client flag is set after construction, only when the object exists.
        cam->TBX_F_VPI_NXTP_SetClientFlag(in_pInfo->iClientFlag);
    }
    return cam;
}

// The stream-server camera of connect modes 1 and 3.
TBX_C_VPI_NSPB_Camera* MakeNspbCamera(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
                                      const char* in_sSrvIpaddr, uint16_t in_usSrvPort,
                                      const char* in_sSrvIpaddr2, uint16_t in_usSrvPort2) {
    return new (std::nothrow) TBX_C_VPI_NSPB_Camera(
        in_sSrvIpaddr, in_usSrvPort, in_sSrvIpaddr2, in_usSrvPort2, in_pInfo->iMsgLanguage,
        in_pInfo->iOrderTimeout, in_pInfo->iMediaTimeout, &in_pInfo->tClock);
}

// Sets only the fields shared by both camera classes; TBX_F_MPI_MON_PR_CreateCamera also sets
// vendor, device id and connection string.
void FillBase(TBX_I_MPI_MON_Camera* io_pCamera, const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
              int in_iConnMode) {
    io_pCamera->m_iDevConnMode = in_iConnMode;
    io_pCamera->m_hMonClient = in_pInfo->hMonClient;
    io_pCamera->m_hTransWork = in_pInfo->hTransWork;
}

// "创建摄像机对象成功!", in the GBK code page like every log line.
const char kGbkCreated[] = "\xB4\xB4\xBD\xA8\xC9\xE3\xCF\xF1\xBB\xFA\xB6\xD4\xCF\xF3\xB3\xC9\xB9\xA6!";

void LogCreated(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo) {
    // A nonzero iMsgLanguage picks the English text, zero the GBK one.
    TBX_F_LOG_SR_ShowInfo(in_pInfo->iMsgLanguage != 0 ? "Create camera success!" : kGbkCreated);
}

void ClientInfoFail(const char* in_sFunction) {
    TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MPI_MON_PR_GetCameraClientInfo fail.", in_sFunction);
    // Reported as a server-connection error whatever reason the source had for refusing.
    SetClientError(TBX_D_CAMERA_ERR_CONNECT_SERVER, "读取客户端数据失败.");
}

// The client's camera data for in_sFunction; a null client sets in_iNullCode with in_sNullText.
bool GetClientInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sFunction, int in_iNullCode,
                   const char* in_sNullText, _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* out_pInfo) {
    // The null-client code and text differ between callers, which is why they are passed in.
    if (in_hMonClient == nullptr) {
        SetClientError(in_iNullCode, in_sNullText);
        return false;
    }
    if (TBX_F_MPI_MON_PR_GetCameraClientInfo(in_hMonClient, out_pInfo) != 1) {
        ClientInfoFail(in_sFunction);
        return false;
    }
    return true;
}

// The bus camera of the connection string io_sParam (wiped here: it holds the password) under
// the device key, in connect mode in_iConnMode.
TBX_I_MPI_MON_Camera* CreateParamCamera(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
                                        const char* in_sKey, uint32_t in_dwVendorId, char* io_sParam,
                                        size_t in_ulParamSize, int in_iConnMode) {
    TBX_C_VPI_NXTP_Camera* cam = MakeNxtpCamera(in_pInfo, in_sKey, in_dwVendorId, io_sParam);
    // Wiped right after construction and before the null check, so the password is cleared whether
    // or not the camera was made; the constructor has already been handed the string.
    memset(io_sParam, 0, in_ulParamSize);
    if (cam == nullptr) {
        SetClientError(TBX_D_CAMERA_ERR_MEMORY, "分配内存失败.");
        return nullptr;
    }
    FillBase(cam, in_pInfo, in_iConnMode);
    LogCreated(in_pInfo);
    return cam;
}

// A cloud camera of the client (the vendor from the cloud id), for in_sFunction; in_iWaitLogin
// as TBX_F_MPI_MON_PR_CreateCameraOfCloud takes it.
TBX_I_MPI_MON_Camera* CloudCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sFunction,
                                  const char* in_pSrid, const char* in_sUserName, const char* in_sUserPwd,
                                  int in_iChannel, int in_iStreamNo, int in_iWaitLogin) {
    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info{};
    // info lives on this stack and is passed by address to the cloud creator, which returns the
    // camera or null with the error already set.
    if (!GetClientInfo(in_hMonClient, in_sFunction, TBX_D_CAMERA_ERR_PARAM, "参数错误：in_hMonClient.",
                       &info)) {
        return nullptr;
    }
    uint32_t vendor = 0;
    // The parser below returns 1 for any non-null id, so this branch is taken only for a null
    // in_pSrid.
    if (TBX_F_MPI_MON_PR_ParserCameraVendorIdBySrid(in_pSrid, &vendor) != 1) {
        SetClientError(TBX_D_CAMERA_ERR_PARAM, "参数错误：in_pSrid.");
        return nullptr;
    }
    return TBX_F_MPI_MON_PR_CreateCameraOfCloud(&info, vendor, in_pSrid, in_sUserName, in_sUserPwd,
                                                in_iChannel, in_iStreamNo, in_iWaitLogin);
}

// The bus's cloud login, waited for before cameras that may need the cloud.
bool WaitLogin(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo, const char* in_sFunction) {
    // Blocks up to TBX_D_MPI_MON_CAMERA_WAIT_LOGIN for the bus's login state; any result but 1
    // counts as not logged in.
    if (TBX_F_NXTP_SYN_WaitLoginServerState(in_pInfo->hNxtpSyn, TBX_D_MPI_MON_CAMERA_WAIT_LOGIN) == 1) {
        return true;
    }
    TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_NXTP_SYN_WaitLoginServerState fail.", in_sFunction);
    SetClientError(TBX_D_CAMERA_ERR_CONNECT_SERVER, "服务器未连接.");
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Reading the client record

namespace {

// Guards g_tSource; held only while copying the source in or out, never while a callback runs.
std::mutex g_mtxSource;
// All zero until TBX_F_MPI_MON_PR_SetCameraClientSource installs a source; Source() treats a null
// pfnGetClientInfo as none installed.
_TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE g_tSource{};

// The built-in source: the client core's own record, refused unless it is a live one.
int CoreClientInfo(void*, _TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                   _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* out_pInfo) {
    // A dead or unknown client handle gives 0, which TBX_F_MPI_MON_PR_GetCameraClientInfo reports
    // as failure.
    if (TBX_F_MPI_MON_CLT_PR_IsLiveClient(in_hMonClient) != 1) {
        return 0;
    }
    _TBX_S_MPI_MON_CLIENT_DATA* client = in_hMonClient;
    out_pInfo->hTransWork = client->hPlatformSrv;
    out_pInfo->hNxtpSyn = client->hNxtpSynSrv;
    // Any nonzero language collapses to 1, matching the two-way choice in LogCreated.
    out_pInfo->iMsgLanguage = client->dwMsgLanguage.load() != 0 ? 1 : 0;
    // With no client environment record the flag is 0.
    out_pInfo->iClientFlag = pClientEnvData != nullptr ? pClientEnvData->iClientFlag.load() : 0;
    // The vendor strings and number are copied together while hCfgMutex is held so they come from
    // one consistent state; the atomic fields below are read without it.
    TBX_F_THREAD_Mutex_Lock(client->hCfgMutex);
    CopyField(out_pInfo->sVendorClientFlag1, sizeof out_pInfo->sVendorClientFlag1,
              client->sVendorClientFlag1);
    CopyField(out_pInfo->sVendorClientFlag2, sizeof out_pInfo->sVendorClientFlag2,
              client->sVendorClientFlag2);
    CopyField(out_pInfo->sVendorClientFlag3, sizeof out_pInfo->sVendorClientFlag3,
              client->sVendorClientFlag3);
    out_pInfo->iVendorClientNum = client->iVendorClientNum;
    TBX_F_THREAD_Mutex_Unlock(client->hCfgMutex);
    out_pInfo->iOrderTimeout = client->iStreamSrvCallTimeout.load();
    out_pInfo->iMediaTimeout = client->iStreamTimeoutSec.load();
    // Copied into the record; the creators pass the cameras a pointer to this copy inside the
    // record.
    out_pInfo->tClock = client->stClock;
    return 1;
}

int CoreCachedDevParam(void*, _TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                       _TBX_S_MPI_MON_CAMERA_DEV_INFO* out_pDev) {
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM param{};
    if (TBX_F_MPI_MON_CLT_PR_IsLiveClient(in_hMonClient) != 1 ||
        TBX_F_MPI_MON_CLT_PR_UserDevList_QueryDevParamByDevId(in_hMonClient, in_sDevId, &param) != 1) {
        return 0;
    }
    // Only mode, vendor and connection string come from this record; the server addresses stay
    // zero, which is why the caller refuses stream-server modes from it.
    out_pDev->iConnMode = param.iConnMode;
    out_pDev->dwVendorId = param.dwVendorId;
    CopyField(out_pDev->sConnParam, sizeof out_pDev->sConnParam, param.sConnParam);
    return 1;
}

int CoreDevConnParam(void*, _TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                     _TBX_S_MPI_MON_CAMERA_DEV_INFO* out_pDev) {
    if (TBX_F_MPI_MON_CLT_PR_IsLiveClient(in_hMonClient) != 1) {
        return 0;
    }
    int32_t mode = 0;
    int32_t devType = 0;
    uint32_t vendor = 0;
    // The query writes the connection string and both server addresses straight into out_pDev;
    // mode and vendor arrive through locals and are stored only on success.
    if (TBX_F_MPI_MON_CLT_QueryDevConnParam(in_hMonClient, in_sDevId, &mode, &devType, &vendor,
                                            out_pDev->sConnParam, out_pDev->sSrvIpaddr, &out_pDev->usSrvPort,
                                            out_pDev->sSrvIpaddr2, &out_pDev->usSrvPort2) != 1) {
        return 0;
    }
    out_pDev->iConnMode = mode;
    out_pDev->dwVendorId = vendor;
    return 1;
}

void CoreTransVendorId(void*, _TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t* io_pdwVendorId) {
    // For a dead client the vendor id is left as given.
    if (TBX_F_MPI_MON_CLT_PR_IsLiveClient(in_hMonClient) == 1) {
        TBX_F_MPI_MON_CLT_PR_TransVendorId(in_hMonClient, io_pdwVendorId);
    }
}

// Returns a copy so callbacks run without g_mtxSource held; with nothing installed it yields the
// built-in callbacks with a null user pointer.
_TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE Source() {
    std::lock_guard<std::mutex> lock(g_mtxSource);
    if (g_tSource.pfnGetClientInfo == nullptr) {
        return _TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE{nullptr, CoreClientInfo, CoreCachedDevParam,
                                                   CoreDevConnParam, CoreTransVendorId};
    }
    return g_tSource;
}

} // namespace

void TBX_F_MPI_MON_PR_SetCameraClientSource(const _TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE* in_pSource) {
    std::lock_guard<std::mutex> lock(g_mtxSource);
    // Null clears the installed source, which brings back the built-in one; a given source
    // replaces all callbacks and the user pointer at once.
    g_tSource = in_pSource != nullptr ? *in_pSource : _TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE{};
}

int TBX_F_MPI_MON_PR_GetCameraClientInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                         _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* out_pInfo) {
    // The source is fetched before the null checks; when they fail nothing is written to
    // out_pInfo.
    const _TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE src = Source();
    if (in_hMonClient == nullptr || out_pInfo == nullptr || src.pfnGetClientInfo == nullptr) {
        return 0;
    }
    *out_pInfo = _TBX_S_MPI_MON_CAMERA_CLIENT_INFO{};
    // out_pInfo was zeroed just before, so fields a source does not fill read as zero.
    if (src.pfnGetClientInfo(src.pUser, in_hMonClient, out_pInfo) != 1) {
        return 0;
    }
    // Set here rather than by the source, so every record names the client it was read for.
    out_pInfo->hMonClient = in_hMonClient;
    // A zero or negative order timeout falls back to the default; the media timeout is kept as the
    // source gave it.
    if (out_pInfo->iOrderTimeout <= 0) {
        out_pInfo->iOrderTimeout = TBX_D_MPI_MON_CAMERA_ORDER_TIMEOUT;
    }
    return 1;
}

int TBX_F_MPI_MON_PR_QueryCameraDevInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                        _TBX_S_MPI_MON_CAMERA_DEV_INFO* out_pDev) {
    const _TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE src = Source();
    if (in_hMonClient == nullptr || in_sDevId == nullptr || out_pDev == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_CAMERA_DEV_INFO dev{};
    // The cached record serves the cameras on the bus; stream-server devices take their
    // server addresses from the platform.
    bool found = src.pfnQueryCachedDevParam != nullptr &&
                 src.pfnQueryCachedDevParam(src.pUser, in_hMonClient, in_sDevId, &dev) == 1 &&
                 !TBX_D_DEV_CONN_MODE_IS_STREAM_SERVER(dev.iConnMode);
    // Cleared before the second lookup so nothing from a rejected cached record, such as a
    // stream-server mode, carries over.
    if (!found) {
        memset(&dev, 0, sizeof dev);
        found = src.pfnQueryDevConnParam != nullptr &&
                src.pfnQueryDevConnParam(src.pUser, in_hMonClient, in_sDevId, &dev) == 1;
    }
    // On failure the partly filled local is wiped and out_pDev is left untouched.
    if (!found) {
        memset(&dev, 0, sizeof dev);
        return 0;
    }
    // The stored device id is always the caller's, whatever the source filled in.
    CopyField(dev.sDevId, sizeof dev.sDevId, in_sDevId);
    // The vendor id is translated through the source after either lookup.
    TBX_F_MPI_MON_PR_TransCameraVendorId(in_hMonClient, &dev.dwVendorId);
    *out_pDev = dev;
    memset(&dev, 0, sizeof dev); // the connection string holds credentials
    return 1;
}

void TBX_F_MPI_MON_PR_TransCameraVendorId(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                          uint32_t* io_pdwVendorId) {
    const _TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE src = Source();
    if (in_hMonClient != nullptr && io_pdwVendorId != nullptr && src.pfnTransVendorId != nullptr) {
        src.pfnTransVendorId(src.pUser, in_hMonClient, io_pdwVendorId);
    }
}

int TBX_F_MPI_MON_PR_ParserCameraVendorIdBySrid(const char* in_pSrid, uint32_t* out_pdwVendorId) {
    if (in_pSrid == nullptr || out_pdwVendorId == nullptr) {
        return 0;
    }
    *out_pdwVendorId = TBX_F_MON_VENDOR_OfSrid(in_pSrid);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Making cameras

TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_PR_CreateCamera(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
                                                    const _TBX_S_MPI_MON_CAMERA_DEV_INFO* in_pDev) {
    // A missing client or device record gives a parameter error.
    if (in_pInfo == nullptr || in_pDev == nullptr) {
        SetClientError(TBX_D_CAMERA_ERR_PARAM, "参数错误.");
        return nullptr;
    }
    // The mode alone selects the class; TBX_F_MPI_MON_DestroyCamera makes the same test to choose
    // what to delete.
    const bool stream = TBX_D_DEV_CONN_MODE_IS_STREAM_SERVER(in_pDev->iConnMode);
    // Stream-server cameras get the two server addresses; all others get the device id, vendor and
    // connection string.
    TBX_I_MPI_MON_Camera* cam =
        stream ? static_cast<TBX_I_MPI_MON_Camera*>(MakeNspbCamera(in_pInfo, in_pDev->sSrvIpaddr,
                                                                   in_pDev->usSrvPort, in_pDev->sSrvIpaddr2,
                                                                   in_pDev->usSrvPort2))
               : MakeNxtpCamera(in_pInfo, in_pDev->sDevId, in_pDev->dwVendorId, in_pDev->sConnParam);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLog(stream ? "TBX_F_MPI_MON_CreateCamera new TBX_C_VPI_NSPB_Camera fail."
                                     : "TBX_F_MPI_MON_CreateCamera new TBX_C_VPI_NXTP_Camera fail.",
                              2);
        SetClientError(TBX_D_CAMERA_ERR_MEMORY, "分配内存失败.");
        return nullptr;
    }
    // Vendor, device id and connection string are stored on the base for both classes, after the
    // mode and client handles FillBase sets.
    FillBase(cam, in_pInfo, in_pDev->iConnMode);
    cam->m_dwVendorId = in_pDev->dwVendorId;
    CopyField(cam->m_sDevId, sizeof cam->m_sDevId, in_pDev->sDevId);
    CopyField(cam->m_sConnParam, sizeof cam->m_sConnParam, in_pDev->sConnParam);
    LogCreated(in_pInfo);
    return cam;
}

TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_PR_CreateCfgCamera(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
                                                       int in_iVendorId, const char* in_sDevId,
                                                       const char* in_sUserName, const char* in_sUserPwd) {
    char param[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    // The broadcast address makes the bus use its LAN channel to the device.
    if (in_pInfo == nullptr || in_sDevId == nullptr ||
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(param, in_iVendorId, in_sDevId, "255.255.255.255", 0,
                                                  in_sUserName, in_sUserPwd, 0, 0) != 1) {
        SetClientError(TBX_D_CAMERA_ERR_MEMORY, "设置通用P2P连接参数失败.");
        return nullptr;
    }
    char key[TBX_D_CAMERA_DEV_ID_SIZE];
    // The key is the device id plus ":0", e.g. "ABC123:0", cut to fit TBX_D_CAMERA_DEV_ID_SIZE.
    snprintf(key, sizeof key, "%s:0", in_sDevId);
    // param holds the password; CreateParamCamera wipes it.
    return CreateParamCamera(in_pInfo, key, static_cast<uint32_t>(in_iVendorId), param, sizeof param,
                             TBX_D_DEV_CONN_MODE_P2P);
}

TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_PR_CreateCameraOfAddr(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
                                                          int in_iVendorId, const char* in_sIpaddr,
                                                          uint16_t in_usPort, const char* in_sUserName,
                                                          const char* in_sUserPwd, int in_iChannel,
                                                          int in_iStreamNo) {
    char param[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    // An empty device id leaves the address and port to identify the device.
    if (in_pInfo == nullptr || TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(param, in_iVendorId, "", in_sIpaddr,
                                                                         in_usPort, in_sUserName, in_sUserPwd,
                                                                         in_iChannel, in_iStreamNo) != 1) {
        SetClientError(TBX_D_CAMERA_ERR_MEMORY, "设置通用P2P连接参数失败.");
        return nullptr;
    }
    char key[TBX_D_CAMERA_DEV_ID_SIZE];
    // Port, channel and a random number: port 8000, channel 1 and random 12345 give
    // "8000:1:12345", so cameras on one address and channel differ by the random part.
    snprintf(key, sizeof key, "%d:%d:%d", in_usPort, in_iChannel, KeyRandom());
    return CreateParamCamera(in_pInfo, key, static_cast<uint32_t>(in_iVendorId), param, sizeof param,
                             TBX_D_DEV_CONN_MODE_DIRECT_IP);
}

TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_PR_CreateCameraOfCloud(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
                                                           uint32_t in_dwVendorId, const char* in_pSrid,
                                                           const char* in_sUserName, const char* in_sUserPwd,
                                                           int in_iChannel, int in_iStreamNo,
                                                           int in_iWaitLogin) {
    // An empty cloud id is refused before any wait for the login.
    if (in_pInfo == nullptr || in_pSrid == nullptr || in_pSrid[0] == '\0') {
        SetClientError(TBX_D_CAMERA_ERR_PARAM, "参数错误：in_pSrid.");
        return nullptr;
    }
    // The function name passed is used only in the log line on failure.
    if (in_iWaitLogin != 0 && !WaitLogin(in_pInfo, "TBX_F_MPI_MON_RTS_CreateCfgCameraOfCloud")) {
        return nullptr;
    }
    char param[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    // The cloud id takes the device-id slot, with no address or port.
    if (TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(param, static_cast<int>(in_dwVendorId), in_pSrid, "", 0,
                                                  in_sUserName, in_sUserPwd, in_iChannel,
                                                  in_iStreamNo) != 1) {
        SetClientError(TBX_D_CAMERA_ERR_MEMORY, "设置通用P2P连接参数失败.");
        return nullptr;
    }
    char key[TBX_D_CAMERA_DEV_ID_SIZE];
    // Channel and random number: channel 2 and random 777 give "2:777".
    snprintf(key, sizeof key, "%d:%d", in_iChannel, KeyRandom());
    return CreateParamCamera(in_pInfo, key, in_dwVendorId, param, sizeof param, TBX_D_DEV_CONN_MODE_P2P);
}

TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_PR_CreateCameraOfStream(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
                                                            const char* in_sSrvIpaddr, uint16_t in_usSrvPort,
                                                            const char* in_sSrvIpaddr2,
                                                            uint16_t in_usSrvPort2,
                                                            const char* in_sConnParam) {
    if (in_pInfo == nullptr) {
        SetClientError(TBX_D_CAMERA_ERR_PARAM, "参数错误.");
        return nullptr;
    }
    TBX_C_VPI_NSPB_Camera* cam =
        MakeNspbCamera(in_pInfo, in_sSrvIpaddr, in_usSrvPort, in_sSrvIpaddr2, in_usSrvPort2);
    if (cam == nullptr) {
        SetClientError(TBX_D_CAMERA_ERR_MEMORY, "分配内存失败.");
        return nullptr;
    }
    // The plain stream-server mode is stored; no vendor or device id is set on this path.
    FillBase(cam, in_pInfo, TBX_D_DEV_CONN_MODE_STREAM_SERVER);
    CopyField(cam->m_sConnParam, sizeof cam->m_sConnParam, in_sConnParam);
    LogCreated(in_pInfo);
    return cam;
}

TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_PR_CreateCameraOfConnParam(
    const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo, int in_iConnMode, uint32_t in_dwVendorId,
    const char* in_sDevId, const char* in_sConnParam, const char* in_sSrvIpaddr, uint16_t in_usSrvPort) {
    if (in_pInfo == nullptr) {
        SetClientError(TBX_D_CAMERA_ERR_MEMORY, "客户端句柄为空了.");
        return nullptr;
    }
    // Stream-server modes need an address and a nonzero port and skip the cloud-login wait; every
    // other mode waits for the login first.
    if (TBX_D_DEV_CONN_MODE_IS_STREAM_SERVER(in_iConnMode)) {
        if (in_sSrvIpaddr == nullptr || in_usSrvPort == 0) {
            SetClientError(TBX_D_CAMERA_ERR_MEMORY, "参数错误.");
            return nullptr;
        }
        _TBX_S_MPI_MON_CAMERA_DEV_INFO dev{};
        CopyField(dev.sDevId, sizeof dev.sDevId, in_sDevId);
        dev.iConnMode = in_iConnMode;
        dev.dwVendorId = in_dwVendorId;
        CopyField(dev.sConnParam, sizeof dev.sConnParam, in_sConnParam);
        // The one address given serves as main and fallback.
        CopyField(dev.sSrvIpaddr, sizeof dev.sSrvIpaddr, in_sSrvIpaddr);
        dev.usSrvPort = in_usSrvPort;
        CopyField(dev.sSrvIpaddr2, sizeof dev.sSrvIpaddr2, in_sSrvIpaddr);
        dev.usSrvPort2 = in_usSrvPort;
        TBX_I_MPI_MON_Camera* cam = TBX_F_MPI_MON_PR_CreateCamera(in_pInfo, &dev);
        // Wiped once the camera has its own copy, since TBX_F_MPI_MON_PR_CreateCamera copied it
        // into m_sConnParam.
        memset(dev.sConnParam, 0, sizeof dev.sConnParam);
        return cam;
    }
    // Fails with the server-not-connected error when the login does not come in time.
    if (!WaitLogin(in_pInfo, "TBX_F_MPI_MON_RTS_CreateCameraOfConnParam")) {
        return nullptr;
    }
    _TBX_S_MPI_MON_CAMERA_DEV_INFO dev{};
    CopyField(dev.sDevId, sizeof dev.sDevId, in_sDevId);
    dev.iConnMode = in_iConnMode;
    dev.dwVendorId = in_dwVendorId;
    CopyField(dev.sConnParam, sizeof dev.sConnParam, in_sConnParam);
    TBX_I_MPI_MON_Camera* cam = TBX_F_MPI_MON_PR_CreateCamera(in_pInfo, &dev);
    memset(dev.sConnParam, 0, sizeof dev.sConnParam);
    return cam;
}

// ---------------------------------------------------------------------------------------
// Factory functions

TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_CreateCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                 const char* in_sDevId) {
    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info{};
    // A null client is reported with the memory error code and the text given here.
    if (!GetClientInfo(in_hMonClient, "TBX_F_MPI_MON_CreateCamera", TBX_D_CAMERA_ERR_MEMORY,
                       "客户端句柄为空了.", &info)) {
        return nullptr;
    }
    _TBX_S_MPI_MON_CAMERA_DEV_INFO dev{};
    // A null id and a failed lookup are logged and reported alike, as a connect error.
    if (in_sDevId == nullptr || TBX_F_MPI_MON_PR_QueryCameraDevInfo(in_hMonClient, in_sDevId, &dev) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CreateCamera TBX_F_MPI_MON_CLT_QueryDevConnParam fail.", 2);
        SetClientError(TBX_D_CAMERA_ERR_CONNECT_SERVER, "查询设备连接参数失败.");
        return nullptr;
    }
    TBX_I_MPI_MON_Camera* cam = TBX_F_MPI_MON_PR_CreateCamera(&info, &dev);
    // Cleared whether or not creation succeeded.
    memset(dev.sConnParam, 0, sizeof dev.sConnParam);
    return cam;
}

TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_CreateCfgCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                    int in_iVendorId, const char* in_sDevId,
                                                    const char* in_sUserName, const char* in_sUserPwd) {
    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info{};
    if (!GetClientInfo(in_hMonClient, "TBX_F_MPI_MON_CreateCfgCamera", TBX_D_CAMERA_ERR_MEMORY,
                       "客户端句柄为空了.", &info)) {
        return nullptr;
    }
    return TBX_F_MPI_MON_PR_CreateCfgCamera(&info, in_iVendorId, in_sDevId, in_sUserName, in_sUserPwd);
}

void TBX_F_MPI_MON_DestroyCamera(_TBX_S_MPI_MON_CLIENT_DATA* /*in_hMonClient*/,
                                 TBX_I_MPI_MON_Camera* in_pCamera) {
    if (in_pCamera == nullptr) {
        return;
    }
    // The class to delete follows from the mode FillBase stored, the same test
    // TBX_F_MPI_MON_PR_CreateCamera used to build it.
    if (TBX_D_DEV_CONN_MODE_IS_STREAM_SERVER(in_pCamera->m_iDevConnMode)) {
        // Only the stream-server camera carries these modes.
        delete static_cast<TBX_C_VPI_NSPB_Camera*>(in_pCamera);
        return;
    }
    delete static_cast<TBX_C_VPI_NXTP_Camera*>(in_pCamera);
}

TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_RTS_CreateCameraOfAddr(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                           int in_iVendorId, const char* in_sIpaddr,
                                                           uint16_t in_usPort, const char* in_sUserName,
                                                           const char* in_sUserPwd, int in_iChannel,
                                                           int in_iStreamNo) {
    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info{};
    // A null client here reports TBX_D_CAMERA_ERR_PARAM.
    if (!GetClientInfo(in_hMonClient, "TBX_F_MPI_MON_RTS_CreateCameraOfAddr", TBX_D_CAMERA_ERR_PARAM,
                       "客户端句柄为空了.", &info)) {
        return nullptr;
    }
    return TBX_F_MPI_MON_PR_CreateCameraOfAddr(&info, in_iVendorId, in_sIpaddr, in_usPort, in_sUserName,
                                               in_sUserPwd, in_iChannel, in_iStreamNo);
}

TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_RTS_CreateCameraOfStream(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                             const char* in_sSrvIpaddr, uint16_t in_usSrvPort,
                                                             const char* in_sSrvIpaddr2,
                                                             uint16_t in_usSrvPort2,
                                                             const char* in_sConnParam) {
    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info{};
    if (!GetClientInfo(in_hMonClient, "TBX_F_MPI_MON_RTS_CreateCameraOfStream", TBX_D_CAMERA_ERR_PARAM,
                       "客户端句柄为空了.", &info)) {
        return nullptr;
    }
    return TBX_F_MPI_MON_PR_CreateCameraOfStream(&info, in_sSrvIpaddr, in_usSrvPort, in_sSrvIpaddr2,
                                                 in_usSrvPort2, in_sConnParam);
}

TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_RTS_CreateCameraOfCloud(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                            const char* in_pSrid, const char* in_sUserName,
                                                            const char* in_sUserPwd, int in_iChannel,
                                                            int in_iStreamNo) {
    // A wait-login value of 0: the camera is built without waiting for the cloud login.
    return CloudCamera(in_hMonClient, "TBX_F_MPI_MON_RTS_CreateCameraOfCloud", in_pSrid, in_sUserName,
                       in_sUserPwd, in_iChannel, in_iStreamNo, 0);
}

TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_RTS_CreateCfgCameraOfCloud(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                               const char* in_pSrid, const char* in_sUserName,
                                                               const char* in_sUserPwd) {
    // Channel 0, stream 0, and a wait for the cloud login before building.
    return CloudCamera(in_hMonClient, "TBX_F_MPI_MON_RTS_CreateCfgCameraOfCloud", in_pSrid, in_sUserName,
                       in_sUserPwd, 0, 0, 1);
}

TBX_I_MPI_MON_Camera*
TBX_F_MPI_MON_RTS_CreateCameraOfConnParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iConnMode,
                                          int in_iVendorId, const char* in_sDevId, const char* in_sConnParam,
                                          const char* in_sSrvIpaddr, uint16_t in_usSrvPort) {
    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info{};
    if (!GetClientInfo(in_hMonClient, "TBX_F_MPI_MON_RTS_CreateCameraOfConnParam", TBX_D_CAMERA_ERR_MEMORY,
                       "客户端句柄为空了.", &info)) {
        return nullptr;
    }
    // The caller's vendor id is translated through the source before creation, as lookups in
    // TBX_F_MPI_MON_PR_QueryCameraDevInfo are.
    uint32_t vendor = static_cast<uint32_t>(in_iVendorId);
    TBX_F_MPI_MON_PR_TransCameraVendorId(in_hMonClient, &vendor);
    return TBX_F_MPI_MON_PR_CreateCameraOfConnParam(&info, in_iConnMode, vendor, in_sDevId, in_sConnParam,
                                                    in_sSrvIpaddr, in_usSrvPort);
}

void TBX_F_MPI_MON_RTS_DestroyCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                     TBX_I_MPI_MON_Camera* in_pCamera) {
    // Same as TBX_F_MPI_MON_DestroyCamera, client handle included.
    TBX_F_MPI_MON_DestroyCamera(in_hMonClient, in_pCamera);
}
