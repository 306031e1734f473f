#pragma once
// The companion token in the system's credential store: one entry under kCompanionLoginTarget whose secret is the
// JSON document {"token": text, "expires_at_ms": integer}. The three command bodies read and write the store
// directly and keep nothing in memory. The token never appears in an error text or a log line, and neither does a
// stored blob that cannot be read.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace credential_store {

inline constexpr const char* kCompanionLoginTarget = "zov.erivediziziva.vired/companion-login";
inline constexpr std::size_t kMaxBlobBytes = 2560;

// Error texts.
inline constexpr const char* kEncodeFailed = "failed to encode credential";
inline constexpr const char* kTooLarge = "credential too large to store";
inline constexpr const char* kCorrupt = "stored credential is corrupt";
// "credential store write failed (0x<code>)", "... read failed ...", "... delete failed ...", followed by ": " and
// the store's own description when it gives one.

// A failure of the store: its error code (written in upper-case hexadecimal) and its description, if any.
struct StoreFailure {
    std::uint32_t code = 0;
    std::string cause;
};

struct ReadResult {
    std::optional<StoreFailure> failure;
    std::optional<std::string> blob;  // nothing stored when neither is set
};

// One secret per target name, shared by every program of the user. A call may wait for a long time (an unlock
// prompt waits for a person); a stop request on its token makes it give up and fail soon.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Replaces whatever is stored under `target`.
    virtual std::optional<StoreFailure> write(const std::string& target, std::string_view blob,
                                              std::stop_token stop) = 0;
    virtual ReadResult read(const std::string& target, std::stop_token stop) = 0;
    // Removing an absent entry is not a failure.
    virtual std::optional<StoreFailure> remove(const std::string& target, std::stop_token stop) = 0;
};

// The Secret Service of the desktop session. Each call runs in a credential helper process of its own
// (helper_process_store.cpp), so that a call can always be ended: at a stop request the helper is asked to give up
// (a waiting prompt is dismissed) and is killed if it has not ended kHelperExitGrace later. There is no fallback:
// without a Secret Service every operation fails with the store's description of why.
std::unique_ptr<CredentialStore> make_secret_service_store();

// The helper program's file name; installed in libexec/morrin-halvane-companion/, built beside the program.
inline constexpr const char* kCredentialHelperName = "morrin-halvane-companion-credential-helper";
// How long a helper asked to give up may take to end before it is killed.
inline constexpr std::chrono::milliseconds kHelperExitGrace{5000};

struct HelperOptions {
    std::string path;  // the helper program
    std::chrono::milliseconds exit_grace = kHelperExitGrace;
};
// The helper found from this program's own file: in ../libexec/morrin-halvane-companion/ when installed, else beside
// the program.
std::string credential_helper_path();
// The same store with a given helper program (tests).
std::unique_ptr<CredentialStore> make_helper_process_store(HelperOptions options);

// The in-memory twin, for tests; a set fail_* code makes the next calls of that kind fail.
class MemoryCredentialStore final : public CredentialStore {
public:
    std::optional<StoreFailure> write(const std::string& target, std::string_view blob, std::stop_token) override;
    ReadResult read(const std::string& target, std::stop_token) override;
    std::optional<StoreFailure> remove(const std::string& target, std::stop_token) override;

    std::map<std::string, std::string> entries;
    std::optional<StoreFailure> fail_write, fail_read, fail_remove;
};

// ---- the stored document ------------------------------------------------------------------------------------------

// The answer of load_companion_credential: {"token": text, "expiresAtMs": integer}, members in that order.
struct CompanionCredential {
    std::string token;
    std::int64_t expires_at_ms = 0;
};
nlohmann::ordered_json to_json(const CompanionCredential& credential);

// The blob, written compactly with "token" first: 29 bytes plus the escaped token plus the integer's digits.
common::Result<std::string> encode_stored_credential(const std::string& token, std::int64_t expires_at_ms);

// Reads a blob: an object with a string "token" and an integer "expires_at_ms" (signed 64-bit), in any order, each
// exactly once, other members ignored; or an array of exactly those two values. Anything else is nothing.
std::optional<CompanionCredential> decode_stored_credential(std::string_view blob);

// ---- the command bodies ------------------------------------------------------------------------------------------

// `stop` is passed on to the store.
common::Status save_companion_credential(CredentialStore& store, const std::string& token, std::int64_t expires_at_ms,
                                         std::stop_token stop = {});
// null when nothing is stored, else {"token", "expiresAtMs"}.
common::Result<nlohmann::ordered_json> load_companion_credential(CredentialStore& store, std::stop_token stop = {});
common::Status clear_companion_credential(CredentialStore& store, std::stop_token stop = {});

}  // namespace credential_store
