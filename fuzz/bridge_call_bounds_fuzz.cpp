// A page's call as the bridge answers it (see bridge_call_check.h for what is checked), built as long, as wide or
// as deep as the reader's bounds allow, and just past them: the refusals of too many values, too wide arguments,
// too long a payload, too deep a nest and too long a call are reached, each checked for its one answer and its
// reason, and the calls just within them for their round trip. Each input builds megabytes, so this target runs
// a few inputs a second; bridge_call runs the small calls fast.
//
// The input is the calling window's label, the page's main-frame URL (what the web engine says, one line each) and
// then the pieces of the message, separated by the byte 0x02: each a count (three bytes, little-endian) and a text
// repeated that many times (at least once).
#include "bridge_call_check.h"

namespace {

// The message text that `program` stands for, at most a little longer than a call may be.
std::string built_message(std::string_view program) {
    constexpr std::size_t kLongest = shell::qt::kMaxCallLength + 1024;
    std::string text;
    while (!program.empty()) {
        std::string_view piece = fuzz::take_field(program, "\x02");
        if (piece.size() <= 3) continue;
        const std::size_t count = static_cast<unsigned char>(piece[0]) | (static_cast<unsigned char>(piece[1]) << 8) |
                                  (static_cast<std::size_t>(static_cast<unsigned char>(piece[2])) << 16);
        piece.remove_prefix(3);
        const std::size_t times = std::min(std::max<std::size_t>(count, 1), (kLongest - text.size()) / piece.size());
        if (times == 0) break;  // no room left
        // Doubled until long enough: appending a short piece millions of times is slow under the sanitizers.
        std::string repeated(piece);
        while (repeated.size() * 2 <= times * piece.size()) repeated += repeated;
        text += repeated;
        text.append(repeated, 0, times * piece.size() - repeated.size());
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::as_text(data, size);
    const std::string window(fuzz::take_line(rest));
    const std::string page_url(fuzz::take_line(rest));
    bridge_fuzz::check_call(window, page_url, built_message(rest));
    return 0;
}
