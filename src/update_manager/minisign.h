#pragma once
// Verification of minisign signatures (Ed25519; "Ed" signs the data itself, "ED" signs its BLAKE2b-512 hash).
// Both the public key and the signature arrive as Base64 of the complete minisign file text.
#include <string_view>

#include "common/result.h"
#include "common/utf8.h"

namespace update_manager {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kUnexpectedKeyId =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kSignatureNotText =
    "The signature is not valid UTF-8 text: it must be the contents of the .minisig signature file";
inline constexpr std::string_view kPublicKeyNotText =
    "The public key is not valid UTF-8 text: it must be the contents of the minisign public key file";

// Succeeds when `signature_base64` is a valid signature of `data` made with the secret half of
// `public_key_base64`, including the global signature over the trusted comment.
common::Status verify_signature(std::string_view data, std::string_view signature_base64,
                                std::string_view public_key_base64);

using common::is_valid_utf8;

}  // namespace update_manager
