#pragma once
// The per-user folders the program keeps its files in. The XDG base directories stand in for the roaming and local
// application-data folders: roaming = $XDG_CONFIG_HOME or ~/.config, local = $XDG_STATE_HOME or ~/.local/state.
// A relative XDG value is ignored, as the base-directory rules say. Nothing is created here: the writer of a file
// creates its folders. Computed afresh at each call.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace os {

// Reads one environment variable; none when unset. Injected so that tests need not touch the real environment.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The environment as the process was started with it (common::launch_variable: the user's values, not the homes the
// program replaces for its web engine), and the password database for a missing HOME.
EnvironmentLookup process_environment();

std::optional<std::filesystem::path> roaming_app_data(const EnvironmentLookup& env = process_environment());
std::optional<std::filesystem::path> local_app_data(const EnvironmentLookup& env = process_environment());

// The configuration folder: roaming application data joined with the application identifier.
std::optional<std::filesystem::path> config_folder(const std::string& identifier,
                                                   const EnvironmentLookup& env = process_environment());
// The log folder: local application data joined with the identifier and "logs".
std::optional<std::filesystem::path> log_folder(const std::string& identifier,
                                                const EnvironmentLookup& env = process_environment());

// Where start-at-login entries live: $XDG_CONFIG_HOME/autostart (~/.config/autostart).
std::optional<std::filesystem::path> autostart_folder(const EnvironmentLookup& env = process_environment());

// Why roaming application data has no folder, naming each variable's state, for example
// "XDG_CONFIG_HOME is not set and HOME is a relative path (\"home\")". Empty when it has one.
std::string roaming_app_data_missing_reason(const EnvironmentLookup& env = process_environment());

// ---- the web views' storage ------------------------------------------------------------------------------------

// The least free space a folder of the web views' storage must offer. The web engine's databases (page storage,
// cookies, the certificate database) fail to write without room, and it tells neither the pages nor us: a page's
// localStorage.setItem succeeds and the value is gone at the next start. 16 MiB holds what the pages store many
// times over, with room for the engine's journals.
inline constexpr std::uint64_t kMinimumFreeBytes = std::uint64_t{16} << 20;

// Why a folder with `free_bytes` available cannot hold the storage, for example "/home/a/.cache has only 12 KiB
// free (16 MiB needed)"; none when it has room.
std::optional<std::string> too_little_room(const std::filesystem::path& folder, std::uint64_t free_bytes);

// Why a folder cannot be written (the folder, or when it does not exist yet the nearest folder above it that does),
// for example "/home/a/.cache cannot be written (Read-only file system)", or why it has no room (too_little_room,
// from the space available to this user); none when it can.
using WritableCheck = std::function<std::optional<std::string>(const std::filesystem::path& folder)>;
std::optional<std::string> cannot_write(const std::filesystem::path& folder);

// Where the web views keep their storage (cookies, page storage) and their caches: <data home>/<identifier>/webview
// and <cache home>/<identifier>/webview, the homes being $XDG_DATA_HOME or ~/.local/share and $XDG_CACHE_HOME or
// ~/.cache. A home that cannot be used (no absolute XDG value and no absolute HOME, or a folder that cannot be
// written or has no room) is never replaced by a relative path or a fixed name under /tmp, where another user could
// have made the folder first: it becomes "share" or "cache" inside a folder private to this user (see
// make_private_folder), or, when none can be made, the web views keep their storage in memory. HOME itself is
// replaced in the same way by "home" in that folder when it is relative, unset or cannot be written, since the web
// engine's libraries keep files below it (the certificate database in ~/.pki). Without an absolute XDG_RUNTIME_DIR,
// the toolkit's runtime folder is "runtime" in that folder (mode 0700), where it would otherwise take
// "runtime-<user>" in the temporary folder.
struct WebStorage {
    std::optional<std::filesystem::path> storage;  // none: in memory
    std::optional<std::filesystem::path> cache;
    // When a home or the runtime folder cannot be used: the private folder (none when in memory), the replaced
    // variables with their new values (for the process, so that the toolkit's and the web engine's own files follow
    // them), and, when a home was replaced, the one line that says where and why (and, for a temporary folder, that
    // it is removed at exit).
    std::optional<std::filesystem::path> private_folder;
    bool private_folder_is_temporary = false;  // made for this run only: its owner removes it at the end
    std::vector<std::pair<std::string, std::string>> replaced_homes;
    std::string notice;
};

// A folder that only this user can enter, for this user session: "$XDG_RUNTIME_DIR/<identifier>" when the runtime
// folder is an absolute, real folder of this user that only this user can enter (the folder made with mode 0700,
// or taken when it is already such a folder); otherwise a fresh "<identifier>-<pid>-XXXXXX" made by mkdtemp under
// $TMPDIR (when absolute) or /tmp, `temporary` then set, and locked (flock) by this process for as long as it runs,
// so that sweep_private_folders leaves it alone. None when neither can be made.
struct PrivateFolder {
    std::filesystem::path path;
    bool temporary = false;
};
std::optional<PrivateFolder> make_private_folder(const std::string& identifier, const EnvironmentLookup& env);

// Removes the temporary private folders that earlier runs left behind (after a crash or a SIGKILL): folders under
// $TMPDIR (when absolute) or /tmp named "<identifier>-<pid>-XXXXXX", real folders (never a link) owned by this user
// that nobody else may enter, whose process is gone and whose lock nobody holds. Their contents are removed without
// following links. Answers the folders removed.
std::vector<std::filesystem::path> sweep_private_folders(const std::string& identifier, const EnvironmentLookup& env);

// `env` is read as it is: a missing HOME is not looked up in the password database, since the toolkit and the web
// engine would not look there either. `check` says whether a folder can be written.
WebStorage web_storage_folders(const std::string& identifier, const EnvironmentLookup& env,
                               const WritableCheck& check = cannot_write);

}  // namespace os
