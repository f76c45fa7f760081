// SRSP configuration, users, serial port, arming and alarm reports, custom requests, ability,
// reboot and stop, firmware upgrade and snapshots: each order becomes one request through a
// transaction on the command connection; the answers that carry data become replies (a new
// buffer, or the saved order filled in place) and the device's alarm reports and custom
// requests go up as events.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_SRSP_ProDefine.h"
#include "TBX_PVM_DP_SRSP_Protocol.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstring>

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 获取配置参数
const char kTextGetConfig[] = "\xBB\xF1\xC8\xA1\xC5\xE4\xD6\xC3\xB2\xCE\xCA\xFD";
// 获取缺省配置参数
const char kTextGetDefConfig[] = "\xBB\xF1\xC8\xA1\xC8\xB1\xCA\xA1\xC5\xE4\xD6\xC3\xB2\xCE\xCA\xFD";
// 导出配置
const char kTextExpConfig[] = "\xB5\xBC\xB3\xF6\xC5\xE4\xD6\xC3";
// 获取用户权限列表
const char kTextGetUserPop[] = "\xBB\xF1\xC8\xA1\xD3\xC3\xBB\xA7\xC8\xA8\xCF\xDE\xC1\xD0\xB1\xED";
// 定制功能
const char kTextCustom[] = "\xB6\xA8\xD6\xC6\xB9\xA6\xC4\xDC";
// 查询能力集
const char kTextAbility[] = "\xB2\xE9\xD1\xAF\xC4\xDC\xC1\xA6\xBC\xAF";
// 查询设备版本信息
const char kTextVerInfo[] = "\xB2\xE9\xD1\xAF\xC9\xE8\xB1\xB8\xB0\xE6\xB1\xBE\xD0\xC5\xCF\xA2";
// 请求升级
const char kTextReqUpgrade[] = "\xC7\xEB\xC7\xF3\xC9\xFD\xBC\xB6";
// 升级数据包
const char kTextUpgradeData[] = "\xC9\xFD\xBC\xB6\xCA\xFD\xBE\xDD\xB0\xFC";
// 定时抓拍
const char kTextSnapshot[] = "\xB6\xA8\xCA\xB1\xD7\xA5\xC5\xC4";
// 布防
const char kTextGuard[] = "\xB2\xBC\xB7\xC0";
// 撤防
const char kTextUnguard[] = "\xB3\xB7\xB7\xC0";
// 收到定制功能请求.
const char kTextCustomRequest[] = "\xCA\xD5\xB5\xBD\xB6\xA8\xD6\xC6\xB9\xA6\xC4\xDC\xC7\xEB\xC7\xF3.";
// 获取缺省配置参数失败，原因：设备不支持该功能.
const char kTextDefNotSupported[] =
    "\xBB\xF1\xC8\xA1\xC8\xB1\xCA\xA1\xC5\xE4\xD6\xC3\xB2\xCE\xCA\xFD\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2"
    "\xA3\xBA\xC9\xE8\xB1\xB8\xB2\xBB\xD6\xA7\xB3\xD6\xB8\xC3\xB9\xA6\xC4\xDC.";
// 上层命令数据：获取配置参数，配置包体参数长度错误.
const char kTextGetCfgLen[] =
    "\xC9\xCF\xB2\xE3\xC3\xFC\xC1\xEE\xCA\xFD\xBE\xDD\xA3\xBA\xBB\xF1\xC8\xA1\xC5\xE4\xD6\xC3\xB2\xCE\xCA\xFD"
    "\xA3\xAC\xC5\xE4\xD6\xC3\xB0\xFC\xCC\xE5\xB2\xCE\xCA\xFD\xB3\xA4\xB6\xC8\xB4\xED\xCE\xF3.";
// 上层命令数据：设置配置参数失败，配置参数长度错误.
const char kTextSetCfgLen[] =
    "\xC9\xCF\xB2\xE3\xC3\xFC\xC1\xEE\xCA\xFD\xBE\xDD\xA3\xBA\xC9\xE8\xD6\xC3\xC5\xE4\xD6\xC3\xB2\xCE\xCA\xFD"
    "\xCA\xA7\xB0\xDC\xA3\xAC\xC5\xE4\xD6\xC3\xB2\xCE\xCA\xFD\xB3\xA4\xB6\xC8\xB4\xED\xCE\xF3.";
// 请求升级失败，原因：设备连接已断开.
const char kTextUpgradeNoConn[] = "\xC7\xEB\xC7\xF3\xC9\xFD\xBC\xB6\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2"
                                  "\xA3\xBA\xC9\xE8\xB1\xB8\xC1\xAC\xBD\xD3\xD2\xD1\xB6\xCF\xBF\xAA.";
// 升级数据包失败，原因：参数错误.
const char kTextUpgradeParam[] = "\xC9\xFD\xBC\xB6\xCA\xFD\xBE\xDD\xB0\xFC\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD"
                                 "\xD2\xF2\xA3\xBA\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3.";
// Log line for each answered transaction: the first %s takes the answer's name given to
// AnswerResult, the second the result text mapped from the answer's result byte.
const char kTextAnswerLog[] = "SRSP\xD0\xAD\xD2\xE9\xD3\xA6\xB4\xF0\xCF\xFB\xCF\xA2\xA3\xBA%"
                              "s\xA3\xAC\xBD\xE1\xB9\xFB\xA3\xBA%s."; // SRSP协议应答消息：%s，结果：%s.

// Orders for which VersionChecked is true are refused with NOT_SUPPORTED when the device's
// usDevVersion is at or below this value.
constexpr uint16_t kVerNoManagement = 0x0203; // this and below: no default, import, export, ...
// ORDER_CUSTOM is refused when the device's custom code is "vrql" and its usDevVersion is below
// this value; other custom codes are not checked against it.
constexpr uint16_t kVerVrqlCustom = 0x0208;
// Total length of the locally built type-21 GET_CONFIG reply. The fields written run up to offset
// 240 plus one 4-byte word, which is exactly 244.
constexpr int kConfigType21ReplyLen = 244;

// A configuration type with a fixed block: the block's size and the order length that
// carries one (type 6: the order carries 1724 bytes, the first 696 are sent).
struct CfgBlock {
    // iType matches the type word at order offset 28. iBlock is how many bytes follow the 12-byte
    // request head. iOrderLen is the order length that carries a block at offset 36. For example,
    // type 5 gives 36 + 268 = 304.
    int iType, iBlock, iOrderLen;
};
// Searched in order by BlockOf. A type not listed here takes the generic branch of GET/SET_CONFIG.
// Type 6's 1760 is 36 + 1724, yet only 696 of those bytes are forwarded.
constexpr CfgBlock kCfgBlocks[] = {
    {5, 268, 304}, {6, 696, 1760}, {7, 564, 600}, {40, 12, 48}, {50, 876, 912}};
// Passed as the fixed reply size for GET_CONFIG answers whose saved order names type 6. The reply
// then carries exactly 1724 bytes, and an answer carrying fewer is refused.
constexpr int kType6AnswerLen = 1724;

// Linear lookup in kCfgBlocks. It returns a pointer into the static table, which stays valid, or
// nullptr for a type that has no fixed block.
const CfgBlock* BlockOf(int in_iType) {
    for (const CfgBlock& b : kCfgBlocks) {
        if (b.iType == in_iType) {
            return &b;
        }
    }
    return nullptr;
}

// Lists the orders that need a device version above kVerNoManagement. Every other order is sent
// whatever the device version.
bool VersionChecked(int in_iCode) {
    switch (in_iCode) {
    case ORDER_GET_DEF_CONFIG:
    case ORDER_IEC_IMP_CONFIG:
    case ORDER_IEC_EXP_CONFIG:
    case ORDER_COM_OPEN:
    case ORDER_COM_CLOSE:
    case ORDER_COM_SEND_DATA:
    case ORDER_UNS_ADD_USER:
    case ORDER_UNS_DEL_USER:
    case ORDER_UNS_GET_USER_POP:
    case ORDER_UNS_SET_USER_POP:
    case ORDER_RMY_QUERY_ABILITY:
    case ORDER_RMY_REBOOT:
    case ORDER_RMY_STOP:
    case ORDER_DUP_QUERY_DEV_VER_INFO:
    case ORDER_DUP_REQU_UPGRADE:
    case ORDER_DUP_QUERY_PROGRESS:
    case ORDER_DUP_QUERY_TRANS_POS:
    case ORDER_DUP_UPGRADE_DATA:
        return true;
    default:
        return false;
    }
}

// The order bytes each request reads, at the least (a shorter order is answered 2002).
int NeededLen(int in_iCode) {
    // Each minimum covers the last order byte its request reads. COM_OPEN copies 16 bytes from 28
    // and 8 from 44, giving 52. MODIFY_DEV_PWD reads three 32-byte texts at 28, 60 and 92, giving
    // 124. Orders that fall to the default check their own lengths further on.
    switch (in_iCode) {
    case ORDER_GET_DEF_CONFIG:
        return 40;
    case ORDER_MODIFY_DEV_PWD:
        return 124;
    case ORDER_COM_OPEN:
        return 52;
    case ORDER_COM_CLOSE:
        return 36;
    case ORDER_UNS_ADD_USER:
        return 356;
    case ORDER_UNS_DEL_USER:
    case ORDER_UNS_GET_USER_POP:
        return 60;
    case ORDER_UNS_SET_USER_POP:
        return 324;
    case ORDER_RMY_QUERY_ABILITY:
    case ORDER_DUP_QUERY_PROGRESS:
    case ORDER_DUP_QUERY_TRANS_POS:
        return 32;
    case ORDER_DUP_REQU_UPGRADE:
    case ORDER_TIMER_SNAPSHOT:
    case ORDER_CUSTOM:
        return 36;
    default:
        return TBX_D_PVM_ORDER_MSG_HEAD_SIZE;
    }
}

// Maps the result byte of the answer's head through TBX_F_PVM_GetDevResultInfo into a code and a
// text, and logs the text under in_sText. The code is returned, and callers treat 0 as success.
int AnswerResult(const unsigned char* in_pPacket, int in_iLen, const char* in_sText) {
    char resultText[TBX_D_PVM_DEV_RESULT_TEXT_SIZE];
    const int result = TBX_F_PVM_GetDevResultInfo(TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen).byResult,
                                                  resultText, sizeof resultText);
    TBX_F_LOG_SR_ShowInfoF(kTextAnswerLog, in_sText, resultText);
    return result;
}

} // namespace

// Checks run in order: camera and command connection, then device version, then order length. Each
// failure answers the order with an error code. Otherwise one case builds `send`, a closure taking
// a transaction id, and SendTransRequest runs it.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_DEVICE(int in_iOrderCode, unsigned char* in_pMsg,
                                                                   int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_DEVICE";
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    // On success the lookup also sets dev; dev is only read after cam is found.
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_SRSP_GetOrderCamera(in_pMsg, in_iLen, &dev, true);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no camera or command connection, order 0x%x.", step, in_iOrderCode);
        if (in_iOrderCode == ORDER_DUP_REQU_UPGRADE) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextUpgradeNoConn);
        }
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        return;
    }
    // The version check comes before the length check, so an old device gets NOT_SUPPORTED even
    // for a short order.
    if (VersionChecked(in_iOrderCode) && dev->usDevVersion <= kVerNoManagement) {
        if (in_iOrderCode == ORDER_GET_DEF_CONFIG) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextDefNotSupported);
        } else {
            TBX_F_LOG_SR_WriteLogF(2, "%s order 0x%x: device version 0x%X not supported.", step,
                                   in_iOrderCode, dev->usDevVersion);
        }
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
        return;
    }
    if (in_iLen < NeededLen(in_iOrderCode)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s order 0x%x iLen error: %d.", step, in_iOrderCode, in_iLen);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
        return;
    }
    // Every request of this function goes out on this connection, the device's command connection.
    const uint32_t order = dev->dwOrderProTcpConnId;
    const uint32_t loginId = static_cast<uint32_t>(dev->iLoginId);
    // A fixed request of in_iSize bytes: the login id at 20 unless in_bNoLoginId, the rest
    // written by in_fnFill.
    auto fixed = [&](uint16_t in_usFunc, int in_iSize, bool in_bNoLoginId,
                     const std::function<void(unsigned char*)>& in_fnFill) {
        // The closure is built now but runs later, once SendTransRequest has a transaction id.
        // Sizes, flags, the fill function and the login id are held by value.
        return [=, this](uint32_t in_dwTransId) {
            // A null work buffer makes the closure return 0 without sending anything.
            unsigned char* p = TBX_F_PVM_SRSP_PRO_GetWorkBuf(in_iSize);
            if (p == nullptr) {
                return 0;
            }
            if (!in_bNoLoginId) {
                tbxbo::Put32(p + 20, loginId);
            }
            in_fnFill(p);
            const int sent = TBX_F_PVM_SRSP_PRO_SendWorkBuf(order, in_usFunc, in_dwTransId, in_iSize);
            // The wipe happens whether or not the send succeeded, and uses the same in_iSize as
            // the request.
            explicit_bzero(p, static_cast<size_t>(in_iSize)); // may have held passwords
            return sent;
        };
    };
    // A request of a small record and trailing data.
    auto joined = [&](uint16_t in_usFunc, std::vector<unsigned char> in_vRecord,
                      const unsigned char* in_pData, int in_iDataLen) {
        // The record vector is held inside the closure, so the head built in a case body is still
        // there when the transaction sends.
        return [=, this](uint32_t in_dwTransId) {
            return TBX_F_PVM_SRSP_PRO_SendProDataToDev(order, in_usFunc, in_dwTransId, in_vRecord.data(),
                                                       static_cast<int>(in_vRecord.size()), in_pData,
                                                       in_iDataLen, TBX_D_PVM_NET_DATA_KIND_COMMAND);
        };
    };
    // Packs each word as 4 bytes with Put32, in list order. For example, rec({loginId, 0}) gives 8
    // bytes.
    auto rec = [](std::initializer_list<uint32_t> in_lWords) {
        std::vector<unsigned char> v(in_lWords.size() * 4);
        size_t i = 0;
        for (uint32_t w : in_lWords) {
            tbxbo::Put32(v.data() + 4 * i++, w);
        }
        return v;
    };
    // Reads a 32-bit word of the order; callers only use offsets that NeededLen already covers.
    auto word = [&](int in_iOff) { return tbxbo::Get32(in_pMsg + in_iOff); };
    // Stays empty for order codes with no case here; those return at the default without any
    // reply.
    std::function<int(uint32_t)> send;
    const char* name = "request";
    switch (in_iOrderCode) {
    case ORDER_GET_CONFIG:
    case ORDER_SET_CONFIG: {
        const bool set = in_iOrderCode == ORDER_SET_CONFIG;
        // Offset 36 is where the block starts, and the type word sits at 28, so 36 bytes is the
        // least either order can carry.
        if (in_iLen < 36) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", set ? kTextSetCfgLen : kTextGetCfgLen);
            TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
            return;
        }
        const int type = tbxbo::Get32s(in_pMsg + 28);
        // A GET of type 21 is not sent to the device: it is answered at once from the login's
        // tDevInfo as an order event, with no transaction.
        if (!set && type == 21) {
            // Answered from the login's device information.
            std::vector<unsigned char> reply(kConfigType21ReplyLen, 0);
            unsigned char* p = reply.data();
            memcpy(p, in_pMsg, 32);
            tbxbo::Put32(p + 4, TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
            tbxbo::Put32(p + 16, 0);
            tbxbo::Put32(p + 20, kConfigType21ReplyLen - TBX_D_PVM_ORDER_BODY_OFFSET);
            // 208 is 244 - 36, the number of reply bytes that follow this word.
            tbxbo::Put32(p + 32, 208);
            const _TBX_S_PVM_DP_SRSP_DEV_INFO& info = dev->tDevInfo;
            tbxbo::PutText(p + 36, info.sText1, 8);
            tbxbo::PutText(p + 44, info.sText2, 36);
            tbxbo::PutText(p + 80, info.sText3, 32);
            tbxbo::PutText(p + 112, info.sText5, 36);
            tbxbo::PutText(p + 148, info.sText6, 32);
            tbxbo::PutText(p + 180, info.sText4, 32);
            memcpy(p + 212, info.byInfo, 16);
            for (int i = 0; i < 3; ++i) {
                tbxbo::Put32(p + 228 + 4 * i, info.dwInfo[i]);
            }
            tbxbo::Put32(p + 240, static_cast<uint32_t>(info.iAbility[0]));
            // Result 0 was written at offset 16 whatever happens, and a failed send is only
            // logged.
            if (TBX_F_PVM_DP_SendOrderEventData(p, kConfigType21ReplyLen) != 1) {
                TBX_F_LOG_SR_WriteLogF(2, "%s type 21 reply send fail.", step);
            }
            return;
        }
        std::vector<unsigned char> block;
        // An order of exactly iOrderLen carries the block at 36. A negative channel word at the
        // block start is replaced by the camera's channel, so -1 becomes cam->iChNo.
        if (const CfgBlock* b = BlockOf(type)) {
            if (in_iLen == b->iOrderLen) {
                block.assign(in_pMsg + 36, in_pMsg + 36 + b->iBlock);
                const int ch = tbxbo::Get32s(block.data());
                tbxbo::Put32(block.data(), static_cast<uint32_t>(ch >= 0 ? ch : cam->iChNo));
            } else if (!set && (in_iLen == 36 || type == 6)) {
                block.assign(static_cast<size_t>(b->iBlock), 0);
                tbxbo::Put32(block.data(), static_cast<uint32_t>(cam->iChNo));
            } else {
                TBX_F_LOG_SR_WriteLogF(2,
                                       set ? "TBX_F_PVM_SRSP_DoOrderData_ORDER_SET_CONFIG iCfgBodyLen fail."
                                           : "TBX_F_PVM_SRSP_DoOrderData_ORDER_GET_CONFIG iCfgBodyLen fail.");
                TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
                return;
            }
        } else if (set || (type >= 1 && type <= 4) || type == 20) {
            block.assign(in_pMsg + 36, in_pMsg + in_iLen);
        } else {
            TBX_F_LOG_SR_WriteLogF(2, "%s config type %d not supported.", step, type);
            TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
            return;
        }
        // Request record: login id, type, a zero word, then the block. For type 5 that is 12 + 268
        // = 280 bytes.
        std::vector<unsigned char> head = rec({loginId, static_cast<uint32_t>(type), 0});
        head.insert(head.end(), block.begin(), block.end());
        send = joined(set ? P9_SET_CONFIG : P9_GET_CONFIG, head, nullptr, 0);
        name = set ? "P9_SET_CONFIG" : "P9_GET_CONFIG";
        break;
    }
    case ORDER_GET_DEF_CONFIG:
        // 36-byte request: login id at 20 and the order's words from 28 and 32 at 24 and 28. Both
        // words are read now, not when the closure runs.
        send = fixed(P9_GET_DEF_CONFIG, 36, false, [&, a = word(28), b = word(32)](unsigned char* p) {
            tbxbo::Put32(p + 24, a);
            tbxbo::Put32(p + 28, b);
        });
        name = "P9_GET_DEF_CONFIG";
        break;
    case ORDER_IEC_IMP_CONFIG:
        // At least one byte must follow offset 32. The request is the login id, a zero word, then
        // all order bytes from 32.
        if (in_iLen <= 32) {
            TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
            return;
        }
        send = joined(P9_IEC_IMP_CONFIG, rec({loginId, 0}), in_pMsg + 32, in_iLen - 32);
        name = "P9_IEC_IMP_CONFIG";
        break;
    case ORDER_IEC_EXP_CONFIG:
        // A 28-byte request in which only the login id is written.
        send = fixed(P9_IEC_EXP_CONFIG, 28, false, [](unsigned char*) {});
        name = "P9_IEC_EXP_CONFIG";
        break;
    case ORDER_MODIFY_DEV_PWD:
        // 116 = 20 + 3 x 32. There is no login id, and the three texts go to 20, 52 and 84. Each
        // passes through a 32-byte buffer that is wiped afterwards.
        send = fixed(P9_MODIFY_USER_PWD, 116, true, [in_pMsg](unsigned char* p) {
            char text[32];
            tbxbo::GetText(in_pMsg + 28, text, sizeof text);
            tbxbo::PutText(p + 20, text, 32);
            tbxbo::GetText(in_pMsg + 60, text, sizeof text);
            tbxbo::PutText(p + 52, text, 32);
            tbxbo::GetText(in_pMsg + 92, text, sizeof text);
            tbxbo::PutText(p + 84, text, 32);
            explicit_bzero(text, sizeof text);
        });
        name = "P9_MODIFY_USER_PWD";
        break;
    case ORDER_COM_OPEN:
        // 48 = 24 + 16 + 8: the order's 16 bytes from 28 and 8 bytes from 44 follow the login id.
        send = fixed(P9_COM_OPEN, 48, false, [in_pMsg](unsigned char* p) {
            memcpy(p + 24, in_pMsg + 28, 16);
            memcpy(p + 40, in_pMsg + 44, 8);
        });
        name = "P9_COM_OPEN";
        break;
    case ORDER_COM_CLOSE:
        send =
            fixed(P9_COM_CLOSE, 32, false, [in_pMsg](unsigned char* p) { memcpy(p + 24, in_pMsg + 28, 8); });
        name = "P9_COM_CLOSE";
        break;
    case ORDER_COM_SEND_DATA:
        // The data starts at order offset 40 and must be at least one byte. For a 50-byte order,
        // 10 bytes are sent and 10 is written as the data length in the record.
        if (in_iLen <= 40) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoOrderData_ORDER_COM_SEND_DATA iExtDataLen <= 0.");
            TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
            return;
        }
        send =
            joined(P9_COM_SEND_DATA, rec({loginId, word(28), word(32), static_cast<uint32_t>(in_iLen - 40)}),
                   in_pMsg + 40, in_iLen - 40);
        name = "P9_COM_SEND_DATA";
        break;
    case ORDER_UNS_ADD_USER:
        // Two texts go to 24 and 56, then the rights block from order offset 92 goes to request
        // offset 88; NeededLen's 356 covers that copy.
        send = fixed(P9_UNS_ADD_USER, 352, false, [in_pMsg](unsigned char* p) {
            char text[32];
            tbxbo::GetText(in_pMsg + 28, text, sizeof text);
            tbxbo::PutText(p + 24, text, 32);
            tbxbo::GetText(in_pMsg + 60, text, sizeof text);
            tbxbo::PutText(p + 56, text, 32);
            explicit_bzero(text, sizeof text);
            memcpy(p + 88, in_pMsg + 92, 8 + 4 * TBX_D_PVM_OB_USER_RIGHT_NUM);
        });
        name = "P9_UNS_ADD_USER";
        break;
    case ORDER_UNS_DEL_USER:
    case ORDER_UNS_GET_USER_POP: {
        const bool del = in_iOrderCode == ORDER_UNS_DEL_USER;
        // Both requests carry the same text at 24. The delete request is 56 bytes (24 + 32) and
        // the get request 320.
        send = fixed(del ? P9_UNS_DEL_USER : P9_UNS_GET_USER_POP, del ? 56 : 320, false,
                     [in_pMsg](unsigned char* p) {
                         char text[32];
                         tbxbo::GetText(in_pMsg + 28, text, sizeof text);
                         tbxbo::PutText(p + 24, text, 32);
                     });
        name = del ? "P9_UNS_DEL_USER" : "P9_UNS_GET_USER_POP";
        break;
    }
    case ORDER_UNS_SET_USER_POP:
        // The text goes to 24 and the rights block from order offset 60 to request offset 56, the
        // same block layout as ADD_USER.
        send = fixed(P9_UNS_SET_USER_POP, 320, false, [in_pMsg](unsigned char* p) {
            char text[32];
            tbxbo::GetText(in_pMsg + 28, text, sizeof text);
            tbxbo::PutText(p + 24, text, 32);
            memcpy(p + 56, in_pMsg + 60, 8 + 4 * TBX_D_PVM_OB_USER_RIGHT_NUM);
        });
        name = "P9_UNS_SET_USER_POP";
        break;
    case ORDER_START_GET_ALARM:
    case ORDER_STOP_GET_ALARM:
        // Start and stop are 24-byte requests carrying only the login id.
        send = fixed(in_iOrderCode == ORDER_START_GET_ALARM ? P5_GUARD : P5_UNGUARD, 24, false,
                     [](unsigned char*) {});
        name = "P5_GUARD";
        break;
    case ORDER_CUSTOM: {
        // The body is parsed before the vrql version check, so a malformed body is answered
        // PARAM_ERROR on any device.
        _TBX_S_PVM_OB_CUSTOM body{};
        if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                              &body) != 1) {
            TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
            return;
        }
        if (strcmp(dev->sCustomCode, "vrql") == 0 && dev->usDevVersion < kVerVrqlCustom) {
            TBX_F_LOG_SR_WriteLogF(2, "[vrql]version < 2.8 not support.");
            TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
            return;
        }
        // Record: function id and data length, then the body's data bytes.
        send = joined(PA_CUSTOM,
                      rec({static_cast<uint32_t>(body.iFuncId), static_cast<uint32_t>(body.iDataLen)}),
                      body.pData, body.iDataLen);
        name = "PA_CUSTOM";
        break;
    }
    case ORDER_RMY_QUERY_ABILITY:
        // The order's word at 28 goes to request offset 24, after the login id.
        send = fixed(PB_RMY_QUERY_ABILITY, 32, false,
                     [a = word(28)](unsigned char* p) { tbxbo::Put32(p + 24, a); });
        name = "PB_RMY_QUERY_ABILITY";
        break;
    case ORDER_RMY_REBOOT:
    case ORDER_RMY_STOP:
        send = fixed(in_iOrderCode == ORDER_RMY_REBOOT ? PB_RMY_REBOOT : PB_RMY_STOP, 24, false,
                     [](unsigned char*) {});
        name = "PB_RMY";
        break;
    case ORDER_DUP_QUERY_DEV_VER_INFO:
        // A 48-byte request with only the login id written.
        send = fixed(PB_DUP_QUERY_DEV_VER_INFO, 48, false, [](unsigned char*) {});
        name = "PB_DUP_QUERY_DEV_VER_INFO";
        break;
    case ORDER_DUP_REQU_UPGRADE:
        // The order's word at 28 is split into 16-bit halves, low half at 24 and high half at 26.
        // For example, 0x00020005 gives 0x0005 at 24 and 0x0002 at 26. The word at 32 goes to 28.
        send = fixed(PB_DUP_REQU_UPGRADE, 36, false, [a = word(28), b = word(32)](unsigned char* p) {
            tbxbo::Put16(p + 24, static_cast<uint16_t>(a & 0xFFFF));
            tbxbo::Put16(p + 26, static_cast<uint16_t>(a >> 16));
            tbxbo::Put32(p + 28, b);
        });
        name = "PB_DUP_REQU_UPGRADE";
        break;
    case ORDER_DUP_QUERY_PROGRESS:
    case ORDER_DUP_QUERY_TRANS_POS:
        // There is no login id: the order's word at 28 lands at request offset 20 of a 28-byte
        // request.
        send =
            fixed(in_iOrderCode == ORDER_DUP_QUERY_PROGRESS ? PB_DUP_QUERY_PROGRESS : PB_DUP_QUERY_TRANS_POS,
                  28, true, [a = word(28)](unsigned char* p) { tbxbo::Put32(p + 20, a); });
        name = "PB_DUP_QUERY";
        break;
    case ORDER_DUP_UPGRADE_DATA: {
        _TBX_S_PVM_OB_DUP_UPGRADE_DATA body{};
        // The order must be longer than 36 bytes and its body must parse. The record is the
        // upgrade id and data length, then the data.
        if (in_iLen <= 36 || TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                                               in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET, &body) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextUpgradeParam);
            TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
            return;
        }
        send = joined(PB_DUP_UPGRADE_DATA, rec({body.dwUpgradeId, static_cast<uint32_t>(body.iDataLen)}),
                      body.pData, body.iDataLen);
        name = "PB_DUP_UPGRADE_DATA";
        break;
    }
    case ORDER_TIMER_SNAPSHOT:
        // A 340-byte request with no login id; the order's words at 28 and 32 go to 20 and 24.
        send = fixed(PC_CHS_TIMER_SNAPSHOT, 340, true, [a = word(28), b = word(32)](unsigned char* p) {
            tbxbo::Put32(p + 20, a);
            tbxbo::Put32(p + 24, b);
        });
        name = "PC_CHS_TIMER_SNAPSHOT";
        break;
    // Order codes not handled here get no reply from this function.
    default:
        return;
    }
    // The order is handed over along with the closure; answers come back through DoProData_DEVICE
    // by transaction id.
    TBX_F_PVM_SRSP_SendTransRequest(cam, in_pMsg, in_iLen, step, name, send);
}

// Alarm reports and PA_CUSTOM requests from the device are turned into events first. Every other
// packet is taken as the answer to a transaction found by the head's transaction id.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoProData_DEVICE(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                                                 const unsigned char* in_pPacket,
                                                                 int in_iLen) {
    const _TBX_S_PVM_DP_SRSP_MSG_HEAD head = TBX_F_PVM_DP_SRSP_ReadHead(in_pPacket, in_iLen);
    const char* step = "TBX_F_PVM_SRSP_DoProData_DEVICE";
    switch (head.usFuncId) {
    case P5_UP_ALARM_INFO:
    case P5_SEND_ALARM_INFO:
    case P5_EX_SEND_ALARM_INFO: {
        _TBX_S_PVM_OB_ALARM_DATA alarm{};
        uint32_t channel = 0;
        // ReadAlarm refuses a report shorter than its layout. The report is then dropped with only
        // a log line.
        if (TBX_F_PVM_DP_SRSP_ReadAlarm(in_pPacket, in_iLen, head.usFuncId, &alarm, &channel) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s alarm iLen error: %d.", step, in_iLen);
            return;
        }
        // The first camera whose channel equals the reported one gets the event and the loop
        // stops. A report whose channel no camera has is dropped silently.
        for (_TBX_S_PVM_DP_CAMERA_DATA* base : io_pDev->pCameraData) {
            if (base != nullptr && static_cast<uint32_t>(base->iChNo) == channel) {
                alarm.dwCameraConnId = base->dwCameraConnId;
                unsigned char msg[TBX_D_PVM_ORDER_BODY_OFFSET + 600];
                const int size =
                    TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &alarm, msg, sizeof msg);
                if (size <= 0 || TBX_F_PVM_DP_SendOrderEventData(msg, size) != 1) {
                    TBX_F_LOG_SR_WriteLogF(2, "%s alarm send fail.", step);
                }
                return;
            }
        }
        return; // no camera has the channel open
    }
    case PA_CUSTOM:
        // Only packets whose direction bits mark a request are treated as custom requests. A
        // PA_CUSTOM answer breaks out and is handled as a transaction answer below.
        if ((head.byFlags & TBX_D_PVM_DP_SRSP_MSG_DIR_MASK) == TBX_D_PVM_DP_SRSP_MSG_DIR_REQUEST) {
            TBX_F_LOG_SR_ShowInfoF("%s", kTextCustomRequest);
            // A word at 20, the data's declared length at 24 and the data.
            tbxbo::Reader r(in_pPacket, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
            r.Seek(20);
            const uint32_t word = r.U32();
            const int64_t declared = r.I32();
            if (!r.Ok()) {
                return;
            }
            // A negative declared length is refused. Span returns null when fewer bytes remain:
            // with in_iLen 40 and declared 20, 28 + 20 = 48 exceeds 40, so the request is logged
            // and dropped.
            const unsigned char* custom = declared >= 0 ? r.Span(static_cast<uint64_t>(declared)) : nullptr;
            if (custom == nullptr) {
                TBX_F_LOG_SR_WriteLogF(2, "%s custom request iLen error: %d.", step, in_iLen);
                return;
            }
            const int n = static_cast<int>(declared);
            // Event data: a zero word, the word from offset 20, the length n, then n bytes. For n
            // = 5 that is 17 bytes.
            std::vector<unsigned char> data(12 + static_cast<size_t>(n));
            tbxbo::Put32(data.data(), 0);
            tbxbo::Put32(data.data() + 4, word);
            tbxbo::Put32(data.data() + 8, static_cast<uint32_t>(n));
            memcpy(data.data() + 12, custom, static_cast<size_t>(n));
            _TBX_S_PVM_OB_RAW_DATA raw{0, 0, data.data(), static_cast<int32_t>(data.size())};
            // The event must build to exactly the size GetEventSize gave; any other count is
            // treated like a failed send.
            const int size = TBX_F_PVM_ORDER_GetEventSize(&raw);
            std::vector<unsigned char> msg(static_cast<size_t>(size > 0 ? size : 0));
            if (size <= 0 ||
                TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &raw, msg.data(), size) !=
                    size ||
                TBX_F_PVM_DP_SendOrderEventData(msg.data(), size) != 1) {
                TBX_F_LOG_SR_WriteLogF(2, "%s raw data send fail.", step);
            }
            return;
        }
        break;
    default:
        break;
    }
    // Answers to transactions.
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* trans = TBX_F_PVM_SRSP_GetTransData(head.dwTransId);
    // Without a transaction or its saved order there is nothing to answer, so the packet is
    // dropped.
    if (trans == nullptr || trans->tOrder.pData == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no trans data, func %04x.", step, head.usFuncId);
        return;
    }
    unsigned char* order = trans->tOrder.pData;
    const int orderLen = trans->tOrder.iLen;
    std::vector<unsigned char> reply;
    int result = 0;
    // A reply in a new buffer (or, when it cannot be made, the saved order with a failure).
    auto newReply = [&](int in_iMinOrder, int in_iCopy, int in_iAnswerOff, int in_iCountOff,
                        bool in_bKeepBodyLen, int in_iFixed) {
        // With in_bKeepBodyLen, the body length is the saved order's word at 20. Otherwise it is
        // -1, which makes BuildDataReply derive it from the answer's data length.
        const int bodyLen =
            in_bKeepBodyLen && orderLen >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE ? tbxbo::Get32s(order + 20) : -1;
        // A device failure answers the transaction with that result and builds no data reply.
        if (result != 0) {
            TBX_F_PVM_SRSP_AnswerTransData(head.dwTransId, result);
            return;
        }
        // A saved order shorter than in_iMinOrder, or a reply that BuildDataReply refuses, is
        // answered with SYSTEM_ERROR instead.
        if (orderLen < in_iMinOrder ||
            TBX_F_PVM_DP_SRSP_BuildDataReply(order, orderLen, in_iCopy, result, in_pPacket, in_iLen,
                                             in_iAnswerOff, in_iCountOff, bodyLen, in_iFixed, &reply) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s answer of func %04x refused, iLen %d.", step, head.usFuncId,
                                   in_iLen);
            TBX_F_PVM_SRSP_AnswerTransData(head.dwTransId, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            return;
        }
        TBX_F_PVM_SRSP_SendNewReply(head.dwTransId, &reply);
    };
    // The saved order filled in place when its length is the expected one.
    auto inPlace = [&](int in_iOrderLen, const std::function<int()>& in_fnFill, const char* in_sBadLen) {
        // A saved order of any other length is deleted without being answered or filled.
        if (orderLen != in_iOrderLen) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", in_sBadLen);
            TBX_F_PVM_SRSP_DeleteTransData(head.dwTransId);
            return;
        }
        // The fill is only tried on success. A refused fill leaves the order untouched, turns the
        // result into SYSTEM_ERROR, and the order is still answered.
        if (result == 0 && in_fnFill() == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s answer of func %04x iLen error: %d.", step, head.usFuncId, in_iLen);
            result = TBX_D_PVM_ERRORCODE_SYSTEM_ERROR;
        }
        TBX_F_PVM_SRSP_AnswerTransData(head.dwTransId, result);
    };
    // Each case first logs the answer's result through AnswerResult and keeps its code in
    // `result`, which newReply and inPlace then check.
    switch (head.usFuncId) {
    case P9_GET_CONFIG:
        result = AnswerResult(in_pPacket, in_iLen, kTextGetConfig);
        // Copies 32 order bytes, writes the count at 32 and puts the answer's bytes from 32 at
        // reply offset 36. A 300-byte answer gives a count of 268, and the body length comes from
        // the saved order.
        newReply(36, 32, 32, 32, true,
                 orderLen >= 32 && tbxbo::Get32s(order + 28) == 6 ? kType6AnswerLen : 0);
        return;
    case P9_GET_DEF_CONFIG:
        result = AnswerResult(in_pPacket, in_iLen, kTextGetDefConfig);
        // Copies 36 order bytes; the count goes at 36 and the data from answer offset 36 at reply
        // offset 40. The body length is derived as n + 16, so 100 data bytes give 116.
        newReply(40, 36, 36, 36, false, 0);
        return;
    case P9_IEC_EXP_CONFIG:
        result = AnswerResult(in_pPacket, in_iLen, kTextExpConfig);
        // Copies 28 order bytes; the count goes at 28 and the data at 32. The derived body length
        // is n + 8.
        newReply(32, 28, 28, 28, false, 0);
        return;
    case PA_CUSTOM:
        result = AnswerResult(in_pPacket, in_iLen, kTextCustom);
        // A saved order of under 36 bytes is deleted without an answer. This check does not depend
        // on the result.
        if (orderLen < 36) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_SRSP_DoProData_PA_CUSTOM pTransData->iRequDataLen < iOrderMsgPreLen.");
            TBX_F_PVM_SRSP_DeleteTransData(head.dwTransId);
            return;
        }
        // All 36 order bytes are copied, then the count word at 32 replaces the copied bytes
        // there. The answer's bytes from 28 follow at 36.
        newReply(36, 36, 28, 32, true, 0);
        return;
    case PB_RMY_QUERY_ABILITY:
        result = AnswerResult(in_pPacket, in_iLen, kTextAbility);
        // Copies 36 order bytes; the count goes at 32 and the answer's bytes from 32 go at 36.
        newReply(36, 36, 32, 32, true, 0);
        return;
    case P9_UNS_GET_USER_POP:
        result = AnswerResult(in_pPacket, in_iLen, kTextGetUserPop);
        inPlace(
            324, [&] { return TBX_F_PVM_DP_SRSP_FillUserPop(order, in_pPacket, in_iLen); },
            "TBX_F_PVM_SRSP_DoProData_P9_UNS_GET_USER_POP trans data error.");
        return;
    case PB_DUP_QUERY_DEV_VER_INFO:
        result = AnswerResult(in_pPacket, in_iLen, kTextVerInfo);
        inPlace(
            52, [&] { return TBX_F_PVM_DP_SRSP_FillVerInfo(order, in_pPacket, in_iLen); },
            "TBX_F_PVM_SRSP_DoProData_PB_DUP_QUERY_DEV_VER_INFO trans data error.");
        return;
    case PB_DUP_REQU_UPGRADE:
        result = AnswerResult(in_pPacket, in_iLen, kTextReqUpgrade);
        // The answer's word at 32 is written into the 40-byte saved order at offset 36.
        inPlace(
            40, [&] { return TBX_F_PVM_DP_SRSP_FillWord(order, 36, in_pPacket, in_iLen, 32); },
            "TBX_F_PVM_SRSP_DoProData_PB_DUP_REQU_UPGRADE trans data error.");
        return;
    case PB_DUP_QUERY_PROGRESS:
    case PB_DUP_QUERY_TRANS_POS:
        result = AnswerResult(in_pPacket, in_iLen, "PB_DUP_QUERY_PROGRESS");
        // Both queries copy the answer's word at 24 into the 36-byte saved order at offset 32.
        inPlace(
            36, [&] { return TBX_F_PVM_DP_SRSP_FillWord(order, 32, in_pPacket, in_iLen, 24); },
            "TBX_F_PVM_SRSP_DoProData_PB_DUP_QUERY_PROGRESS trans data error.");
        return;
    case PB_DUP_UPGRADE_DATA:
        result = AnswerResult(in_pPacket, in_iLen, kTextUpgradeData);
        // The saved order must hold more than the 36 bytes copied. A shorter one is deleted
        // without an answer.
        if (orderLen <= 36) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoProData_PB_DUP_UPGRADE_DATA trans data error.");
            TBX_F_PVM_SRSP_DeleteTransData(head.dwTransId);
            return;
        }
        reply.assign(order, order + 36);
        tbxbo::Put32(reply.data() + 4, TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
        tbxbo::Put32(reply.data() + 16, static_cast<uint32_t>(result));
        // The body length of 12 is 36 - 24, the bytes after the head in this reply. The word at 32
        // is cleared.
        tbxbo::Put32(reply.data() + 20, 12);
        tbxbo::Put32(reply.data() + 32, 0);
        TBX_F_PVM_SRSP_SendNewReply(head.dwTransId, &reply);
        return;
    case PC_CHS_TIMER_SNAPSHOT:
        result = AnswerResult(in_pPacket, in_iLen, kTextSnapshot);
        inPlace(
            804, [&] { return TBX_F_PVM_DP_SRSP_FillSnapshot(order, in_pPacket, in_iLen); },
            "TBX_F_PVM_SRSP_DoProData_PC_CHS_TIMER_SNAPSHOT trans data error.");
        return;
    case P5_GUARD:
    case P5_UNGUARD: {
        result = AnswerResult(in_pPacket, in_iLen, head.usFuncId == P5_GUARD ? kTextGuard : kTextUnguard);
        if (result == 0) {
            // The armed flag is only changed on success, and only if the camera of the transaction
            // is still found. The transaction is answered either way.
            if (_TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = CameraOf(trans->dwCameraConnId)) {
                cam->iArmed = head.usFuncId == P5_GUARD ? 1 : 0;
            }
        }
        TBX_F_PVM_SRSP_AnswerTransData(head.dwTransId, result);
        return;
    }
    default:
        // Answers of any other function are ignored, and their transaction is left as it is.
        return;
    }
}
