#pragma once
// Shared by the fuzz targets: splitting one input into the fields a reader takes, and checking a property so that
// a violation counts as a crash (libFuzzer keeps the input that caused it).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The text up to the first line feed (dropped), and `rest` moves past it; the whole of `rest` when there is none.
// Seeds stay readable: the leading fields of a target's input are its first lines.
inline std::string_view take_line(std::string_view& rest) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return line;
}

// The text up to the first `separator` (dropped), as take_line does, for fields that hold line feeds themselves.
inline std::string_view take_field(std::string_view& rest, std::string_view separator) {
    const auto end = rest.find(separator);
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + separator.size());
    return field;
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz

// A property of the reader: aborts (a crash to libFuzzer) when it does not hold.
#define FUZZ_REQUIRE(condition) \
    do {                        \
        if (!(condition)) ::fuzz::fail(#condition, __FILE__, __LINE__); \
    } while (0)
