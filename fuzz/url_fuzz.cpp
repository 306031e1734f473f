// URLs from pages and the website: parsed as browsers do or refused with one of the parser's messages. A parsed
// URL's text parses again to the same text (browsers rely on this when they hand a URL on), and its origin, when
// it has one, is the same in both.
#include "fuzz_support.h"
#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = url::parse(fuzz::as_text(data, size));
    if (!parsed) {
        FUZZ_REQUIRE(!parsed.error().empty());
        return 0;
    }
    const std::string href = parsed->href();
    auto reparsed = url::parse(href);
    FUZZ_REQUIRE(reparsed);
    FUZZ_REQUIRE(reparsed->href() == href);
    FUZZ_REQUIRE(reparsed->origin() == parsed->origin());
    FUZZ_REQUIRE(reparsed->scheme == parsed->scheme);
    (void)parsed->pathname();
    return 0;
}
