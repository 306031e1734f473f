/*
 * Parses absolute URL text into a Url with a single-pass state machine over Unicode code points,
 * and serialises it back through href, pathname and origin. parse trims and strips the input,
 * decodes it, and hands it to Parser. Parser's states read scheme, userinfo, host, port, path
 * segments, query and fragment in that order, stepping back or restarting the position where a
 * later state must re-read text. Hosts go through parse_host: bracketed text as IPv6, hosts of
 * non-special schemes as opaque, and everything else as a domain run through IDNA, then as IPv4
 * when its last label is numeric. No base URL exists, so input without a scheme fails.
 */
#include "url/url.h"

#include <array>
#include <cstdlib>

#include <idn2.h>

#include "common/utf8.h"

namespace url {
namespace {

// Lies above every Unicode code point, so it cannot collide with decoded input; run() and
// parse_ipv6 use it as the past-the-end marker.
constexpr char32_t kEof = 0xFFFFFFFF;

// ---- UTF-8 ---------------------------------------------------------------------------------------------------------

// Every byte that does not start a valid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view bytes) {
    return common::decode_utf8(bytes, common::Utf8Errors::ReplaceEachByte);
}

using common::append_utf8;
using common::encode_utf8;

// ---- code point classes ------------------------------------------------------------------------------------------

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// Assumes c is a hex digit, as every caller checks is_ascii_hex first; 'B' gives 11.
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

// Characters never allowed in a host; opaque hosts are checked against this set alone.
bool is_forbidden_host(char32_t c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Domains also refuse C0 controls, '%' and DEL. The check runs after percent-decoding, so "a%2541"
// decodes to "a%41" and is refused.
bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Percent-encode sets, each including the ones before it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Code points outside printable ASCII are in every set. Fragment adds space, '"', '<', '>' and
// '`'. Query is space, '"', '#', '<' and '>', and SpecialQuery adds '\''. Path adds '?', '^', '`',
// '{' and '}' to Query. Userinfo adds '/', ':', ';', '=', '@', '[' through '^', and '|' to Path.
bool in_set(char32_t c, EncodeSet set) {
    if (c <= 0x1F || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        default: break;
    }
    const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    switch (set) {
        case EncodeSet::Query: return query;
        case EncodeSet::SpecialQuery: return query || c == '\'';
        default: break;
    }
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    if (set == EncodeSet::Path) return path;
    return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

// Printable ASCII outside the set is copied as is. Anything else is written as its UTF-8 bytes,
// each as '%' plus two upper-case hex digits, so a space under the Path set becomes "%20".
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
    if (!in_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char b : bytes) {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
}

// Decodes every "%XX" triple with two hex digits into one byte and copies everything else, so a
// trailing "%4" stays as written. The output may be invalid UTF-8, which parse_host's decode turns
// into U+FFFD.
std::string percent_decode(std::string_view input) {
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() + 0 && is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(input[i + 2])));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

// ---- hosts ---------------------------------------------------------------------------------------------------------

struct Host {
    // Serialised host: lower-case ASCII for domains, dotted decimal for IPv4, bracketed hex for
    // IPv6, percent-encoded for opaque hosts.
    std::string text;
    HostKind kind;
};

// Parses an IPv4 number ("0x" hex, leading-zero octal, or decimal); none on failure. Values are capped so that
// they cannot overflow; anything above 2^32 is out of range anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::u32string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // The prefix decides the radix: "0x1F" is hex 31 and "010" is octal 8, while a lone "0" stays
    // decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    // A prefix with no digits after it, such as "0x", counts as zero.
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (char32_t c : input) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
        if (radix == 10 && is_ascii_digit(c)) digit = static_cast<int>(c - '0');
        if (radix == 8 && c >= '0' && c <= '7') digit = static_cast<int>(c - '0');
        if (digit < 0) return std::nullopt;
        value = value * radix + digit;
        // The cap at 2^40 keeps value * 16 + 15 far inside 64 bits while still exceeding every
        // limit parse_ipv4 applies.
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

// Always returns at least one part; "a..b." gives "a", "", "b" and a final empty part.
std::vector<std::u32string_view> split_dots(std::u32string_view input) {
    std::vector<std::u32string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == '.') {
            parts.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Decides whether a domain goes to parse_ipv4, ignoring one trailing dot. "example.com" gives
// false. "foo.09" gives true because its last label is all digits, and parse_ipv4 then refuses it,
// since "09" is read as octal.
bool ends_in_a_number(std::u32string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::u32string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char32_t c : last) digits = digits && is_ascii_digit(c);
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

common::Result<Host> parse_ipv4(std::u32string_view input) {
    auto parts = split_dots(input);
    // One trailing dot is dropped, so "1.2.3.4." parses as four numbers.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return common::error(kInvalidIpv4Address);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return common::error(kInvalidIpv4Address);
        numbers.push_back(*n);
    }
    // Every number but the last must fit in one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return common::error(kInvalidIpv4Address);
    }
    // The last number fills the bytes the others left: below 256 with four numbers, below 2^32
    // with one. So "1.65536" passes and becomes 1.1.0.0.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return common::error(kInvalidIpv4Address);
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((address >> shift) & 0xFF);
        if (shift) text += '.';
    }
    return Host{text, HostKind::Ipv4};
}

// Reads the text between the brackets into eight 16-bit pieces, then writes it back in compressed
// lower-case form.
common::Result<Host> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    // Yields kEof past the end, so the checks below need no separate bounds tests.
    auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : kEof; };
    const auto fail = [] { return common::Result<Host>(common::error(kInvalidIpv6Address)); };

    // A leading "::" reserves piece 0 and sets the compression point to 1; a single leading colon
    // fails.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail();
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return fail();
        // A second "::" fails; compress marks where the skipped zero pieces go.
        if (at(p) == ':') {
            if (compress) return fail();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits per piece; a fifth leaves p on a hex digit, which the final else
        // branch refuses.
        while (length < 4 && is_ascii_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        // A '.' means this piece starts an embedded IPv4 address. The digits just read are re-read
        // as decimal, and the four numbers fill two pieces, which is why piece may be at most 6.
        if (at(p) == '.') {
            if (length == 0) return fail();
            p -= length;
            if (piece > 6) return fail();
            int numbers_seen = 0;
            while (at(p) != kEof) {
                std::optional<unsigned> v4;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail();
                    }
                }
                if (!is_ascii_digit(at(p))) return fail();
                while (is_ascii_digit(at(p))) {
                    const unsigned number = at(p) - '0';
                    if (!v4) {
                        v4 = number;
                    } else if (*v4 == 0) {
                        return fail();
                    } else {
                        v4 = *v4 * 10 + number;
                    }
                    if (*v4 > 255) return fail();
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++numbers_seen;
                // Two bytes make one piece, so the piece index advances after the second and
                // fourth number.
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail();
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single trailing colon, as in "1:", fails.
            if (at(p) == kEof) return fail();
        } else if (at(p) != kEof) {
            return fail();
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces written after the compression point to the end, leaving the zeros already
    // there in the gap. For "::1", compress is 1, and the 1 written at index 1 is swapped to index
    // 7.
    if (compress) {
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail();
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best_start = -1, best_length = 1;
    // Finds the first longest run of zero pieces. best_length starts at 1, so only runs of two or
    // more count, and a later run of equal length does not replace the first.
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) best_start = i, best_length = j - i;
        i = j;
    }
    std::string text = "[";
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        // The run becomes one extra colon after the previous piece's colon, or "::" at the start.
        // A one in piece 0 followed by seven zeros gives "[1::]", and all zeros give "[::]".
        if (i == best_start) {
            text += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::string digits;
        unsigned v = address[i];
        // Hex digits without leading zeros; a zero piece still writes "0".
        do {
            digits.insert(digits.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v);
        text += digits;
        if (i != 7) text += ':';
    }
    text += ']';
    return Host{text, HostKind::Ipv6};
}

// Plain ASCII names with no "xn--" label are only lower-cased. Anything else, including ASCII with
// a punycode label, goes through libidn2 in non-transitional mode with NFC on the input, and its
// output is lower-cased too.
common::Result<std::string> domain_to_ascii(const std::u32string& domain) {
    bool ascii = true;
    for (char32_t c : domain) ascii = ascii && c < 0x80;
    bool punycode = false;
    if (ascii) {
        for (auto label : split_dots(domain)) {
            punycode = punycode || (label.size() >= 4 && ascii_lower(label[0]) == 'x' &&
                                    ascii_lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-');
        }
    }
    std::string result;
    if (ascii && !punycode) {
        for (char32_t c : domain) result += static_cast<char>(ascii_lower(c));
    } else {
        const std::string input = encode_utf8(domain);
        char* output = nullptr;
        const int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        if (rc != IDN2_OK || output == nullptr) {
            idn2_free(output);
            return common::error(kInvalidInternationalDomainName);
        }
        result = output;
        idn2_free(output);
        for (char& c : result) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    }
    // An empty result from either path is refused like a conversion error.
    if (result.empty()) return common::error(kInvalidInternationalDomainName);
    return result;
}

// Used for non-special schemes: no decoding or IDNA, only the forbidden-character check and
// C0-control encoding, so non-ASCII becomes its %XX bytes.
common::Result<Host> parse_opaque_host(const std::u32string& input) {
    std::string text;
    for (char32_t c : input) {
        if (is_forbidden_host(c)) return common::error(kInvalidDomainCharacter);
        percent_encode(text, c, EncodeSet::C0Control);
    }
    return Host{text, HostKind::Opaque};
}

common::Result<Host> parse_host(const std::u32string& input, bool is_opaque) {
    // Text starting with '[' must end with ']', and only what lies between is parsed as IPv6, for
    // special and non-special schemes alike.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return common::error(kInvalidIpv6Address);
        return parse_ipv6(std::u32string_view(input).substr(1, input.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(input);
    // Percent-decoding works on UTF-8 bytes, so the code points are encoded, decoded and decoded
    // again; "ex%41mple" becomes "exAmple", and IDNA then lower-cases it.
    const std::u32string domain = decode_utf8(percent_decode(encode_utf8(input)));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return common::error(ascii.error());
    const std::u32string ascii_domain(ascii->begin(), ascii->end());
    // Forbidden characters are checked on IDNA's ASCII output.
    for (char32_t c : ascii_domain) {
        if (is_forbidden_domain(c)) return common::error(kInvalidDomainCharacter);
    }
    if (ends_in_a_number(ascii_domain)) return parse_ipv4(ascii_domain);
    return Host{*ascii, HostKind::Domain};
}

// ---- the parser --------------------------------------------------------------------------------------------------

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Accepts '|' as well as ':' because FileHost sees raw input; the normalised form below, used on
// path segments, has ':' only.
bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// Matches "." and its percent-encoded forms; is_double_dot likewise matches ".." with either dot
// encoded, in any letter case.
bool is_single_dot(const std::string& s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(const std::string& s) {
    if (s.size() == 2) return s == "..";
    if (s.size() != 4 && s.size() != 6) return false;
    std::string lower;
    for (char c : s) lower += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Drops the last path segment, except that a file URL whose only segment is a drive letter such as
// "C:" keeps it.
void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

class Parser {
public:
    explicit Parser(std::u32string input) : input_(std::move(input)) {}

    // Walks input_ one code point per iteration. A state that does --p hands the same code point
    // to the next state, and p = -1 restarts from the beginning. Past the end c is kEof.
    common::Result<Url> run() {
        State state = State::SchemeStart;
        std::u32string buffer;
        bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
        std::string path_buffer;

        for (std::ptrdiff_t p = 0;; ++p) {
            const char32_t c = p < static_cast<std::ptrdiff_t>(input_.size()) ? input_[p] : kEof;
            auto remaining_starts_with = [&](char32_t ch) {
                return p + 1 < static_cast<std::ptrdiff_t>(input_.size()) && input_[p + 1] == ch;
            };
            // Copied per iteration; the Scheme state updates special_, and the copy picks that up
            // on the next code point.
            const bool special = special_;
            // A backslash ends the authority only for special schemes.
            const bool end_of_authority = c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');

            switch (state) {
                case State::SchemeStart:
                    if (is_ascii_alpha(c)) {
                        buffer += ascii_lower(c);
                        state = State::Scheme;
                    } else {
                        state = State::NoScheme;
                        --p;
                    }
                    break;

                case State::Scheme:
                    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                        buffer += ascii_lower(c);
                    } else if (c == ':') {
                        url_.scheme = encode_utf8(buffer);
                        special_ = url_.is_special();
                        buffer.clear();
                        // "file:" goes to File and other special schemes to the slash states. A
                        // non-special scheme followed by '/' may have an authority. Anything else,
                        // as in "mailto:x", gets a single opaque path segment.
                        if (url_.scheme == "file") {
                            state = State::File;
                        } else if (special_) {
                            state = State::SpecialAuthoritySlashes;
                        } else if (remaining_starts_with('/')) {
                            state = State::PathOrAuthority;
                            // Skips the first '/', so PathOrAuthority looks at the second.
                            ++p;
                        } else {
                            url_.has_opaque_path = true;
                            url_.path.assign(1, std::string());
                            state = State::OpaquePath;
                        }
                    } else {
                        buffer.clear();
                        state = State::NoScheme;
                        // Not a scheme after all: restarts at position 0 in NoScheme, which always
                        // fails with kRelativeUrlWithoutBase.
                        p = -1;
                    }
                    break;

                case State::NoScheme:
                    return common::error(kRelativeUrlWithoutBase);

                case State::SpecialAuthoritySlashes:
                    state = State::SpecialAuthorityIgnoreSlashes;
                    if (c == '/' && remaining_starts_with('/')) {
                        ++p;
                    } else {
                        --p;
                    }
                    break;

                case State::SpecialAuthorityIgnoreSlashes:
                    if (c != '/' && c != '\\') {
                        state = State::Authority;
                        --p;
                    }
                    break;

                case State::PathOrAuthority:
                    if (c == '/') {
                        state = State::Authority;
                    } else {
                        state = State::Path;
                        --p;
                    }
                    break;

                case State::Authority:
                    // On '@' the buffered text is userinfo, and the first ':' splits username from
                    // password. Each later '@' is kept as "%40" in front of the next part, so
                    // "a@b@host" gives username "a%40b".
                    if (c == '@') {
                        if (at_sign_seen) buffer.insert(0, U"%40");
                        at_sign_seen = true;
                        for (char32_t cp : buffer) {
                            if (cp == ':' && !password_token_seen) {
                                password_token_seen = true;
                                continue;
                            }
                            percent_encode(password_token_seen ? url_.password : url_.username, cp,
                                           EncodeSet::Userinfo);
                        }
                        buffer.clear();
                    } else if (end_of_authority) {
                        if (at_sign_seen && buffer.empty()) return common::error(kEmptyHost);
                        p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                        buffer.clear();
                        state = State::Host;
                    } else {
                        buffer += c;
                    }
                    break;

                case State::Host:
                    // Colons inside brackets belong to an IPv6 address and do not start a port.
                    if (c == ':' && !inside_brackets) {
                        if (buffer.empty()) return common::error(kEmptyHost);
                        if (auto s = set_host(buffer); !s) return common::error(s.error());
                        buffer.clear();
                        state = State::Port;
                    } else if (end_of_authority) {
                        --p;
                        if (special && buffer.empty()) return common::error(kEmptyHost);
                        if (auto s = set_host(buffer); !s) return common::error(s.error());
                        buffer.clear();
                        state = State::PathStart;
                    } else {
                        if (c == '[') inside_brackets = true;
                        if (c == ']') inside_brackets = false;
                        buffer += c;
                    }
                    break;

                case State::Port:
                    if (is_ascii_digit(c)) {
                        buffer += c;
                    } else if (end_of_authority) {
                        if (!buffer.empty()) {
                            std::uint32_t port = 0;
                            for (char32_t d : buffer) {
                                port = port * 10 + (d - '0');
                                if (port > 65535) return common::error(kInvalidPort);
                            }
                            if (default_port(url_.scheme) == port) {
                                url_.port.reset();
                            } else {
                                url_.port = static_cast<std::uint16_t>(port);
                            }
                            buffer.clear();
                        }
                        state = State::PathStart;
                        --p;
                    } else {
                        return common::error(kInvalidPort);
                    }
                    break;

                case State::File:
                    // File URLs always get a host, empty unless FileHost finds one.
                    url_.host = std::string();
                    url_.host_kind = HostKind::Empty;
                    if (c == '/' || c == '\\') {
                        state = State::FileSlash;
                    } else {
                        state = State::Path;
                        --p;
                    }
                    break;

                case State::FileSlash:
                    if (c == '/' || c == '\\') {
                        state = State::FileHost;
                    } else {
                        state = State::Path;
                        --p;
                    }
                    break;

                case State::FileHost:
                    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                        --p;
                        if (is_windows_drive_letter(buffer)) {
                            // "file://C:/x": the drive letter is the first path segment, not a host.
                            path_buffer = encode_utf8(buffer);
                            buffer.clear();
                            state = State::Path;
                        } else if (buffer.empty()) {
                            url_.host = std::string();
                            url_.host_kind = HostKind::Empty;
                            state = State::PathStart;
                        } else {
                            if (auto s = set_host(buffer); !s) return common::error(s.error());
                            if (url_.host == "localhost") {
                                url_.host = std::string();
                                url_.host_kind = HostKind::Empty;
                            }
                            buffer.clear();
                            state = State::PathStart;
                        }
                    } else {
                        buffer += c;
                    }
                    break;

                case State::PathStart:
                    // For special schemes one leading slash or backslash is consumed here, and
                    // Path starts the first segment.
                    if (special) {
                        state = State::Path;
                        if (c != '/' && c != '\\') --p;
                    } else if (c == '?') {
                        url_.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url_.fragment = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        state = State::Path;
                        if (c != '/') --p;
                    }
                    break;

                case State::Path:
                    if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                        const bool slash = c == '/' || (special && c == '\\');
                        // ".." drops the last segment. When it ends the path instead of being
                        // followed by a slash, an empty segment is added, so "/a/.." ends as "/";
                        // "." works the same way, so "/a/." ends as "/a/".
                        if (is_double_dot(path_buffer)) {
                            shorten_path(url_);
                            if (!slash) url_.path.emplace_back();
                        } else if (is_single_dot(path_buffer)) {
                            if (!slash) url_.path.emplace_back();
                        } else {
                            // A drive letter as the first segment of a file URL is normalised,
                            // "C|" to "C:".
                            if (url_.scheme == "file" && url_.path.empty() && path_buffer.size() == 2 &&
                                is_ascii_alpha(static_cast<unsigned char>(path_buffer[0])) &&
                                (path_buffer[1] == ':' || path_buffer[1] == '|')) {
                                path_buffer[1] = ':';
                            }
                            url_.path.push_back(path_buffer);
                        }
                        path_buffer.clear();
                        if (c == '?') {
                            url_.query = std::string();
                            state = State::Query;
                        } else if (c == '#') {
                            url_.fragment = std::string();
                            state = State::Fragment;
                        }
                    } else {
                        percent_encode(path_buffer, c, EncodeSet::Path);
                    }
                    break;

                case State::OpaquePath:
                    if (c == '?') {
                        url_.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url_.fragment = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        // The single opaque segment is built in place, encoding only C0 controls
                        // and non-ASCII.
                        percent_encode(url_.path[0], c, EncodeSet::C0Control);
                    }
                    break;

                case State::Query:
                    if (c == '#' || c == kEof) {
                        // The query is buffered and encoded in one go when it ends; special
                        // schemes also encode the apostrophe.
                        for (char32_t cp : buffer) {
                            percent_encode(*url_.query, cp, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                        }
                        buffer.clear();
                        if (c == '#') {
                            url_.fragment = std::string();
                            state = State::Fragment;
                        }
                    } else {
                        buffer += c;
                    }
                    break;

                case State::Fragment:
                    if (c != kEof) percent_encode(*url_.fragment, c, EncodeSet::Fragment);
                    break;
            }
            // Stops only once kEof at the end position has been handled; a state that stepped back
            // on kEof gets another pass with it.
            if (c == kEof && p >= static_cast<std::ptrdiff_t>(input_.size())) break;
        }
        return url_;
    }

private:
    common::Status set_host(const std::u32string& text) {
        // Hosts of non-special schemes are parsed as opaque, and an empty result is marked
        // HostKind::Empty whatever kind the parser reported.
        auto host = parse_host(text, !special_);
        if (!host) return common::error(host.error());
        url_.host = host->text;
        url_.host_kind = host->text.empty() ? HostKind::Empty : host->kind;
        return {};
    }

    std::u32string input_;
    Url url_;
    bool special_ = false;  // the scheme is one of the special ones (decided once, when the scheme is read)
};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// The parser drops ports equal to these, so they never appear in href or origin.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
    // An opaque path is its one segment as written. Otherwise each segment gets a leading '/', so
    // no segments give "" and a single empty segment gives "/".
    if (has_opaque_path) return path.empty() ? std::string() : path[0];
    std::string out;
    for (const auto& segment : path) out += "/" + segment;
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<std::string> Url::origin() const {
    // file URLs and URLs without a host have no origin; a port appears only when it differs from
    // the scheme's default.
    if (!(scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") || !host) {
        return std::nullopt;
    }
    std::string out = scheme + "://" + *host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

common::Result<Url> parse(std::string_view input, std::size_t max_length) {
    // The length limit applies to the raw bytes, before decoding.
    if (input.size() > max_length) return common::error(kTooLong);
    std::u32string text = decode_utf8(input);
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] <= 0x20) ++begin;
    while (end > begin && text[end - 1] <= 0x20) --end;
    std::u32string cleaned;
    cleaned.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] != 0x09 && text[i] != 0x0A && text[i] != 0x0D) cleaned += text[i];
    }
    return Parser(std::move(cleaned)).run();
}

}  // namespace url
