#pragma once
// The "Overlay enabled" switch kept across restarts in "overlay-preferences.json" in the configuration folder.
// Written as {"overlay_enabled":true|false}. Read strictly: an object holding "overlay_enabled" (true or false)
// exactly once among any other members, or an array of exactly one boolean; JSON white space around the tokens and
// nothing after the value. Anything else, a missing folder or an unreadable file means on.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace overlay_preferences {

inline constexpr const char* kFileName = "overlay-preferences.json";

// The file's path in the configuration folder; none when the folder is absent.
std::optional<std::filesystem::path> preferences_path(const std::optional<std::filesystem::path>& config_folder);

// The stored switch, or none when the text is not one of the accepted forms.
std::optional<bool> parse_overlay_preferences(std::string_view text);

// Compact JSON without a line end: {"overlay_enabled":true}.
std::string serialize_overlay_preferences(bool overlay_enabled);

// The switch from the file at `path`; true when the path is absent or the file unreadable or not accepted.
bool load_overlay_preferences(const std::optional<std::filesystem::path>& path);

// Writes the file whole (temporary file, then renamed), creating missing folders.
common::Status save_overlay_preferences(const std::filesystem::path& path, bool overlay_enabled);

}  // namespace overlay_preferences
