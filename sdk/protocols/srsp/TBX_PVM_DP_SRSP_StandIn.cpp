// STAND-IN for the SRSP wire protocol, so that the module's skeleton runs its whole
// connect-to-login flow before the protocol exists. The SRSP wire format, device login and
// live view REPLACE this file: each function here is one protocol step the skeleton calls
// (see the end of TBX_C_PVM_DP_SRSP_Protocol).
//
// What the stand-in does:
//   - The version consult and the login request are not sent; the device's answers are
//     read from the command connection instead, one byte per payload:
//       login state 2: the consult answer's result byte; 0 moves to state 3 (login
//                      requested), any other answers the waiting cameras 1001 and leaves
//                      the device in state 2;
//       login state 3: the login answer's result byte; 0 logs the device in, any other
//                      fails the login with the code of the device result table;
//       login state 4: any payload counts as a heartbeat from the device.
//   - Heartbeats go out as the 52-byte SRSP heartbeat packet.
//   - Stream opens report success without sending anything; device bytes on other
//     connections are dropped; orders other than the four connection orders get no answer.
#include "TBX_PVM_DP_SRSP_Protocol.h"

#include "TBX_LOG_Server.h"
#include "TBX_PVM_ErrorCode.h"

#include <cstring>

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P1_VER_CONSULT_GET_TOKEN(
    _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev) {
    (void)io_pDev;
    return 1;
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P0_HEARTBEAT(
    _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev, uint32_t in_dwLogicConnId) {
    (void)io_pDev;
    // Head: magic, total length, function 0x0001, flags 0, result 0, transaction 0, 0;
    // then 32 characters "0".
    unsigned char packet[52];
    memset(packet, 0, sizeof packet);
    TBX_F_PVM_MSG_SetU32(packet, 0xFFFFEEEEu);
    TBX_F_PVM_MSG_SetU32(packet + 4, sizeof packet);
    TBX_F_PVM_MSG_SetU16(packet + 8, 0x0001);
    memset(packet + 20, '0', 32);
    return TBX_F_PVM_SRSP_SendNetData(in_dwLogicConnId, packet, sizeof packet,
                                      TBX_D_PVM_NET_DATA_KIND_COMMAND);
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendRealPlayOpen(
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    (void)io_pCamera;
    return 1;
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendDownloadOpen(
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    (void)io_pCamera;
    return 1;
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P4_TALK_START(
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    (void)io_pCamera;
    return 1;
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoRecvProData(
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn, const unsigned char* in_pData, int in_iLen) {
    if (io_pConn->iConnType != TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER || in_pData == nullptr ||
        in_iLen <= 0) {
        return;
    }
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_SRSP_GetConnOwner(io_pConn, &dev, &cam);
    if (dev == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_PVM_SRSP_DoRecvProData no device.", 2);
        return;
    }
    const int result = in_pData[0];
    switch (dev->iLoginState) {
    case TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_TOKEN_RESP:
        if (result != 0) {
            TBX_F_LOG_SR_WriteLog("TBX_F_PVM_SRSP_DoRecvProData stand-in consult failed.", 2);
            TBX_F_PVM_SRSP_AnswerWaitCameras(dev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            return;
        }
        dev->iLoginState = TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP;
        dev->llLoginStateTime = TBX_F_PVM_SRSP_Now();
        return;
    case TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP:
        TBX_F_PVM_SRSP_FinishDevLogin(dev, result == 0 ? 0 : TBX_F_PVM_GetDevResultInfo(result, nullptr, 0));
        return;
    case TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED:
        dev->llHeartbeatRecvTime = TBX_F_PVM_SRSP_Now();
        return;
    default:
        return;
    }
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_BackPlayTimer(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    (void)io_pCamera;
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD* in_pHead,
                                                               unsigned char* in_pMsg, int in_iLen) {
    (void)in_pHead;
    (void)in_pMsg;
    (void)in_iLen;
}
