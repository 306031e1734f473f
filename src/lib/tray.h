#pragma once
// The tray icon's menu: "Show", the overlay status line (disabled), "Overlay enabled" (check), "Quit", and with the
// debug log "Debug log: <path>" (disabled). Clicks run on the event loop.
#include <filesystem>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace lib {

inline constexpr const char* kTrayShow = "show";
inline constexpr const char* kTrayStatus = "overlay_status";
inline constexpr const char* kTrayToggle = "toggle_overlay";
inline constexpr const char* kTrayQuit = "quit";
inline constexpr const char* kTrayDebugLog = "debug_log_path";

// The menu as built at setup, with the status line computed from the current overlay state.
shell::TrayMenu tray_menu(bool overlay_enabled, const std::optional<std::filesystem::path>& debug_log_path);

// Builds the tray; keeps the status item for the overlay rule. The shell's error is returned on failure.
shell::Status build_tray(shell::App& app, bool overlay_enabled,
                         const std::optional<std::filesystem::path>& debug_log_path);

void handle_tray_menu_event(shell::App& app, const std::string& item_id);

// The overlay preference file of this application (none without a configuration folder).
std::optional<std::filesystem::path> overlay_preferences_path(const shell::App& app);
bool load_overlay_preferences(const shell::App& app);

}  // namespace lib
