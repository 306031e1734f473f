// Versions from the release feed: parsed strictly; a parsed version is written back to the same text, reads back to
// an equal version, and orders consistently against another.
#include "fuzz_support.h"
#include "update_manager/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::as_text(data, size);
    const std::string_view first_text = fuzz::take_line(rest);
    const std::string_view second_text = rest;

    auto first = update_manager::parse_semver(first_text);
    auto second = update_manager::parse_semver(second_text);
    for (auto* parsed : {&first, &second}) {
        if (!*parsed) {
            FUZZ_REQUIRE(!parsed->error().empty());
            continue;
        }
        const std::string written = (*parsed)->to_string();
        auto reread = update_manager::parse_semver(written);
        FUZZ_REQUIRE(reread);
        FUZZ_REQUIRE(reread->to_string() == written);
        FUZZ_REQUIRE(update_manager::compare_semver(**parsed, *reread) == 0);
    }
    if (first && second) {
        const int forward = update_manager::compare_semver(*first, *second);
        const int backward = update_manager::compare_semver(*second, *first);
        FUZZ_REQUIRE((forward < 0) == (backward > 0));
        FUZZ_REQUIRE((forward == 0) == (backward == 0));
    }
    return 0;
}
