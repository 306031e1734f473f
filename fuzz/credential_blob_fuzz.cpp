// The blob found in the credential store: the token and expiry or nothing. A credential read is written back to a
// blob within the store's size limit (when it fits) that reads to the same credential, and the answer for the
// pages is valid JSON text.
#include "credential_store/credential_store.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto credential = credential_store::decode_stored_credential(fuzz::as_text(data, size));
    if (!credential) return 0;
    try {
        (void)credential_store::to_json(*credential).dump();
    } catch (const std::exception&) {
        FUZZ_REQUIRE(!"the answer for the pages must be writable");
    }
    auto blob = credential_store::encode_stored_credential(credential->token, credential->expires_at_ms);
    if (!blob) {
        FUZZ_REQUIRE(!blob.error().empty());
        return 0;
    }
    const auto reread = credential_store::decode_stored_credential(*blob);
    FUZZ_REQUIRE(reread);
    FUZZ_REQUIRE(reread->token == credential->token);
    FUZZ_REQUIRE(reread->expires_at_ms == credential->expires_at_ms);
    return 0;
}
