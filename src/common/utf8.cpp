/*
 * Decodes one UTF-8 sequence at a time in decode_utf8_at, which the other readers here drive in a
 * loop: decode_utf8 collects code points, is_valid_utf8 stops at the first bad sequence,
 * to_valid_utf8 copies good sequences byte for byte and writes U+FFFD for bad ones, and the
 * trimmer tests code points at each end.
 */
#include "common/utf8.h"

#include <utility>

namespace common {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::optional<char32_t> decode_utf8_at(std::string_view text, std::size_t& at, Utf8Errors errors) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // Under SkipBadSequence `next` is the first byte that broke the sequence, so the lead and the
    // continuation bytes that fitted are passed over together; under ReplaceEachByte only the lead
    // goes.
    const auto bad = [&](std::size_t next) -> std::optional<char32_t> {
        if (errors == Utf8Errors::SkipBadSequence) {
            at = next;
            return std::nullopt;
        }
        ++at;
        return kReplacement;
    };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    // The length, the lead's bits, and the range of the second byte, which excludes the overlong forms, the
    // surrogates and what lies past U+10FFFF.
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // For example E0 80 80 would be an overlong U+0000: with 0xA0 as the lowest second byte it
        // is refused at its second byte.
        if (lead == 0xE0) low = 0xA0;
        // ED A0 80 would be U+D800, a surrogate; a second byte of at most 0x9F keeps ED sequences
        // at or below U+D7FF.
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        // F4 90 80 80 would be U+110000; F4 8F BF BF, U+10FFFF, is the last accepted.
        if (lead == 0xF4) high = 0x8F;
    } else {
        // 0x80 to 0xC1 and 0xF5 to 0xFF start no sequence: continuation bytes, the overlong leads
        // C0 and C1, and leads past U+10FFFF.
        return bad(at + 1);
    }
    std::size_t k = at + 1;
    for (std::size_t n = 1; n < length; ++n, ++k) {
        const unsigned char lo = n == 1 ? low : 0x80;
        const unsigned char hi = n == 1 ? high : 0xBF;
        // A sequence cut short by the end of text also fails here; for E2 82 at the end, k is the
        // text's size, so SkipBadSequence passes over both bytes.
        if (k >= text.size() || byte(k) < lo || byte(k) > hi) return bad(k);
        // For C3 A9: value starts at 0x03, and (0x03 << 6) | 0x29 gives U+00E9.
        value = (value << 6) | (byte(k) & 0x3F);
    }
    at = k;
    return value;
}

std::u32string decode_utf8(std::string_view text, Utf8Errors errors) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (auto code_point = decode_utf8_at(text, at, errors)) out.push_back(*code_point);
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (!decode_utf8_at(text, at, Utf8Errors::SkipBadSequence)) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text, Utf8Errors errors) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const auto code_point = decode_utf8_at(text, at, errors);
        // A lone byte that decodes past ASCII is a replaced one.
        if (code_point && (*code_point < 0x80 || at - start > 1)) {
            out.append(text.substr(start, at - start));
        } else {
            append_utf8(out, kReplacement);
        }
    }
    return out;
}

// Expects a scalar value; the ranges pick 1 to 4 bytes, so U+00E9 becomes C3 A9 and U+20AC becomes
// E2 82 AC.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t code_point : text) append_utf8(out, code_point);
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    const auto white_space_from = [&](std::size_t start) {
        std::size_t at = start;
        const auto code_point = decode_utf8_at(text, at, Utf8Errors::ReplaceEachByte);
        return std::pair{is_unicode_white_space(*code_point), at};
    };
    while (!text.empty()) {
        const auto [space, next] = white_space_from(0);
        if (!space) break;
        text.remove_prefix(next);
    }
    while (!text.empty()) {
        // The last sequence starts at the last byte that is not a continuation byte, at most three back.
        std::size_t start = text.size() - 1;
        // Example: for text ending in E3 80 80 (U+3000), start walks back over two continuation
        // bytes to E3, which decodes to white space ending exactly at the end and is cut.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const auto [space, next] = white_space_from(start);
        if (!space || next != text.size()) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace common
