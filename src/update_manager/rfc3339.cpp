/*
 * Parses an RFC 3339 date-time strictly, left to right, using a small cursor that advances only
 * when it finds the exact number of digits or the expected character. Each field is read and then
 * range-checked before the next one, so the first failure names the component where parsing
 * stopped. The day is checked against the length of its month, leap years included. The UTC offset
 * is kept as signed seconds rather than folded into the time.
 */
#include "update_manager/rfc3339.h"

#include <string>

namespace update_manager {

namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12; parse_rfc3339 range-checks the month before calling, so the index stays
    // inside the table.
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    // Reads exactly n digits or nothing: on short input or a non-digit the position stays put and
    // out is left untouched.
    bool digits(std::size_t n, int& out) {
        if (pos_ + n > s_.size()) return false;
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = s_[pos_ + i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        pos_ += n;
        out = v;
        return true;
    }
    bool literal(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool peek_digit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
    bool at_end() const { return pos_ == s_.size(); }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

common::Error fail(const char* component) {
    return common::error(std::string("the '") + component + "' component could not be parsed");
}
common::Error range(const char* component) {
    return common::error(std::string("the '") + component + "' component is out of range");
}

}  // namespace

common::Result<DateTime> parse_rfc3339(std::string_view text) {
    Reader r(text);
    DateTime d;
    if (!r.digits(4, d.year)) return fail("year");
    if (!r.literal('-') || !r.digits(2, d.month)) return fail("month");
    if (d.month < 1 || d.month > 12) return range("month");
    if (!r.literal('-') || !r.digits(2, d.day)) return fail("day");
    if (d.day < 1 || d.day > days_in_month(d.year, d.month)) return range("day");
    // Only the 'T' or 't' separator is accepted, so a space between date and time is refused here.
    if (!r.literal('T') && !r.literal('t')) return common::error("a character literal was not valid");
    if (!r.digits(2, d.hour)) return fail("hour");
    if (d.hour > 23) return range("hour");
    if (!r.literal(':') || !r.digits(2, d.minute)) return fail("minute");
    if (d.minute > 59) return range("minute");
    if (!r.literal(':') || !r.digits(2, d.second)) return fail("second");
    if (d.second > 59) return range("second");
    if (r.literal('.')) {
        if (!r.peek_digit()) return fail("subsecond");
        std::uint32_t ns = 0;
        int count = 0;
        while (r.peek_digit()) {
            int digit = 0;
            r.digits(1, digit);
            // Digits past the ninth are still consumed but dropped, so '.1234567891' yields
            // 123456789 ns.
            if (count < 9) {
                ns = ns * 10 + std::uint32_t(digit);
                ++count;
            }
        }
        // Scales a short fraction up to nanoseconds: '.12' reads as 12, then ten times seven more,
        // giving 120000000.
        while (count < 9) {
            ns *= 10;
            ++count;
        }
        d.nanosecond = ns;
    }
    if (r.literal('Z') || r.literal('z')) {
        d.offset_seconds = 0;
    } else {
        int sign = 0;
        if (r.literal('+')) sign = 1;
        else if (r.literal('-')) sign = -1;
        else return fail("offset hour");
        int oh = 0, om = 0;
        if (!r.digits(2, oh)) return fail("offset hour");
        if (oh > 23) return range("offset hour");
        if (!r.literal(':') || !r.digits(2, om)) return fail("offset minute");
        if (om > 59) return range("offset minute");
        // Stored as seconds east of UTC: '-05:30' gives -(5*3600 + 30*60) = -19800.
        d.offset_seconds = sign * (oh * 3600 + om * 60);
    }
    if (!r.at_end()) return common::error("unexpected trailing characters");
    return d;
}

}  // namespace update_manager
