// Texts and last-error codes of failed platform calls, in both languages.
#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_MPI_MON_PrClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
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
        // Everything else, the transaction client's own results (250 copy, 251 timeout, 252
        // send) among them.
        {250, "用户登录调用失败, [250]其它错误.", "User login call fail, [250]Other error."},
        {251, "用户登录调用失败, [251]其它错误.", "User login call fail, [251]Other error."},
        {252, "用户登录调用失败, [252]其它错误.", "User login call fail, [252]Other error."},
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

struct ServerText {
    int code = -1;
    std::string chinese, english;
};

ServerText ServerFail(uint32_t ret) {
    ServerText t;
    char text[256];
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_GetRequFailInfo(0, ret, "添加设备", &t.code, text, sizeof text), 1);
    t.chinese = text;
    int english = -1;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_GetRequFailInfo(1, ret, "Add dev", &english, text, sizeof text), 1);
    t.english = text;
    EXPECT_EQ(english, t.code) << "the code does not depend on the language";
    return t;
}

TEST(ResultText, ServerResultsGiveTheirCodeAndText) {
    // A few results, their codes and texts written out by hand: the first and the last of the
    // list, the two whose codes cross (12 and 13), the two that share the English text (37 and
    // 38), the redirect, and one whose code is the result itself.
    struct Case {
        uint32_t ret;
        int code;
        const char* chinese;
        const char* english;
    } cases[] = {
        {1, 1, "系统错误.", "System error."},
        {4, 102, "密码错误.", "Wrong password."},
        {10, 112, "设备离线.", "Device is offline."},
        {11, 11, "重定向.", "redirection."},
        {12, 13, "错误的功能ID消息.", "Error function ID message."},
        {13, 12, "请求消息参数错误.", "Request message parameter error."},
        {30, 8, "无录像文件.", "No video files."},
        {37, 118, "不允许注册（不在许可表中）.", "Not allowed to register."},
        {38, 119, "不允许注册（在黑名单中）.", "Not allowed to register."},
        {46, 129, "该时间段不允许访问该摄像机.", "The time period is not allowed to access the camera."},
        {50, 137, "设备组下的结点不能操作.", "Nodes in the device group can not operate."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ret);
        const ServerText t = ServerFail(c.ret);
        EXPECT_EQ(t.code, c.code);
        EXPECT_EQ(t.chinese, std::string("添加设备失败，原因：") + c.chinese);
        EXPECT_EQ(t.english, std::string("Add dev failed because: ") + c.english);
    }
}

TEST(ResultText, EveryListedServerResultHasATextOfItsOwn) {
    // The server's results with a text are 1 to 15 and 30 to 50, but for 8 and 44; every other
    // value, 0 and the largest among them, takes the text with the number and code 9.
    auto listed = [](uint32_t r) {
        return ((r >= 1 && r <= 15) || (r >= 30 && r <= 50)) && r != 8 && r != 44;
    };
    std::set<std::string> chinese;
    for (uint32_t ret = 0; ret <= 60; ++ret) {
        SCOPED_TRACE(ret);
        const ServerText t = ServerFail(ret);
        const std::string n = std::to_string(ret);
        ASSERT_EQ(t.chinese.rfind("添加设备失败，原因：", 0), 0u) << t.chinese;
        ASSERT_EQ(t.english.rfind("Add dev failed because: ", 0), 0u) << t.english;
        if (!listed(ret)) {
            EXPECT_EQ(t.code, 9);
            EXPECT_EQ(t.chinese, "添加设备失败，原因：系统错误: " + n + ".");
            EXPECT_EQ(t.english, "Add dev failed because: Other errors: " + n + ".");
            continue;
        }
        const std::string zh = t.chinese.substr(strlen("添加设备失败，原因："));
        const std::string en = t.english.substr(strlen("Add dev failed because: "));
        // A text of its own: a sentence, not the catch-all one, and no other result's.
        EXPECT_GT(zh.size(), 1u);
        EXPECT_GT(en.size(), 1u);
        EXPECT_EQ(zh.back(), '.');
        EXPECT_EQ(en.back(), '.');
        EXPECT_EQ(zh.find(": " + n), std::string::npos) << zh;
        EXPECT_EQ(en.find("Other errors: "), std::string::npos) << en;
        EXPECT_TRUE(chinese.insert(zh).second) << "shared Chinese text " << zh;
        // Result 9 is "other errors" itself; every other listed result has a code of its own.
        if (ret != 9) {
            EXPECT_NE(t.code, 9);
        }
    }
    for (uint32_t ret : {99u, 4294967295u}) {
        SCOPED_TRACE(ret);
        const ServerText t = ServerFail(ret);
        EXPECT_EQ(t.code, 9);
        EXPECT_EQ(t.chinese, "添加设备失败，原因：系统错误: " + std::to_string(ret) + ".");
        EXPECT_EQ(t.english, "Add dev failed because: Other errors: " + std::to_string(ret) + ".");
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
