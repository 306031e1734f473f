// A feed's "pub_date": parsed or refused; a parsed date that the update check writes for the pages reads back to
// the same value (the writer keeps the offset as written, and the fraction without its trailing zeros).
#include "fuzz_support.h"
#include "update_commands/update_commands.h"
#include "update_manager/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = update_manager::parse_rfc3339(fuzz::as_text(data, size));
    if (!parsed) {
        FUZZ_REQUIRE(!parsed.error().empty());
        return 0;
    }
    const std::optional<std::string> written = update_commands::format_update_date(*parsed);
    if (!written) return 0;  // outside what the pages are given (the writer says so)
    auto reread = update_manager::parse_rfc3339(*written);
    FUZZ_REQUIRE(reread);
    FUZZ_REQUIRE(*reread == *parsed);
    FUZZ_REQUIRE(update_commands::format_update_date(*reread) == written);
    return 0;
}
