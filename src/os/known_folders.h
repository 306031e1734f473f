#pragma once
// The per-user folders the program keeps its files in. The XDG base directories stand in for the roaming and local
// application-data folders: roaming = $XDG_CONFIG_HOME or ~/.config, local = $XDG_STATE_HOME or ~/.local/state.
// A relative XDG value is ignored, as the base-directory rules say. Nothing is created here: the writer of a file
// creates its folders. Computed afresh at each call.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace os {

// Reads one environment variable; none when unset. Injected so that tests need not touch the real environment.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

EnvironmentLookup process_environment();  // getenv, and the password database for a missing HOME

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

// Where the web views keep their storage (cookies, page storage) and their caches: <data home>/<identifier>/webview
// and <cache home>/<identifier>/webview, the homes being $XDG_DATA_HOME or ~/.local/share and $XDG_CACHE_HOME or
// ~/.cache. A home that cannot be used (no absolute XDG value and no absolute HOME) is never replaced by a relative
// path or a fixed name under /tmp, where another user could have made the folder first: it becomes "share" or
// "cache" inside a folder private to this user (see make_private_folder), or, when none can be made, the web views
// keep their storage in memory.
struct WebStorage {
    std::optional<std::filesystem::path> storage;  // none: in memory
    std::optional<std::filesystem::path> cache;
    // When a home cannot be used: the private folder (none when in memory), the replaced homes' variables with their
    // new values (for the process, so that the toolkit's own files follow them), and the one line that says where
    // and why.
    std::optional<std::filesystem::path> private_folder;
    bool private_folder_is_temporary = false;  // made for this run only: its owner removes it at the end
    std::vector<std::pair<std::string, std::string>> replaced_homes;
    std::string notice;
};

// A folder that only this user can enter, for this user session: "$XDG_RUNTIME_DIR/<identifier>" when the runtime
// folder is an absolute, real folder of this user that only this user can enter (the folder made with mode 0700,
// or taken when it is already such a folder); otherwise a fresh "<identifier>-XXXXXX" made by mkdtemp under $TMPDIR
// (when absolute) or /tmp, `temporary` then set. None when neither can be made.
struct PrivateFolder {
    std::filesystem::path path;
    bool temporary = false;
};
std::optional<PrivateFolder> make_private_folder(const std::string& identifier, const EnvironmentLookup& env);

// `env` is read as it is: a missing HOME is not looked up in the password database, since the toolkit and the web
// engine would not look there either.
WebStorage web_storage_folders(const std::string& identifier, const EnvironmentLookup& env);

}  // namespace os
