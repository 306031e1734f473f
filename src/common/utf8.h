#pragma once
// UTF-8 for every module that reads outside text: one decoder, with the rule for bytes that are not well-formed UTF-8
// (a lead byte that starts no sequence, a continuation byte out of its range, a sequence cut short, an overlong
// form, a surrogate or a value past U+10FFFF) given by the caller.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

enum class Utf8Errors {
    // A byte that does not start a well-formed sequence decodes as U+FFFD, and decoding goes on at the next byte.
    ReplaceEachByte,
    // A bad sequence decodes as nothing and is passed over as one piece: its lead byte and the continuation bytes
    // that could still have belonged to it (Unicode's "maximal subpart").
    SkipBadSequence,
};
// (Text already known to be valid reads the same under either rule.)

// Decodes the code point that starts at `at` (< text.size()) and moves `at` past what it read. Answers nothing only
// under SkipBadSequence, for a bad sequence.
std::optional<char32_t> decode_utf8_at(std::string_view text, std::size_t& at, Utf8Errors errors);

// Every code point of `text`; a sequence skipped under SkipBadSequence leaves nothing.
std::u32string decode_utf8(std::string_view text, Utf8Errors errors);

// Whether `text` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view text);

// `text` with each bad piece replaced by U+FFFD: each byte (ReplaceEachByte) or each skipped sequence
// (SkipBadSequence).
std::string to_valid_utf8(std::string_view text, Utf8Errors errors);

// Appends the UTF-8 form of a code point (a Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view text);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t code_point);

// `text` without Unicode white space at either end. A byte that is not valid text is not white space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace common
