// Texts between the facade and the client core's fixed-size fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Copies UTF-8 text into a zero-filled field of fieldSize bytes. The field always ends with
// a zero: a text that does not fit is cut before the character that would cross the last
// byte, never inside a character. Returns true when the whole text fit.
bool KXSCopyFieldText(char* field, size_t fieldSize, std::string_view text);

template <size_t N> bool KXSCopyFieldText(char (&field)[N], std::string_view text) {
    return KXSCopyFieldText(field, N, text);
}

// The text of a field: its bytes up to the first zero, or all fieldSize bytes when there is
// none (a field read from outside may be full).
std::string KXSFieldText(const char* field, size_t fieldSize);

template <size_t N> std::string KXSFieldText(const char (&field)[N]) {
    return KXSFieldText(field, N);
}
