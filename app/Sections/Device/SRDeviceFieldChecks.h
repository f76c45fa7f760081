// The number fields of the device forms: what a connection's request can hold. The server's
// requests keep a port, a DVR's channel count and a camera's channel in 16 bits; a larger
// number would reach the server cut (70000 as 4464), so the forms refuse it with a message
// and send nothing.
#pragma once

#include "DEVEvizuv.h"

#include <QString>

#include <optional>

namespace srdevicefields {

// The facade's limits, which it checks again before it sends.
constexpr int kMaxPort = DEVEvizuv::kMaxPort;
constexpr int kMaxChannelCount = DEVEvizuv::kMaxChannelCount;
constexpr int kMaxChannel = DEVEvizuv::kMaxChannel;

// The field's text as a whole decimal number (blanks around it allowed); none otherwise.
std::optional<long long> wholeNumber(const QString& text);

// The failure of a port field (the string table key), nullptr when it holds 1 to 65535:
// "The Port Can Not Be Empty" for an empty field or 0, a range text for anything else.
const char* portFailure(const QString& text);

// The failure of a channel count field, nullptr when it holds 1 to 65535: empty or 0
// read as empty (emptyKey), anything else outside the range as such.
const char* channelCountFailure(const QString& text, const char* emptyKey);

// The failure of a camera channel field holding the channel as stored, 0 to 65534.
const char* channelFailure(const QString& text);

// The failure of a camera channel field that shows the channel one higher, 1 to 65535.
const char* shownChannelFailure(const QString& text);

} // namespace srdevicefields
