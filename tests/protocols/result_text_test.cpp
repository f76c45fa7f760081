// Device result bytes: each turns into its order result and its text in the GBK code page.
// The expected bytes come from python3's own GBK codec.
#include "TBX_PVM_ErrorCode.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks TBX_F_PVM_GetDevResultInfo, which maps a device result byte to an order result code and
// writes its text in GBK into the caller's buffer. The expected bytes are made at run time by
// piping the table's UTF-8 texts through a python3 script, so both tests need python3 on the path.
// The second test tries every buffer size and checks that truncation keeps whole characters and
// the terminator.
struct Row {
    int dev;
    int code;
    const char* text; // UTF-8
};

// Each row is a device byte, its expected result code and its UTF-8 text. Bytes 150 to 179 map to
// 6000 plus the byte, and any byte not listed maps to 1009 with the byte's value added to the
// text.
const std::vector<Row> kTable = {
    {0, 0, "成功"},
    {1, 1001, "系统错误"},
    {2, 2002, "协议参数错误"},
    {3, 2003, "用户名错误"},
    {4, 2004, "密码错误"},
    {5, 2005, "权限不够"},
    {6, 2006, "未登录"},
    {7, 2007, "正在对讲"},
    {8, 2008, "设备端查询文件失败"},
    {9, 2009, "没有订阅"},
    {10, 2010, "资源已被占用"},
    {11, 2011, "资源已未被打开"},
    {12, 2013, "无空闲资源可使用"},
    {13, 2014, "资源不存在"},
    {14, 2015, "打开资源失败"},
    {15, 2023, "文件操作失败"},
    {40, 2016, "不支持该操作"},
    {41, 2017, "禁止修改"},
    {42, 2024, "消息功能错误"},
    {43, 2025, "ID错误"},
    {50, 2018, "打开实时预览失败"},
    {51, 2019, "不支持该子码流"},
    {52, 2020, "不支持云台控制"},
    {53, 2021, "不支持强制I帧"},
    {54, 2022, "不支持语音对讲"},
    {55, 2026, "通道号错误"},
    {56, 2027, "子码流号错误"},
    {57, 2028, "启动对讲失败"},
    {99, 1009, "其它原因"},
    {200, 2012, "操作成功，但需要重启设备才生效"},
    // Custom codes 150-179, and every other value.
    {150, 6150, "自定义错误码: 150"},
    {163, 6163, "自定义错误码: 163"},
    {179, 6179, "自定义错误码: 179"},
    {77, 1009, "其它原因，错误码：77"},
    {16, 1009, "其它原因，错误码：16"},
    {149, 1009, "其它原因，错误码：149"},
    {180, 1009, "其它原因，错误码：180"},
    {255, 1009, "其它原因，错误码：255"},
};

// GBK bytes of each text, by python3.
std::vector<std::string> PythonGbk(const std::vector<Row>& rows) {
    std::ostringstream script;
    script << "import sys\n"
           << "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n'):\n"
           << "    print(line.encode('gbk').hex())\n";
    std::string input;
    // Texts are joined by newlines with no trailing one, so the script prints exactly one hex line
    // per row.
    for (size_t i = 0; i < rows.size(); ++i) {
        input += rows[i].text;
        input += i + 1 < rows.size() ? "\n" : "";
    }
    tbxtest::TempDir dir;
    std::vector<uint8_t> in(input.begin(), input.end());
    std::string scriptText = script.str();
    tbxtest::WriteFile(dir.file("in.txt"), in);
    tbxtest::WriteFile(dir.file("gbk.py"), std::vector<uint8_t>(scriptText.begin(), scriptText.end()));
    std::string out;
    // A shell redirect feeds the input file to the script, whose exit code must be 0.
    int rc = tbxtest::RunCommand("python3 " + dir.file("gbk.py") + " < " + dir.file("in.txt"), &out);
    EXPECT_EQ(rc, 0);
    std::vector<std::string> lines;
    std::istringstream s(out);
    for (std::string line; std::getline(s, line);) {
        std::string bytes;
        // Each pair of hex digits becomes one byte, and an odd trailing character is ignored.
        for (size_t i = 0; i + 1 < line.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        }
        lines.push_back(bytes);
    }
    return lines;
}

TEST(DevResult, EveryByteGivesItsCodeAndGbkText) {
    ASSERT_TRUE(tbxtest::HaveProgram("python3"));
    const std::vector<std::string> gbk = PythonGbk(kTable);
    ASSERT_EQ(gbk.size(), kTable.size());
    for (size_t i = 0; i < kTable.size(); ++i) {
        SCOPED_TRACE(kTable[i].dev);
        char text[TBX_D_PVM_DEV_RESULT_TEXT_SIZE];
        // The buffer is pre-filled with 0x5A, so a missing terminator makes the string comparison
        // fail.
        memset(text, 0x5A, sizeof text);
        EXPECT_EQ(TBX_F_PVM_GetDevResultInfo(kTable[i].dev, text, sizeof text), kTable[i].code);
        EXPECT_EQ(std::string(text), gbk[i]) << kTable[i].text;
    }
}

TEST(DevResult, TextIsCutToTheCallersBuffer) {
    ASSERT_TRUE(tbxtest::HaveProgram("python3"));
    const std::vector<std::string> gbk =
        PythonGbk({{200, 2012, "操作成功，但需要重启设备才生效"}, {77, 1009, "其它原因，错误码：77"}});
    ASSERT_EQ(gbk.size(), 2u);
    for (auto [dev, full] : {std::pair<int, std::string>{200, gbk[0]}, {77, gbk[1]}}) {
        // Sizes run from 1, which leaves room only for the terminator, up to two past the full
        // text.
        for (int size = 1; size <= static_cast<int>(full.size()) + 2; ++size) {
            SCOPED_TRACE(size);
            // Four guard bytes past size must keep their 0x5A.
            std::vector<char> buf(static_cast<size_t>(size) + 4, '\x5A');
            TBX_F_PVM_GetDevResultInfo(dev, buf.data(), size);
            std::string got(buf.data());
            // At most size - 1 bytes, a prefix of the text, never half a character.
            EXPECT_LE(got.size(), static_cast<size_t>(size - 1));
            EXPECT_EQ(full.compare(0, got.size(), got), 0);
            // The result is at most one byte short of what fits, so only half of a two-byte
            // character may be dropped.
            EXPECT_GE(got.size() + 1, std::min(full.size(), static_cast<size_t>(size - 1)));
            EXPECT_EQ(buf[static_cast<size_t>(size)], '\x5A');
            EXPECT_EQ(buf[static_cast<size_t>(size) + 3], '\x5A');
        }
    }
    // "成功" is four bytes: a buffer of 3 holds only the first character.
    char small[3];
    // Device byte 0 gives result 0.
    EXPECT_EQ(TBX_F_PVM_GetDevResultInfo(0, small, 3), 0);
    EXPECT_EQ(std::string(small), std::string("\xB3\xC9"));

    // Without a buffer, or with a size below 1, only the code comes back.
    char untouched[4] = {'a', 'b', 'c', 0};
    EXPECT_EQ(TBX_F_PVM_GetDevResultInfo(4, nullptr, 128), 2004);
    EXPECT_EQ(TBX_F_PVM_GetDevResultInfo(150, untouched, 0), 6150);
    EXPECT_EQ(TBX_F_PVM_GetDevResultInfo(7, untouched, -5), 2007);
    EXPECT_STREQ(untouched, "abc");
}

} // namespace
