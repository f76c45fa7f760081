#include "TBX_MPI_MON_PrClient.h"

#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_LOG_Server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct CallText {
    int iRet;
    const char* sChinese;
    const char* sEnglish;
};

const CallText kCallTexts[] = {
    {TBX_D_MPI_MON_CALL_SYSTEM_ERROR, "系统错误.", "System error."},
    {TBX_D_MPI_MON_CALL_NO_CONNECT, "未连接服务器.", "No connect."},
    {TBX_D_MPI_MON_CALL_CREATE_TRANS_FAIL, "创建事务失败.", "Create trans fail."},
    {TBX_D_MPI_MON_CALL_SEND_FAIL, "发送请求消息失败.", "Send request fail."},
    {TBX_D_MPI_MON_CALL_WAIT_TIMEOUT, "等待应答超时.", "Wait timeout."},
    {TBX_D_MPI_MON_CALL_ALLOC_FAIL, "分配内存失败.", "Alloc memory fail."},
    {TBX_D_MPI_MON_CALL_TRANS_COPY_FAIL, "分配内存失败.", "Alloc memory fail."},
    {TBX_D_MPI_MON_CALL_TRANS_TIMEOUT, "等待应答超时.", "Wait timeout."},
    {TBX_D_MPI_MON_CALL_TRANS_SEND_FAIL, "发送请求消息失败.", "Send request fail."},
};

struct RequText {
    uint32_t dwRet;
    int iCode;
    const char* sChinese;
    const char* sEnglish;
};

const RequText kRequTexts[] = {
    {1, 1, "系统错误.", "System error."},
    {2, 10, "网络错误.", "Network error."},
    {3, 101, "用户名错误.", "The user name is incorrect."},
    {4, 102, "密码错误.", "Wrong password."},
    {5, 103, "用户名或密码错误.", "User name or password error."},
    {6, 124, "用户未登录.", "User is not logged."},
    {7, 3, "访问数据库失败.", "Access to the database fails."},
    {9, 9, "其它错误.", "Other errors."},
    {10, 112, "设备离线.", "Device is offline."},
    {11, 11, "重定向.", "redirection."},
    {12, 13, "错误的功能ID消息.", "Error function ID message."},
    {13, 12, "请求消息参数错误.", "Request message parameter error."},
    {14, 14, "该消息ID已过时，即已作废.", "The message ID is obsolete, i.e. obsolete."},
    {15, 17, "用户名格式错误.", "User name format error."},
    {30, 8, "无录像文件.", "No video files."},
    {31, 123, "无空闲流媒体服务器.", "Free streaming media server."},
    {32, 117, "用户已注册.", "Users registered."},
    {33, 113, "帐号已被其它客户端登录.", "Account has been used by other client login."},
    {34, 114, "用户帐号已过有效期.", "The user account validity period."},
    {35, 115, "用户帐号未激活.", "The user account is not activated."},
    {36, 116, "用户帐号已欠费停机.", "The user account has arrears down."},
    {37, 118, "不允许注册（不在许可表中）.", "Not allowed to register."},
    {38, 119, "不允许注册（在黑名单中）.", "Not allowed to register."},
    {39, 120, "验证码已过期.", "Verification code has expired."},
    {40, 121, "验证码错误.", "Verification code error."},
    {41, 125, "帐号长度错误.", "Account length error."},
    {42, 126, "接收授权的用户ID不存在.", "Receive the authorized user ID does not exist."},
    {43, 127, "IP地址禁止登录.", "IP address disable login."},
    {45, 128, "客户端ID不允许登录.", "The client ID does not allow to login."},
    {46, 129, "该时间段不允许访问该摄像机.", "The time period is not allowed to access the camera."},
    {47, 130, "VOD文件不存在.", "The VOD file does not exist."},
    {48, 131, "拒绝登录.", "Login denied."},
    {49, 132, "查询对象不存在.", "The query object does not exist."},
    {50, 137, "设备组下的结点不能操作.", "Nodes in the device group can not operate."},
};

// Code of a server result without a text of its own.
constexpr int kOtherRequCode = 9;

// Copies the text into the buffer, cutting it before a partly kept UTF-8 character.
void CopyText(const std::string& text, char* out, int size) {
    size_t n = text.size();
    if (n > static_cast<size_t>(size - 1)) {
        n = static_cast<size_t>(size - 1);
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            --n;
        }
    }
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::string RequFailText(uint32_t language, uint32_t ret, const char* name, int* code) {
    const std::string op = name != nullptr ? name : "";
    for (const RequText& t : kRequTexts) {
        if (t.dwRet == ret) {
            *code = t.iCode;
            return language == 0 ? op + "失败，原因：" + t.sChinese : op + " failed because: " + t.sEnglish;
        }
    }
    *code = kOtherRequCode;
    const std::string number = std::to_string(ret);
    return language == 0 ? op + "失败，原因：系统错误: " + number + "."
                         : op + " failed because: Other errors: " + number + ".";
}

} // namespace

int TBX_F_MPI_MON_CLT_PR_GetCallFailInfo(int in_iLanguage, const char* in_sOpName, int in_iRet,
                                         char* out_sText, int in_iTextSize) {
    if (out_sText == nullptr || in_iTextSize <= 0) {
        return 0;
    }
    const char* reasonCn = "其它错误.";
    const char* reasonEn = "Other error.";
    for (const CallText& t : kCallTexts) {
        if (t.iRet == in_iRet) {
            reasonCn = t.sChinese;
            reasonEn = t.sEnglish;
            break;
        }
    }
    const std::string op = in_sOpName != nullptr ? in_sOpName : "";
    // Appended piece by piece: "[" + a temporary string trips a false -Wrestrict of g++ 12.
    std::string ret = "[";
    ret += std::to_string(in_iRet);
    ret += "]";
    CopyText(in_iLanguage == 0 ? op + "调用失败, " + ret + reasonCn : op + " call fail, " + ret + reasonEn,
             out_sText, in_iTextSize);
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_GetRequFailInfo(uint32_t in_dwLanguage, uint32_t in_dwRet, const char* in_sOpName,
                                         int* out_piCode, char* out_sText, int in_iTextSize) {
    int code = 0;
    const std::string text = RequFailText(in_dwLanguage, in_dwRet, in_sOpName, &code);
    if (out_piCode != nullptr) {
        *out_piCode = code;
    }
    if (out_sText == nullptr || in_iTextSize <= 0) {
        return 0;
    }
    CopyText(text, out_sText, in_iTextSize);
    return 1;
}

void TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(uint32_t in_dwMsgLanguage, uint32_t in_dwRet,
                                         const char* in_sOpName) {
    // Room for the name and the longest reason in either language.
    const size_t size = (in_sOpName != nullptr ? strlen(in_sOpName) : 0) + 200;
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr) {
        return;
    }
    int code = 0;
    TBX_F_MPI_MON_CLT_PR_GetRequFailInfo(in_dwMsgLanguage, in_dwRet, in_sOpName, &code, text,
                                         static_cast<int>(size));
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(code, text);
    free(text);
}

int TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(int in_iCode, const char* in_sText) {
    const char* text = in_sText != nullptr ? in_sText : "";
    const int stored = TBX_F_ERROR_LEI_SetLastErrorInfo(in_iCode, text);
    std::string line = "[";
    line += std::to_string(in_iCode);
    line += "]";
    line += text;
    TBX_F_LOG_SR_WriteLog(line.c_str(), 2);
    return stored;
}
