// Texts and last-error codes of failed platform calls, in both languages.
#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_MPI_MON_PrClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

std::string CallFail(int language, const char* op, int ret) {
    char text[256];
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_GetCallFailInfo(language, op, ret, text, sizeof text), 1);
    return text;
}

TEST(ResultText, TransportResults) {
    struct Case {
        int ret;
        const char* chinese;
        const char* english;
    } cases[] = {
        {-1, "用户登录调用失败, [-1]系统错误.", "User login call fail, [-1]System error."},
        {-2, "用户登录调用失败, [-2]未连接服务器.", "User login call fail, [-2]No connect."},
        {-3, "用户登录调用失败, [-3]创建事务失败.", "User login call fail, [-3]Create trans fail."},
        {-4, "用户登录调用失败, [-4]发送请求消息失败.", "User login call fail, [-4]Send request fail."},
        {-5, "用户登录调用失败, [-5]等待应答超时.", "User login call fail, [-5]Wait timeout."},
        {-6, "用户登录调用失败, [-6]分配内存失败.", "User login call fail, [-6]Alloc memory fail."},
        // The transaction client's own results.
        {250, "用户登录调用失败, [250]分配内存失败.", "User login call fail, [250]Alloc memory fail."},
        {251, "用户登录调用失败, [251]等待应答超时.", "User login call fail, [251]Wait timeout."},
        {252, "用户登录调用失败, [252]发送请求消息失败.", "User login call fail, [252]Send request fail."},
        // Everything else.
        {-9, "用户登录调用失败, [-9]其它错误.", "User login call fail, [-9]Other error."},
        {-8, "用户登录调用失败, [-8]其它错误.", "User login call fail, [-8]Other error."},
        {1, "用户登录调用失败, [1]其它错误.", "User login call fail, [1]Other error."},
        {253, "用户登录调用失败, [253]其它错误.", "User login call fail, [253]Other error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ret);
        EXPECT_EQ(CallFail(0, "用户登录", c.ret), c.chinese);
        EXPECT_EQ(CallFail(1, "User login", c.ret), c.english);
        EXPECT_EQ(CallFail(-7, "User login", c.ret), c.english) << "any non-zero language is English";
    }
}

TEST(ResultText, TransportTextIsCutWithinItsBuffer) {
    char text[12];
    memset(text, 'X', sizeof text);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_GetCallFailInfo(0, "用户登录", -5, text, 8), 1);
    // Two whole characters of three bytes fit in 7; the third is not split.
    EXPECT_STREQ(text, "用户");
    EXPECT_EQ(text[8], 'X');
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_GetCallFailInfo(0, "x", -5, nullptr, 8), 0);
}

TEST(ResultText, ServerResults) {
    struct Case {
        uint32_t ret;
        int code;
        const char* chinese;
        const char* english;
    } cases[] = {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ret);
        char text[256];
        int code = -1;
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_GetRequFailInfo(0, c.ret, "添加设备", &code, text, sizeof text), 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(std::string(text), std::string("添加设备失败，原因：") + c.chinese);
        code = -1;
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_GetRequFailInfo(1, c.ret, "Add dev", &code, text, sizeof text), 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(std::string(text), std::string("Add dev failed because: ") + c.english);
    }
    // Results without a text of their own, 8, 16 to 29 and 44 among them.
    for (uint32_t ret : {0u, 8u, 16u, 29u, 44u, 51u, 99u, 4294967295u}) {
        SCOPED_TRACE(ret);
        char text[256];
        int code = -1;
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_GetRequFailInfo(0, ret, "添加设备", &code, text, sizeof text), 1);
        EXPECT_EQ(code, 9);
        EXPECT_EQ(std::string(text), "添加设备失败，原因：系统错误: " + std::to_string(ret) + ".");
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_GetRequFailInfo(1, ret, "Add dev", &code, text, sizeof text), 1);
        EXPECT_EQ(std::string(text), "Add dev failed because: Other errors: " + std::to_string(ret) + ".");
    }
}

TEST(ResultText, ServerResultSetsTheCallingThreadsLastError) {
    std::thread([] {
        TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(1, 11, "User login");
        int code = 0;
        char text[128];
        ASSERT_EQ(TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text), 1);
        EXPECT_EQ(code, 11);
        EXPECT_STREQ(text, "User login failed because: redirection.");

        TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(0, 99, "用户登录");
        ASSERT_EQ(TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text), 1);
        EXPECT_EQ(code, 9);
        EXPECT_STREQ(text, "用户登录失败，原因：系统错误: 99.");

        // A long operation name is kept whole.
        const std::string op(500, 'o');
        TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(1, 46, op.c_str());
        char big[1024];
        ASSERT_EQ(TBX_F_ERROR_LEI_GetLastErrorInfo(&code, big, sizeof big), 1);
        EXPECT_EQ(code, 129);
        EXPECT_EQ(std::string(big),
                  op + " failed because: The time period is not allowed to access the camera.");
    }).join();
    // Another thread's error is its own.
    std::thread([] {
        int code = -1;
        char text[16];
        ASSERT_EQ(TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text), 1);
        EXPECT_EQ(code, 0);
    }).join();
}

} // namespace
