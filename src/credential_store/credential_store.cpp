/*
 * Implements the three command bodies that save, load and clear the companion token over any
 * CredentialStore, the blob format they store, and the map-backed store used by tests. A save
 * encodes the token and expiry into a compact blob, checks its size against kMaxBlobBytes and only
 * then writes it under kCompanionLoginTarget. A load reads that entry, decodes it strictly and
 * answers it in the camelCase shape of to_json, or JSON null when nothing is stored. A store
 * failure becomes a text built by failure_text, and a blob that cannot be decoded is reported only
 * by the fixed kCorrupt text.
 */
#include "credential_store/credential_store.h"

#include <cstdio>
#include <limits>
#include <set>

namespace credential_store {

namespace {

using nlohmann::json;

// The code is printed in upper-case hexadecimal without leading zeros, so 1312 gives "credential
// store write failed (0x520)". Sixteen bytes hold the eight digits of any 32-bit code. The cause
// is added after ": " only when it is not empty.
std::string failure_text(const char* operation, const StoreFailure& failure) {
    char code[16];
    std::snprintf(code, sizeof code, "%X", failure.code);
    std::string text = std::string("credential store ") + operation + " failed (0x" + code + ")";
    if (!failure.cause.empty()) text += ": " + failure.cause;
    return text;
}

// Only JSON integers that fit a signed 64-bit value pass. The library keeps non-negative integers
// as unsigned, so 9223372036854775807 passes and 9223372036854775808 is refused by the bound
// check, while negative integers arrive as signed values.
std::optional<std::int64_t> as_int64(const json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;  // fraction, exponent or out of range: read as a floating-point number
}

}  // namespace

// ---- the in-memory store --------------------------------------------------------------------------------------------

std::optional<StoreFailure> MemoryCredentialStore::write(const std::string& target, std::string_view blob, std::stop_token) {
    // While fail_write is set, every write answers it and leaves the entry as it was.
    if (fail_write) return fail_write;
    // Any earlier blob for the target is replaced, as the interface requires.
    entries[target] = std::string(blob);
    return std::nullopt;
}

ReadResult MemoryCredentialStore::read(const std::string& target, std::stop_token) {
    if (fail_read) return {fail_read, std::nullopt};
    auto found = entries.find(target);
    // A missing target gives a ReadResult with neither member set, which callers read as nothing
    // stored.
    if (found == entries.end()) return {};
    return {std::nullopt, found->second};
}

std::optional<StoreFailure> MemoryCredentialStore::remove(const std::string& target, std::stop_token) {
    if (fail_remove) return fail_remove;
    // Erasing a key that is not there does nothing, so removing an absent entry succeeds.
    entries.erase(target);
    return std::nullopt;
}

// ---- the document ---------------------------------------------------------------------------------------------------

nlohmann::ordered_json to_json(const CompanionCredential& credential) {
    // ordered_json keeps "token" before "expiresAtMs" in the answer. The stored blob's snake_case
    // member name is not used here.
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["token"] = credential.token;
    value["expiresAtMs"] = credential.expires_at_ms;
    return value;
}

// The blob is assembled by hand so that "token" comes first and its size is predictable. Token
// "abc" with expiry 5 gives {"token":"abc","expires_at_ms":5}, which is 29 fixed bytes (the
// token's quotes included), 3 token bytes and 1 digit, 33 in all.
common::Result<std::string> encode_stored_credential(const std::string& token, std::int64_t expires_at_ms) {
    std::string escaped;
    try {
        // Strict: text that is not UTF-8 is refused rather than stored mangled.
        escaped = json(token).dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        return common::error(kEncodeFailed);  // the library's message would quote the token
    }
    return "{\"token\":" + escaped + ",\"expires_at_ms\":" + std::to_string(expires_at_ms) + "}";
}

std::optional<CompanionCredential> decode_stored_credential(std::string_view blob) {
    // The library keeps the last of repeated members silently; a repeated member is refused here instead.
    std::set<std::string> seen;
    bool repeated = false;
    // The callback runs for each key as it is parsed. Depth-1 keys belong to the top-level object,
    // so a repeat of "token" or "expires_at_ms" inside a nested value is not counted, and repeats
    // of other members are allowed. It always returns true, so nothing is dropped from the
    // document.
    const json::parser_callback_t watch_members = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if ((key == "token" || key == "expires_at_ms") && !seen.insert(key).second) repeated = true;
        }
        return true;
    };
    json document;
    try {
        // With allow_exceptions false, a syntax error, trailing text or invalid UTF-8 yields a
        // discarded value rather than a throw.
        document = json::parse(blob.begin(), blob.end(), watch_members, /*allow_exceptions=*/false);
    } catch (...) {
        return std::nullopt;  // never let the library's excerpt of the blob travel anywhere
    }
    if (document.is_discarded() || repeated) return std::nullopt;

    const json* token = nullptr;
    const json* expires = nullptr;
    if (document.is_object()) {
        auto t = document.find("token");
        auto e = document.find("expires_at_ms");
        if (t == document.end() || e == document.end()) return std::nullopt;
        token = &*t;
        expires = &*e;
    } else if (document.is_array() && document.size() == 2) {
        token = &document[0];
        expires = &document[1];
    } else {
        return std::nullopt;
    }
    // A null, a number or any other non-string token makes the blob unreadable.
    if (!token->is_string()) return std::nullopt;
    const auto expires_at_ms = as_int64(*expires);
    if (!expires_at_ms) return std::nullopt;
    return CompanionCredential{token->get<std::string>(), *expires_at_ms};
}

// ---- the command bodies -------------------------------------------------------------------------------------------

common::Status save_companion_credential(CredentialStore& store, const std::string& token, std::int64_t expires_at_ms,
                                         std::stop_token stop) {
    auto blob = encode_stored_credential(token, expires_at_ms);
    if (!blob) return common::error(blob.error());
    // The size is checked on the encoded blob, so escapes count in their escaped form. A refused
    // save never reaches the store and leaves the earlier entry unchanged.
    if (blob->size() > kMaxBlobBytes) return common::error(kTooLarge);
    if (auto failure = store.write(kCompanionLoginTarget, *blob, stop)) return common::error(failure_text("write", *failure));
    return {};
}

common::Result<nlohmann::ordered_json> load_companion_credential(CredentialStore& store, std::stop_token stop) {
    ReadResult read = store.read(kCompanionLoginTarget, stop);
    if (read.failure) return common::error(failure_text("read", *read.failure));
    // Nothing stored is a success whose answer is JSON null, distinct from a failed read.
    if (!read.blob) return nlohmann::ordered_json(nullptr);
    auto credential = decode_stored_credential(*read.blob);
    // The undecodable blob is left in the store; the next save replaces it.
    if (!credential) return common::error(kCorrupt);
    return to_json(*credential);
}

common::Status clear_companion_credential(CredentialStore& store, std::stop_token stop) {
    if (auto failure = store.remove(kCompanionLoginTarget, stop)) return common::error(failure_text("delete", *failure));
    return {};
}

}  // namespace credential_store
