#include "lib/web_storage.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Lines = std::vector<std::string>;

// A folder that fills up, and the one beside it that turns read-only: each is reported once when it can no longer
// be written, and once when it can again.
TEST(StorageHealth, ReportsAFolderThatCanNoLongerBeWrittenAndOneThatCanAgain) {
    lib::StorageHealth health({"/h/.local/share/id/webview", "/h/.cache/id/webview"});
    std::map<std::string, std::optional<std::string>> state;
    const os::WritableCheck check = [&](const std::filesystem::path& folder) { return state[folder.string()]; };

    EXPECT_EQ(health.look(check), Lines{});
    state["/h/.local/share/id/webview"] = "/h has only 12 KiB free (16 MiB needed)";
    EXPECT_EQ(health.look(check), Lines{"[storage] what the web views store may be lost: /h has only 12 KiB free "
                                        "(16 MiB needed)"});
    EXPECT_EQ(health.look(check), Lines{}) << "reported once";
    state["/h/.local/share/id/webview"] = "/h has only 8 KiB free (16 MiB needed)";
    state["/h/.cache/id/webview"] = "/h/.cache cannot be written (Read-only file system)";
    EXPECT_EQ(health.look(check), Lines{"[storage] what the web views store may be lost: /h/.cache cannot be "
                                        "written (Read-only file system)"})
        << "a folder already reported stays quiet while its free space changes";
    state["/h/.local/share/id/webview"] = std::nullopt;
    EXPECT_EQ(health.look(check), Lines{"[storage] /h/.local/share/id/webview can be written again"});
    EXPECT_EQ(health.look(check), Lines{});
}

}  // namespace
