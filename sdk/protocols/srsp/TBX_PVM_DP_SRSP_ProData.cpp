// The SRSP wire format: packets built and sent through the bus, the receive path that cuts
// each connection's byte stream into packets (resynchronising a media connection after a
// re-route), the dispatch by function id, the device login with its digest, heartbeats and
// the common reply path of transactions.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_SRSP_ProDefine.h"
#include "TBX_PVM_DP_SRSP_Protocol.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_TOOLS_Md5.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 接收到SRSP设备消息：认领通道应答消息.
const char kTextClaimChannel[] =
    "\xBD\xD3\xCA\xD5\xB5\xBDSRSP\xC9\xE8\xB1\xB8\xCF\xFB\xCF\xA2\xA3\xBA\xC8\xCF"
    "\xC1\xEC\xCD\xA8\xB5\xC0\xD3\xA6\xB4\xF0\xCF\xFB\xCF\xA2.";
// SRSP协议应答消息：%s，结果：%s.
const char kTextAnswerLog[] =
    "SRSP\xD0\xAD\xD2\xE9\xD3\xA6\xB4\xF0\xCF\xFB\xCF\xA2\xA3\xBA%s\xA3\xAC\xBD\xE1\xB9\xFB\xA3\xBA%s.";
// 查询事务数据失败.
const char kTextNoTrans[] = "\xB2\xE9\xD1\xAF\xCA\xC2\xCE\xF1\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC.";
// 事务请求数据为空.
const char kTextTransEmpty[] = "\xCA\xC2\xCE\xF1\xC7\xEB\xC7\xF3\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5.";
// 找到帧头.
const char kTextFoundFrameHead[] = "\xD5\xD2\xB5\xBD\xD6\xA1\xCD\xB7.";
// 版本协商和获取令牌失败，失败码：%d.
const char kTextConsultFail[] = "\xB0\xE6\xB1\xBE\xD0\xAD\xC9\xCC\xBA\xCD\xBB\xF1\xC8\xA1\xC1\xEE\xC5\xC6\xCA"
                                "\xA7\xB0\xDC\xA3\xAC\xCA\xA7\xB0\xDC\xC2\xEB\xA3\xBA%d.";
// 登录失败，原因：系统错误. / 协议参数错误. / 用户名错误. / 密码错误. / 权限不够.
const char kTextLoginFail1[] = "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xA3\xBA\xCF\xB5\xCD"
                               "\xB3\xB4\xED\xCE\xF3.";
const char kTextLoginFail2[] = "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xA3\xBA\xD0\xAD\xD2"
                               "\xE9\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3.";
const char kTextLoginFail3[] = "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xA3\xBA\xD3\xC3\xBB"
                               "\xA7\xC3\xFB\xB4\xED\xCE\xF3.";
const char kTextLoginFail4[] =
    "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xA3\xBA\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3.";
const char kTextLoginFail5[] =
    "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xA3\xBA\xC8\xA8\xCF\xDE\xB2\xBB\xB9\xBB.";
// 登录失败，失败码：%d.
const char kTextLoginFailOther[] =
    "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC\xA3\xAC\xCA\xA7\xB0\xDC\xC2\xEB\xA3\xBA%d.";
// 登录失败1，失败码为：%d.
const char kTextLoginFailOld[] = "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC"
                                 "1\xA3\xAC\xCA\xA7\xB0\xDC\xC2\xEB\xCE\xAA\xA3\xBA%d.";
// Names of requests answered through the common reply path.
const char kTextPtz[] = "\xD4\xC6\xCC\xA8\xBF\xD8\xD6\xC6";                // 云台控制
const char kTextCtrlStream[] = "\xBF\xD8\xD6\xC6\xC3\xBD\xCC\xE5\xC1\xF7"; // 控制媒体流
const char kTextOnlyIFrame[] =
    "\xC7\xEB\xC7\xF3\xD6\xBB\xB7\xA2I\xD6\xA1/\xBB\xD6\xB8\xB4\xC8\xAB\xD6\xA1"; // 请求只发I帧/恢复全帧
const char kTextSetQuality[] =
    "\xC9\xE8\xD6\xC3\xCA\xD3\xC6\xB5\xD6\xCA\xC1\xBF\xB5\xC8\xBC\xB6";           // 设置视频质量等级
const char kTextModifyPwd[] = "\xD0\xDE\xB8\xC4\xD3\xC3\xBB\xA7\xC3\xDC\xC2\xEB"; // 修改用户密码
const char kTextSetConfig[] = "\xC9\xE8\xD6\xC3\xC5\xE4\xD6\xC3\xB2\xCE\xCA\xFD"; // 设置配置参数
const char kTextImpConfig[] = "\xB5\xBC\xC8\xEB\xC5\xE4\xD6\xC3";                 // 导入配置
const char kTextModifyNetAddr[] = "\xD0\xDE\xB8\xC4\xCD\xF8\xC2\xE7\xB5\xD8\xD6\xB7"; // 修改网络地址
const char kTextComOpen[] = "\xB4\xF2\xBF\xAA\xB4\xAE\xBF\xDA";                       // 打开串口
const char kTextComClose[] = "\xB9\xD8\xB1\xD5\xB4\xAE\xBF\xDA";                      // 关闭串口
const char kTextComSend[] = "\xB7\xA2\xCB\xCD\xB4\xAE\xBF\xDA\xCA\xFD\xBE\xDD";       // 发送串口数据
const char kTextAddUser[] = "\xD4\xF6\xBC\xD3\xD3\xC3\xBB\xA7";                       // 增加用户
const char kTextDelUser[] = "\xC9\xBE\xB3\xFD\xD3\xC3\xBB\xA7";                       // 删除用户
const char kTextSetUserPop[] =
    "\xC9\xE8\xD6\xC3\xD3\xC3\xBB\xA7\xC8\xA8\xCF\xDE\xC1\xD0\xB1\xED"; // 设置用户权限列表
const char kTextReboot[] = "\xD6\xD8\xC6\xF4\xC9\xE8\xB1\xB8";          // 重启设备
const char kTextStop[] = "\xCD\xA3\xD6\xB9\xC9\xE8\xB1\xB8";            // 停止设备

const char kCustomVrql[] = "vrql";
const char kCustomDorvelan[] = "dorvelan";

// The digest text of a login: MD5 of "token:password" as 32 lower-case hexadecimal
// characters, the password folded to its eight-character form first when asked. The
// intermediate texts are wiped.
void MakeLoginDigest(char out_sDigest[33], const char* in_sToken, const char* in_sPwd, bool in_bFold) {
    char fold[16] = {};
    // A null password is hashed as an empty one, so the digest text then ends right after the
    // colon.
    const char* pwd = in_sPwd != nullptr ? in_sPwd : "";
    if (in_bFold) {
        TBX_TOOLS_MD5_MD5Encrypt(fold, pwd);
        pwd = fold;
    }
    // The sizes fit: the token is capped at TOKEN_SIZE-1 characters and the password at
    // USER_SIZE-1. The highest index written, the terminator, is at most TOKEN_SIZE+USER_SIZE-1,
    // inside this buffer of TOKEN_SIZE+USER_SIZE+9.
    char text[TBX_D_PVM_DP_SRSP_CONSULT_RSP_TOKEN_SIZE + 1 + TBX_D_PVM_DP_SRSP_USER_SIZE + 8];
    // in_sToken must not be null, since only the password gets a fallback. Longer inputs are cut
    // at the caps rather than overflowing. For example, token "abc" and password "xy" give the
    // text "abc:xy".
    const size_t tokenLen = strnlen(in_sToken, TBX_D_PVM_DP_SRSP_CONSULT_RSP_TOKEN_SIZE - 1);
    const size_t pwdLen = strnlen(pwd, TBX_D_PVM_DP_SRSP_USER_SIZE - 1);
    memcpy(text, in_sToken, tokenLen);
    text[tokenLen] = ':';
    memcpy(text + tokenLen + 1, pwd, pwdLen);
    text[tokenLen + 1 + pwdLen] = '\0';
    // Hashes the joined text into the caller's 33-byte buffer.
    TBX_TOOLS_MD5_EncodeString(out_sDigest, text);
    // Both intermediate buffers held password material, so they are wiped before returning.
    explicit_bzero(text, sizeof text);
    explicit_bzero(fold, sizeof fold);
}

// Login result byte to order result, by the device's protocol version.
int LoginResultCode(int in_iByte, uint16_t in_usVersion) {
    // A zero result byte is success on every protocol version and logs nothing.
    if (in_iByte == 0) {
        return 0;
    }
    // Devices at or below the old-login version send no reasons the code can tell apart. Every
    // nonzero byte from them becomes OTHER_REASON, logged with the raw byte.
    if (in_usVersion <= TBX_D_PVM_DP_SRSP_VER_OLD_LOGIN) {
        TBX_F_LOG_SR_WriteLogF(2, kTextLoginFailOld, in_iByte);
        return TBX_D_PVM_ERRORCODE_OTHER_REASON;
    }
    // Newer devices: bytes 1 to 5 map to specific error codes, and any other byte, e.g. 9, gives
    // OTHER_REASON. For example, byte 4 from a newer device returns PASSWORD_ERROR.
    switch (in_iByte) {
    case 1:
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextLoginFail1);
        return TBX_D_PVM_ERRORCODE_SYSTEM_ERROR;
    case 2:
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextLoginFail2);
        return TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR;
    case 3:
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextLoginFail3);
        return TBX_D_PVM_ERRORCODE_USER_NAME_ERROR;
    case 4:
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextLoginFail4);
        return TBX_D_PVM_ERRORCODE_PASSWORD_ERROR;
    case 5:
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextLoginFail5);
        return TBX_D_PVM_ERRORCODE_NO_PERMISSION;
    default:
        TBX_F_LOG_SR_WriteLogF(2, kTextLoginFailOther, in_iByte);
        return TBX_D_PVM_ERRORCODE_OTHER_REASON;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Building and sending packets.

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SetHead(unsigned char* out_pPacket, uint16_t in_usFuncId,
                                                            uint32_t in_dwTransId, uint32_t in_dwTotalLen) {
    // Value-initialised, so every head field not set below, such as the result byte, goes out as
    // zero.
    _TBX_S_PVM_DP_SRSP_MSG_HEAD head{};
    head.dwMagic = TBX_D_PVM_DP_SRSP_MSG_MAGIC;
    head.dwTotalLen = in_dwTotalLen;
    head.usFuncId = in_usFuncId;
    // Packets built here are always marked as requests. Heartbeat echoes set the response
    // direction themselves instead.
    head.byFlags = TBX_D_PVM_DP_SRSP_MSG_DIR_REQUEST;
    head.dwTransId = in_dwTransId;
    // Only the first MSG_HEAD_SIZE bytes of out_pPacket are written; the caller owns the body
    // behind them.
    TBX_F_PVM_DP_SRSP_WriteHead(head, out_pPacket, TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE);
}

// Joins a fresh head and up to two bodies into one heap packet, sends it and frees it. Because it
// copies into its own packet, a body may point into m_pWorkBuf, as the custom login does. It
// returns the send result, or 0 when the size check or allocation fails.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProDataToDev(
    uint32_t in_dwLogicConnId, uint16_t in_usFuncId, uint32_t in_dwTransId, const unsigned char* in_pBody1,
    int in_iBody1Len, const unsigned char* in_pBody2, int in_iBody2Len, int in_iDataKind) {
    // A null body or a length of zero or less counts as absent, so either body may be left out.
    const int len1 = in_pBody1 != nullptr && in_iBody1Len > 0 ? in_iBody1Len : 0;
    const int len2 = in_pBody2 != nullptr && in_iBody2Len > 0 ? in_iBody2Len : 0;
    // Summed in 64 bits so two large int lengths cannot overflow before the check.
    const int64_t total = static_cast<int64_t>(TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE) + len1 + len2;
    // The total is later cast to int for the send and for the head. Totals above INT_MAX/2 are
    // refused with a log line and nothing is sent.
    if (total > INT_MAX / 2) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_PRO_SendProDataToDev iDataLen error.");
        return 0;
    }
    auto* packet = static_cast<unsigned char*>(malloc(static_cast<size_t>(total)));
    if (packet == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_PRO_SendProDataToDev malloc fail.");
        return 0;
    }
    // dwTotalLen counts the head too, e.g. a 100-byte body gives MSG_HEAD_SIZE+100.
    TBX_F_PVM_SRSP_PRO_SetHead(packet, in_usFuncId, in_dwTransId, static_cast<uint32_t>(total));
    if (len1 > 0) {
        memcpy(packet + TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE, in_pBody1, static_cast<size_t>(len1));
    }
    if (len2 > 0) {
        memcpy(packet + TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE + len1, in_pBody2, static_cast<size_t>(len2));
    }
    const int sent =
        TBX_F_PVM_SRSP_SendNetData(in_dwLogicConnId, packet, static_cast<int>(total), in_iDataKind);
    // The packet is freed whether or not the send succeeded.
    free(packet);
    return sent;
}

// Returns the shared work buffer zeroed over in_iLen bytes. Every fixed-size builder fills it and
// then calls SendWorkBuf, so only one message can be built in it at a time.
unsigned char* TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_GetWorkBuf(int in_iLen) {
    // Rejects a missing buffer, a length too short for a head, or one beyond the buffer's
    // capacity. The caller then gets nullptr and must not send.
    if (m_pWorkBuf == nullptr || in_iLen < TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE || in_iLen > m_iWorkBufSize) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_PRO_GetWorkBuf iLen error: %d.", in_iLen);
        return nullptr;
    }
    // Only the requested length is cleared; bytes past it keep whatever an earlier message left.
    memset(m_pWorkBuf, 0, static_cast<size_t>(in_iLen));
    return m_pWorkBuf;
}

// Camera requests start with the owning device's login id in the first body field. *out_ppDev is
// set even when the buffer cannot be had, and is null when the camera's iDevPos names no device.
unsigned char* TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_GetCameraWorkBuf(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, int in_iLen,
    const _TBX_S_PVM_DP_SRSP_DEV_DATA** out_ppDev) {
    const _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = TBX_F_PVM_SRSP_GetDevData(in_pCamera->iDevPos);
    if (out_ppDev != nullptr) {
        *out_ppDev = dev;
    }
    // With no device the work buffer is not touched at all.
    unsigned char* p = dev != nullptr ? TBX_F_PVM_SRSP_PRO_GetWorkBuf(in_iLen) : nullptr;
    if (p != nullptr) {
        tbxbo::Put32(p + 20, static_cast<uint32_t>(dev->iLoginId));
    }
    return p;
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendWorkBuf(uint32_t in_dwLogicConnId,
                                                               uint16_t in_usFuncId, uint32_t in_dwTransId,
                                                               int in_iLen) {
    // The head is written last, over the zeroed head bytes, so builders must leave offsets below
    // the body alone. in_iLen is the full packet length, head included.
    TBX_F_PVM_SRSP_PRO_SetHead(m_pWorkBuf, in_usFuncId, in_dwTransId, static_cast<uint32_t>(in_iLen));
    return TBX_F_PVM_SRSP_SendNetData(in_dwLogicConnId, m_pWorkBuf, in_iLen, TBX_D_PVM_NET_DATA_KIND_COMMAND);
}

// The device argument is unused; the heartbeat goes on the connection given, with transaction id
// 0.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P0_HEARTBEAT(
    _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev, uint32_t in_dwLogicConnId) {
    (void)io_pDev;
    unsigned char* p = TBX_F_PVM_SRSP_PRO_GetWorkBuf(TBX_D_PVM_DP_SRSP_HEARTBEAT_SIZE);
    if (p == nullptr) {
        return 0;
    }
    // The heartbeat body is filled with ASCII '0' characters, not zero bytes.
    memset(p + TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE, '0',
           TBX_D_PVM_DP_SRSP_HEARTBEAT_SIZE - TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE);
    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(in_dwLogicConnId, P0_HEARTBEAT, 0,
                                          TBX_D_PVM_DP_SRSP_HEARTBEAT_SIZE);
}

// Version negotiation is always sent on the device's order connection, as the first step of a
// login.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P1_VER_CONSULT_GET_TOKEN(
    _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev) {
    unsigned char* p = TBX_F_PVM_SRSP_PRO_GetWorkBuf(TBX_D_PVM_DP_SRSP_VER_CONSULT_SIZE);
    if (p == nullptr) {
        return 0;
    }
    // Up to 12 versions from offset 20, their count at 44.
    const int n = m_iProVersionNum < 12 ? m_iProVersionNum : 12;
    // Twelve 16-bit versions take 24 bytes, offsets 20 to 43, so the count at 44 follows directly.
    // With 15 configured versions, only the first 12 are sent and the count is 12.
    for (int i = 0; i < n; ++i) {
        tbxbo::Put16(p + 20 + 2 * i, m_usProVersion[i]);
    }
    tbxbo::Put16(p + 44, static_cast<uint16_t>(n));
    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(io_pDev->dwOrderProTcpConnId, P1_VER_CONSULT_GET_TOKEN, 0,
                                          TBX_D_PVM_DP_SRSP_VER_CONSULT_SIZE);
}

// Sends user name and token digest on the order connection. The password is folded first when the
// client flag is 10 or the device's password mode is 1.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P1_LOGIN(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                                                        int in_iClientFlag, int in_iPwdMode,
                                                                        const char* in_sToken,
                                                                        const char* in_sUser,
                                                                        const char* in_sPwd) {
    unsigned char* p = TBX_F_PVM_SRSP_PRO_GetWorkBuf(TBX_D_PVM_DP_SRSP_LOGIN_SIZE);
    if (p == nullptr) {
        return 0;
    }
    char digest[33];
    MakeLoginDigest(digest, in_sToken, in_sPwd, in_iClientFlag == 10 || in_iPwdMode == 1);
    // The user name sits at 20 in a USER_SIZE field and the 33-byte digest text at 52. These
    // offsets must match the device's login request layout.
    tbxbo::PutText(p + 20, in_sUser, TBX_D_PVM_DP_SRSP_USER_SIZE);
    tbxbo::PutText(p + 52, digest, sizeof digest);
    // The stack copy of the digest is wiped as soon as it is in the packet.
    explicit_bzero(digest, sizeof digest);
    const int sent = TBX_F_PVM_SRSP_PRO_SendWorkBuf(io_pDev->dwOrderProTcpConnId, P1_LOGIN, 0,
                                                    TBX_D_PVM_DP_SRSP_LOGIN_SIZE);
    // The work buffer still holds user name and digest after sending, so it is wiped over the
    // whole login length.
    explicit_bzero(p, TBX_D_PVM_DP_SRSP_LOGIN_SIZE);
    return sent;
}

// Same fixed part as the plain login, plus the custom number and data length. Here the packet is
// assembled by SendProDataToDev instead of SendWorkBuf.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P1_LOGIN_CUSTOM(
    _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev, int in_iClientFlag, int in_iPwdMode, const char* in_sToken,
    int in_iCustomNum, const char* in_sCustomData, const char* in_sUser, const char* in_sPwd) {
    // The custom data is capped at CUSTOM_DATA_SIZE-1 characters, and that capped length is both
    // written at 312 and sent.
    const int dataLen = static_cast<int>(strnlen(in_sCustomData, TBX_D_PVM_DP_SRSP_CUSTOM_DATA_SIZE - 1));
    // The fixed part in the work buffer, the custom data joined behind it.
    unsigned char* p = TBX_F_PVM_SRSP_PRO_GetWorkBuf(TBX_D_PVM_DP_SRSP_LOGIN_CUSTOM_SIZE);
    if (p == nullptr) {
        return 0;
    }
    char digest[33];
    MakeLoginDigest(digest, in_sToken, in_sPwd, in_iClientFlag == 10 || in_iPwdMode == 1);
    tbxbo::PutText(p + 20, in_sUser, TBX_D_PVM_DP_SRSP_USER_SIZE);
    tbxbo::PutText(p + 52, digest, sizeof digest);
    explicit_bzero(digest, sizeof digest);
    tbxbo::Put32(p + 308, static_cast<uint32_t>(in_iCustomNum));
    tbxbo::Put32(p + 312, static_cast<uint32_t>(dataLen));
    // Body one is the fixed part taken from the work buffer without its head, and body two is the
    // custom data. The total written into the new head is LOGIN_CUSTOM_SIZE plus dataLen.
    const int sent = TBX_F_PVM_SRSP_PRO_SendProDataToDev(
        io_pDev->dwOrderProTcpConnId, P1_LOGIN_CUSTOM, 0, p + TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE,
        TBX_D_PVM_DP_SRSP_LOGIN_CUSTOM_SIZE - TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE,
        reinterpret_cast<const unsigned char*>(in_sCustomData), dataLen, TBX_D_PVM_NET_DATA_KIND_COMMAND);
    // Wiped for the same reason as the plain login, since the fixed part carries the digest.
    explicit_bzero(p, TBX_D_PVM_DP_SRSP_LOGIN_CUSTOM_SIZE);
    return sent;
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_PRO_SendProData_P1_CLAIM_CHANNEL(
    _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev, uint32_t in_dwValue1, uint32_t in_dwValue2) {
    unsigned char* p = TBX_F_PVM_SRSP_PRO_GetWorkBuf(TBX_D_PVM_DP_SRSP_CLAIM_CHANNEL_SIZE);
    if (p == nullptr) {
        return 0;
    }
    // The two values go at 20 and 24 unchanged, with transaction id 0.
    tbxbo::Put32(p + 20, in_dwValue1);
    tbxbo::Put32(p + 24, in_dwValue2);
    return TBX_F_PVM_SRSP_PRO_SendWorkBuf(io_pDev->dwOrderProTcpConnId, P1_CLAIM_CHANNEL, 0,
                                          TBX_D_PVM_DP_SRSP_CLAIM_CHANNEL_SIZE);
}

// ---------------------------------------------------------------------------------------
// Receive path.

int64_t TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_GetProPacketTotalLen(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*, const unsigned char* in_pHead, int in_iHeadLen) {
    // Returns the declared total length for a head with the right magic, else -1.
    // OnProPacketRefused reports a negative value as a bad flag rather than a bad length.
    const _TBX_S_PVM_DP_SRSP_MSG_HEAD head = TBX_F_PVM_DP_SRSP_ReadHead(in_pHead, in_iHeadLen);
    return head.dwMagic == TBX_D_PVM_DP_SRSP_MSG_MAGIC ? static_cast<int64_t>(head.dwTotalLen) : -1;
}

// Returns 1 with *out_piDropLen set to the candidate's offset once a head is confirmed by the head
// at its stated end. Otherwise it returns 0 with the count of bytes that can be discarded.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                               const unsigned char* in_pData, int in_iDataLen,
                                                               int* out_piDropLen) {
    // Media resynchronisation: the first head that another head follows at its stated
    // length is a frame start.
    const int64_t len = in_iDataLen;
    // Declared outside the loop so its final value, wherever the scan stopped, becomes the drop
    // length.
    int64_t i = 0;
    // A candidate needs a complete head at i; positions closer to the end than one head are left
    // for the next call.
    for (; i + TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE <= len; ++i) {
        tbxbo::Reader head(in_pData + i, static_cast<size_t>(len - i));
        if (head.U32() != TBX_D_PVM_DP_SRSP_MSG_MAGIC) {
            continue;
        }
        // The second 32-bit field of the head is its total length, read right after the magic.
        const int64_t packetLen = head.U32();
        if (packetLen < TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE) {
            continue; // no packet is that short: not a head
        }
        // Confirmation needs the whole next head in the buffer. With 200 bytes and a candidate at
        // 30 declaring 120, the next head starts at 150 and needs 150+MSG_HEAD_SIZE to be at most
        // 200.
        if (i + packetLen + TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE > len) {
            // A candidate too long to confirm and above the resync maximum cannot be a frame, so
            // the whole buffer is dropped instead of waiting on it.
            if (packetLen > TBX_D_PVM_DP_SRSP_MAX_RESYNC_PACKET_LEN) {
                *out_piDropLen = in_iDataLen; // no frame is that long: all of it goes
                return 0;
            }
            // A plausible candidate that cannot be confirmed yet stops the scan; bytes before it
            // are dropped and it is retried when more data arrives.
            break; // wait for the next head to arrive
        }
        tbxbo::Reader next(in_pData + i + packetLen, static_cast<size_t>(len - i - packetLen));
        // Magic alone could occur inside media data; the following head at the stated length is
        // what confirms a frame boundary.
        if (next.U32() == TBX_D_PVM_DP_SRSP_MSG_MAGIC) {
            *out_piDropLen = static_cast<int>(i);
            return 1;
        }
    }
    // The bytes before where the scan stopped go; the last ones may still begin a head.
    *out_piDropLen = static_cast<int>(i);
    return 0;
}

// The camera must not be null here. Clearing iKeyFrameSeen makes frames after a resync wait for
// the next key frame.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_OnProPacketHeadFound(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                                   _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    in_pCamera->iKeyFrameSeen = 0;
    TBX_F_LOG_SR_ShowInfoF("%s", kTextFoundFrameHead);
}

// Logs which check failed, by the sign of the declared length, and resets the camera's stream
// state when the connection has a camera.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                 _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                                 int64_t in_llDeclaredLen) {
    if (in_llDeclaredLen < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoRecvProData dwPacketFlag error.");
    } else {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoRecvProData iProRecvDataLen error.");
    }
    if (in_pCamera != nullptr) {
        // A media connection finds its next frame start by itself; the next frame shown must
        // be a key frame.
        in_pCamera->iResync = in_pConn->iLogicConnType == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA ? 1 : 0;
        in_pCamera->iKeyFrameSeen = 0;
    }
}

// Entry from the generic receive path into the SRSP dispatcher.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                const unsigned char* in_pPacket,
                                                                int in_iPacketLen) {
    TBX_F_PVM_SRSP_DoSingleProPacket(in_pConn, in_pPacket, in_iPacketLen);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoSingleProPacket(
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn, const unsigned char* in_pPacket, int in_iLen) {
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = nullptr;
    // Packets on a connection with no owning device are dropped. cam stays null for connections
    // that belong to no camera.
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = OwnerOf(io_pConn, &cam);
    if (dev == nullptr) {
        return;
    }
    const uint16_t func = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).usFuncId;
    // Dispatch is by the head's function id only; the direction flag and result byte are left to
    // each handler.
    switch (func) {
    case P0_HEARTBEAT:
        TBX_F_PVM_SRSP_DoProData_P0_HEARTBEAT(io_pConn, dev, in_pPacket, in_iLen);
        return;
    case P1_VER_CONSULT_GET_TOKEN:
        TBX_F_PVM_SRSP_DoProData_P1_VER_CONSULT_GET_TOKEN(io_pConn, dev, in_pPacket, in_iLen);
        return;
    case P1_LOGIN:
    // Both login replies share one handler, which shifts its reads by 8 bytes for the custom
    // reply.
    case P1_LOGIN_CUSTOM:
        TBX_F_PVM_SRSP_DoProData_P1_LOGIN(io_pConn, dev, in_pPacket, in_iLen);
        return;
    // The claim-channel reply is only logged; its result is not checked.
    case P1_CLAIM_CHANNEL:
        TBX_F_LOG_SR_ShowInfoF("%s", kTextClaimChannel);
        return;
    case P2_REALPLAY_OPEN:
    // Both open replies go to one handler with cam, which may be null here.
    case P2_EX_REALPLAY_OPEN:
        TBX_F_PVM_SRSP_DoProData_P2_REALPLAY_OPEN(io_pConn, dev, cam, in_pPacket, in_iLen);
        return;
    case P2_REALPLAY_CLOSE:
        // The close reply's result is only logged.
        TBX_F_LOG_SR_ShowInfoF("TBX_F_PVM_SRSP_DoSingleProPacket P2_REALPLAY_CLOSE result: %d.",
                               TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).byResult);
        return;
    case P2_PTZ:
        // Each transaction reply passes a display name used only in the answer log line; result
        // and transaction lookup are common.
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextPtz);
        return;
    case P2_CTRL_STREAM:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextCtrlStream);
        return;
    case P2_ONLY_I_FRAME:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextOnlyIFrame);
        return;
    case P2_GET_VIDEO_QUALITY_CAP:
    case P2_GET_VIDEO_QUALITY_LEVEL:
        TBX_F_PVM_SRSP_DoProData_P2_VIDEO_QUALITY(in_pPacket, in_iLen);
        return;
    case P2_SET_VIDEO_QUALITY_LEVEL:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextSetQuality);
        return;
    case P9_MODIFY_USER_PWD:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextModifyPwd);
        return;
    case P9_SET_CONFIG:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextSetConfig);
        return;
    case P9_IEC_IMP_CONFIG:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextImpConfig);
        return;
    case P9_MODIFY_NET_ADDR:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextModifyNetAddr);
        return;
    case P9_COM_OPEN:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextComOpen);
        return;
    case P9_COM_CLOSE:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextComClose);
        return;
    case P9_COM_SEND_DATA:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextComSend);
        return;
    case P9_UNS_ADD_USER:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextAddUser);
        return;
    case P9_UNS_DEL_USER:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextDelUser);
        return;
    case P9_UNS_SET_USER_POP:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextSetUserPop);
        return;
    case PB_RMY_REBOOT:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextReboot);
        return;
    case PB_RMY_STOP:
        TBX_F_PVM_SRSP_DoProTransAnswer(in_pPacket, in_iLen, kTextStop);
        return;
    case PE_VIDEO_FRAME:
        // Media frames on a connection without a camera are discarded silently.
        if (cam != nullptr) {
            TBX_F_PVM_SRSP_DoMediaPacket_PE_VIDEO_FRAME(cam, in_pPacket, in_iLen);
        }
        return;
    case PE_AUDIO_FRAME:
        if (cam != nullptr) {
            TBX_F_PVM_SRSP_DoMediaPacket_PE_AUDIO_FRAME(cam, in_pPacket, in_iLen);
        }
        return;
    case P1_LOGOUT:
    case P2_FORCE_I_FRAME:
    case P2_EX_REALPLAY_CLOSE:
    case P3_DOWNLOAD_QVIDEO:
    case P4_TALK_STOP:
    case P9_QUERY_NET_INFO:
    case P9_COM_SUBS_DATA:
        // These function ids are accepted without any action, so they do not reach the unknown-id
        // log.
        return; // ignored
    case P3_QUERY_FILE:
    case P3_NSP_QUERY_FILE:
    case P3_NSP_QUERY_FILE_RANGE:
        // File queries share a case label but split between the plain query handler and the NSP
        // handler.
        if (func == P3_QUERY_FILE) {
            TBX_F_PVM_SRSP_DoProData_P3_QUERY_FILE(in_pPacket, in_iLen);
        } else {
            TBX_F_PVM_SRSP_DoProData_P3_NSP(in_pPacket, in_iLen);
        }
        return;
    case P3_DOWNLOAD_OPEN:
    case P3_DOWNLOAD_CLOSE:
    case P3_DOWNLOAD_GET:
    case P3_DOWNLOAD_SEEK:
    case P3_DOWNLOAD_ONLY_IFRAME:
    case P3_DOWNLOAD_RECOVER_ALLFRAME:
    case P3_DOWNLOAD_OPEN_BY_TIME:
    case P3_DOWNLOAD_SEEK_BY_TIME:
        TBX_F_PVM_SRSP_DoProData_P3_FILE(io_pConn, cam, in_pPacket, in_iLen);
        return;
    case P4_TALK_START:
        TBX_F_PVM_SRSP_DoProData_P4_TALK_START(cam, in_pPacket, in_iLen);
        return;
    case P5_GUARD:
    case P5_UNGUARD:
    case P5_UP_ALARM_INFO:
    case P5_SEND_ALARM_INFO:
    case P5_EX_SEND_ALARM_INFO:
    case P9_GET_CONFIG:
    case P9_GET_DEF_CONFIG:
    case P9_IEC_EXP_CONFIG:
    case P9_UNS_GET_USER_POP:
    case PA_CUSTOM:
    case PB_RMY_QUERY_ABILITY:
    case PB_DUP_QUERY_DEV_VER_INFO:
    case PB_DUP_REQU_UPGRADE:
    case PB_DUP_QUERY_PROGRESS:
    case PB_DUP_QUERY_TRANS_POS:
    case PB_DUP_UPGRADE_DATA:
    case PC_CHS_TIMER_SNAPSHOT:
        // These replies go to the device-level handler, which gets only the device and not the
        // connection or camera.
        TBX_F_PVM_SRSP_DoProData_DEVICE(dev, in_pPacket, in_iLen);
        return;
    default:
        // An unknown function id is logged in hex and the packet is dropped.
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoSingleProPacket usMsgFuncId error: %08x.", func);
        return;
    }
}

// ---------------------------------------------------------------------------------------
// Heartbeats, login and transactions.

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProData_P0_HEARTBEAT(
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn, _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
    const unsigned char* in_pPacket, int in_iLen) {
    // Any heartbeat, request or reply, refreshes the device's keep-alive time.
    io_pDev->llLastKeepAliveTime = TBX_F_PVM_DP_Now();
    const uint8_t flags = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).byFlags;
    // Replies to this side's heartbeats end here; only requests from the device are echoed.
    if ((flags & TBX_D_PVM_DP_SRSP_MSG_DIR_MASK) != TBX_D_PVM_DP_SRSP_MSG_DIR_REQUEST) {
        return;
    }
    // The device's request is answered with the same packet marked as a response.
    auto* echo = static_cast<unsigned char*>(malloc(static_cast<size_t>(in_iLen)));
    if (echo == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoProData_P0_HEARTBEAT malloc fail.");
        return;
    }
    memcpy(echo, in_pPacket, static_cast<size_t>(in_iLen));
    _TBX_S_PVM_DP_SRSP_MSG_HEAD head = TBX_F_PVM_DP_SRSP_ReadHead(echo, in_iLen);
    // Only the direction bits change; all other flag bits and the rest of the packet go back
    // unchanged.
    head.byFlags =
        static_cast<uint8_t>((flags & ~TBX_D_PVM_DP_SRSP_MSG_DIR_MASK) | TBX_D_PVM_DP_SRSP_MSG_DIR_RESPONSE);
    TBX_F_PVM_DP_SRSP_WriteHead(head, echo, in_iLen);
    // Echoed on the connection the request came in on. A failed send is only logged, since the
    // keep-alive time was already refreshed.
    if (TBX_F_PVM_SRSP_SendNetData(io_pConn->dwProTcpConnId, echo, in_iLen,
                                   TBX_D_PVM_NET_DATA_KIND_COMMAND) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoProData_P0_HEARTBEAT TBX_F_PVM_SRSP_SendNetData fail.");
    }
    free(echo);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProData_P1_VER_CONSULT_GET_TOKEN(
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn, _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
    const unsigned char* in_pPacket, int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoProData_P1_VER_CONSULT_GET_TOKEN";
    // Accepted only on the order connection and only while a token is awaited. Stray or repeated
    // replies are logged and leave the login state as it is.
    if (io_pConn->iLogicConnType != TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iConnType != TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER.", step);
        return;
    }
    if (io_pDev->iDevLoginState != TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_TOKEN_RESP) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iDevLoginState != TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_TOKEN_RESP.",
                               step);
        return;
    }
    const int result = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).byResult;
    // The device's version, its token and the password mode after the head.
    tbxbo::Reader r(in_pPacket, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Seek(TBX_D_PVM_DP_SRSP_CONSULT_RSP_OFF_VERSION);
    const uint16_t version = r.U16();
    char token[TBX_D_PVM_DP_SRSP_CONSULT_RSP_TOKEN_SIZE];
    r.Text(token, sizeof token);
    const uint8_t pwdMode = r.U8();
    // The fields are contiguous, so reading them one after another matches their offsets, and
    // MIN_SIZE ends right after the mode byte.
    static_assert(TBX_D_PVM_DP_SRSP_CONSULT_RSP_OFF_VERSION + 2 == TBX_D_PVM_DP_SRSP_CONSULT_RSP_OFF_TOKEN &&
                  TBX_D_PVM_DP_SRSP_CONSULT_RSP_OFF_TOKEN + TBX_D_PVM_DP_SRSP_CONSULT_RSP_TOKEN_SIZE ==
                      TBX_D_PVM_DP_SRSP_CONSULT_RSP_OFF_PWD_MODE &&
                  TBX_D_PVM_DP_SRSP_CONSULT_RSP_OFF_PWD_MODE + 1 == TBX_D_PVM_DP_SRSP_CONSULT_RSP_MIN_SIZE);
    // A refusal from the device and a packet too short to parse both end the login with
    // SYSTEM_ERROR; the refusal is the one logged if both hold.
    if (result != 0 || !r.Ok()) {
        if (result != 0) {
            TBX_F_LOG_SR_WriteLogF(2, kTextConsultFail, result);
        } else {
            TBX_F_LOG_SR_WriteLogF(2, "%s iLen error: %d.", step, in_iLen);
        }
        // The device cannot be logged in on this connection: it goes, so that the next
        // camera connect starts a new login instead of waiting for this one.
        TBX_F_PVM_SRSP_FinishDevLogin(io_pDev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // Stored before the login is sent; the login reply handler uses usDevVersion to map its result
    // byte.
    io_pDev->usDevVersion = version;
    io_pDev->byPwdMode = pwdMode;
    TBX_F_LOG_SR_ShowInfoF("pwdmode is %d,ver is 0x%X,client flag is %d,device custom is %s,num is %d",
                           io_pDev->byPwdMode, io_pDev->usDevVersion, io_pDev->iClientFlag,
                           io_pDev->sCustomCode, io_pDev->iCustomNum);

    int sent = 0;
    // The custom login needs both the device version and the configured custom code to match.
    if (io_pDev->usDevVersion == TBX_D_PVM_DP_SRSP_VER_VRQL_CUSTOM &&
        strcmp(io_pDev->sCustomCode, kCustomVrql) == 0) {
        sent = TBX_F_PVM_SRSP_PRO_SendProData_P1_LOGIN_CUSTOM(
            io_pDev, io_pDev->iClientFlag, io_pDev->byPwdMode, token, io_pDev->iCustomNum,
            io_pDev->sCustomData, io_pDev->sUserName, io_pDev->sUserPwd);
    } else if (io_pDev->usDevVersion == TBX_D_PVM_DP_SRSP_VER_DORVELAN &&
               strcmp(io_pDev->sCustomCode, kCustomDorvelan) == 0) {
        // These devices take no password: the digest is of the token and an empty one.
        sent = TBX_F_PVM_SRSP_PRO_SendProData_P1_LOGIN(io_pDev, 0, 0, token, io_pDev->sUserName, "");
    } else {
        // Every other device gets the plain login with the configured flag, mode and password.
        sent = TBX_F_PVM_SRSP_PRO_SendProData_P1_LOGIN(io_pDev, io_pDev->iClientFlag, io_pDev->byPwdMode,
                                                       token, io_pDev->sUserName, io_pDev->sUserPwd);
    }
    // The token is wiped whichever login path was taken.
    explicit_bzero(token, sizeof token);
    if (sent == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_SRSP_PRO_SendProData_P1_LOGIN fail.", step);
        // Nothing would ever answer: the waiting cameras are told now.
        TBX_F_PVM_SRSP_FinishDevLogin(io_pDev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // The state advances only after a successful send, and the login reply handler accepts replies
    // only in this state.
    TBX_F_PVM_DP_SetDevLoginState(io_pDev, TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProData_P1_LOGIN(
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn, _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
    const unsigned char* in_pPacket, int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoProData_P1_LOGIN";
    if (io_pConn->iLogicConnType != TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iConnType != TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER.", step);
        return;
    }
    if (io_pDev->iDevLoginState != TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iDevLoginState != TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP.",
                               step);
        return;
    }
    // The custom login reply carries 8 extra bytes before the login id, shifting every field read
    // below.
    const int custom = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).usFuncId == P1_LOGIN_CUSTOM ? 8 : 0;
    // The result byte is mapped and logged before the body is parsed, so a refusal is reported
    // even from a short packet.
    int code =
        LoginResultCode(TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).byResult, io_pDev->usDevVersion);
    // The login id and the device's information (offsets from the id).
    tbxbo::Reader r(in_pPacket, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    // The comments below give each field's offset from the login id.
    r.Seek(static_cast<uint64_t>(TBX_D_PVM_DP_SRSP_LOGIN_RSP_OFF_ID + custom));
    const int32_t loginId = r.I32();
    _TBX_S_PVM_DP_SRSP_DEV_INFO info{};
    r.Text(info.sText1, sizeof info.sText1); // 4
    r.Text(info.sText2, sizeof info.sText2); // 12
    r.Text(info.sText3, sizeof info.sText3); // 48
    r.Text(info.sText4, sizeof info.sText4); // 80
    r.Text(info.sText5, sizeof info.sText5); // 112
    r.Text(info.sText6, sizeof info.sText6); // 148
    r.Text(info.sText7, 24);                 // 180: a 24-byte field on the wire
    for (int i = 0; i < 3; ++i) {
        info.iAbility[i] = r.U8(); // 204
    }
    // Three ability bytes end at 207; skipping 5 brings the reader to 212 for the info bytes.
    r.Skip(5);
    r.Bytes(info.byInfo, sizeof info.byInfo); // 212
    for (int i = 0; i < 3; ++i) {
        info.dwInfo[i] = r.U32(); // 228
    }
    // 212 plus 16 info bytes is 228, and three 32-bit values end at 240, the minimum reply size
    // from the login id.
    static_assert(TBX_D_PVM_DP_SRSP_LOGIN_RSP_OFF_ID + 240 == TBX_D_PVM_DP_SRSP_LOGIN_RSP_MIN_SIZE);
    // A short packet matters only when the device reported success; an existing failure code is
    // kept as it is.
    if (code == 0 && !r.Ok()) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iLen error: %d.", step, in_iLen);
        code = TBX_D_PVM_ERRORCODE_SYSTEM_ERROR;
    }
    // On failure the stored login id and device information stay as they were.
    if (code != 0) {
        TBX_F_PVM_SRSP_FinishDevLogin(io_pDev, code);
        return;
    }
    io_pDev->iLoginId = loginId;
    io_pDev->tDevInfo = info;
    // Id and information are stored before FinishDevLogin so that whatever it notifies sees the
    // new values.
    TBX_F_PVM_SRSP_FinishDevLogin(io_pDev, 0);
}

// Every answer that goes through here is logged with its name and result text before the
// transaction is looked up.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProTransAnswer(const unsigned char* in_pPacket, int in_iLen,
                                                                 const char* in_sText) {
    (void)in_iLen;
    char resultText[TBX_D_PVM_DEV_RESULT_TEXT_SIZE];
    // The device's result byte is turned into an order result code and a readable text in one
    // call.
    const int result = TBX_F_PVM_GetDevResultInfo(TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).byResult,
                                                  resultText, sizeof resultText);
    TBX_F_LOG_SR_ShowInfoF(kTextAnswerLog, in_sText, resultText);
    const uint32_t transId = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).dwTransId;
    // The transaction is found by the id echoed in the reply head; an unknown id is only logged.
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* trans = TBX_F_PVM_SRSP_GetTransData(transId);
    if (trans == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextNoTrans);
        return;
    }
    // A kept order shorter than an order head cannot be answered; its transaction is deleted
    // without a reply.
    if (trans->tOrder.pData == nullptr || trans->tOrder.iLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextTransEmpty);
        TBX_F_PVM_SRSP_DeleteTransData(transId);
        return;
    }
    // The kept order is answered before its transaction is deleted. A found transaction is always
    // removed, answered or not.
    TBX_F_PVM_SRSP_AnswerKeptOrder(&trans->tOrder, result);
    TBX_F_PVM_SRSP_DeleteTransData(transId);
}
