#pragma once
// The program's side of self-updates: the update settings file, the updater built for each operation, the
// update_check and update_download commands, the pending installer stored for the next start, and the install
// of that installer at start-up. Free of the shell: every body takes what it needs in an UpdateEnvironment.
#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "context/app_context.h"
#include "update_manager/updater.h"

namespace update_commands {

using EmitFn = std::function<void(const std::string& event, const nlohmann::json& payload)>;
using ConfigDirFn = std::function<std::optional<std::filesystem::path>()>;

inline constexpr std::string_view kSettingsFileName = "update-settings.json";
inline constexpr std::string_view kMarkerFileName = "update-pending.json";
inline constexpr std::string_view kPendingDirName = "update-pending";
inline constexpr std::string_view kProgressEvent = "update://download-progress";
inline constexpr std::string_view kReadyEvent = "update://ready";

struct UpdateEnvironment {
    std::string product_name;     // product.name
    std::string current_version;  // product.version
    std::vector<std::string> endpoints;  // updater.endpoints
    std::string public_key;              // updater.pubkey (Base64 of the minisign public-key file)
    ConfigDirFn config_dir;              // resolved anew at every use; none when it cannot be resolved
    std::vector<std::string> program_arguments;  // the program's own arguments after its path
    std::function<void()> before_exit;           // the shell's clean-up, run once an installer has started
    EmitFn emit;                                 // to every page; failures are the emitter's own business
    update_manager::UpdaterServices services = update_manager::UpdaterServices::system();
    update_manager::RequestLimits limits;                // for the two commands
    std::chrono::seconds startup_check_timeout{30};      // whole start-up feed request, so a stalled server
                                                         // never holds the program's start
    // Each command as a whole, whatever the server does (a feed trickling a few bytes a second never stalls):
    // past it the command answers time_limit_text behind the code of the phase it was in.
    std::chrono::milliseconds check_time_limit = std::chrono::seconds(60);
    std::chrono::milliseconds download_time_limit = std::chrono::minutes(30);  // check and download together
};

// The cause behind "UPDATE_CHECK_FAILED: " or "UPDATE_DOWNLOAD_FAILED: " when a command ran out of time:
// "<command> did not finish within <limit>", the limit as "60 s" (or "250 ms" when not whole seconds).
std::string time_limit_text(std::string_view command, std::chrono::milliseconds limit);

UpdateEnvironment make_update_environment(const context::AppContext& context, ConfigDirFn config_dir,
                                          std::vector<std::string> program_arguments, EmitFn emit,
                                          std::function<void()> before_exit);

// ---- settings and construction ---------------------------------------------------------------------------------

std::optional<std::filesystem::path> pending_marker_path(const UpdateEnvironment& env);
std::optional<std::filesystem::path> pending_installer_dir(const UpdateEnvironment& env);

// The endpoint override from "update-settings.json": an absolute http or https URL, or none. Never fails and
// reports nothing.
std::optional<std::string> load_update_endpoint_override(const UpdateEnvironment& env);

// Errors: "UPDATE_ENDPOINT_OVERRIDE_REJECTED: " + the updater's text (an http override),
// "UPDATE_BUILDER_FAILED: " + the updater's text.
common::Result<update_manager::Updater> build_updater(const UpdateEnvironment& env,
                                                      const update_manager::RequestLimits& limits);

// ---- commands ----------------------------------------------------------------------------------------------------

// The answer of update_check, members in this order: {"currentVersion", "available": null | {"version", "notes",
// "date"}}, with "notes" and "date" null when the feed gives none.
nlohmann::ordered_json update_check_result(const std::string& current_version,
                                           const std::optional<update_manager::UpdateOffer>& offer);

// update_check_result's value. Errors: build_updater's texts, "UPDATE_CHECK_FAILED: " + text.
common::Result<nlohmann::ordered_json> update_check(const UpdateEnvironment& env);

// Null once the installer and the marker are stored. Emits kProgressEvent per chunk and kReadyEvent at the end.
// Errors: build_updater's texts, "UPDATE_CHECK_FAILED: " + text, "UPDATE_NONE_AVAILABLE",
// "UPDATE_DOWNLOAD_FAILED: " + text, store_pending_install's texts, and "UPDATE_DOWNLOAD_IN_PROGRESS" while
// another download runs (two downloads never write the pending folder at the same time).
common::Result<nlohmann::ordered_json> update_download(const UpdateEnvironment& env);

// RFC 3339 text, or none when the year is outside 0..9999 or the offset has seconds.
std::optional<std::string> format_update_date(const std::optional<update_manager::DateTime>& date);

// "msi", "exe", "zip" or "bin", from the path of the download URL.
std::string installer_extension(std::string_view download_url);

// Errors: "UPDATE_NO_CONFIG_DIR", "UPDATE_PENDING_DIR_CREATE_FAILED: ", "UPDATE_PENDING_WRITE_FAILED: ",
// "UPDATE_PENDING_MARKER_WRITE_FAILED: " (each + the OS's text).
common::Status store_pending_install(const UpdateEnvironment& env, const std::string& version,
                                     std::string_view download_url, std::string_view bytes);

// ---- start-up install ----------------------------------------------------------------------------------------------

struct PendingMarker {
    std::string version;
    std::string installer_file_name;
};

// Not empty, not "." or "..", no "/", "\" or ":".
bool is_plain_file_name(std::string_view name);
common::Result<PendingMarker> decode_pending_marker(std::string_view text);
std::string encode_pending_marker(const PendingMarker& marker);  // compact, "version" first

enum class PendingInstallOutcome {
    NoPendingUpdate,      // no marker (or no configuration folder): nothing happened
    MarkerUnreadable,     // left in place, silently
    MarkerInvalid,        // deleted, silently
    InstallerUnreadable,  // marker deleted, silently
    NotApplied,           // the "[update] pending install not applied: " line was written; installer deleted
    InstallerStarted,     // `exit(0)` was called: the caller must not go on with its start
};

// Setup's first step. When the installer has started it calls `exit(0)` and answers InstallerStarted.
PendingInstallOutcome process_pending_update_marker(const UpdateEnvironment& env,
                                                    const std::function<void(int)>& exit, std::ostream& err);

// Ok means the installer has started. Errors: build_updater's texts, "UPDATE_STARTUP_CHECK_FAILED: " + text,
// "UPDATE_STALE_PENDING_VERSION", "UPDATE_INSTALL_FAILED: " + text.
common::Status apply_pending_update(const UpdateEnvironment& env, const PendingMarker& marker,
                                    std::string_view installer_bytes);

void remove_pending_file(const UpdateEnvironment& env, std::string_view file_name);

}  // namespace update_commands
