// In-place text editing inside a buffer of a given capacity: replacing by position, by
// pattern and by JSON key, and removing spaces.
#include "TBX_SYS_FuncShare.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    // Header: capacity slack, position, count; then text, what and with separated by 0x01.
    int slack = data[0] % 24;
    int pos = static_cast<int8_t>(data[1]);
    int count = static_cast<int8_t>(data[2]);
    std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
    rest = rest.substr(0, rest.find('\0'));
    std::string parts[3];
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        size_t sep = i < 2 ? rest.find('\x01', at) : std::string::npos;
        parts[i] = rest.substr(at, sep == std::string::npos ? std::string::npos : sep - at);
        if (sep == std::string::npos) {
            at = rest.size();
        } else {
            at = sep + 1;
        }
    }
    const std::string& text = parts[0];
    const std::string& what = parts[1];
    const std::string& with = parts[2];

    for (int kind = 0; kind < 3; ++kind) {
        int cap = static_cast<int>(text.size()) + 1 + slack - 12;
        if (cap < 1) {
            cap = 1;
        }
        // Exactly cap bytes: writing past them is caught. The text may not fit at all.
        auto buf = std::make_unique<char[]>(static_cast<size_t>(cap));
        size_t copy = text.size() < static_cast<size_t>(cap) ? text.size() : static_cast<size_t>(cap - 1);
        std::memcpy(buf.get(), text.data(), copy);
        buf[copy] = '\0';
        int ok = 0;
        if (kind == 0) {
            ok = TBX_F_SYS_ReplaceString(buf.get(), pos, count, with.c_str(), cap);
        } else if (kind == 1) {
            ok = TBX_F_SYS_ReplaceStringEx(buf.get(), what.c_str(), with.c_str(), cap);
        } else {
            ok = TBX_F_SYS_ReplaceJsonValue(buf.get(), what.c_str(), with.c_str(), cap);
        }
        if (ok && !std::memchr(buf.get(), '\0', static_cast<size_t>(cap))) {
            abort();
        }
        TBX_F_SYS_RemoveTwoWaySpace(buf.get());
        TBX_F_SYS_RemoveLeftSpace(buf.get());
        TBX_F_SYS_RemoveRightSpace(buf.get());
    }
    TBX_F_SYS_StrCaseCmp(text.c_str(), what.c_str());
    return 0;
}
