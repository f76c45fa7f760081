// The start time of a local recording read back from its file name. The player names a
// recording "<channel>-yyyyMMdd-HHmmss.<ext>" (a second file in the same second gets a
// suffix after the channel or after the time), and the channel's name may hold a '-' of its
// own; the date and time are read at fixed offsets after a '-': the one 16 characters before
// the extension's '.' when the time stands there, else the first '-' after which it stands. A
// name without a '-' is read from its start. A name with no such place gives no time.
#pragma once

#include "KXSItemTypes.h"

#include <string_view>

// The time of day in the name (year, month, day, hour, minute, second; minsecond 0).
// false when the name does not carry one.
bool KXLocalRecordName_Parse(std::string_view in_sName, KXSDateTime* out_pTime);

// true when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool KXLocalRecordName_IsUtf8(std::string_view in_sText);

// The extension of a file name: what follows its last ".", empty when there is none or the
// only "." starts the name.
std::string_view KXLocalRecordName_Extension(std::string_view in_sName);
