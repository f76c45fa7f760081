#include "KXSFieldText.h"

#include <cstring>

bool KXSCopyFieldText(char* field, size_t fieldSize, std::string_view text) {
    if (field == nullptr || fieldSize == 0) {
        return text.empty();
    }
    memset(field, 0, fieldSize);
    // Only the part before any zero byte can be carried by a zero-terminated field.
    const size_t zero = text.find('\0');
    const bool hadZero = zero != std::string_view::npos;
    if (hadZero) {
        text = text.substr(0, zero);
    }
    size_t n = text.size();
    const bool fits = n < fieldSize;
    if (!fits) {
        n = fieldSize - 1;
        // Step back over continuation bytes (10xxxxxx) so the cut falls before the lead
        // byte of the character that does not fit whole.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            --n;
        }
    }
    memcpy(field, text.data(), n);
    return fits && !hadZero;
}

std::string KXSFieldText(const char* field, size_t fieldSize) {
    if (field == nullptr) {
        return std::string();
    }
    const void* zero = memchr(field, 0, fieldSize);
    const size_t n =
        zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - field) : fieldSize;
    return std::string(field, n);
}
