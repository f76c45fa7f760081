// The SDK's small printf: a subset of printf used for log lines and message texts.
// Supported: "%%", flags "-" and "0", a decimal width, conversions d u x X c s (integers
// are read as 32-bit ints). Anything else after "%" produces nothing and formatting goes
// on after the character where the parse stopped.
//
// Every writer is bounded: t_sprintf only takes arrays (their size is the bound) and
// t_snprintf takes the size. The output is cut to size - 1 characters and terminated; the
// result is the number of characters the whole output has (as snprintf returns).
#pragma once

#include <cstdarg>
#include <cstddef>

int t_vsnprintf(char* out_sBuf, size_t in_ulSize, const char* in_sFormat, va_list in_args);
int t_snprintf(char* out_sBuf, size_t in_ulSize, const char* in_sFormat, ...)
    __attribute__((format(printf, 3, 4)));
// Produces no output; the number of characters the format would produce.
int t_printf(const char* in_sFormat, ...) __attribute__((format(printf, 1, 2)));

template <size_t N>
int t_sprintf(char (&out_sBuf)[N], const char* in_sFormat, ...) __attribute__((format(printf, 2, 3)));

template <size_t N> int t_sprintf(char (&out_sBuf)[N], const char* in_sFormat, ...) {
    va_list args;
    va_start(args, in_sFormat);
    int n = t_vsnprintf(out_sBuf, N, in_sFormat, args);
    va_end(args);
    return n;
}
