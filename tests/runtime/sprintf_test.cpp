/*
 * Tests the small printf family (t_snprintf, t_vsnprintf, t_sprintf, t_printf) by comparing it
 * with the C library and with fixed strings. One test runs each supported format through both
 * implementations and requires the same text and the same return value. The other tests cover
 * cases the comparison cannot reach: a null string, unsupported conversions, and output cut off by
 * a small buffer. In every case the return value is the length of the complete output, while
 * writing stops at the buffer bound.
 */
#include "t_sprintf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Each case is formatted by t_snprintf and by the C library; both must agree.
#define EXPECT_AGREES(fmt, ...)                                                                              \
    do {                                                                                                     \
        char ours[128];                                                                                      \
        char libc[128];                                                                                      \
        int a = t_snprintf(ours, sizeof ours, fmt, __VA_ARGS__);                                             \
        int b = std::snprintf(libc, sizeof libc, fmt, __VA_ARGS__);                                          \
        EXPECT_STREQ(ours, libc) << "format " << fmt;                                                        \
        EXPECT_EQ(a, b) << "format " << fmt;                                                                 \
    } while (0)

TEST(SmallPrintf, AgreesWithCLibraryOnItsSubset) {
    // INT_MIN and INT_MAX test sign handling and the widest values, and casting -1 to unsigned
    // gives all 32 bits set for the %u and %x forms.
    for (int v : {0, 1, -1, 42, -42, 7, INT_MAX, INT_MIN, 100000}) {
        EXPECT_AGREES("%d", v);
        EXPECT_AGREES("%5d", v);
        EXPECT_AGREES("%-5d|", v);
        EXPECT_AGREES("%05d", v);
        // The zero padding goes after the sign, so INT_MIN becomes "-02147483648", which is eleven
        // characters padded to twelve.
        EXPECT_AGREES("%012d", v);
        EXPECT_AGREES("%u", static_cast<unsigned>(v));
        EXPECT_AGREES("%x", static_cast<unsigned>(v));
        EXPECT_AGREES("%X", static_cast<unsigned>(v));
        EXPECT_AGREES("%08X", static_cast<unsigned>(v));
        EXPECT_AGREES("%-8x|", static_cast<unsigned>(v));
        EXPECT_AGREES("[%3u]", static_cast<unsigned>(v));
    }
    // The empty string and the text longer than width 10 show that the width is only a minimum and
    // never cuts the text.
    for (const char* s : {"", "a", "hello", "a longer text than the width"}) {
        EXPECT_AGREES("%s", s);
        EXPECT_AGREES("%10s|", s);
        EXPECT_AGREES("%-10s|", s);
    }
    EXPECT_AGREES("%c%c%c", 'a', 'b', 'c');
    EXPECT_AGREES("%3c|%-3c|", 'x', 'y');
    // "%%" produces one literal percent sign and takes no argument.
    EXPECT_AGREES("100%% %s", "done");
}

TEST(SmallPrintf, PartEdgeCases) {
    char buf[64];
    t_snprintf(buf, sizeof buf, "%5d", 42);
    EXPECT_STREQ(buf, "   42");
    t_snprintf(buf, sizeof buf, "%-5d", 42);
    EXPECT_STREQ(buf, "42   ");
    // The width counts the minus sign, so -42 at width 5 becomes "-0042" with two zeros between
    // the sign and the digits.
    t_snprintf(buf, sizeof buf, "%05d", -42);
    EXPECT_STREQ(buf, "-0042");
    // Because the pointer is volatile, the compiler cannot treat it as a known null passed to %s.
    const char* volatile none = nullptr;
    t_snprintf(buf, sizeof buf, "%s", none);
    EXPECT_STREQ(buf, "(null)");
    // The int -1 is printed through %x as its 32-bit unsigned pattern.
    t_snprintf(buf, sizeof buf, "%x", -1);
    EXPECT_STREQ(buf, "ffffffff");
}

// Formats without the compiler's format check, for formats outside the subset.
int Unchecked(char* buf, size_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = t_vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}

TEST(SmallPrintf, UnsupportedConversionsProduceNothing) {
    char buf[64];
    // The parse stops at '.', which is skipped; the rest is copied as text.
    EXPECT_EQ(Unchecked(buf, sizeof buf, "a%.2fb"), 4);
    EXPECT_STREQ(buf, "a2fb");
    // The unknown conversion %q emits nothing, so only "[" and "]" are written and counted, which
    // gives 2.
    EXPECT_EQ(Unchecked(buf, sizeof buf, "[%q]"), 2);
    EXPECT_STREQ(buf, "[]");
    // A format ending right after "%" ends the output.
    EXPECT_EQ(Unchecked(buf, sizeof buf, "end%"), 3);
    EXPECT_STREQ(buf, "end");
}

TEST(SmallPrintf, NeverWritesPastItsBuffer) {
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    char guard[8];
    std::memset(guard, 'G', sizeof guard);
    // With size 4, only "abc" and the terminator fit, but the return is still 16, the length of
    // "abcdef and 12345".
    int n = t_snprintf(buf, 4, "%s and %d", "abcdef", 12345);
    EXPECT_EQ(n, static_cast<int>(std::strlen("abcdef and 12345")));
    EXPECT_STREQ(buf, "abc");
    // Byte 4 lies outside the given size of 4, so it must keep its 'Z' fill.
    EXPECT_EQ(buf[4], 'Z');
    // The array form takes its bound from the array.
    char small[6];
    // The array has 6 bytes, so five characters plus the terminator fit, while the return counts
    // all 10.
    EXPECT_EQ(t_sprintf(small, "%s", "0123456789"), 10);
    EXPECT_STREQ(small, "01234");
    // "7-x" is three characters, and t_printf returns that count.
    EXPECT_EQ(t_printf("%d-%s", 7, "x"), 3);
    // Size 0 writes nothing at all.
    EXPECT_EQ(t_snprintf(guard, 0, "%s", "abc"), 3);
    // With size 0, not even a terminator is written, so guard keeps its 'G' fill.
    EXPECT_EQ(guard[0], 'G');
}

} // namespace
