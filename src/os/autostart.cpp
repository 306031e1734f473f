/*
 * Builds, reads and removes an XDG autostart desktop entry. prepare fixes the program path and the
 * entry path once. After that, is_enabled, enable and disable go through usable, which refuses
 * until prepare has run or when no folder was found. enable builds the Exec value with
 * desktop_exec_value and writes the whole file atomically. is_enabled reads the file and checks
 * only two switch-off keys. Errors keep the operating system's message.
 */
#include "os/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include "common/atomic_file.h"

namespace os {

namespace {

// For example, errno 13 gives the strerror text followed by " (os error 13)".
std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

bool needs_quoting(const std::string& arg) {
    // An empty argument is quoted so that it survives as an empty word instead of vanishing.
    if (arg.empty()) return true;
    for (char c : arg)
        if (std::strchr(" \t\n\"'\\><~|&;$*?#()`=", c)) return true;
    return false;
}

std::string trim(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r");
    // A line of only spaces, tabs or CRs trims to empty.
    if (begin == std::string::npos) return "";
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

// Example: program "/opt/a b/app" with arguments "--hidden", "x y" and "50%" gives "/opt/a b/app"
// in quotes, then --hidden bare, "x y" in quotes, then 50%%. An argument a\b becomes "a\\b" inside
// quotes, and its backslashes are doubled again in the value, giving four.
common::Result<std::string> desktop_exec_value(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::string exec;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        // Bytes are read as unsigned, so UTF-8 bytes (0x80 and up) pass; only bytes below 0x20 and
        // 0x7f are refused.
        for (unsigned char c : word)
            if (c < 0x20 || c == 0x7f)
                return common::error("the program path or an argument holds a control character");
        std::string arg;
        // Word 0, the program path, is always quoted, whatever it contains.
        if (i == 0 || needs_quoting(word)) {
            arg = "\"";
            for (char c : word) {
                if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
                arg += c;
            }
            arg += "\"";
        } else {
            arg = word;
        }
        if (i) exec += ' ';
        // The value is a desktop-entry string: its own backslashes are escaped once more; % starts field codes.
        for (char c : arg) {
            if (c == '\\')
                exec += "\\\\";
            else if (c == '%')
                exec += "%%";
            else
                exec += c;
        }
    }
    return exec;
}

common::Result<std::filesystem::path> current_program_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return common::error("cannot determine the program's path: " + os_error_text(error.value()));
    return path;
}

AutostartEntry::AutostartEntry(std::string identifier, std::string app_name, std::vector<std::string> arguments,
                               EnvironmentLookup env, ProgramPath program_path)
    : identifier_(std::move(identifier)),
      app_name_(std::move(app_name)),
      arguments_(std::move(arguments)),
      env_(std::move(env)),
      program_path_(std::move(program_path)) {}

// prepared_ is set before the folder lookup, so a missing folder still counts as prepared. The
// reason is stored and prepare still succeeds; only the later operations fail.
common::Status AutostartEntry::prepare() {
    if (identifier_.empty()) return common::error("start at login needs the application identifier");
    auto program = program_path_();
    if (!program) return common::error(program.error());
    program_ = *program;
    prepared_ = true;
    auto folder = autostart_folder(env_);
    if (!folder) {
        unavailable_ = kNoFolder + roaming_app_data_missing_reason(env_);
        return {};
    }
    entry_path_ = *folder / (identifier_ + ".desktop");
    return {};
}

common::Status AutostartEntry::usable() const {
    if (!prepared_) return common::error("start at login is not prepared");
    if (!unavailable_.empty()) return common::error(unavailable_);
    return {};
}

common::Result<bool> AutostartEntry::is_enabled() const {
    if (auto status = usable(); !status) return common::error(status.error());
    // A missing file, or a missing directory on its path, means the entry is off; any other open
    // error is returned.
    int fd = ::open(entry_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int code = errno;
        if (code == ENOENT || code == ENOTDIR) return false;
        return common::error(os_error_text(code));
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried rather than treated as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int code = errno;
            ::close(fd);
            return common::error(os_error_text(code));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::istringstream file(content);
    std::string line;
    bool in_entry = false;
    // Only keys in the [Desktop Entry] group count; blank lines, # comments and other groups are
    // skipped. Either switch-off key anywhere in the group ends the scan with false; a file
    // without them counts as on.
    while (std::getline(file, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto key = trim(line.substr(0, equals));
        auto value = trim(line.substr(equals + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

common::Status AutostartEntry::enable() const {
    if (auto status = usable(); !status) return status;
    auto exec = desktop_exec_value(program_, arguments_);
    if (!exec) return common::error(exec.error());
    std::string name;
    // CR and LF in the name become spaces, so the name cannot start a new line or key.
    for (char c : app_name_) name += (c == '\n' || c == '\r') ? ' ' : c;
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << name << "\n"
          << "Exec=" << *exec << "\n"
          << "Terminal=false\n"
          << "X-GNOME-Autostart-enabled=true\n";
    // The whole file is rewritten, so an entry that was switched off comes back with
    // X-GNOME-Autostart-enabled=true.
    return common::write_file_atomically(entry_path_, entry.str());
}

common::Status AutostartEntry::disable() const {
    if (auto status = usable(); !status) return status;
    // A missing entry fails here as well, with the ENOENT text.
    if (::unlink(entry_path_.c_str()) != 0) return common::error(os_error_text(errno));
    return {};
}

}  // namespace os
