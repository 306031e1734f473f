// "update-pending.json" as found at start-up: decoded or refused with a text. A decoded marker names a plain file
// (never a path out of the pending folder) and is written back to a text that decodes to the same marker.
#include "fuzz_support.h"
#include "update_commands/update_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    (void)update_commands::is_plain_file_name(text);
    auto marker = update_commands::decode_pending_marker(text);
    if (!marker) {
        FUZZ_REQUIRE(!marker.error().empty());
        return 0;
    }
    FUZZ_REQUIRE(update_commands::is_plain_file_name(marker->installer_file_name));
    auto reread = update_commands::decode_pending_marker(update_commands::encode_pending_marker(*marker));
    FUZZ_REQUIRE(reread);
    FUZZ_REQUIRE(reread->version == marker->version);
    FUZZ_REQUIRE(reread->installer_file_name == marker->installer_file_name);
    return 0;
}
