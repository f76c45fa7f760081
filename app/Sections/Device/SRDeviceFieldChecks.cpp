/*
 * Checks the numeric fields of the device forms. Each check parses the text as a whole number and
 * returns the string-table key of the failure, or nullptr when the value is inside the field's
 * range.
 */
#include "SRDeviceFieldChecks.h"

namespace srdevicefields {

namespace {

bool inRange(const QString& text, long long low, long long high) {
    const std::optional<long long> n = wholeNumber(text);
    return n && *n >= low && *n <= high;
}

// A field that counts from 1: empty or 0 reads as empty (emptyKey), anything else outside
// 1 to high as out of range (rangeKey).
const char* fromOneFailure(const QString& text, long long high, const char* emptyKey, const char* rangeKey) {
    // For a port field: "443" passes; "", "  " and "0" give emptyKey; "abc", "-3" and "70000" give
    // rangeKey.
    if (inRange(text, 1, high)) {
        return nullptr;
    }
    // Unparsable text yields nullopt, which never equals 0, so it falls through to rangeKey.
    if (text.trimmed().isEmpty() || wholeNumber(text) == 0) {
        return emptyKey;
    }
    return rangeKey;
}

} // namespace

std::optional<long long> wholeNumber(const QString& text) {
    bool ok = false;
    // Blanks around the number are removed before parsing; any other non-numeric text makes ok
    // false.
    const long long n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(n) : std::nullopt;
}

const char* portFailure(const QString& text) {
    return fromOneFailure(text, kMaxPort, "The Port Can Not Be Empty",
                          "The Port Must Be Between 1 And 65535");
}

const char* channelCountFailure(const QString& text, const char* emptyKey) {
    return fromOneFailure(text, kMaxChannelCount, emptyKey,
                          "The Number Of Channels Must Be Between 1 And 65535");
}

const char* channelFailure(const QString& text) {
    return inRange(text, 0, kMaxChannel) ? nullptr : "The Channel Number Must Be Between 0 And 65534";
}

const char* shownChannelFailure(const QString& text) {
    return inRange(text, 1, kMaxChannel + 1) ? nullptr : "The Channel Number Must Be Between 1 And 65535";
}

} // namespace srdevicefields
