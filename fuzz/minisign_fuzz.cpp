// Minisign signatures and public keys from the feed and the build: any key, signature and data are verified or
// refused with a text, never more. The input is three fields separated by "~~~\n": the data, the signature file
// text and the public-key file text; a first line "base64" takes the two texts as the Base64 that arrives from
// outside, anything else as file texts to be encoded first (so the fuzzer reaches past the Base64 check).
#include "fuzz_support.h"
#include "update_manager/base64.h"
#include "update_manager/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::as_text(data, size);
    const bool given_as_base64 = fuzz::take_line(rest) == "base64";
    const std::string_view signed_data = fuzz::take_field(rest, "~~~\n");
    std::string signature(fuzz::take_field(rest, "~~~\n"));
    std::string public_key(rest);
    if (!given_as_base64) {
        signature = update_manager::base64_encode(signature);
        public_key = update_manager::base64_encode(public_key);
    }
    const common::Status verified = update_manager::verify_signature(signed_data, signature, public_key);
    if (!verified) FUZZ_REQUIRE(!verified.error().empty());
    (void)update_manager::is_valid_utf8(signed_data);
    return 0;
}
