// What the further-vendor modules share beyond the module core (TBX_PVM_DP_ModuleCore.h):
// their live view on a media connection of its own with a play request and answer, their PTZ
// on the order connection, the small local result codes of their answers, and their state
// names. A module derives from it and passes its profile (TBX_F_PVM_DP_VendorProfile); the
// steps its protocol adds override the defaults below and the core's.
#pragma once

#include "TBX_PVM_DP_ModuleCore.h"

// Device login state (iDevLoginState) of the further vendors (0 and 1: the core's).
#define TBX_D_PVM_DP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP 2
#define TBX_D_PVM_DP_DEV_LOGIN_STATE_LOGIN_OK 3

// Realplay flow state (iRealplayFlowState).
#define TBX_D_PVM_DP_REALPLAY_FLOW_STATE_IDLE 0
#define TBX_D_PVM_DP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING 1
#define TBX_D_PVM_DP_REALPLAY_FLOW_STATE_WAIT_REALPLAY_RESP 2
#define TBX_D_PVM_DP_REALPLAY_FLOW_STATE_REALPLAYING 3
#define TBX_D_PVM_DP_REALPLAY_FLOW_STATE_CLOSING 4

// The constants above and the record types under each module's own names, for example
// TBX_D_PVM_DP_ALRS_DEV_LOGIN_STATE_CONNECTING and _TBX_S_PVM_DP_ALRS_DEV_DATA; a module header
// writes TBX_PVM_DP_DECLARE_FRAME_NAMES(ALRS).
#define TBX_PVM_DP_DECLARE_FRAME_NAMES(CODE)                                                                 \
    typedef _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA _TBX_S_PVM_DP_##CODE##_LOGIC_TCP_CONN_DATA;                    \
    typedef _TBX_S_PVM_DP_DEV_DATA _TBX_S_PVM_DP_##CODE##_DEV_DATA;                                          \
    typedef _TBX_S_PVM_DP_VENDOR_CAMERA_DATA _TBX_S_PVM_DP_##CODE##_CAMERA_DATA;                             \
    constexpr int TBX_D_PVM_DP_##CODE##_LOGIN_CONN_TYPE_ORDER = TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER;          \
    constexpr int TBX_D_PVM_DP_##CODE##_LOGIN_CONN_TYPE_MEDIA = TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA;          \
    constexpr int TBX_D_PVM_DP_##CODE##_DEV_LOGIN_STATE_CONNECTING =                                         \
        TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING;                                                             \
    constexpr int TBX_D_PVM_DP_##CODE##_DEV_LOGIN_STATE_WAIT_LOGIN_RESP =                                    \
        TBX_D_PVM_DP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP;                                                        \
    constexpr int TBX_D_PVM_DP_##CODE##_DEV_LOGIN_STATE_LOGIN_OK = TBX_D_PVM_DP_DEV_LOGIN_STATE_LOGIN_OK;    \
    constexpr int TBX_D_PVM_DP_##CODE##_REALPLAY_FLOW_STATE_MEDIA_CONNECTING =                               \
        TBX_D_PVM_DP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING;                                                   \
    constexpr int TBX_D_PVM_DP_##CODE##_REALPLAY_FLOW_STATE_WAIT_REALPLAY_RESP =                             \
        TBX_D_PVM_DP_REALPLAY_FLOW_STATE_WAIT_REALPLAY_RESP;                                                 \
    constexpr int TBX_D_PVM_DP_##CODE##_REALPLAY_FLOW_STATE_REALPLAYING =                                    \
        TBX_D_PVM_DP_REALPLAY_FLOW_STATE_REALPLAYING;                                                        \
    constexpr int TBX_D_PVM_DP_##CODE##_REALPLAY_FLOW_STATE_CLOSING =                                        \
        TBX_D_PVM_DP_REALPLAY_FLOW_STATE_CLOSING;

// Local results of the handlers (word 16 of an answer; 0 success). Their meaning depends on
// the order and on whether the answer is immediate or deferred.
#define TBX_D_PVM_DP_RESULT_CONNECT_PARAM_FAIL 1     // CAMERA_CONNECT: connection string not parsed
#define TBX_D_PVM_DP_RESULT_CONNECT_DEV_FAIL 2       // device record not created
#define TBX_D_PVM_DP_RESULT_CONNECT_DEV_AGAIN_FAIL 3 // device not re-created after a replacement
#define TBX_D_PVM_DP_RESULT_CONNECT_CAMERA_FAIL 4    // no free camera slot, or no memory
#define TBX_D_PVM_DP_RESULT_CONNECT_COPY_FAIL 5      // order not copied
#define TBX_D_PVM_DP_RESULT_CONNECT_LOGIN_FAIL 6     // login flow not started
#define TBX_D_PVM_DP_RESULT_TCP_CONNECT_FAIL 3       // deferred: the bus could not open the connection
#define TBX_D_PVM_DP_RESULT_CAMERA_TIMEOUT 4         // deferred: no answer in time
#define TBX_D_PVM_DP_RESULT_ORDER_CONN_LOST 5        // deferred: order connection lost before the login ended
#define TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN 1         // OPEN/CLOSE_REALPLAY, PTZ
#define TBX_D_PVM_DP_RESULT_REALPLAY_COPY_FAIL 2
#define TBX_D_PVM_DP_RESULT_REALPLAY_STATE_FAIL 3
#define TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL 4 // also deferred: media connection failed or broke
#define TBX_D_PVM_DP_RESULT_PTZ_NO_ORDER_CONN 2
#define TBX_D_PVM_DP_RESULT_PTZ_SEND_FAIL 3
// An order shorter than its body layout.
#define TBX_D_PVM_DP_RESULT_BAD_ORDER TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR
// An order the module's protocol serves but this build of the module does not carry out.
#define TBX_D_PVM_DP_RESULT_NOT_BUILT TBX_D_PVM_ERRORCODE_NOT_SUPPORTED

// A camera of a further-vendor module: the core's camera and its live view and PTZ memory.
struct _TBX_S_PVM_DP_VENDOR_CAMERA_DATA : _TBX_S_PVM_DP_CAMERA_DATA {
    ~_TBX_S_PVM_DP_VENDOR_CAMERA_DATA() override; // frees the frame buffer
    int32_t iRealplayFlowState = TBX_D_PVM_DP_REALPLAY_FLOW_STATE_IDLE;
    // PTZ memory.
    uint32_t dwLastPtzCmd = 0;
    int32_t iLastPtzAction = 0;
    int32_t iPtzCmdSent = 0;
    _TBX_S_MON_MEDIA_FRAME_HEAD tWorkFrameHead = {};
    _TBX_S_PVM_DP_BUF tFrame = {}; // bytes of the frame being assembled
    int32_t iPacketIndex = 0;
};

// The time limits and counts a further-vendor protocol sets, in whole seconds as the
// protocols state them; TBX_F_PVM_DP_VendorProfile makes the core's profile of them.
typedef struct _TBX_S_PVM_DP_VENDOR_LIMITS {
    int32_t iCameraNumPerDev; // 1-32 (SZQH 8)
    int32_t iBacklogFactor;
    int32_t iHeadLen;
    int32_t iConnectTimeoutSec; // login state 1 ...
    int32_t iConnectTimeoutResult;
    int32_t iLoginTimeoutSec; // login state 2 ...
    int32_t iLoginTimeoutResult;
    int32_t iHeartbeatSec;
    int32_t iKeepAliveLimitSec;
    int32_t iCameraConnectTimeoutSec;
    int32_t iCameraConnectTimeoutResult;
    int32_t iDeleteCameraOnConnectTimeout;
} _TBX_S_PVM_DP_VENDOR_LIMITS;

// The orders every further-vendor module carries out (the others of its protocol are answered
// at once with TBX_D_PVM_DP_RESULT_NOT_BUILT while they are not built).
inline constexpr int32_t TBX_D_PVM_DP_VENDOR_BUILT_ORDERS[] = {ORDER_CAMERA_DISCONNECT};
// The frame's orders not built yet: the camera connect (the protocol's login), live view and
// PTZ. As a protocol is added, its orders move to its own built list and its steps override
// the frame's.
#define TBX_PVM_DP_VENDOR_FRAME_ORDERS                                                                       \
    ORDER_CAMERA_CONNECT, ORDER_OPEN_REALPLAY, ORDER_CLOSE_REALPLAY, ORDER_PTZ
inline constexpr int32_t TBX_D_PVM_DP_VENDOR_FRAME_ORDERS[] = {TBX_PVM_DP_VENDOR_FRAME_ORDERS};
// Groups of orders several further-vendor protocols serve: record search and playback, talk
// (its audio going down, ORDER_MEDIA_DATA, is never answered: TBX_D_PVM_DP_VENDOR_SILENT_ORDERS)
// and alarms.
#define TBX_PVM_DP_VENDOR_PLAYBACK_ORDERS                                                                    \
    ORDER_QUERY_RECFILE, ORDER_START_PLAY_RECFILE, ORDER_STOP_PLAY_RECFILE, ORDER_CTRL_PLAY_RECFILE
#define TBX_PVM_DP_VENDOR_TALK_ORDERS ORDER_START_TALK, ORDER_STOP_TALK, ORDER_MEDIA_DATA
#define TBX_PVM_DP_VENDOR_ALARM_ORDERS ORDER_START_GET_ALARM, ORDER_STOP_GET_ALARM
inline constexpr int32_t TBX_D_PVM_DP_VENDOR_SILENT_ORDERS[] = {ORDER_MEDIA_DATA};

constexpr _TBX_S_PVM_DP_MODULE_PROFILE
TBX_F_PVM_DP_VendorProfile(const char* in_sProCode, const _TBX_S_PVM_DP_VENDOR_LIMITS& in_tLimits,
                           _TBX_S_PVM_DP_ORDER_LIST in_tBuilt, _TBX_S_PVM_DP_ORDER_LIST in_tNotBuilt,
                           _TBX_S_PVM_DP_ORDER_LIST in_tSilent) {
    return _TBX_S_PVM_DP_MODULE_PROFILE{
        .sProCode = in_sProCode,
        .iCameraNumPerDev = in_tLimits.iCameraNumPerDev,
        .iBacklogFactor = in_tLimits.iBacklogFactor,
        .iHeadLen = in_tLimits.iHeadLen,
        .iLoginOkState = TBX_D_PVM_DP_DEV_LOGIN_STATE_LOGIN_OK,
        .iDevShare = TBX_D_PVM_DP_DEV_SHARE_REPLACE_CAMERA,
        .tConnect = {TBX_D_PVM_DP_RESULT_CONNECT_PARAM_FAIL, TBX_D_PVM_DP_RESULT_CONNECT_DEV_FAIL,
                     TBX_D_PVM_DP_RESULT_CONNECT_DEV_AGAIN_FAIL, TBX_D_PVM_DP_RESULT_CONNECT_CAMERA_FAIL,
                     TBX_D_PVM_DP_RESULT_CONNECT_COPY_FAIL, TBX_D_PVM_DP_RESULT_CONNECT_LOGIN_FAIL},
        .tStateLimit = {{TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING, in_tLimits.iConnectTimeoutSec * 1000,
                         in_tLimits.iConnectTimeoutResult, nullptr},
                        {TBX_D_PVM_DP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP, in_tLimits.iLoginTimeoutSec * 1000,
                         in_tLimits.iLoginTimeoutResult, nullptr}},
        .iHeartbeatMs = in_tLimits.iHeartbeatSec * 1000,
        .iKeepAliveLimitMs = in_tLimits.iKeepAliveLimitSec * 1000,
        .iCameraConnectLimitMs = in_tLimits.iCameraConnectTimeoutSec * 1000,
        .iCameraConnectLimitResult = in_tLimits.iCameraConnectTimeoutResult,
        .iDeleteCameraOnConnectLimit = in_tLimits.iDeleteCameraOnConnectTimeout,
        .iTransLimitMs = 0,
        .iConnFailResult = TBX_D_PVM_DP_RESULT_TCP_CONNECT_FAIL,
        .iOrderConnLostResult = TBX_D_PVM_DP_RESULT_ORDER_CONN_LOST,
        .iMediaConnLostResult = TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL,
        // 摄像机媒体连接断开
        .sMediaConnLostText = "\xC9\xE3\xCF\xF1\xBB\xFA\xC3\xBD\xCC\xE5\xC1\xAC\xBD\xD3\xB6\xCF\xBF\xAA",
        .iCameraGoneResult = TBX_D_PVM_DP_RESULT_ORDER_CONN_LOST,
        .iNotBuiltResult = TBX_D_PVM_DP_RESULT_NOT_BUILT,
        .iBadOrderResult = TBX_D_PVM_DP_RESULT_BAD_ORDER,
        .iSwitchModeNoCameraResult = -1,
        .tBuiltOrders = in_tBuilt,
        .tNotBuiltOrders = in_tNotBuilt,
        .tSilentOrders = in_tSilent,
    };
}

// Defines, in a module's file, its profile (the limits and the lists of orders not built and
// never answered, _TBX_S_PVM_DP_ORDER_LIST values), the constructor of
// TBX_C_PVM_DP_<CODE>_Protocol and its registry entry TBX_D_PVM_DP_<CODE>_MODULE_DESC.
#define TBX_PVM_DP_DEFINE_VENDOR_MODULE(CODE, LIMITS, NOT_BUILT, SILENT)                                     \
    namespace {                                                                                              \
    constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile = TBX_F_PVM_DP_VendorProfile(                            \
        #CODE, LIMITS, TBX_F_PVM_DP_OrderList(TBX_D_PVM_DP_VENDOR_BUILT_ORDERS), NOT_BUILT, SILENT);         \
    }                                                                                                        \
    TBX_C_PVM_DP_##CODE##_Protocol::TBX_C_PVM_DP_##CODE##_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)        \
        : TBX_C_PVM_DP_VendorBase(kProfile, in_tClock) {}                                                    \
    const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_##CODE##_MODULE_DESC = {                                       \
        TBX_D_VENDOR_ID_##CODE, #CODE, &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_##CODE##_Protocol>};

class TBX_C_PVM_DP_VendorBase
    : public TBX_C_PVM_DP_ModuleCoreT<_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA, _TBX_S_PVM_DP_DEV_DATA,
                                      _TBX_S_PVM_DP_VENDOR_CAMERA_DATA> {
  public:
    // The profile (and its order table) must outlive the object.
    TBX_C_PVM_DP_VendorBase(const _TBX_S_PVM_DP_MODULE_PROFILE& in_tProfile,
                            const _TBX_S_SYS_CLOCK& in_tClock);
    // Uninitialises the module. A module with steps of its own in the uninitialisation runs
    // TBX_F_PVM_UninitDevProtocolModule in its own destructor, while those steps still exist.
    ~TBX_C_PVM_DP_VendorBase() override;

  protected:
    // The core's four connection orders and these three.
    void TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                  int in_iMsgLen) override;
    virtual void TBX_F_PVM_DP_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg, int in_iMsgLen);

    // A media connection's NET_TCP_CONNECT answer (other kinds: logged and ignored).
    void TBX_F_PVM_DP_OnCameraConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                            _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                            const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
    virtual void TBX_F_PVM_DP_OnMediaConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                   _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                   _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                                   int in_iResult);

    // Starts live view. Default: a media connection (type 3) to the device's address;
    // realplay state 1. 1, or 0 (the order is then answered 4).
    virtual int TBX_F_PVM_DP_StartCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                     _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera);
    // The play request once the media connection stands. Default: none. 1, or 0 (the saved
    // order is then answered 4).
    virtual int TBX_F_PVM_DP_SendRealplayRequest(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                 _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                                 _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pMediaConn);
    // Ends live view. Default: closes the camera's media connection.
    virtual void TBX_F_PVM_DP_StopCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                     _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera);
    // Maps a PTZ order (command and three values) to device packets on the order connection
    // and sends them. Default: nothing to send. 1, or 0 when a send failed.
    virtual int TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                            _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pOrderConn, int in_iPtzCmd,
                                            uint32_t in_dwParam1, uint32_t in_dwParam2, uint32_t in_dwParam3);
};
