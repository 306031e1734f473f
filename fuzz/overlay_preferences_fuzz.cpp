// "overlay-preferences.json" as found on disk: one of the accepted forms or nothing; a switch read is written back
// to the writer's text, which reads to the same switch.
#include "fuzz_support.h"
#include "overlay_preferences/overlay_preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<bool> read = overlay_preferences::parse_overlay_preferences(fuzz::as_text(data, size));
    if (read) {
        const std::string written = overlay_preferences::serialize_overlay_preferences(*read);
        FUZZ_REQUIRE(overlay_preferences::parse_overlay_preferences(written) == read);
    }
    return 0;
}
