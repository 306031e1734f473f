/*
 * Tests the image-name rules on fixed executable paths and command lines, checks that a Wine
 * process running another program does not match while the game's name does, and reads this test
 * process itself from /proc.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "game_window/game_window.h"
#include "game_window/process_image.h"

namespace game_window {
namespace {

using namespace std::string_literals;

TEST(ProcessImage, NameToMatch) {
    struct Case {
        const char* what;
        std::string executable;
        std::optional<std::string> command_line;
        std::optional<std::string> image;
    };
    // The `s` suffix keeps the embedded zero bytes. A plain literal would stop at the first one,
    // and the second argument would be lost.
    const std::string game_args = "C:\\Games\\Morrin\\vizizoderazozer.exe\0-windowed\0"s;
    // Each case lists the executable path, the raw command line (nullopt when it could not be
    // read) and the expected name. Native executables pass through whatever their command line
    // holds. Only exact loader file names use the first argument; "wine-tools" and a "wine" folder
    // do not.
    const std::vector<Case> cases = {
        {"a native program: its executable", "/opt/game/Vizizoderazozer", "/opt/game/Vizizoderazozer\0"s,
         "/opt/game/Vizizoderazozer"},
        {"a native program needs no command line", "/usr/bin/other", std::nullopt, "/usr/bin/other"},
        {"wine64-preloader", "/usr/lib/wine/wine64-preloader", game_args, "vizizoderazozer.exe"},
        {"wine-preloader", "/usr/lib/wine/wine-preloader", game_args, "vizizoderazozer.exe"},
        {"wine64", "/usr/lib/wine/wine64", game_args, "vizizoderazozer.exe"},
        {"wine", "/usr/bin/wine", game_args, "vizizoderazozer.exe"},
        {"Proton's loader", "/steam/common/Proton 8.0/dist/bin/wine64-preloader",
         "Z:\\home\\p\\game\\Vizizoderazozer-Win64-Shipping.exe\0"s, "Vizizoderazozer-Win64-Shipping.exe"},
        {"forward slashes", "/usr/bin/wine", "C:/Games/Morrin/vizizoderazozer.exe\0"s, "vizizoderazozer.exe"},
        {"mixed separators", "/usr/bin/wine", "C:\\Games/Morrin\\vizizoderazozer.exe\0"s, "vizizoderazozer.exe"},
        {"a bare image name", "/usr/bin/wine", "vizizoderazozer.exe\0"s, "vizizoderazozer.exe"},
        {"no final zero byte", "/usr/bin/wine", "C:\\vizizoderazozer.exe"s, "vizizoderazozer.exe"},
        {"non-ASCII image name", "/usr/bin/wine", "C:\\Spiele\\Ünterwelt.exe\0"s, "Ünterwelt.exe"},
        {"a name that only looks like Wine's", "/usr/bin/wine-tools", game_args, "/usr/bin/wine-tools"},
        {"Wine in the folder only", "/opt/wine/vizizoderazozer", game_args, "/opt/wine/vizizoderazozer"},
        {"command line unreadable", "/usr/bin/wine64", std::nullopt, std::nullopt},
        {"command line empty", "/usr/bin/wine64", "", std::nullopt},
        {"first argument empty", "/usr/bin/wine64", "\0C:\\vizizoderazozer.exe\0"s, std::nullopt},
        {"first argument ends in a separator", "/usr/bin/wine64", "C:\\Games\\\0"s, std::nullopt},
        {"invalid UTF-8", "/usr/bin/wine64", "C:\\vizizoderazozer\xFF.exe\0"s, std::nullopt},
        {"overlong UTF-8", "/usr/bin/wine64", "C:\\\xC0\xAFvizizoderazozer.exe\0"s, std::nullopt},
        {"truncated UTF-8", "/usr/bin/wine64", "C:\\vizizoderazozer.exe\xE2\x82"s, std::nullopt},
        {"absurdly long", "/usr/bin/wine64",
         "C:\\vizizoderazozer.exe\0"s + std::string(kMaxCommandLineBytes, 'x'), std::nullopt},
        {"at the limit", "/usr/bin/wine64",
         "C:\\vizizoderazozer.exe\0"s + std::string(kMaxCommandLineBytes - 23, 'x'), "vizizoderazozer.exe"},
    };
    for (const auto& c : cases) {
        // Builds an optional<string_view> that views the case's string, so a nullopt case stays
        // nullopt instead of becoming an empty view.
        const auto command_line =
            c.command_line ? std::optional<std::string_view>(*c.command_line) : std::optional<std::string_view>();
        EXPECT_EQ(process_image_name(c.executable, command_line), c.image) << c.what;
    }
}

TEST(ProcessImage, WineProcessRunningAnotherProgramIsNotTheGame) {
    const std::string notepad = "C:\\windows\\system32\\notepad.exe\0"s;
    const auto image = process_image_name("/usr/lib/wine/wine64-preloader", notepad);
    ASSERT_TRUE(image);
    // The Windows image name "notepad.exe" is expected not to match, while the uppercase game name
    // below is expected to match.
    EXPECT_FALSE(executable_name_matches(*image));
    EXPECT_TRUE(executable_name_matches(
        *process_image_name("/usr/lib/wine/wine64-preloader", "C:\\Games\\VIZIZODERAZOZER.EXE\0"s)));
}

TEST(ProcessImage, ReadsTheRunningProcess) {
    char self[4096];
    // One byte is left spare in the buffer, and the reply is built from `length` because readlink
    // writes no terminating zero.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    EXPECT_EQ(read_process_image_name(static_cast<std::uint32_t>(getpid())),
              std::string(self, static_cast<std::size_t>(length)));
    // The test expects no /proc entry for this large id, so readlink fails and there is no name.
    EXPECT_EQ(read_process_image_name(0x7FFFFFF0u), std::nullopt) << "a process that has ended";
}

}  // namespace
}  // namespace game_window
