/*
 * Checks a minisign signature of some data against a public key, where both key and signature
 * arrive as Base64 of the whole minisign file text. Each file is Base64-decoded, checked to be
 * UTF-8 and split into lines, and its second line is decoded again into fixed-size binary fields.
 * verify_signature first checks that the two key ids match, then checks the Ed25519 signature over
 * the data (or over its BLAKE2b hash for "ED"), and finally checks the global signature that binds
 * the trusted comment to that signature.
 */
#include "update_manager/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "update_manager/base64.h"

namespace update_manager {

namespace {

// The key id is the 8 bytes after the 2-byte algorithm tag, in both the key and the signature
// line.
constexpr std::size_t kKeyIdLen = 8;
constexpr std::size_t kPublicKeyLen = crypto_sign_PUBLICKEYBYTES;  // 32
constexpr std::size_t kSigLen = crypto_sign_BYTES;                 // 64
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Decoded from a 42-byte line: 2 bytes "Ed", 8 bytes key id, 32 bytes key.
struct PublicKey {
    std::array<unsigned char, kKeyIdLen> key_id{};
    std::array<unsigned char, kPublicKeyLen> key{};
};

// Decoded from a 74-byte signature line (2 + 8 + 64), the trusted comment line and a 64-byte
// global signature line.
struct SignatureFile {
    bool prehashed = false;
    std::array<unsigned char, kKeyIdLen> key_id{};
    std::array<unsigned char, kSigLen> signature{};
    std::string trusted_comment;
    std::array<unsigned char, kSigLen> global_signature{};
};

// Splits on '\n' and drops one trailing '\r' per line, so "a\r\nb" gives ["a", "b"]; a trailing
// newline yields a final empty line, and empty text yields one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// Only spaces and tabs are removed; other whitespace stays and makes the Base64 decode fail.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// `not_text` is the caller's message for bytes that decode but are not UTF-8, so key and signature
// report distinct errors.
common::Result<std::string> outer_text(std::string_view base64, std::string_view not_text) {
    auto decoded = base64_decode(base64);
    if (!decoded) return common::error(decoded.error());
    if (!is_valid_utf8(*decoded)) return common::error(std::string(not_text));
    return std::move(*decoded);
}

common::Result<PublicKey> parse_public_key(std::string_view base64) {
    auto text = outer_text(base64, kPublicKeyNotText);
    if (!text) return common::error(text.error());
    const auto lines = split_lines(*text);
    if (lines.size() < 2) return common::error(std::string(kInvalidEncoding));
    auto bin = base64_decode(trim(lines[1]));
    if (!bin || bin->size() != 2 + kKeyIdLen + kPublicKeyLen) return common::error(std::string(kInvalidEncoding));
    if (bin->compare(0, 2, "Ed") != 0) return common::error(std::string(kUnexpectedAlgorithm));
    PublicKey key;
    std::memcpy(key.key_id.data(), bin->data() + 2, kKeyIdLen);
    std::memcpy(key.key.data(), bin->data() + 2 + kKeyIdLen, kPublicKeyLen);
    return key;
}

common::Result<SignatureFile> parse_signature(std::string_view base64) {
    auto text = outer_text(base64, kSignatureNotText);
    if (!text) return common::error(text.error());
    const auto lines = split_lines(*text);
    // Four lines are needed: untrusted comment, signature, trusted comment, global signature.
    if (lines.size() < 4) return common::error(std::string(kInvalidEncoding));
    SignatureFile sig;
    auto bin = base64_decode(trim(lines[1]));
    if (!bin || bin->size() != 2 + kKeyIdLen + kSigLen) return common::error(std::string(kInvalidEncoding));
    if (bin->compare(0, 2, "Ed") == 0) sig.prehashed = false;
    else if (bin->compare(0, 2, "ED") == 0) sig.prehashed = true;
    else return common::error(std::string(kUnsupportedAlgorithm));
    std::memcpy(sig.key_id.data(), bin->data() + 2, kKeyIdLen);
    std::memcpy(sig.signature.data(), bin->data() + 2 + kKeyIdLen, kSigLen);
    // The prefix is checked on the untrimmed line, so leading blanks make it fail; the rest is
    // kept verbatim because it is signed.
    if (lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) return common::error(std::string(kInvalidEncoding));
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = base64_decode(trim(lines[3]));
    if (!global || global->size() != kSigLen) return common::error(std::string(kInvalidEncoding));
    std::memcpy(sig.global_signature.data(), global->data(), kSigLen);
    return sig;
}

}  // namespace

common::Status verify_signature(std::string_view data, std::string_view signature_base64,
                                std::string_view public_key_base64) {
    // sodium_init must run before any libsodium call; a negative result means the library is
    // unusable.
    if (sodium_init() < 0) return common::error("libsodium could not be initialised");
    auto key = parse_public_key(public_key_base64);
    if (!key) return common::error(key.error());
    auto sig = parse_signature(signature_base64);
    if (!sig) return common::error(sig.error());
    // A mismatched key id is reported before any cryptographic check.
    if (sig->key_id != key->key_id) return common::error(std::string(kUnexpectedKeyId));

    int rc;
    if (sig->prehashed) {
        // An unkeyed BLAKE2b hash with the largest libsodium output size (64 bytes) is what the
        // "ED" signature covers.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(), key->key.data());
    } else {
        rc = crypto_sign_verify_detached(sig->signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size(), key->key.data());
    }
    if (rc != 0) return common::error(std::string(kVerificationFailed));

    // The global signature covers the 64 signature bytes followed by the trusted comment text, so
    // editing the comment fails here even when the data signature passed.
    std::string global_message(reinterpret_cast<const char*>(sig->signature.data()), kSigLen);
    global_message += sig->trusted_comment;
    if (crypto_sign_verify_detached(sig->global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key->key.data()) != 0)
        return common::error(std::string(kVerificationFailed));
    return {};
}

}  // namespace update_manager
