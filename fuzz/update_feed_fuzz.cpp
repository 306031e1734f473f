// The release feed as the update endpoint sends it: read strictly, decoded, and the platform's download chosen as
// an update check does; every step answers a value or an error text. The chosen download URL parses, and a
// decoded feed's version writes back to a version that reads again.
#include <array>

#include "fuzz_support.h"
#include "update_manager/release_feed.h"
#include "update_manager/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto document = update_manager::parse_json_strict(fuzz::as_text(data, size));
    if (!document) {
        FUZZ_REQUIRE(!document.error().empty());
        return 0;
    }
    auto feed = update_manager::decode_release_feed(*document);
    if (!feed) {
        FUZZ_REQUIRE(!feed.error().empty());
        return 0;
    }
    FUZZ_REQUIRE(update_manager::parse_semver(feed->version.to_string()));

    for (const auto& [target, arch, bundle] : {std::array<const char*, 3>{"linux", "x86_64", "appimage"},
                                               std::array<const char*, 3>{"windows", "x86_64", "nsis"}}) {
        auto entry = update_manager::choose_platform(*feed, update_manager::platform_candidates(target, arch, bundle));
        if (!entry) {
            FUZZ_REQUIRE(!entry.error().empty());
            continue;
        }
        // The decoder keeps only absolute URLs, normalised.
        auto url = update_manager::parse_absolute_url(entry->url);
        FUZZ_REQUIRE(url);
    }
    return 0;
}
