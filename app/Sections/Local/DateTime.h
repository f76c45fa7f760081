// The application's date-time value, field for field the facade's KXSDateTime.
#pragma once

#include "KXSItemTypes.h"

#include <cstdint>

// Other members are copied into this only through the KXSDateTime constructor.
class DateTime {
  public:
    DateTime() = default;
    // Each field is copied as it stands, with no range check.
    explicit DateTime(const KXSDateTime& t)
        : year(t.year), month(t.month), day(t.day), hour(t.hour), minute(t.minute), second(t.second),
          minsecond(t.minsecond) {}
    KXSDateTime toKXS() const { return KXSDateTime{year, month, day, hour, minute, second, minsecond}; }

    int16_t year = 0;
    int16_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    // Stays 0 for times read back from a recording's name, since those carry whole seconds only.
    int64_t minsecond = 0;
};
