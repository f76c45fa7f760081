/*
 * Implements the shared helpers declared in the header. Ticks and sleeps run on the thread
 * module's monotonic clock. Date-time conversions go through localtime_r and mktime in local time,
 * and fixed-form texts are built in a scratch buffer and copied only when their length matches the
 * form. The in-place text edits all end in ReplaceString, get_ue builds on read_bits and
 * get_one_bit (most significant bit first), and byte search uses memmem. The only shared state is
 * the atomic tick offset.
 */
#include "TBX_SYS_FuncShare.h"

#include "TBX_SYS_HexDigit.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Thread.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Added to every tick with unsigned wrap-around, so an offset of 0xFFFFF000 makes the tick wrap
// once the monotonic clock passes 4096 ms.
std::atomic<uint32_t> g_dwTickOffset{0};

// The boundary of the text form that callers may store as a signed 32-bit time.
const char* const kLastTimeText = "2038-01-19 11:14:07";

bool LocalTm(time_t in_tTime, tm* out_pTm) {
    // localtime_r need not notice a changed zone; mktime always does. Keep both in step.
    tzset();
    // Fails when the time cannot be broken down into a tm, for example a year that does not fit
    // tm_year.
    return localtime_r(&in_tTime, out_pTm) != nullptr;
}

bool IsSpace(char c) {
    // Only space and tab count, so the trimming and skipping helpers keep newlines and other
    // whitespace.
    return c == ' ' || c == '\t';
}

using tbxtext::HexDigitValue;

// The widths cap the year at four characters and the others at two, sign included: "12345-01-01
// ..." reads year 1234, then fails on the '5'. Text after the seconds is ignored.
bool ScanDateTime(const char* in_sText, int v[6]) {
    return in_sText &&
           std::sscanf(in_sText, "%4d-%2d-%2d %2d:%2d:%2d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6;
}

// The date-time text form into out (TBX_D_SYS_DATE_TIME_TEXT_SIZE bytes). Fields outside
// the form (a year beyond four digits, a negative field, ...) give an empty text and 0.
int FormatDateTime(long y, long mo, long d, long h, long mi, long s, char* out) {
    // The 128 bytes hold six longs of any size, so snprintf never truncates. %4.4ld pads but never
    // cuts, so year 12345 or a negative field changes the count from 19 and the result is empty.
    char text[128];
    int n =
        std::snprintf(text, sizeof(text), "%4.4ld-%2.2ld-%2.2ld %2.2ld:%2.2ld:%2.2ld", y, mo, d, h, mi, s);
    if (n != TBX_D_SYS_DATE_TIME_TEXT_SIZE - 1) {
        out[0] = '\0';
        return 0;
    }
    // Copies the 19 characters and the terminator that snprintf wrote.
    std::memcpy(out, text, TBX_D_SYS_DATE_TIME_TEXT_SIZE);
    return 1;
}

// Length of the text if it ends within the capacity, else -1.
long TextLen(const char* in_sText, int in_iCapacity) {
    // memchr bounds the scan by the capacity, so a buffer with no terminator inside it gives -1
    // without reading past it.
    if (!in_sText || in_iCapacity <= 0) {
        return -1;
    }
    const void* end = std::memchr(in_sText, '\0', static_cast<size_t>(in_iCapacity));
    return end ? static_cast<const char*>(end) - in_sText : -1;
}

} // namespace

uint32_t TBX_F_SYS_GetTickCount() {
    // The 64-bit milliseconds are cut to 32 bits before the offset is added, so the tick wraps
    // about every 49.7 days.
    return static_cast<uint32_t>(TBX_F_THREAD_MonotonicMs()) + g_dwTickOffset.load(std::memory_order_relaxed);
}

void TBX_F_SYS_SetTickCountOffset(uint32_t in_dwOffset) {
    g_dwTickOffset.store(in_dwOffset);
}

void TBX_F_SYS_Sleep(int in_iMs) {
    if (in_iMs <= 0) {
        return;
    }
    // 1500 ms becomes 1 s and 500000000 ns. Zero or negative durations returned just above.
    timespec left{};
    left.tv_sec = in_iMs / 1000;
    left.tv_nsec = static_cast<long>(in_iMs % 1000) * 1000000L;
    // nanosleep writes the remaining time back into left, so after a signal the loop sleeps only
    // the rest. Any other error ends the sleep.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int TBX_F_SYS_Time_To_Str(time_t in_tTime, char* out_sText) {
    if (!out_sText) {
        return 0;
    }
    tm t{};
    if (!LocalTm(in_tTime, &t)) {
        out_sText[0] = '\0';
        return 0;
    }
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Year 1 prints as "0001".
    return FormatDateTime(1900L + t.tm_year, t.tm_mon + 1L, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                          out_sText);
}

time_t TBX_F_SYS_Str_To_Time(const char* in_sText) {
    int v[6];
    if (!ScanDateTime(in_sText, v)) {
        return -1;
    }
    // Every field has at most four (year) or two characters with its sign, so this fits.
    char text[64];
    // The fields are rebuilt in zero-padded form so that strcmp orders them as dates: "2038-1-19
    // 11:14:07" scans fine and becomes "2038-01-19 11:14:07", equal to the limit, so it is
    // accepted.
    std::snprintf(text, sizeof(text), "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d", v[0], v[1], v[2], v[3], v[4],
                  v[5]);
    if (std::strcmp(text, kLastTimeText) > 0) {
        return -1;
    }
    return TBX_F_SYS_TimeParam_To_Timet(v[0], v[1], v[2], v[3], v[4], v[5]);
}

time_t TBX_F_SYS_TimeParam_To_Timet(int in_iYear, int in_iMonth, int in_iDay, int in_iHour, int in_iMinute,
                                    int in_iSecond) {
    // Refuses a year or month whose subtraction of 1900 or 1 below would go under INT_MIN.
    if (in_iYear < INT_MIN + 1900 || in_iMonth < INT_MIN + 1) {
        return -1;
    }
    tm t{};
    t.tm_year = in_iYear - 1900;
    t.tm_mon = in_iMonth - 1;
    t.tm_mday = in_iDay;
    t.tm_hour = in_iHour;
    t.tm_min = in_iMinute;
    t.tm_sec = in_iSecond;
    t.tm_isdst = -1; // the zone's rules decide
    // mktime normalises out-of-range fields (month 13 becomes January of the next year) and
    // returns -1 when the result cannot be represented.
    return mktime(&t);
}

int TBX_F_SYS_Timet_To_TimeParam(time_t in_tTime, int* out_piYear, int* out_piMonth, int* out_piDay,
                                 int* out_piHour, int* out_piMinute, int* out_piSecond) {
    tm t{};
    // tm_year + 1900 must fit an int; the check comes before any output is written, so a refusal
    // leaves every output untouched.
    if (!LocalTm(in_tTime, &t) || t.tm_year > INT_MAX - 1900) {
        return 0;
    }
    // Each output is optional, and a null pointer is skipped.
    if (out_piYear) {
        *out_piYear = t.tm_year + 1900;
    }
    if (out_piMonth) {
        *out_piMonth = t.tm_mon + 1;
    }
    if (out_piDay) {
        *out_piDay = t.tm_mday;
    }
    if (out_piHour) {
        *out_piHour = t.tm_hour;
    }
    if (out_piMinute) {
        *out_piMinute = t.tm_min;
    }
    if (out_piSecond) {
        *out_piSecond = t.tm_sec;
    }
    return 1;
}

int TBX_F_SYS_Timet_To_TdTime(time_t in_tTime, _TBX_S_TD_DATE_TIME* out_pTime) {
    tm t{};
    // tm_year from -1900 to 65535 - 1900 gives usYear 0 to 65535. The other tm fields already fit
    // their byte-sized record fields.
    if (!out_pTime || !LocalTm(in_tTime, &t) || t.tm_year < -1900 || t.tm_year > 65535 - 1900) {
        return 0;
    }
    out_pTime->usYear = static_cast<uint16_t>(t.tm_year + 1900);
    out_pTime->usMonth = static_cast<uint16_t>(t.tm_mon + 1);
    out_pTime->byDay = static_cast<uint8_t>(t.tm_mday);
    out_pTime->byHour = static_cast<uint8_t>(t.tm_hour);
    out_pTime->byMinute = static_cast<uint8_t>(t.tm_min);
    out_pTime->bySecond = static_cast<uint8_t>(t.tm_sec);
    out_pTime->dwReserved = 0;
    return 1;
}

time_t TBX_F_SYS_TdTime_To_Timet(const _TBX_S_TD_DATE_TIME* in_pTime) {
    if (!in_pTime) {
        return -1;
    }
    // Fields widen to int and go through mktime, so dwReserved plays no part and out-of-range
    // values are normalised.
    return TBX_F_SYS_TimeParam_To_Timet(in_pTime->usYear, in_pTime->usMonth, in_pTime->byDay,
                                        in_pTime->byHour, in_pTime->byMinute, in_pTime->bySecond);
}

int TBX_F_SYS_StrTime_To_TdTime(const char* in_sText, _TBX_S_TD_DATE_TIME* out_pTime) {
    int v[6];
    if (!out_pTime || !ScanDateTime(in_sText, v)) {
        return 0;
    }
    // A negative field (such as "-1" read by %2d for the day) is refused, since it would wrap in
    // the unsigned record fields.
    for (int x : v) {
        if (x < 0) {
            return 0;
        }
    }
    // Widths of the scan keep the year below 10000 and the rest below 100.
    out_pTime->usYear = static_cast<uint16_t>(v[0]);
    out_pTime->usMonth = static_cast<uint16_t>(v[1]);
    out_pTime->byDay = static_cast<uint8_t>(v[2]);
    out_pTime->byHour = static_cast<uint8_t>(v[3]);
    out_pTime->byMinute = static_cast<uint8_t>(v[4]);
    out_pTime->bySecond = static_cast<uint8_t>(v[5]);
    out_pTime->dwReserved = 0;
    return 1;
}

int TBX_F_SYS_TdTime_To_TimeStr(const _TBX_S_TD_DATE_TIME* in_pTime, char* out_sText) {
    if (!out_sText) {
        return 0;
    }
    if (!in_pTime) {
        out_sText[0] = '\0';
        return 0;
    }
    // Record fields are never negative, so only a year above 9999 or any other field above 99
    // changes the length and leaves an empty text.
    return FormatDateTime(in_pTime->usYear, in_pTime->usMonth, in_pTime->byDay, in_pTime->byHour,
                          in_pTime->byMinute, in_pTime->bySecond, out_sText);
}

uint32_t TBX_F_SYS_ComputeTdTimeLen(const _TBX_S_TD_DATE_TIME* in_pTime1,
                                    const _TBX_S_TD_DATE_TIME* in_pTime2) {
    if (!in_pTime1 || !in_pTime2) {
        return 0;
    }
    // Both records convert through mktime, and the difference is taken in 64 bits before the cap.
    // Records one hour apart give 3600 in either argument order.
    int64_t a = static_cast<int64_t>(TBX_F_SYS_TdTime_To_Timet(in_pTime1));
    int64_t b = static_cast<int64_t>(TBX_F_SYS_TdTime_To_Timet(in_pTime2));
    int64_t d = a > b ? a - b : b - a;
    return d > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(d);
}

int TBX_F_SYS_Str_To_Time(const char* in_sText, _TBX_S_TD_TIME* io_pTime) {
    if (!in_sText || !io_pTime) {
        return 0;
    }
    // Leading spaces and tabs are skipped once. Each section then goes through strtol, which stops
    // at the first non-digit: " 7:05:x" sets 7, 5 and 0 and returns 3.
    const char* p = in_sText;
    TBX_F_SYS_StrOp_JumpSpace(&p);
    uint8_t* fields[3] = {&io_pTime->byHour, &io_pTime->byMinute, &io_pTime->bySecond};
    int n = 0;
    for (uint8_t* field : fields) {
        char sect[12];
        // Sections are cast to uint8_t, so "300" stores 44.
        if (TBX_F_SYS_StrOp_GetSectString(&p, ':', sizeof(sect), sect) != 0) {
            break;
        }
        *field = static_cast<uint8_t>(std::strtol(sect, nullptr, 10));
        ++n;
    }
    return n;
}

int TBX_F_SYS_Time_To_Str(const _TBX_S_TD_TIME* in_pTime, char* out_sText) {
    if (!out_sText) {
        return 0;
    }
    // The output is emptied first, so every 0 return below leaves an empty text.
    out_sText[0] = '\0';
    if (!in_pTime) {
        return 0;
    }
    char text[32];
    // A byte field above 99 prints three digits, so the length is no longer 8 and the result is 0
    // with the text left empty.
    int n = std::snprintf(text, sizeof(text), "%2.2d:%2.2d:%2.2d", in_pTime->byHour, in_pTime->byMinute,
                          in_pTime->bySecond);
    if (n != TBX_D_SYS_TIME_TEXT_SIZE - 1) {
        return 0;
    }
    std::memcpy(out_sText, text, TBX_D_SYS_TIME_TEXT_SIZE);
    return 1;
}

void TBX_F_SYS_StrOp_JumpSpace(const char** io_ppText) {
    if (!io_ppText || !*io_ppText) {
        return;
    }
    // Moves the caller's cursor itself and stops at the terminator, which is neither space nor
    // tab.
    while (IsSpace(**io_ppText)) {
        ++*io_ppText;
    }
}

int TBX_F_SYS_StrOp_GetSectString(const char** io_ppText, char in_cSeparator, int in_iMaxLen,
                                  char* out_sSect) {
    // Returns 1 for a null cursor as well as for one already at the end.
    if (!io_ppText || !*io_ppText || **io_ppText == '\0') {
        return 1;
    }
    const char* start = *io_ppText;
    const char* end = start;
    while (*end && *end != in_cSeparator) {
        ++end;
    }
    // len >= in_iMaxLen keeps room for the terminator: a limit of 12 accepts up to 11 characters.
    // With no separator found, the cursor stops on the terminator, so the next call returns 1.
    long len = end - start;
    if (!out_sSect || len >= in_iMaxLen) {
        return 2;
    }
    std::memcpy(out_sSect, start, static_cast<size_t>(len));
    out_sSect[len] = '\0';
    *io_ppText = *end ? end + 1 : end;
    return 0;
}

uint16_t TBX_F_SYS_CheckSum(const void* in_pData, int in_iLen) {
    const auto* p = static_cast<const unsigned char*>(in_pData);
    uint64_t sum = 0;
    int i = 0;
    if (p) {
        // Sums 16-bit words as they lie in memory, so the result follows the native byte order.
        // Null data or a non-positive length adds nothing and gives 0xFFFF.
        for (; i + 1 < in_iLen; i += 2) {
            uint16_t w;
            // memcpy reads the word without needing 2-byte alignment.
            std::memcpy(&w, p + i, 2);
            sum += w;
        }
        if (i < in_iLen) {
            sum += p[i];
        }
    }
    // Folds carries back into 16 bits: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF, whose complement is 0.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

int TBX_F_SYS_GetIpaddrStrByHost(uint32_t in_dwIpaddr, char* out_sIpaddr) {
    if (!out_sIpaddr) {
        return 0;
    }
    std::snprintf(out_sIpaddr, TBX_D_SYS_IPV4_TEXT_SIZE, "%d.%d.%d.%d", (in_dwIpaddr >> 24) & 0xFF,
                  (in_dwIpaddr >> 16) & 0xFF, (in_dwIpaddr >> 8) & 0xFF, in_dwIpaddr & 0xFF);
    return 1;
}

uint32_t TBX_F_SYS_IpaddrStrToHostIpaddr(const char* in_sIpaddr) {
    in_addr a{};
    if (!in_sIpaddr || inet_pton(AF_INET, in_sIpaddr, &a) != 1) {
        return 0;
    }
    return ntohl(a.s_addr);
}

int TBX_F_SYS_GetStringMacAddr(const unsigned char* in_pMac, char* out_sMac) {
    if (!in_pMac || !out_sMac) {
        return 0;
    }
    // Two uppercase hex digits per byte, separated by dashes: 17 characters plus the terminator.
    std::snprintf(out_sMac, TBX_D_SYS_MAC_TEXT_SIZE, "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X", in_pMac[0],
                  in_pMac[1], in_pMac[2], in_pMac[3], in_pMac[4], in_pMac[5]);
    return 1;
}

int TBX_F_SYS_CheckMacStrAddr(const char* in_sMac) {
    if (!in_sMac) {
        return 0;
    }
    // Positions 2, 5, 8, 11 and 14 must be dashes and the rest hex digits; the terminator must sit
    // exactly at 17.
    for (int i = 0; i < 17; ++i) {
        char c = in_sMac[i];
        if (i % 3 == 2 ? c != '-' : HexDigitValue(c) < 0) {
            return 0; // also stops at a terminator inside the 17 characters
        }
    }
    return in_sMac[17] == '\0' ? 1 : 0;
}

int TBX_F_SYS_GetBitMacAddr(const char* in_sMac, unsigned char* out_pMac) {
    if (!out_pMac || !TBX_F_SYS_CheckMacStrAddr(in_sMac)) {
        return 0;
    }
    // Byte i sits at characters 3i and 3i + 1, high nibble first. The check above guarantees both
    // are hex digits.
    for (int i = 0; i < 6; ++i) {
        out_pMac[i] = static_cast<unsigned char>(HexDigitValue(in_sMac[i * 3]) * 16 +
                                                 HexDigitValue(in_sMac[i * 3 + 1]));
    }
    return 1;
}

int TBX_F_SYS_BitDataToHexStr(const unsigned char* in_pData, int in_iLen, char** out_ppText) {
    if (!out_ppText || in_iLen < 0 || (!in_pData && in_iLen > 0)) {
        return 0;
    }
    // Three characters per byte plus the terminator. {0x0A, 0xFF} gives "0A FF " with its trailing
    // space, and a zero length gives an empty text in one allocated byte. The caller frees it.
    size_t size = static_cast<size_t>(in_iLen) * 3 + 1;
    char* text = static_cast<char*>(std::malloc(size));
    if (!text) {
        return 0;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < in_iLen; ++i) {
        text[i * 3] = kDigits[in_pData[i] >> 4];
        text[i * 3 + 1] = kDigits[in_pData[i] & 0x0F];
        text[i * 3 + 2] = ' ';
    }
    text[size - 1] = '\0';
    *out_ppText = text;
    return 1;
}

uint32_t TBX_F_SYS_HexStrToDWORD(const char* in_sText) {
    uint32_t v = 0;
    if (!in_sText) {
        return 0;
    }
    // Stops at the first non-hex character. Each digit shifts the value 4 bits left, so
    // "123456789" gives 0x23456789.
    for (const char* p = in_sText; HexDigitValue(*p) >= 0; ++p) {
        v = (v << 4) | static_cast<uint32_t>(HexDigitValue(*p));
    }
    return v;
}

int TBX_F_SYS_ReplaceString(char* io_sText, int in_iPos, int in_iLen, const char* in_sWith,
                            int in_iCapacity) {
    long textLen = TextLen(io_sText, in_iCapacity);
    if (textLen < 0 || !in_sWith) {
        return 0;
    }
    // The position is clamped to [0, textLen] and the length to what remains, so an overlong
    // length removes the whole tail.
    long pos = in_iPos < 0 ? 0 : (in_iPos > textLen ? textLen : in_iPos);
    long n = in_iLen < 0 ? 0 : in_iLen;
    if (n > textLen - pos) {
        n = textLen - pos;
    }
    long withLen = static_cast<long>(std::strlen(in_sWith));
    // A text of 10 characters with 3 removed and 5 inserted needs 13 bytes.
    if (textLen - n + withLen + 1 > in_iCapacity) {
        return 0;
    }
    // The replacement may point into the text itself: keep a copy before moving the tail.
    char* with = static_cast<char*>(std::malloc(static_cast<size_t>(withLen) + 1));
    if (!with) {
        return 0;
    }
    std::memcpy(with, in_sWith, static_cast<size_t>(withLen) + 1);
    // Moves the tail and its terminator to its new place first; memmove handles the overlap
    // whether the text grows or shrinks.
    std::memmove(io_sText + pos + withLen, io_sText + pos + n, static_cast<size_t>(textLen - pos - n + 1));
    std::memcpy(io_sText + pos, with, static_cast<size_t>(withLen));
    std::free(with);
    return 1;
}

int TBX_F_SYS_ReplaceStringEx(char* io_sText, const char* in_sPattern, const char* in_sWith,
                              int in_iCapacity) {
    if (TextLen(io_sText, in_iCapacity) < 0 || !in_sPattern || !*in_sPattern || !in_sWith) {
        return 0;
    }
    // Only the first occurrence is replaced, and an empty pattern was refused above.
    const char* at = std::strstr(io_sText, in_sPattern);
    if (!at) {
        return 0;
    }
    return TBX_F_SYS_ReplaceString(io_sText, static_cast<int>(at - io_sText),
                                   static_cast<int>(std::strlen(in_sPattern)), in_sWith, in_iCapacity);
}

int TBX_F_SYS_ReplaceJsonValue(char* io_sJson, const char* in_sKey, const char* in_sWith, int in_iCapacity) {
    long jsonLen = TextLen(io_sJson, in_iCapacity);
    // A key of at most 127 characters fits the 132-byte buffer along with two quotes and the
    // terminator.
    if (jsonLen < 0 || !in_sKey || !in_sWith || std::strlen(in_sKey) >= 128) {
        return 0;
    }
    char quoted[132];
    std::snprintf(quoted, sizeof(quoted), "\"%s\"", in_sKey);
    const char* key = std::strstr(io_sJson, quoted);
    if (!key) {
        return 0;
    }
    // The value starts after the first colon following the quoted key, leading spaces skipped.
    // With key "b" and "30", {"a": 1, "b":2} becomes {"a": 1, "b":30}.
    const char* colon = std::strchr(key + std::strlen(quoted), ':');
    if (!colon) {
        return 0;
    }
    const char* value = colon + 1;
    while (*value == ' ') {
        ++value;
    }
    // The value ends at the next comma; the last member's value ends before the closing
    // brace, which stays.
    const char* end = value;
    while (*end && *end != ',' && *end != '}') {
        ++end;
    }
    return TBX_F_SYS_ReplaceString(io_sJson, static_cast<int>(value - io_sJson),
                                   static_cast<int>(end - value), in_sWith, in_iCapacity);
}

int TBX_F_SYS_StrCaseCmp(const char* in_sText1, const char* in_sText2) {
    if (!in_sText1 || !in_sText2) {
        // A null text sorts before a non-null one, and two nulls are equal: (null, "x") gives 0 -
        // 1 = -1.
        return (in_sText1 ? 1 : 0) - (in_sText2 ? 1 : 0);
    }
    return strcasecmp(in_sText1, in_sText2);
}

int TBX_F_SYS_RemoveLeftSpace(char* io_sText) {
    if (!io_sText) {
        return 0;
    }
    // Counts the leading spaces and tabs, then shifts the rest and its terminator left in one
    // memmove.
    size_t skip = 0;
    while (IsSpace(io_sText[skip])) {
        ++skip;
    }
    if (skip > 0) {
        std::memmove(io_sText, io_sText + skip, std::strlen(io_sText + skip) + 1);
    }
    return 1;
}

int TBX_F_SYS_RemoveRightSpace(char* io_sText) {
    if (!io_sText) {
        return 0;
    }
    size_t len = std::strlen(io_sText);
    // Trims from the end by writing terminators, so an all-space text becomes empty.
    while (len > 0 && IsSpace(io_sText[len - 1])) {
        io_sText[--len] = '\0';
    }
    return 1;
}

int TBX_F_SYS_RemoveTwoWaySpace(char* io_sText) {
    if (!io_sText) {
        return 0;
    }
    // Trimming the right side first means the left shift copies only the shortened text.
    TBX_F_SYS_RemoveRightSpace(io_sText);
    return TBX_F_SYS_RemoveLeftSpace(io_sText);
}

uint32_t TBX_F_SYS_MG_get_one_bit(const unsigned char** io_ppData, int* io_piBit, int* io_piLeft) {
    if (!io_ppData || !*io_ppData || !io_piBit || !io_piLeft || *io_piLeft <= 0 || *io_piBit < 0 ||
        *io_piBit > 7) {
        return 0;
    }
    // Bit 0 is the most significant: for byte 0xA0, bit 0 reads 1 and bit 1 reads 0. After bit 7
    // the cursor moves to the next byte and one fewer byte is left.
    uint32_t v = (**io_ppData >> (7 - *io_piBit)) & 1u;
    if (*io_piBit == 7) {
        *io_piBit = 0;
        ++*io_ppData;
        --*io_piLeft;
    } else {
        ++*io_piBit;
    }
    return v;
}

uint32_t TBX_F_SYS_MG_read_bits(const unsigned char** io_ppData, int* io_piBit, int* io_piLeft, int in_iNum) {
    uint32_t v = 0;
    // Bits are assembled most significant first. A non-positive count gives 0, and above 32 only
    // the last 32 bits stay.
    for (int i = 0; i < in_iNum; ++i) {
        if (!io_piLeft || *io_piLeft <= 0) {
            // Past the end every bit reads 0; shift in the rest at once.
            int rest = in_iNum - i;
            // If 3 of 5 bits read as 101 before the data ends, the result is 10100 in binary.
            return rest >= 32 ? 0 : v << rest;
        }
        v = (v << 1) | TBX_F_SYS_MG_get_one_bit(io_ppData, io_piBit, io_piLeft);
    }
    return v;
}

uint32_t TBX_F_SYS_MG_get_ue(const unsigned char** io_ppData, int* io_piBit, int* io_piLeft) {
    if (!io_ppData || !*io_ppData || !io_piBit || !io_piLeft || *io_piBit < 0 || *io_piBit > 7) {
        return 0xFFFFFFFFu;
    }
    int zeros = 0;
    // Exp-Golomb: count zeros up to the first 1, read that many bits and add 2^zeros - 1. For
    // 00101 that is two zeros, then 01, giving 1 + 3 = 4.
    for (;;) {
        if (*io_piLeft <= 0) {
            return 0xFFFFFFFFu;
        }
        if (TBX_F_SYS_MG_get_one_bit(io_ppData, io_piBit, io_piLeft)) {
            break;
        }
        // A prefix of more than 31 zeros would need a value beyond 32 bits.
        if (++zeros > 31) {
            return 0xFFFFFFFFu;
        }
    }
    // Bits still readable are the bytes left times 8 minus the position within the current byte.
    // When too few remain, the suffix is still consumed, so the cursor ends at the data end before
    // the error value returns.
    int64_t bitsLeft = static_cast<int64_t>(*io_piLeft) * 8 - *io_piBit;
    if (bitsLeft < zeros) {
        TBX_F_SYS_MG_read_bits(io_ppData, io_piBit, io_piLeft, zeros);
        return 0xFFFFFFFFu;
    }
    uint32_t b = TBX_F_SYS_MG_read_bits(io_ppData, io_piBit, io_piLeft, zeros);
    return b + ((1u << zeros) - 1u);
}

int TBX_F_SYS_GetRandomNumber() {
    // The range of rand(), drawn from the one random source of the SDK.
    return static_cast<int>(TBX_F_SYS_RandomBelow(static_cast<uint32_t>(RAND_MAX) + 1u));
}

int TBX_F_SYS_BIT_Encode(const unsigned char* in_pData, int in_iLen, const char* in_sAlphabet,
                         char* out_sText, int in_iCapacity) {
    if (!in_sAlphabet || std::strlen(in_sAlphabet) < 32 || !out_sText || in_iLen < 0 ||
        (!in_pData && in_iLen > 0)) {
        return 0;
    }
    // ceil(bits / 5): 2 bytes are 16 bits, which make (16 + 4) / 5 = 4 characters.
    int64_t chars = (static_cast<int64_t>(in_iLen) * 8 + 4) / 5;
    if (chars + 1 > in_iCapacity) {
        return 0;
    }
    uint32_t acc = 0;
    int bits = 0;
    int64_t o = 0;
    for (int i = 0; i < in_iLen; ++i) {
        // Fewer than 5 bits are left from the previous byte, so acc never exceeds 13 bits. Each
        // full group of 5 is emitted most significant first, and only the first 32 alphabet
        // characters are ever used.
        acc = (acc << 8) | in_pData[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out_sText[o++] = in_sAlphabet[(acc >> bits) & 31u];
        }
        acc &= (1u << bits) - 1u;
    }
    if (bits > 0) {
        // The last group is short: zero bits fill it.
        out_sText[o++] = in_sAlphabet[(acc << (5 - bits)) & 31u];
    }
    out_sText[o] = '\0';
    return 1;
}

int TBX_F_SYS_BIT_Decode(const char* in_sText, const char* in_sAlphabet, unsigned char* out_pData,
                         int* io_piLen) {
    // Every character is checked before anything is written, and a null out_pData stops after the
    // check.
    if (!in_sText || !*in_sText || !in_sAlphabet || std::strlen(in_sAlphabet) != 32) {
        return 0;
    }
    size_t n = std::strlen(in_sText);
    for (size_t i = 0; i < n; ++i) {
        if (!std::memchr(in_sAlphabet, in_sText[i], 32)) {
            return 0;
        }
    }
    if (!out_pData) {
        return 1;
    }
    if (!io_piLen) {
        return 0;
    }
    // floor(n * 5 / 8) bytes, so the padding bits of the last group are dropped: 4 characters are
    // 20 bits and give 2 bytes.
    uint64_t bytes = static_cast<uint64_t>(n) * 5 / 8;
    if (*io_piLen < 0 || bytes > static_cast<uint64_t>(*io_piLen)) {
        return 0;
    }
    uint32_t acc = 0;
    int bits = 0;
    uint64_t o = 0;
    // memchr returns the first match, so a character that appears twice in the alphabet decodes to
    // its first index.
    for (size_t i = 0; i < n && o < bytes; ++i) {
        auto idx = static_cast<uint32_t>(
            static_cast<const char*>(std::memchr(in_sAlphabet, in_sText[i], 32)) - in_sAlphabet);
        acc = (acc << 5) | idx;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out_pData[o++] = static_cast<unsigned char>(acc >> bits);
            acc &= (1u << bits) - 1u;
        }
    }
    *io_piLen = static_cast<int>(bytes);
    return 1;
}

int TBX_F_SYS_QueryStr(const unsigned char* in_pData, int in_iLen, const char* in_sPattern,
                       const unsigned char** out_ppAt, int* out_piRest) {
    if (!in_pData || !in_sPattern || in_iLen <= 0) {
        return 0;
    }
    size_t plen = std::strlen(in_sPattern);
    if (plen == 0 || plen > static_cast<size_t>(in_iLen)) {
        return 0;
    }
    // The pattern's terminator is not part of the search. The rest is counted from the match
    // start: a match at offset 3 of 10 bytes gives 7.
    const void* at = memmem(in_pData, static_cast<size_t>(in_iLen), in_sPattern, plen);
    if (!at) {
        return 0;
    }
    const auto* p = static_cast<const unsigned char*>(at);
    if (out_ppAt) {
        *out_ppAt = p;
    }
    if (out_piRest) {
        *out_piRest = static_cast<int>(in_pData + in_iLen - p);
    }
    return 1;
}

int TBX_F_SYS_GetLineData(const unsigned char* in_pData, int in_iLen, int* out_piLineLen,
                          const unsigned char** out_ppNext, int* out_piRestLen) {
    if (!in_pData || in_iLen < 2) {
        return 0;
    }
    // The line length includes the CR LF: "ab\r\ncd" gives a line of 4, next at 'c', and 2 bytes
    // after it.
    const void* at = memmem(in_pData, static_cast<size_t>(in_iLen), "\r\n", 2);
    if (!at) {
        return 0;
    }
    const auto* next = static_cast<const unsigned char*>(at) + 2;
    if (out_piLineLen) {
        *out_piLineLen = static_cast<int>(next - in_pData);
    }
    if (out_ppNext) {
        *out_ppNext = next;
    }
    if (out_piRestLen) {
        *out_piRestLen = static_cast<int>(in_pData + in_iLen - next);
    }
    return 1;
}
