#pragma once
// Quoting outside texts in log lines and error texts: at most a short prefix of them, so that a text of megabytes
// from a page cannot become a log line or an answer of megabytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace common {

inline constexpr std::size_t kQuotedPrefixBytes = 64;

// The first at most `limit` bytes of `text`, cut on the start of a UTF-8 sequence so the prefix stays valid text.
inline std::string_view utf8_prefix(std::string_view text, std::size_t limit = kQuotedPrefixBytes) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// What follows a prefix that was cut: "... (N bytes)"; empty when nothing was cut.
inline std::string cut_note(std::string_view text, std::string_view prefix) {
    if (prefix.size() == text.size()) return {};
    return "... (" + std::to_string(text.size()) + " bytes)";
}

// `text` itself when short, else its prefix followed by "... (N bytes)".
inline std::string short_prefix(std::string_view text, std::size_t limit = kQuotedPrefixBytes) {
    const auto prefix = utf8_prefix(text, limit);
    return std::string(prefix) + cut_note(text, prefix);
}

}  // namespace common
