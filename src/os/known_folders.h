#pragma once
// The per-user folders the program keeps its files in. The XDG base directories stand in for the roaming and local
// application-data folders: roaming = $XDG_CONFIG_HOME or ~/.config, local = $XDG_STATE_HOME or ~/.local/state.
// A relative XDG value is ignored, as the base-directory rules say. Nothing is created here: the writer of a file
// creates its folders. Computed afresh at each call.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

}  // namespace os
