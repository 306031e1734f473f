/*
 * Parses and orders semantic versions. parse_semver splits the text at the first '+' (build
 * metadata) and then at the first '-' of what remains (pre-release). It reads major, minor and
 * patch as dot-separated numbers that have no leading zeros and fit in 64 bits, then checks each
 * identifier list against the allowed characters. compare_semver orders the three numbers, ranks a
 * release above its pre-releases, then compares identifier lists. Numeric identifiers are compared
 * as digit strings, so no size limit applies to them.
 */
#include "update_manager/semver.h"

#include <charconv>

namespace update_manager {

namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Rejects '01' but accepts '0'; from_chars then fails only when the digits overflow, e.g.
// 18446744073709551616.
common::Result<std::uint64_t> parse_number(std::string_view s, const char* part) {
    if (!is_digits(s)) return common::error(std::string("invalid ") + part + " version number `" + std::string(s) + "`");
    if (s.size() > 1 && s[0] == '0')
        return common::error(std::string("invalid leading zero in ") + part + " version number");
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size())
        return common::error(std::string("value of ") + part + " version number does not fit in 64 bits");
    return value;
}

// Splits on every dot and requires each piece to be non-empty, so 'alpha..1' and a trailing dot
// both fail. Leading zeros are refused only in numeric pre-release identifiers; build metadata may
// keep '001'.
common::Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        const auto id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        const char* what = pre ? "pre-release" : "build metadata";
        if (id.empty()) return common::error(std::string("empty identifier segment in ") + what);
        if (!is_identifier(id)) return common::error(std::string("unexpected character in ") + what);
        if (pre && is_digits(id) && id.size() > 1 && id[0] == '0')
            return common::error("invalid leading zero in pre-release identifier");
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Numeric identifiers can exceed 64 bits: compare them as digit strings.
int compare_numeric(std::string_view a, std::string_view b) {
    // Leading zeros are dropped but one digit is always kept, so '007' becomes '7' and '0' stays
    // '0'.
    auto strip = [](std::string_view s) {
        while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
        return s;
    };
    const auto sa = strip(a), sb = strip(b);
    // Once leading zeros are gone, the longer digit string is the larger number: '10' beats '9'.
    if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
    if (int c = sa.compare(sb); c != 0) return c < 0 ? -1 : 1;
    // Equal values that differ only in leading zeros, such as '7' and '007', are ordered by their
    // written length, so the order stays total.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool na = is_digits(a[i]), nb = is_digits(b[i]);
        int c = 0;
        if (na && nb) c = compare_numeric(a[i], b[i]);
        else if (na != nb) c = na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        else c = a[i] < b[i] ? -1 : (a[i] > b[i] ? 1 : 0);
        if (c != 0) return c;
    }
    // When all shared identifiers are equal, the longer list ranks higher: alpha.1 is above alpha,
    // and an empty build list is lowest.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

int cmp(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

common::Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) return common::error("empty string, expected a semver version");
    std::string_view core = text;
    std::string_view pre_text, build_text;
    bool has_pre = false, has_build = false;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        build_text = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    // The search covers only the part before '+', so a '-' inside build metadata does not start a
    // pre-release.
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        pre_text = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    SemVer v;
    const char* parts[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const auto dot = core.find('.', start);
        const bool last = i == 2;
        if (!last && dot == std::string_view::npos)
            return common::error(std::string("unexpected end of input while parsing ") + parts[i + 1] +
                                 " version number");
        if (last && dot != std::string_view::npos)
            return common::error("unexpected character '.' after patch version number");
        // For major and minor the piece ends at the dot; for patch it runs to the end of the core.
        const auto piece = core.substr(start, last ? std::string_view::npos : dot - start);
        auto n = parse_number(piece, parts[i]);
        if (!n) return common::error(n.error());
        *fields[i] = *n;
        start = dot + 1;
    }
    if (has_pre) {
        auto ids = parse_identifiers(pre_text, true);
        if (!ids) return common::error(ids.error());
        v.pre = std::move(*ids);
    }
    if (has_build) {
        auto ids = parse_identifiers(build_text, false);
        if (!ids) return common::error(ids.error());
        v.build = std::move(*ids);
    }
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A release ranks above any pre-release with the same numbers: 1.0.0 > 1.0.0-rc.1.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (int c = compare_identifiers(a.pre, b.pre)) return c;
    return compare_identifiers(a.build, b.build);
}

}  // namespace update_manager
