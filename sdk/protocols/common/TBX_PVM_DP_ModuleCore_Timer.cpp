// The module core's timer pass: transactions past their time limit, and each device's and
// camera's time-outs and heartbeats.
#include "TBX_PVM_DP_ModuleCore.h"

#include "TBX_LOG_Server.h"

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 设备心跳超时, 删除设备
const char kTextHeartbeatTimeout[] =
    "\xC9\xE8\xB1\xB8\xD0\xC4\xCC\xF8\xB3\xAC\xCA\xB1, \xC9\xBE\xB3\xFD\xC9\xE8\xB1\xB8";

} // namespace

// Devices are visited in slot order, each device's own timer before its cameras'. When the device
// timer deletes the device on a keep-alive time-out, the inner loop's slot check fails at once, so
// none of its cameras are touched.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoAllDevAndCameraTimer() {
    for (int i = 0; i < TBX_D_PVM_DP_MAX_DEV_NUM; ++i) {
        _TBX_S_PVM_DP_DEV_DATA* dev = m_pDevData[i];
        if (dev == nullptr) {
            continue;
        }
        TBX_F_PVM_DP_DoDevTimer(dev);
        // A camera's flow may end its device (its last camera gone): stop at once then.
        for (int c = 0; c < TBX_D_PVM_DP_MAX_CAMERA_NUM && m_pDevData[i] == dev; ++c) {
            if (dev->pCameraData[c] != nullptr) {
                TBX_F_PVM_DP_DoCameraTimer(dev, dev->pCameraData[c]);
            }
        }
    }
}

// The sweep runs at most once per clock second. The first call in a new second records it and goes
// on, and later calls in that second return. With now = -1 the floor gives -1 and with now = -1001
// it gives -2; plain division would give 0 and -1, folding -999..999 into one second.
void TBX_C_PVM_DP_ModuleCore::DoTransTimer() {
    const int64_t now = TBX_F_PVM_DP_Now();
    // Floor division, so that a clock before its zero still changes second by second.
    const int64_t second = now >= 0 ? now / 1000 : -((-now + 999) / 1000);
    if (second == m_llLastTransSweepSecond) {
        return;
    }
    m_llLastTransSweepSecond = second;
    // The second is recorded before this check, so a zero limit (the vendor profile sets 0) makes
    // each sweep end here and delete nothing.
    if (m_tProfile.iTransLimitMs <= 0) {
        return;
    }
    for (_TBX_S_PVM_DP_TRANS_DATA* trans : m_pTransData) {
        // Dropped without an answer: the waiting caller's own time-out reports it.
        if (trans != nullptr && now - trans->llCreateTime >= m_tProfile.iTransLimitMs) {
            TBX_F_PVM_DP_DeleteTransData(trans->dwTransId);
        }
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    const int64_t now = TBX_F_PVM_DP_Now();
    // A logged-in device is judged only by keep-alive and heartbeat. Every other login state is
    // judged only by the profile's state limits below.
    if (in_pDev->iDevLoginState == m_tProfile.iLoginOkState) {
        // A last keep-alive time of 0 means none has been recorded yet, so no time-out is counted
        // before the first one. The device is deleted inside, hence the return.
        if (m_tProfile.iKeepAliveLimitMs > 0 && in_pDev->llLastKeepAliveTime != 0 &&
            now - in_pDev->llLastKeepAliveTime >= m_tProfile.iKeepAliveLimitMs) {
            TBX_F_PVM_DP_OnKeepAliveTimeout(in_pDev);
            return;
        }
        // The send time is stamped before the send, so a failed or skipped send waits a full
        // heartbeat period, not one pass.
        if (m_tProfile.iHeartbeatMs > 0 && now - in_pDev->llLastBeartSendTime >= m_tProfile.iHeartbeatMs) {
            in_pDev->llLastBeartSendTime = now;
            TBX_F_PVM_DP_SendDevHeartbeats(in_pDev);
        }
        return;
    }
    // The first entry with a positive limit for the current state decides. For example, a 10 s
    // connect limit becomes 10000 ms, so a device that entered that state at 0 fails at 10000. A
    // null text selects the generic line with the state number.
    for (const _TBX_S_PVM_DP_STATE_LIMIT& limit : m_tProfile.tStateLimit) {
        if (limit.iLimitMs > 0 && in_pDev->iDevLoginState == limit.iState &&
            now - in_pDev->llStateTime >= limit.iLimitMs) {
            if (limit.sLogText != nullptr) {
                TBX_F_LOG_SR_WriteLogF(2, "%s", limit.sLogText);
            } else {
                TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoDevTimer iDevLoginState %d timeout.", Code(),
                                       in_pDev->iDevLoginState);
            }
            TBX_F_PVM_DP_SetDevLoginFailed(in_pDev, limit.iResult, true);
            return;
        }
    }
}

// Logs, then deletes the device record; the caller must not use in_pDev after this.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnKeepAliveTimeout(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoDevTimer %s.", Code(), kTextHeartbeatTimeout);
    TBX_F_PVM_DP_DeleteDevData(in_pDev);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendDevHeartbeats(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // Without an order connection nothing is sent or logged.
    if (_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev)) {
        if (TBX_F_PVM_DP_SendDevBeartMsg(in_pDev, conn) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoDevTimer TBX_F_PVM_%s_SendDevBeartMsg fail.", Code(),
                                   Code());
        }
    }
}

// Sends nothing here and returns 1, so the heartbeat pass logs no failure.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA*,
                                                          _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*) {
    return 1;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA*,
                                                         _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // Only a camera still waiting for its login, under a positive limit that has run out since its
    // state time, is timed out.
    if (in_pCamera->iConnectState != TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN ||
        m_tProfile.iCameraConnectLimitMs <= 0 ||
        !TBX_F_PVM_DP_Elapsed(in_pCamera->llStateTime, m_tProfile.iCameraConnectLimitMs)) {
        return;
    }
    // The state and time are reset before answering, so later passes do not answer the same camera
    // again.
    in_pCamera->iConnectState = TBX_D_PVM_DP_CAMERA_CONNECT_STATE_NONE;
    in_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    if (TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, m_tProfile.iCameraConnectLimitResult) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoCameraTimer TBX_F_PVM_%s_SendOrderRespMsg fail.", Code(),
                               Code());
    }
    // Deleting the camera can end its device, which the device loop's slot check then catches.
    if (m_tProfile.iDeleteCameraOnConnectLimit != 0) {
        TBX_F_PVM_DP_DeleteCameraData(in_pCamera);
    }
}
