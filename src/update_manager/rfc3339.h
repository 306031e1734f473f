#pragma once
// RFC 3339 date-times with their UTC offset kept as written (a feed's "pub_date").
#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace update_manager {

struct DateTime {
    int year = 1970;  // may lie outside 0..9999 when built by hand; the parser gives four digits
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0;
    int offset_seconds = 0;  // east of UTC

    bool operator==(const DateTime&) const = default;
};

// "2025-01-02T03:04:05.12+07:00", also with "t"/"z" in lower case. Fractions beyond nanoseconds are cut off.
common::Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace update_manager
