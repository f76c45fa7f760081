/*
 * Maps a device result byte to an order result code and a GBK text, using a fixed table searched
 * in order. Values not in the table fall either into the custom range 150-179, shifted by the
 * custom base, or into the catch-all result, with the number formatted into the text. CopyGbk
 * bounds every copy so that a cut never splits a two-byte character.
 */
#include "TBX_PVM_ErrorCode.h"

#include <cstdio>
#include <cstring>

namespace {

// dev is the device's result byte, code is the order result it becomes, and text is the
// zero-terminated GBK bytes written for it.
struct DevResult {
    int dev;
    int code;
    const char* text; // GBK
};

// The texts are GBK bytes; the comments give them in readable form.
const DevResult kDevResults[] = {
    {0, 0, "\xB3\xC9\xB9\xA6"},                                    // 成功
    {1, 1001, "\xCF\xB5\xCD\xB3\xB4\xED\xCE\xF3"},                 // 系统错误
    {2, 2002, "\xD0\xAD\xD2\xE9\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3"}, // 协议参数错误
    {3, 2003, "\xD3\xC3\xBB\xA7\xC3\xFB\xB4\xED\xCE\xF3"},         // 用户名错误
    {4, 2004, "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3"},                 // 密码错误
    {5, 2005, "\xC8\xA8\xCF\xDE\xB2\xBB\xB9\xBB"},                 // 权限不够
    {6, 2006, "\xCE\xB4\xB5\xC7\xC2\xBC"},                         // 未登录
    {7, 2007, "\xD5\xFD\xD4\xDA\xB6\xD4\xBD\xB2"},                 // 正在对讲
    {8, 2008,
     "\xC9\xE8\xB1\xB8\xB6\xCB\xB2\xE9\xD1\xAF\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC"}, // 设备端查询文件失败
    {9, 2009, "\xC3\xBB\xD3\xD0\xB6\xA9\xD4\xC4"},                                // 没有订阅
    {10, 2010, "\xD7\xCA\xD4\xB4\xD2\xD1\xB1\xBB\xD5\xBC\xD3\xC3"},               // 资源已被占用
    {11, 2011, "\xD7\xCA\xD4\xB4\xD2\xD1\xCE\xB4\xB1\xBB\xB4\xF2\xBF\xAA"},       // 资源已未被打开
    {12, 2013, "\xCE\xDE\xBF\xD5\xCF\xD0\xD7\xCA\xD4\xB4\xBF\xC9\xCA\xB9\xD3\xC3"}, // 无空闲资源可使用
    {13, 2014, "\xD7\xCA\xD4\xB4\xB2\xBB\xB4\xE6\xD4\xDA"},                         // 资源不存在
    {14, 2015, "\xB4\xF2\xBF\xAA\xD7\xCA\xD4\xB4\xCA\xA7\xB0\xDC"},                 // 打开资源失败
    {15, 2023, "\xCE\xC4\xBC\xFE\xB2\xD9\xD7\xF7\xCA\xA7\xB0\xDC"},                 // 文件操作失败
    {40, 2016, "\xB2\xBB\xD6\xA7\xB3\xD6\xB8\xC3\xB2\xD9\xD7\xF7"},                 // 不支持该操作
    {41, 2017, "\xBD\xFB\xD6\xB9\xD0\xDE\xB8\xC4"},                                 // 禁止修改
    {42, 2024, "\xCF\xFB\xCF\xA2\xB9\xA6\xC4\xDC\xB4\xED\xCE\xF3"},                 // 消息功能错误
    {43, 2025, "ID\xB4\xED\xCE\xF3"},                                               // ID错误
    {50, 2018, "\xB4\xF2\xBF\xAA\xCA\xB5\xCA\xB1\xD4\xA4\xC0\xC0\xCA\xA7\xB0\xDC"}, // 打开实时预览失败
    {51, 2019, "\xB2\xBB\xD6\xA7\xB3\xD6\xB8\xC3\xD7\xD3\xC2\xEB\xC1\xF7"},         // 不支持该子码流
    {52, 2020, "\xB2\xBB\xD6\xA7\xB3\xD6\xD4\xC6\xCC\xA8\xBF\xD8\xD6\xC6"},         // 不支持云台控制
    {53, 2021, "\xB2\xBB\xD6\xA7\xB3\xD6\xC7\xBF\xD6\xC6I\xD6\xA1"},                // 不支持强制I帧
    {54, 2022, "\xB2\xBB\xD6\xA7\xB3\xD6\xD3\xEF\xD2\xF4\xB6\xD4\xBD\xB2"},         // 不支持语音对讲
    {55, 2026, "\xCD\xA8\xB5\xC0\xBA\xC5\xB4\xED\xCE\xF3"},                         // 通道号错误
    {56, 2027, "\xD7\xD3\xC2\xEB\xC1\xF7\xBA\xC5\xB4\xED\xCE\xF3"},                 // 子码流号错误
    {57, 2028, "\xC6\xF4\xB6\xAF\xB6\xD4\xBD\xB2\xCA\xA7\xB0\xDC"},                 // 启动对讲失败
    {99, 1009, "\xC6\xE4\xCB\xFC\xD4\xAD\xD2\xF2"},                                 // 其它原因
    // 操作成功，但需要重启设备才生效
    {200, 2012,
     "\xB2\xD9\xD7\xF7\xB3\xC9\xB9\xA6\xA3\xAC\xB5\xAB\xD0\xE8\xD2\xAA\xD6\xD8\xC6\xF4\xC9\xE8\xB1\xB8\xB2"
     "\xC5"
     "\xC9\xFA\xD0\xA7"},
};

// 自定义错误码: %d
const char kCustomText[] = "\xD7\xD4\xB6\xA8\xD2\xE5\xB4\xED\xCE\xF3\xC2\xEB: %d";
// 其它原因，错误码：%d
const char kOtherText[] = "\xC6\xE4\xCB\xFC\xD4\xAD\xD2\xF2\xA3\xAC\xB4\xED\xCE\xF3\xC2\xEB\xA3\xBA%d";

// Copies the GBK text, at most size - 1 bytes, never half of a two-byte character.
void CopyGbk(const char* text, char* out, int size) {
    // Read as unsigned so that bytes of 0x81 and above compare as lead bytes rather than as
    // negative chars.
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    // The caller guarantees size >= 1; size 1 gives a limit of 0, so only the terminator is
    // written.
    size_t limit = static_cast<size_t>(size) - 1;
    size_t n = 0;
    while (s[n] != 0) {
        // A byte of 0x81 or more starts a two-byte character unless the next byte is the
        // terminator; in that case the byte counts alone, so the scan never steps past the end.
        size_t step = (s[n] >= 0x81 && s[n + 1] != 0) ? 2 : 1;
        // Example: size 4 and a text of two two-byte characters give a limit of 3. The first
        // character ends at n = 2, and the second would need 4 > 3, so 2 bytes are copied.
        if (n + step > limit) {
            break;
        }
        n += step;
    }
    memcpy(out, text, n);
    out[n] = 0;
}

} // namespace

int TBX_F_PVM_GetDevResultInfo(int in_iDevResult, char* out_sText, int in_iTextSize) {
    const bool wantText = out_sText != nullptr && in_iTextSize >= 1;
    // The first entry with a matching byte wins; byte 99 is in the table and gives 1009, the same
    // result as an unknown byte but with the table's text.
    for (const DevResult& r : kDevResults) {
        if (r.dev == in_iDevResult) {
            if (wantText) {
                CopyGbk(r.text, out_sText, in_iTextSize);
            }
            return r.code;
        }
    }
    // Both ends are included: 150 gives 6150 and 179 gives 6179, while 180 gives 1009.
    const bool custom = in_iDevResult >= 150 && in_iDevResult <= 179;
    if (wantText) {
        // The formatted text is built in a local buffer first, so that CopyGbk can cut it to the
        // caller's size just like a table text.
        char text[64];
        snprintf(text, sizeof text, custom ? kCustomText : kOtherText, in_iDevResult);
        CopyGbk(text, out_sText, in_iTextSize);
    }
    return custom ? TBX_D_PVM_ERRORCODE_CUSTOM_BASE + in_iDevResult : TBX_D_PVM_ERRORCODE_OTHER_REASON;
}
