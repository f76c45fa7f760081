// Names of files in the user's media folders come from anywhere (copied in, renamed by
// hand): the record-name parse must never read outside the name, and whatever it accepts
// must be the digits at the fixed places after a '-' (after the one in front of a time that
// ends just before the extension when there is one), or from the start of a name without
// any '-'.
#include "KXLocalRecordName.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

int At(const std::string& s, size_t at, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = v * 10 + (s[at + i] - '0');
    }
    return v;
}

// Whether the date and time places after p hold digits within the name.
bool DigitsAfter(const std::string& name, size_t p) {
    if (name.size() < p + 16) {
        return false;
    }
    for (size_t i : {p + 1, p + 2, p + 3, p + 4, p + 5, p + 6, p + 7, p + 8, p + 10, p + 11, p + 12, p + 13,
                     p + 14, p + 15}) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    return true;
}

bool Same(const KXSDateTime& t, const std::string& name, size_t p) {
    return t.year == At(name, p + 1, 4) && t.month == At(name, p + 5, 2) && t.day == At(name, p + 7, 2) &&
           t.hour == At(name, p + 10, 2) && t.minute == At(name, p + 12, 2) &&
           t.second == At(name, p + 14, 2) && t.minsecond == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy: a read past the name is caught by the sanitizer.
    const std::string name(reinterpret_cast<const char*>(data), size);
    KXSDateTime t;
    t.minsecond = 77;
    const bool ok = KXLocalRecordName_Parse(std::string_view(name.data(), name.size()), &t);
    std::vector<size_t> places;
    for (size_t p = name.find('-'); p != std::string::npos; p = name.find('-', p + 1)) {
        places.push_back(p);
    }
    if (places.empty()) {
        places.push_back(0);
    }
    bool any = false;
    bool matches = false;
    for (size_t p : places) {
        if (DigitsAfter(name, p)) {
            any = true;
            matches = matches || (ok && Same(t, name, p));
        }
    }
    if (ok != any || (ok && !matches)) {
        std::abort();
    }
    // The writer's own shape, "...-yyyyMMdd-HHmmss.ext", is read at its end.
    const size_t dot = name.rfind('.');
    if (ok && dot != std::string::npos && dot >= 16 && name[dot - 16] == '-' && name[dot - 7] == '-' &&
        DigitsAfter(name, dot - 16) && !Same(t, name, dot - 16)) {
        std::abort();
    }
    (void)KXLocalRecordName_IsUtf8(name);
    const std::string_view ext = KXLocalRecordName_Extension(name);
    if (!ext.empty() && (ext.data() < name.data() || ext.data() + ext.size() != name.data() + name.size())) {
        std::abort();
    }
    return 0;
}
