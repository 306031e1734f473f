#pragma once
// The image name that the game test matches for a process. For most processes it is the executable's path
// (/proc/<pid>/exe). A Windows program under Wine or Proton runs inside Wine's loader, so its executable is always
// the loader; Wine rewrites the process's first command-line argument to the Windows path of the program it runs
// ("C:\Games\Morrin\vizizoderazozer.exe"), and that path's last component is the program's image name.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace game_window {

// A longer command line is not one Wine started: Windows caps a command line at 32,767 UTF-16 units.
inline constexpr std::size_t kMaxCommandLineBytes = 128 * 1024;

// Whether the executable is one of Wine's loaders: its file name is "wine64-preloader", "wine-preloader",
// "wine64" or "wine".
bool is_wine_loader(std::string_view executable_path);

// From the executable's path and the raw command line (/proc/<pid>/cmdline: arguments ended by zero bytes, none
// when it could not be read), what to match: the path itself, or for Wine's loader the image name after the last
// "\" or "/" of the first argument. A Wine process whose command line is missing, empty, not valid UTF-8, longer
// than kMaxCommandLineBytes or whose first argument ends in a separator has no image name: it is not the game.
std::optional<std::string> process_image_name(std::string_view executable_path,
                                              std::optional<std::string_view> command_line);

// The same for a running process, read from /proc. None when the process has ended or is not ours to look at; the
// command line is read only for Wine's loader.
std::optional<std::string> read_process_image_name(std::uint32_t process_id);

}  // namespace game_window
