/*
 * Formats by walking the format once. Plain characters and each parsed conversion go through a
 * Sink, which stores what fits and counts everything, so the result is the full length even when
 * the output is cut. Digits renders a magnitude and PutField lays out sign, padding and text; one
 * va_list argument is read per supported conversion, in order.
 */
#include "t_sprintf.h"

#include <cstdint>

namespace {

// Appends to the bounded output while counting every character of the full output.
struct Sink {
    char* buf;
    size_t size;
    size_t pos;

    // Stores only while a place is left for the terminator, but pos grows regardless. With size 4
    // and output "hello", "hel" is stored and pos ends at 5.
    void Put(char c) {
        if (buf != nullptr && size > 0 && pos + 1 < size) {
            buf[pos] = c;
        }
        ++pos;
    }
    void Repeat(char c, int n) {
        for (int i = 0; i < n; ++i) {
            Put(c);
        }
    }
    // Terminates at pos, or at size - 1 when the output was cut; a null buffer or size 0 gets
    // nothing written.
    void Finish() {
        if (buf != nullptr && size > 0) {
            buf[pos < size ? pos : size - 1] = '\0';
        }
    }
};

// Builds digits lowest first, then reverses them into out; the do-while gives "0" for zero. At
// most 10 decimal or 8 hex digits, so 16 bytes suffice.
int Digits(uint32_t v, unsigned base, bool upper, char* out) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[16];
    int n = 0;
    do {
        tmp[n++] = digits[v % base];
        v /= base;
    } while (v != 0);
    for (int i = 0; i < n; ++i) {
        out[i] = tmp[n - 1 - i];
    }
    return n;
}

void PutField(Sink& s, const char* text, int len, bool negative, int width, bool left, bool zero) {
    int total = len + (negative ? 1 : 0);
    int pad = width > total ? width - total : 0;
    // Left alignment pads with spaces after the text, so the zero flag has no effect there.
    if (left) {
        if (negative) {
            s.Put('-');
        }
        for (int i = 0; i < len; ++i) {
            s.Put(text[i]);
        }
        s.Repeat(' ', pad);
        return;
    }
    // Zero padding goes between sign and digits, space padding before the sign: -42 at width 5
    // gives "-0042" or "  -42" (total 3, pad 2).
    if (zero) {
        if (negative) {
            s.Put('-');
        }
        s.Repeat('0', pad);
    } else {
        s.Repeat(' ', pad);
        if (negative) {
            s.Put('-');
        }
    }
    for (int i = 0; i < len; ++i) {
        s.Put(text[i]);
    }
}

} // namespace

int t_vsnprintf(char* out_sBuf, size_t in_ulSize, const char* in_sFormat, va_list in_args) {
    Sink s{out_sBuf, in_ulSize, 0};
    if (in_sFormat == nullptr) {
        s.Finish();
        return 0;
    }
    const char* p = in_sFormat;
    while (*p != '\0') {
        if (*p != '%') {
            s.Put(*p++);
            continue;
        }
        ++p;
        // A lone '%' at the end of the format produces nothing.
        if (*p == '\0') {
            break;
        }
        if (*p == '%') {
            s.Put('%');
            ++p;
            continue;
        }
        bool left = false;
        bool zero = false;
        if (*p == '-') {
            left = true;
            ++p;
        }
        while (*p == '0') {
            zero = true;
            ++p;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9') {
            // Further digits are still consumed but no longer grow the width, which keeps it below
            // a million.
            if (width < 100000) {
                width = width * 10 + (*p - '0');
            }
            ++p;
        }
        char num[16];
        switch (*p) {
        case 'd': {
            int32_t v = va_arg(in_args, int);
            bool neg = v < 0;
            // Negating in unsigned arithmetic gives INT_MIN's magnitude too: -2147483648 becomes
            // 2147483648.
            uint32_t mag = neg ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
            int n = Digits(mag, 10, false, num);
            PutField(s, num, n, neg, width, left, zero);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint32_t v = va_arg(in_args, unsigned int);
            int n = Digits(v, *p == 'u' ? 10 : 16, *p == 'X', num);
            PutField(s, num, n, false, width, left, zero);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(in_args, int));
            PutField(s, &c, 1, false, width, left, false);
            break;
        }
        case 's': {
            const char* str = va_arg(in_args, const char*);
            if (str == nullptr) {
                str = "(null)";
            }
            int n = 0;
            while (str[n] != '\0') {
                ++n;
            }
            PutField(s, str, n, false, width, left, false);
            break;
        }
        // The format ended after flags or width, so output stops there.
        case '\0':
            s.Finish();
            return static_cast<int>(s.pos);
        default:
            // Not supported: nothing is produced for it.
            break;
        }
        // Steps past the conversion character, an unsupported one included.
        ++p;
    }
    s.Finish();
    return static_cast<int>(s.pos);
}

int t_snprintf(char* out_sBuf, size_t in_ulSize, const char* in_sFormat, ...) {
    va_list args;
    va_start(args, in_sFormat);
    int n = t_vsnprintf(out_sBuf, in_ulSize, in_sFormat, args);
    va_end(args);
    return n;
}

int t_printf(const char* in_sFormat, ...) {
    va_list args;
    va_start(args, in_sFormat);
    // With no buffer the Sink only counts.
    int n = t_vsnprintf(nullptr, 0, in_sFormat, args);
    va_end(args);
    return n;
}
