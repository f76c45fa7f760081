#include "KXLocalRecordName.h"

#include <cstdint>

namespace {

// The decimal value of the n characters at `at`, or -1 when they run past the name or are
// not all digits.
int Digits(std::string_view name, size_t at, size_t n) {
    if (at > name.size() || name.size() - at < n) {
        return -1;
    }
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[at + i];
        if (c < '0' || c > '9') {
            return -1;
        }
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

namespace {

struct Stamp {
    int year, month, day, hour, minute, second;
};

// The date and time at fixed places after the character at p; false when a place holds no
// digit or lies past the name.
bool StampAt(std::string_view name, size_t p, Stamp* out) {
    *out = Stamp{Digits(name, p + 1, 4),  Digits(name, p + 5, 2),  Digits(name, p + 7, 2),
                 Digits(name, p + 10, 2), Digits(name, p + 12, 2), Digits(name, p + 14, 2)};
    return out->year >= 0 && out->month >= 0 && out->day >= 0 && out->hour >= 0 && out->minute >= 0 &&
           out->second >= 0;
}

} // namespace

bool KXLocalRecordName_Parse(std::string_view in_sName, KXSDateTime* out_pTime) {
    // The channel's name may hold a '-' of its own: the "-yyyyMMdd-HHmmss" just before the
    // extension is taken first, then the first '-' whose places hold the time; a name without
    // any '-' is read from its start.
    Stamp t{};
    bool found = false;
    const size_t dot = in_sName.rfind('.');
    if (dot != std::string_view::npos && dot >= 16 && in_sName[dot - 16] == '-' && in_sName[dot - 7] == '-') {
        found = StampAt(in_sName, dot - 16, &t);
    }
    for (size_t p = in_sName.find('-'); !found && p != std::string_view::npos;
         p = in_sName.find('-', p + 1)) {
        found = StampAt(in_sName, p, &t);
    }
    if (!found && in_sName.find('-') == std::string_view::npos) {
        found = StampAt(in_sName, 0, &t);
    }
    if (!found) {
        return false;
    }
    const int year = t.year, month = t.month, day = t.day, hour = t.hour, minute = t.minute,
              second = t.second;
    if (out_pTime != nullptr) {
        out_pTime->year = static_cast<int16_t>(year);
        out_pTime->month = static_cast<int16_t>(month);
        out_pTime->day = static_cast<uint8_t>(day);
        out_pTime->hour = static_cast<uint8_t>(hour);
        out_pTime->minute = static_cast<uint8_t>(minute);
        out_pTime->second = static_cast<uint8_t>(second);
        out_pTime->minsecond = 0;
    }
    return true;
}

bool KXLocalRecordName_IsUtf8(std::string_view in_sText) {
    size_t i = 0;
    const size_t n = in_sText.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(in_sText[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) {
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(in_sText[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string_view KXLocalRecordName_Extension(std::string_view in_sName) {
    const size_t dot = in_sName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return in_sName.substr(dot + 1);
}
