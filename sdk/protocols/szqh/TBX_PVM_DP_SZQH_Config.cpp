// The SZQH configuration exchange (enter, read an item, write it back edited, exit) as three
// orders use it: starting alarm reception reads six alarm items, switches them on for the
// camera's channel and writes them back, keeping each block as it was read; stopping writes
// the kept blocks back; the password change puts the new password into the user information
// item. And the device's alarm reports as ORDER_ALARM_DATA events while reception is on.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_SZQH_Protocol.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstring>
#include <vector>

namespace {

// "设备配置已保存."
constexpr char kTextCfgSaved[] = "\xC9\xE8\xB1\xB8\xC5\xE4\xD6\xC3\xD2\xD1\xB1\xA3\xB4\xE6.";
// "设备配置已恢复."
constexpr char kTextCfgRestored[] = "\xC9\xE8\xB1\xB8\xC5\xE4\xD6\xC3\xD2\xD1\xBB\xD6\xB8\xB4.";
// Alarm names in GBK: 视频丢失报警, 移动侦测报警, 探头报警.
constexpr char kTextVideoLoss[] = "\xCA\xD3\xC6\xB5\xB6\xAA\xCA\xA7\xB1\xA8\xBE\xAF";
constexpr char kTextMotion[] = "\xD2\xC6\xB6\xAF\xD5\xEC\xB2\xE2\xB1\xA8\xBE\xAF";
constexpr char kTextProbe[] = "\xCC\xBD\xCD\xB7\xB1\xA8\xBE\xAF";

// The alarm items read and written in this order when alarm reception starts.
int NextAlarmItem(int in_iItem) {
    switch (in_iItem) {
    case TBX_D_PVM_DP_SZQH_ITEM_2305:
        return TBX_D_PVM_DP_SZQH_ITEM_2306;
    case TBX_D_PVM_DP_SZQH_ITEM_2306:
        return TBX_D_PVM_DP_SZQH_ITEM_1286;
    case TBX_D_PVM_DP_SZQH_ITEM_1286:
        return TBX_D_PVM_DP_SZQH_ITEM_2049;
    case TBX_D_PVM_DP_SZQH_ITEM_2049:
        return TBX_D_PVM_DP_SZQH_ITEM_2050;
    case TBX_D_PVM_DP_SZQH_ITEM_2050:
        return TBX_D_PVM_DP_SZQH_ITEM_1284;
    default:
        return 0;
    }
}

// Gives the name used in logs and answers; any code other than the two alarm orders is named as
// the password change.
const char* OpName(int in_iOrderCode) {
    switch (in_iOrderCode) {
    case ORDER_START_GET_ALARM:
        return "DoOrderData_ORDER_START_GET_ALARM";
    case ORDER_STOP_GET_ALARM:
        return "DoOrderData_ORDER_STOP_GET_ALARM";
    default:
        return "DoOrderData_ORDER_CHANGEPASSWORD";
    }
}

} // namespace

// Shared entry for the start-alarm, stop-alarm and password orders; the camera is found from the
// first 32-bit body field. Failures are answered with 1 for a missing camera or device, 2 for a
// missing order connection or a failed enter, and 4 when the order cannot be kept. A successful
// entry is answered later through EndCfg.
void TBX_C_PVM_DP_SZQH_Protocol::DoCfgOrder(unsigned char* in_pMsg, int in_iMsgLen, int in_iOrderCode) {
    const char* op = OpName(in_iOrderCode);
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    auto* cam = static_cast<_TBX_S_PVM_DP_SZQH_CAMERA_DATA*>(CameraOf(cameraConnId, &dev));
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_QueryCameraDataByCameraConnId fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 1, op);
        return;
    }
    // The alarm flag changes before any check below, so it takes effect even when the exchange
    // cannot run.
    if (in_iOrderCode == ORDER_START_GET_ALARM) {
        cam->iAlarmOn = 1;
    } else if (in_iOrderCode == ORDER_STOP_GET_ALARM) {
        cam->iAlarmOn = 0;
    }
    if (dev == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s pDevData == NULL", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 1, op);
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(dev);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_LogicConn_QueryLogicTcpConnDataByProConnId fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, op);
        return;
    }
    // An exchange still under way ends here: its order is answered before the new one is kept.
    EndCfg(cam, 1);
    // A stop with nothing kept just exits the configuration and answers success at once.
    if (in_iOrderCode == ORDER_STOP_GET_ALARM && cam->vCfgBlocks.empty()) {
        // Nothing to write back: no write of an empty block goes out.
        Send(conn, TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_EXIT);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
        return;
    }
    if (Send(conn, TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_ENTER) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_PRO_SendXmProData_C13_CFI_ENTER fail.",
                               op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, op);
        return;
    }
    // The enter reply reaches DoCfgRsp while the state is ENTER and is handed to DoCfgEnterRsp,
    // which branches on iCfgOrderCode.
    cam->llCfgTime = TBX_F_PVM_DP_Now();
    cam->iCfgState = TBX_D_PVM_DP_SZQH_CFG_STATE_ENTER;
    cam->iCfgOrderCode = in_iOrderCode;
    if (in_iOrderCode == ORDER_START_GET_ALARM) {
        // The blocks of an earlier start are not the device's any more.
        cam->vCfgBlocks.clear();
    }
    // Copies at most PWD_BLOCK_LEN bytes of the body, and a shorter body leaves the rest zero;
    // DoCfgReadRsp later takes 32 bytes from offset NEW_PWD.
    if (in_iOrderCode == ORDER_MODIFY_DEV_PWD) {
        const int n = in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET;
        memset(cam->aNewPwd, 0, sizeof cam->aNewPwd);
        memcpy(
            cam->aNewPwd, in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
            static_cast<size_t>(n < TBX_D_PVM_DP_SZQH_PWD_BLOCK_LEN ? n : TBX_D_PVM_DP_SZQH_PWD_BLOCK_LEN));
    }
    // If the order cannot be kept, iCfgOrderCode returns to 0, so DoCfgRsp drops the replies to
    // the enter request already sent.
    if (TBX_F_PVM_DP_KeepOrder(&cam->tCfgOrder, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_SZQH_DoOrderData_ORDER_CHANGEPASSWORD TBX_F_MEM_MG_SetDataToBuf fail.");
        explicit_bzero(cam->aNewPwd, sizeof cam->aNewPwd);
        cam->iCfgOrderCode = 0;
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 4, op);
    }
}

// Wipes the pending password, marks that no exchange is running (code 0, which DoCfgRsp checks)
// and resets the state to ENTER before answering the kept order: 0 for success, 1 for every
// failure path in this file.
void TBX_C_PVM_DP_SZQH_Protocol::EndCfg(_TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera, int in_iResult) {
    explicit_bzero(in_pCamera->aNewPwd, sizeof in_pCamera->aNewPwd);
    in_pCamera->iCfgOrderCode = 0;
    in_pCamera->iCfgState = TBX_D_PVM_DP_SZQH_CFG_STATE_ENTER;
    TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tCfgOrder, in_iResult);
}

// Replies that arrive with no exchange running are dropped. A READ reply always goes to the read
// handler whatever the state; any other reply is routed by the current state, and every state
// other than ENTER and READ leads to the write handler.
void TBX_C_PVM_DP_SZQH_Protocol::DoCfgRsp(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                          _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera, uint32_t in_dwCode,
                                          const unsigned char* in_pPacket, int in_iPacketLen) {
    if (in_pCamera->iCfgOrderCode == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoRecvProData configuration reply without an exchange.");
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    const int kind = in_dwCode == TBX_D_PVM_DP_SZQH_RSP_CFI_READ ? TBX_D_PVM_DP_SZQH_CFG_STATE_READ
                                                                 : in_pCamera->iCfgState;
    if (in_dwCode == TBX_D_PVM_DP_SZQH_RSP_CFI_FAIL) {
        // No exit request follows a refusal.
        static const char* const kStep[] = {"enter", "read", "save"};
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoRecvProData device refused to %s the configuration.",
                               kStep[kind >= 0 && kind <= 2 ? kind : 0]);
        EndCfg(in_pCamera, 1);
        return;
    }
    switch (kind) {
    case TBX_D_PVM_DP_SZQH_CFG_STATE_ENTER:
        DoCfgEnterRsp(conn, in_pCamera);
        return;
    case TBX_D_PVM_DP_SZQH_CFG_STATE_READ:
        DoCfgReadRsp(conn, in_pCamera, in_pPacket, in_iPacketLen);
        return;
    default:
        DoCfgWriteRsp(conn, in_pCamera);
        return;
    }
}

// Start clears the done flag and asks for item 2305. Stop writes back the first kept block. The
// password change asks for the user information item. A failed send ends the exchange with 1.
void TBX_C_PVM_DP_SZQH_Protocol::DoCfgEnterRsp(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                               _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera) {
    switch (in_pCamera->iCfgOrderCode) {
    case ORDER_START_GET_ALARM:
        in_pCamera->iCfgDone = 0;
        if (Send(in_pConn, [](unsigned char* b, int c) {
                return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_RecAlarm(b, c, TBX_D_PVM_DP_SZQH_ITEM_2305);
            }) != 1) {
            EndCfg(in_pCamera, 1);
            return;
        }
        in_pCamera->iCfgState = TBX_D_PVM_DP_SZQH_CFG_STATE_READ;
        return;
    case ORDER_STOP_GET_ALARM:
        if (CfgRestoreStep(in_pConn, in_pCamera) != 1) {
            EndCfg(in_pCamera, 1);
        }
        return;
    default:
        if (Send(in_pConn, TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_GETUserInfo) != 1) {
            EndCfg(in_pCamera, 1);
            return;
        }
        in_pCamera->iCfgState = TBX_D_PVM_DP_SZQH_CFG_STATE_READ;
        return;
    }
}

// Overwrites the command code at offset 8 of the caller's packet, so that a read reply goes back
// unchanged as a write request. It returns 0 for a null connection or a packet shorter than the
// head.
int TBX_C_PVM_DP_SZQH_Protocol::SendCfgWrite(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                             std::vector<unsigned char>& io_rPacket) {
    if (in_pConn == nullptr || io_rPacket.size() < TBX_D_PVM_DP_SZQH_HEAD_LEN) {
        return 0;
    }
    // Configuration blocks can be far longer than the work buffer: sent from the copy itself.
    tbxbo::Put32(io_rPacket.data() + 8, TBX_D_PVM_DP_SZQH_CMD_CFI_WRITE);
    return TBX_F_PVM_DP_SendProDataToUp(in_pConn, io_rPacket.data(), static_cast<int>(io_rPacket.size())) == 1
               ? 1
               : 0;
}

void TBX_C_PVM_DP_SZQH_Protocol::DoCfgReadRsp(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                              _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera,
                                              const unsigned char* in_pPacket, int in_iPacketLen) {
    if (in_iPacketLen < TBX_D_PVM_DP_SZQH_HEAD_LEN) {
        EndCfg(in_pCamera, 1);
        return;
    }
    // Edits go into a copy, so the input packet stays as the device sent it.
    std::vector<unsigned char> packet(in_pPacket, in_pPacket + in_iPacketLen);
    unsigned char* body = packet.data() + TBX_D_PVM_DP_SZQH_HEAD_LEN;
    const int bodyLen = in_iPacketLen - TBX_D_PVM_DP_SZQH_HEAD_LEN;
    if (in_pCamera->iCfgOrderCode == ORDER_START_GET_ALARM) {
        // The unedited reply, head included, is appended so that a later stop can restore it;
        // CfgRestoreStep splits the blocks using the length in each head.
        in_pCamera->vCfgBlocks.insert(in_pCamera->vCfgBlocks.end(), in_pPacket, in_pPacket + in_iPacketLen);
        // The item code is read before RecvAlarm edits the body.
        const int item = TBX_F_PVM_DP_SZQH_Cfi_ItemCode(body, bodyLen);
        TBX_F_PVM_SZQH_Cfi_RecvAlarm(in_pCamera->iChNo, body, bodyLen);
        if (SendCfgWrite(in_pConn, packet) != 1) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_SZQH_DoRecvProData TBX_F_PVM_SZQH_PRO_SendXmProData_C13_CFI_Write "
                   "fail.");
            EndCfg(in_pCamera, 1);
            return;
        }
        in_pCamera->iCfgState = TBX_D_PVM_DP_SZQH_CFG_STATE_WRITTEN;
        // After the last item, the done flag makes the coming write reply exit and answer 0.
        // Before that, the write reply does nothing for a start, and the next READ reply carries
        // the chain forward. An item outside the chain gets no next request and leaves done at 0.
        if (item == TBX_D_PVM_DP_SZQH_ITEM_1284) {
            in_pCamera->iCfgDone = 1;
            return;
        }
        const int next = NextAlarmItem(item);
        if (next != 0 && Send(in_pConn, [next](unsigned char* b, int c) {
                             return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_RecAlarm(b, c, next);
                         }) != 1) {
            EndCfg(in_pCamera, 1);
        }
        return;
    }
    if (in_pCamera->iCfgOrderCode != ORDER_MODIFY_DEV_PWD) {
        return;
    }
    // 33 bytes hold the 32 copied bytes plus a terminating zero. The copy, the kept password and
    // the edited packet are all wiped whether or not the edit and the send succeed.
    char pwd[33] = {};
    memcpy(pwd, in_pCamera->aNewPwd + TBX_D_PVM_DP_SZQH_PWD_BLOCK_NEW_PWD, 32);
    const int edited = TBX_F_PVM_SZQH_Cfi_ChangePWD(body, bodyLen, pwd);
    explicit_bzero(pwd, sizeof pwd);
    explicit_bzero(in_pCamera->aNewPwd, sizeof in_pCamera->aNewPwd);
    const int sent = edited == 1 ? SendCfgWrite(in_pConn, packet) : 0;
    explicit_bzero(packet.data(), packet.size());
    if (sent != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoRecvProData TBX_F_PVM_SZQH_Cfi_ChangePWD fail.");
        EndCfg(in_pCamera, 1);
        return;
    }
    in_pCamera->iCfgState = TBX_D_PVM_DP_SZQH_CFG_STATE_WRITTEN;
    in_pCamera->iCfgDone = 1;
}

// Once done is set, the reply shows the saved message, sends exit and answers 0. When done is
// still 0, only a stop sends its next kept block; a start waits for the next read reply.
void TBX_C_PVM_DP_SZQH_Protocol::DoCfgWriteRsp(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                               _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera) {
    if (in_pCamera->iCfgDone != 0) {
        TBX_F_LOG_SR_ShowInfoF("%s", kTextCfgSaved);
        Send(in_pConn, TBX_F_PVM_DP_SZQH_PGT_Generate_C13_CFI_EXIT);
        EndCfg(in_pCamera, 0);
        return;
    }
    // A restore that cannot go on is answered rather than left waiting.
    if (in_pCamera->iCfgOrderCode == ORDER_STOP_GET_ALARM && CfgRestoreStep(in_pConn, in_pCamera) != 1) {
        EndCfg(in_pCamera, 1);
    }
}

// Each kept block's length is the 32-bit field at offset 4 plus 8; for example, a field of 100
// gives a 108-byte block. The sum is computed in 64 bits so it cannot wrap. A bad length discards
// every kept block and returns 0.
int TBX_C_PVM_DP_SZQH_Protocol::CfgRestoreStep(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                               _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera) {
    in_pCamera->iCfgDone = 0;
    std::vector<unsigned char>& blocks = in_pCamera->vCfgBlocks;
    tbxbo::Reader r(blocks.data(), blocks.size());
    r.Skip(4);
    const uint64_t len = static_cast<uint64_t>(r.U32()) + 8;
    if (!r.Ok() || len > blocks.size()) {
        blocks.clear();
        return 0;
    }
    std::vector<unsigned char> block(blocks.begin(), blocks.begin() + static_cast<long>(len));
    // A block is removed only after it has been sent, so a failed send keeps it for a later stop.
    if (SendCfgWrite(in_pConn, block) != 1) {
        return 0;
    }
    in_pCamera->iCfgState = TBX_D_PVM_DP_SZQH_CFG_STATE_WRITTEN;
    blocks.erase(blocks.begin(), blocks.begin() + static_cast<long>(len));
    // Once the last block is sent, the done flag makes the next write reply exit the configuration
    // and answer 0.
    if (blocks.empty()) {
        in_pCamera->iCfgDone = 1;
        TBX_F_LOG_SR_ShowInfoF("%s", kTextCfgRestored);
    }
    return 1;
}

// Only the device's first camera is looked at. Reports are ignored while reception is off or the
// camera has no connection id.
void TBX_C_PVM_DP_SZQH_Protocol::DoAlarmReport(_TBX_S_PVM_DP_DEV_DATA* in_pDev, uint32_t in_dwCode) {
    auto* cam = static_cast<_TBX_S_PVM_DP_SZQH_CAMERA_DATA*>(TBX_F_PVM_DP_GetCameraData(in_pDev, 0));
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoProData_C21_ALARM_REQ Camera is NULL.");
        return;
    }
    if (cam->iAlarmOn == 0) {
        return;
    }
    if (cam->dwCameraConnId == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoProData_C21_ALARM_REQ dwCameraConnId is 0.");
        return;
    }
    _TBX_S_PVM_OB_ALARM_DATA alarm{};
    alarm.dwCameraConnId = cam->dwCameraConnId;
    const char* text = kTextProbe;
    // ALARM_1 maps to type 4 (video loss) and ALARM_2 to type 2 (motion); every other code is
    // reported as type 5 (probe).
    alarm.iAlarmType = 5;
    if (in_dwCode == TBX_D_PVM_DP_SZQH_MSG_ALARM_1) {
        alarm.iAlarmType = 4;
        text = kTextVideoLoss;
    } else if (in_dwCode == TBX_D_PVM_DP_SZQH_MSG_ALARM_2) {
        alarm.iAlarmType = 2;
        text = kTextMotion;
    }
    tbxbo::CopyText(alarm.sAlarmText, sizeof alarm.sAlarmText, text);
    unsigned char msg[1024];
    // The event is built with this protocol's vendor id into a 1024-byte buffer; a build failure
    // or a failed send is only logged.
    const int size = TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &alarm, msg, sizeof msg);
    if (size <= 0 || TBX_F_PVM_DP_SendOrderEventData(msg, size) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_HZXM_DoProData_C21_ALARM_REQ TBX_F_PVM_HZXM_SendOrderEventData fail.");
    }
}
