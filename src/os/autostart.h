#pragma once
// Start at login: an XDG autostart entry "<identifier>.desktop" in $XDG_CONFIG_HOME/autostart that launches the
// program with its launch arguments. The entry counts as on while it exists and neither "Hidden=true" nor
// "X-GNOME-Autostart-enabled=false" switches it off (desktops write those when the user turns an entry off).
// Errors carry the operating system's description: "<description> (os error <n>)".
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "os/known_folders.h"
#include "shell/shell.h"

namespace os {

// The Exec= value: the program path always quoted, then the arguments, by the desktop-entry rules (inside quotes
// ", `, $ and \ get a backslash; every backslash of the value is then doubled; % is written %%). Arguments that
// need no quoting stay bare. Refuses control characters, which an Exec line cannot carry safely.
common::Result<std::string> desktop_exec_value(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments);

// The program file of this process (/proc/self/exe).
common::Result<std::filesystem::path> current_program_path();

class AutostartEntry {
public:
    using ProgramPath = std::function<common::Result<std::filesystem::path>()>;

    AutostartEntry(std::string identifier, std::string app_name, std::vector<std::string> arguments,
                   EnvironmentLookup env = process_environment(), ProgramPath program_path = current_program_path);

    // Fixes the program path and the entry's place; done once per start (the plug-in's initialisation). A failure
    // (no identifier, no program path) means start at login cannot work in this run. Without a configuration folder
    // the program runs on: the entry's operations then answer kNoFolder and the cause.
    common::Status prepare();

    // "start at login is not available: cannot determine the autostart folder: " followed by the folders' cause.
    static constexpr const char* kNoFolder = "start at login is not available: cannot determine the autostart folder: ";

    common::Result<bool> is_enabled() const;
    common::Status enable() const;   // writes the enabled entry, replacing one that was switched off
    common::Status disable() const;  // removes the entry; an error when there is none

    const std::filesystem::path& entry_path() const { return entry_path_; }

private:
    common::Status usable() const;

    std::string identifier_;
    std::string app_name_;
    std::vector<std::string> arguments_;
    EnvironmentLookup env_;
    ProgramPath program_path_;
    bool prepared_ = false;
    std::string unavailable_;  // why there is no entry path, when prepared without a folder
    std::filesystem::path program_;
    std::filesystem::path entry_path_;
};

// The start-at-login plug-in: prepares the shared entry when the application is built. The program keeps the same
// entry as managed state for the autostart commands.
class AutostartPlugin final : public shell::Plugin {
public:
    explicit AutostartPlugin(std::shared_ptr<AutostartEntry> entry) : entry_(std::move(entry)) {}
    std::string name() const override { return "autostart"; }
    common::Status initialize(shell::App&) override { return entry_->prepare(); }

private:
    std::shared_ptr<AutostartEntry> entry_;
};

}  // namespace os
