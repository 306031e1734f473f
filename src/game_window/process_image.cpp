/*
 * Works out the name that identifies a process for matching, from /proc. For a process whose
 * executable is not one of Wine's loaders, the result is the executable path from /proc/<pid>/exe.
 * For a loader, the result is the last path component of the first command-line argument, read
 * from a bounded copy of /proc/<pid>/cmdline. read_process_image_name does the reading, and
 * process_image_name does the parsing on strings it is given.
 */
#include "game_window/process_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

#include "common/utf8.h"

namespace game_window {
namespace {

std::string_view file_name(std::string_view path) {
    // Both separators count, so Windows paths ("C:\a\b.exe"), Unix paths and mixed paths all split
    // at their last separator; a path ending in a separator yields an empty name.
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The file's bytes, at most `limit` + 1 of them (one more tells that the file is longer); none when it cannot be
// read.
std::optional<std::string> read_at_most(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    std::array<char, 4096> buffer;
    // Reads whole 4096-byte chunks until more than `limit` bytes are held. With limit 131072 the
    // content can reach 131072 + 4096 bytes before the cut below.
    while (content.size() <= limit) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than treated as unreadable.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Keeping exactly limit + 1 bytes lets the size check in process_image_name reject an
    // over-long command line without reading all of it.
    if (content.size() > limit + 1) content.resize(limit + 1);
    return content;
}

}  // namespace

bool is_wine_loader(std::string_view executable_path) {
    const std::string_view name = file_name(executable_path);
    return name == "wine64-preloader" || name == "wine-preloader" || name == "wine64" || name == "wine";
}

std::optional<std::string> process_image_name(std::string_view executable_path,
                                              std::optional<std::string_view> command_line) {
    if (!is_wine_loader(executable_path)) return std::string(executable_path);
    if (!command_line || command_line->size() > kMaxCommandLineBytes) return std::nullopt;
    // With no zero byte the whole command line is the first argument; an empty command line gives
    // an empty argument and then an empty image.
    const std::string_view first_argument = command_line->substr(0, command_line->find('\0'));
    if (!common::is_valid_utf8(first_argument)) return std::nullopt;
    const std::string_view image = file_name(first_argument);
    if (image.empty()) return std::nullopt;
    return std::string(image);
}

std::optional<std::string> read_process_image_name(std::uint32_t process_id) {
    const std::string folder = "/proc/" + std::to_string(process_id);
    char path[PATH_MAX + 1];
    // readlink does not add a terminating zero, so the path is used only up to `length`.
    const ssize_t length = readlink((folder + "/exe").c_str(), path, PATH_MAX);
    if (length <= 0) return std::nullopt;  // gone, or not ours to look at
    const std::string_view executable(path, static_cast<std::size_t>(length));
    if (!is_wine_loader(executable)) return std::string(executable);
    const std::optional<std::string> command_line = read_at_most(folder + "/cmdline", kMaxCommandLineBytes);
    if (!command_line) return std::nullopt;
    return process_image_name(executable, *command_line);
}

}  // namespace game_window
