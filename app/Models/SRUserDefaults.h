// The settings store the application's settings classes read and write: the user's
// standard store, or one a test put in its place.
#pragma once

#include "PFUserDefaults.h"

#include <cstdint>
#include <optional>
#include <string>

class SRUserDefaults {
  public:
    static tbxpf::UserDefaults& store();
    // Puts another store in place (none: back to the standard one); returns the one before.
    static tbxpf::UserDefaults* setStore(tbxpf::UserDefaults* store);

    // The stored text read as a whole decimal integer (ASCII blanks around it allowed);
    // none when the key is unset or holds anything else, such as letters or a number too
    // large for 64 bits.
    static std::optional<int64_t> integer(const std::string& key);
};
