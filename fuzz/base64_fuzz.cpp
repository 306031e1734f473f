// Base64 of signatures and keys: any text is decoded or refused; what decodes is canonical, so encoding it again
// gives the same text, and any bytes survive encoding and decoding.
#include "fuzz_support.h"
#include "update_manager/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);

    auto decoded = update_manager::base64_decode(input);
    if (decoded) {
        FUZZ_REQUIRE(update_manager::base64_encode(*decoded) == input);
    } else {
        FUZZ_REQUIRE(!decoded.error().empty());
    }

    const std::string encoded = update_manager::base64_encode(input);
    auto again = update_manager::base64_decode(encoded);
    FUZZ_REQUIRE(again && *again == input);
    return 0;
}
