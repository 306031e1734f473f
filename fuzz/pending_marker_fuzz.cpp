// "update-pending.json" as found at start-up: decoded or refused with a text, then its installer name checked as
// start-up does. A name that passes stays inside the pending folder; a decoded marker is written back to a text
// that decodes to the same marker.
#include <filesystem>

#include "fuzz_support.h"
#include "update_commands/update_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (update_commands::is_plain_file_name(text)) {
        const std::filesystem::path folder = "/pending";
        const std::filesystem::path installer = folder / std::string(text);
        FUZZ_REQUIRE(installer.parent_path() == folder);
        FUZZ_REQUIRE(installer.lexically_normal() == installer);
    }

    auto marker = update_commands::decode_pending_marker(text);
    if (!marker) {
        FUZZ_REQUIRE(!marker.error().empty());
        return 0;
    }
    auto reread = update_commands::decode_pending_marker(update_commands::encode_pending_marker(*marker));
    FUZZ_REQUIRE(reread);
    FUZZ_REQUIRE(reread->version == marker->version);
    FUZZ_REQUIRE(reread->installer_file_name == marker->installer_file_name);
    if (update_commands::is_plain_file_name(marker->installer_file_name)) {
        const std::filesystem::path folder = "/pending";
        FUZZ_REQUIRE((folder / marker->installer_file_name).parent_path() == folder);
    }
    return 0;
}
