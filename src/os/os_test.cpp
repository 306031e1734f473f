/*
 * Exercises the Linux parts of the os layer. Folder resolution runs against in-memory
 * environments. The web storage fallbacks run against a scripted writable check and real folders
 * under a per-test temporary directory. The sweep of leftover private folders uses the pid of a
 * forked and reaped child. The autostart entry writer, single-instance handover over an abstract
 * Unix socket between two plugins in one process, and the foreground-window fake and X11
 * implementation are tested as well. Tests that need real folders make them under TempDir, which
 * removes them when it goes out of scope; the X11 test is skipped without DISPLAY.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "os/autostart.h"
#include "os/foreground_window.h"
#include "os/known_folders.h"
#include "os/single_instance.h"
#include "shell/memory/memory_shell.h"

namespace os {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The map is copied into the lambda, so the lookup outlives its argument; a missing key reads as
// unset, while an empty value is set but empty.
EnvironmentLookup env_of(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

struct TempDir {
    TempDir() {
        std::random_device rd;
        // A random suffix keeps runs that share the temporary folder apart; create_directories
        // also accepts a folder already there.
        path = fs::temp_directory_path() / ("os-test-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    // Runs when the test returns, including after a failed ASSERT, so the folders made below path
    // are removed either way.
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A file that cannot be opened reads as the empty string.
std::string read_file(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(KnownFolders, XdgValuesOrHomeFallbacks) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> config, log, autostart;
    };
    const std::string id = "zov.erivediziziva.vired";
    // Each case gives an environment and the three expected folders; none stands where no absolute
    // base can be found.
    std::vector<Case> cases = {
        {{{"HOME", "/home/a"}},
         "/home/a/.config/" + id, "/home/a/.local/state/" + id + "/logs", "/home/a/.config/autostart"},
        {{{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", "/x/cfg"}, {"XDG_STATE_HOME", "/x/state"}},
         "/x/cfg/" + id, "/x/state/" + id + "/logs", "/x/cfg/autostart"},
        // Relative XDG values are ignored.
        {{{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_STATE_HOME", ""}},
         "/home/a/.config/" + id, "/home/a/.local/state/" + id + "/logs", "/home/a/.config/autostart"},
        // Nothing to go on: the folders are absent; each is resolved on its own.
        {{}, std::nullopt, std::nullopt, std::nullopt},
        {{{"XDG_STATE_HOME", "/s"}}, std::nullopt, "/s/" + id + "/logs", std::nullopt},
    };
    for (const auto& c : cases) {
        auto env = env_of(c.env);
        auto config = config_folder(id, env);
        auto log = log_folder(id, env);
        auto autostart = autostart_folder(env);
        // A path is compared as its string, so none and a present path differ.
        EXPECT_EQ(config ? std::optional<std::string>(config->string()) : std::nullopt, c.config);
        EXPECT_EQ(log ? std::optional<std::string>(log->string()) : std::nullopt, c.log);
        EXPECT_EQ(autostart ? std::optional<std::string>(autostart->string()) : std::nullopt, c.autostart);
    }
}

// The web views' storage never goes to a relative path or a fixed name under /tmp: an unusable home is replaced by
// a folder that only this user can enter, and one line says where and why.
TEST(WebStorage, UnusableHomesGoToAPrivateFolderOfThisUser) {
    const std::string id = "zov.erivediziziva.vired";
    TempDir dir;
    const fs::path runtime = dir.path / "runtime";
    // Mode 0700 makes this folder acceptable to make_private_folder as a runtime folder; the
    // private folder then becomes runtime/<id>.
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // Used as TMPDIR where a case needs a temporary private folder.
    const fs::path tmp = dir.path / "tmp";
    fs::create_directories(tmp);
    const std::string relative_home = "HOME is a relative path (\"relative-home\")";

    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string storage, cache;  // "" for in memory; "<private>" stands for the private folder
        std::string reasons;         // "" when nothing was replaced
        std::vector<std::string> replaced;
        bool temporary = false;
    };
    // The private folder expected whenever the runtime folder is usable.
    const std::string runtime_private = (runtime / id).string();
    const std::string read_only = " cannot be written (Read-only file system)";
    const std::string no_room = " has only 12 KiB free (16 MiB needed)";
    // In "nearly full home" all three checks give the same text, so the reasons hold it once. "no
    // runtime folder" has no XDG_RUNTIME_DIR and falls back to mkdtemp under tmp. "no folder can
    // be made" points TMPDIR at a folder that does not exist, so mkdtemp fails and the storage
    // stays in memory.
    const std::vector<Case> cases = {
        {"usable home", {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", runtime.string()}},
         "/h/.local/share/" + id + "/webview", "/h/.cache/" + id + "/webview", "", {}},
        {"usable XDG folders beside a relative home: only HOME is replaced",
         {{"HOME", "rel"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_RUNTIME_DIR", runtime.string()}},
         "/d/" + id + "/webview", "/c/" + id + "/webview", "HOME is a relative path (\"rel\")", {"HOME"}},
        {"relative home, no XDG folders",
         {{"HOME", "relative-home"}, {"XDG_RUNTIME_DIR", runtime.string()}},
         "<private>/share/" + id + "/webview", "<private>/cache/" + id + "/webview",
         "XDG_DATA_HOME is not set, XDG_CACHE_HOME is not set and " + relative_home,
         {"XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}},
        {"no home, data folder set",
         {{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "c"}, {"XDG_RUNTIME_DIR", runtime.string()}},
         "/d/" + id + "/webview", "<private>/cache/" + id + "/webview",
         "XDG_CACHE_HOME is a relative path (\"c\") and HOME is not set", {"XDG_CACHE_HOME", "HOME"}},
        {"a home that cannot be written", {{"HOME", "/ro"}, {"XDG_RUNTIME_DIR", runtime.string()}},
         "<private>/share/" + id + "/webview", "<private>/cache/" + id + "/webview",
         "/ro/.local/share" + read_only + ", /ro/.cache" + read_only + " and /ro" + read_only,
         {"XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}},
        {"a read-only data folder beside a usable home",
         {{"HOME", "/h"}, {"XDG_DATA_HOME", "/ro/data"}, {"XDG_RUNTIME_DIR", runtime.string()}},
         "<private>/share/" + id + "/webview", "/h/.cache/" + id + "/webview", "/ro/data" + read_only,
         {"XDG_DATA_HOME"}},
        {"a nearly full home", {{"HOME", "/full"}, {"XDG_RUNTIME_DIR", runtime.string()}},
         "<private>/share/" + id + "/webview", "<private>/cache/" + id + "/webview", "/full" + no_room,
         {"XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}},
        {"no runtime folder: a fresh temporary one", {{"HOME", ""}, {"TMPDIR", tmp.string()}},
         "<private>/share/" + id + "/webview", "<private>/cache/" + id + "/webview",
         "XDG_DATA_HOME is not set, XDG_CACHE_HOME is not set and HOME is empty",
         {"XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME", "XDG_RUNTIME_DIR"}, true},
        {"a usable home without a runtime folder: only the toolkit's runtime folder is private",
         {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "relative"}, {"TMPDIR", tmp.string()}},
         "/h/.local/share/" + id + "/webview", "/h/.cache/" + id + "/webview", "", {"XDG_RUNTIME_DIR"}, true},
        {"no folder can be made: in memory", {{"TMPDIR", (dir.path / "missing").string()}}, "", "",
         "XDG_DATA_HOME is not set, XDG_CACHE_HOME is not set and HOME is not set", {}},
    };
    // Folders under /ro cannot be written (the nearest one that exists is named), /full has no room; every other
    // folder can be written.
    const WritableCheck check = [no_room](const fs::path& folder) -> std::optional<std::string> {
        // Prefix matching stands in for cannot_write climbing to the nearest existing folder:
        // "/ro/.local/share/<id>/webview" reports "/ro/.local/share", and "/ro" itself reports
        // "/ro".
        const std::string text = folder.string();
        if (text.rfind("/full", 0) == 0) return "/full" + no_room;
        if (text.rfind("/ro", 0) != 0) return std::nullopt;
        for (const char* existing : {"/ro/.local/share", "/ro/.cache", "/ro/data"})
            if (text.rfind(existing, 0) == 0) return std::string(existing) + " cannot be written (Read-only file system)";
        return std::string("/ro cannot be written (Read-only file system)");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The real make_private_folder runs, so the private folder and its home and runtime
        // subfolders are actually made on disk.
        const WebStorage storage = web_storage_folders(id, env_of(c.env), check);
        const std::string folder = storage.private_folder ? storage.private_folder->string() : "";
        // Replaces the private folder's path with "<private>", so the expectations need not know
        // the random name mkdtemp gives.
        auto shown = [&](const std::optional<fs::path>& path) {
            if (!path) return std::string();
            std::string text = path->string();
            if (!folder.empty() && text.rfind(folder, 0) == 0) text = "<private>" + text.substr(folder.size());
            return text;
        };
        EXPECT_EQ(shown(storage.storage), c.storage);
        EXPECT_EQ(shown(storage.cache), c.cache);
        std::vector<std::string> replaced;
        for (const auto& [variable, value] : storage.replaced_homes) {
            replaced.push_back(variable);
            // Every replaced variable must point inside the private folder.
            EXPECT_EQ(value.rfind(folder + "/", 0), 0u) << value;
        }
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(storage.private_folder_is_temporary, c.temporary);
        if (c.reasons.empty()) {
            EXPECT_EQ(storage.notice, "");
            // With no reasons, a private folder exists only when the runtime folder was replaced;
            // that replacement is then the last pair, and its folder has mode 0700.
            EXPECT_EQ(storage.private_folder.has_value(), !replaced.empty());
            if (!replaced.empty()) {
                EXPECT_EQ(storage.replaced_homes.back().second, folder + "/runtime");
                EXPECT_EQ(fs::status(folder + "/runtime").permissions() & fs::perms::all, fs::perms::owner_all);
            }
            continue;
        }
        // An empty expected storage means the in-memory notice, which names no folder.
        if (c.storage.empty()) {
            EXPECT_EQ(storage.notice,
                      "[storage] the web views keep their storage in memory (no private folder could be made): " +
                          c.reasons);
            continue;
        }
        ASSERT_TRUE(storage.private_folder);
        const std::string kind = c.temporary
                                     ? "a temporary folder private to this user, removed at exit with what the pages "
                                       "stored"
                                     : "a folder private to this user";
        // When the storage or the cache moved, the storage message is expected; otherwise only
        // HOME moved.
        if (c.storage.rfind("<private>", 0) == 0 || c.cache.rfind("<private>", 0) == 0) {
            EXPECT_EQ(storage.notice,
                      "[storage] the web views keep their storage in " + folder + ", " + kind + ": " + c.reasons);
        } else {
            EXPECT_EQ(storage.notice,
                      "[storage] the web engine's home is " + folder + "/home, " + kind + ": " + c.reasons);
        }
        for (const auto& [variable, value] : storage.replaced_homes) {
            if (variable != "HOME") continue;
            EXPECT_EQ(value, folder + "/home");
            // The replaced home must be a real folder that only the owner may enter.
            EXPECT_EQ(fs::symlink_status(value).permissions() & fs::perms::all, fs::perms::owner_all);
        }
        // A temporary folder lies directly in TMPDIR and begins with "<id>-"; otherwise it is the
        // runtime folder's <id> subfolder.
        if (c.temporary) {
            EXPECT_EQ(fs::path(folder).parent_path(), tmp);
            EXPECT_EQ(fs::path(folder).filename().string().rfind(id + "-", 0), 0u) << folder;
        } else {
            EXPECT_EQ(folder, runtime_private);
        }
        // Whichever kind was made, the private folder has mode 0700.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

TEST(WebStorage, AFolderWithoutRoomCannotHoldTheStorage) {
    EXPECT_EQ(too_little_room("/h/.cache", kMinimumFreeBytes), std::nullopt);
    // 16 MiB - 1 byte is 16777215 bytes, and floored to KiB that reads as 16383.
    EXPECT_EQ(too_little_room("/h/.cache", kMinimumFreeBytes - 1), "/h/.cache has only 16383 KiB free (16 MiB needed)");
    EXPECT_EQ(too_little_room("/h/.cache", 0), "/h/.cache has only 0 KiB free (16 MiB needed)");
}

// The runtime folder is used only when it, and the folder made in it, are real folders of this user that nobody
// else may enter; otherwise a fresh temporary folder is made.
TEST(WebStorage, APrivateFolderIsNeverOneThatOthersCanEnterOrALink) {
    const std::string id = "zov.erivediziziva.vired";
    TempDir dir;
    const fs::path tmp = dir.path / "tmp";
    fs::create_directories(tmp);
    const fs::path open_runtime = dir.path / "open-runtime";
    fs::create_directories(open_runtime);
    // Mode 0755: others may enter this runtime folder, so make_private_folder rejects it.
    fs::permissions(open_runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec, fs::perm_options::replace);
    const fs::path linked_runtime = dir.path / "linked-runtime";
    fs::create_directories(linked_runtime);
    fs::permissions(linked_runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(dir.path / "elsewhere");
    fs::permissions(dir.path / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
    // The runtime folder is private, but <id> inside it is a link to a private folder; lstat sees
    // the link and rejects it.
    fs::create_directory_symlink(dir.path / "elsewhere", linked_runtime / id);
    const fs::path shared_inside = dir.path / "shared-inside";
    fs::create_directories(shared_inside / id);
    fs::permissions(shared_inside, fs::perms::owner_all, fs::perm_options::replace);
    // Mode 0777 on the existing <id> folder: mkdir meets EEXIST, and is_private_folder then
    // rejects the folder.
    fs::permissions(shared_inside / id, fs::perms::all, fs::perm_options::replace);

    // The four runtime values cover a folder others can enter, a link inside the runtime folder, a
    // shared <id> folder and a relative value; each must end in a fresh temporary folder under
    // tmp.
    for (const fs::path& runtime : {open_runtime, linked_runtime, shared_inside, fs::path("relative")}) {
        SCOPED_TRACE(runtime.string());
        auto folder = make_private_folder(id, env_of({{"XDG_RUNTIME_DIR", runtime.string()}, {"TMPDIR", tmp.string()}}));
        ASSERT_TRUE(folder);
        EXPECT_TRUE(folder->temporary);
        EXPECT_EQ(folder->path.parent_path(), tmp);
        EXPECT_EQ(fs::symlink_status(folder->path).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    // A rejected runtime folder is not written into at all.
    EXPECT_FALSE(fs::exists(open_runtime / id));
}

// The temporary private folders that crashed runs leave behind are removed at the next start; nothing else is: not a
// live process's folder, not one another process holds locked, not a link, not a folder others may enter, not
// another name, and never what a link inside points to.
TEST(WebStorage, ASweepRemovesOnlyTheFoldersOfEndedRuns) {
    const std::string id = "zov.erivediziziva.vired";
    TempDir dir;
    const fs::path tmp = dir.path / "tmp";
    fs::create_directories(tmp);
    const auto env = env_of({{"TMPDIR", tmp.string()}});
    // The child exits at once and is reaped, so its pid names an ended process, unless the system
    // hands that pid out again in the meantime.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string ended = std::to_string(child);

    const auto private_folder = [&](const std::string& name) {
        fs::create_directories(tmp / name / "share");
        fs::permissions(tmp / name, fs::perms::owner_all, fs::perm_options::replace);
        return tmp / name;
    };
    const fs::path outside = dir.path / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "kept") << "x";
    // Right name, private, owner ended: removed by the sweep, while the link inside is removed
    // without touching outside/kept.
    const fs::path crashed = private_folder(id + "-" + ended + "-a1B2c3");
    fs::create_directory_symlink(outside, crashed / "share" / "link");
    const fs::path locked = private_folder(id + "-" + ended + "-lockd1");
    // This descriptor comes from a separate open, so its flock conflicts with the sweep's lock
    // even within one process, and the sweep must skip the folder.
    const int lock = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    // Pid 1 always exists; kill answers EPERM to an unprivileged caller, which still counts as
    // alive.
    const fs::path live = private_folder(id + "-1-live01");
    // Carries this process's own pid, and is also locked by make_private_folder.
    const fs::path mine = make_private_folder(id, env)->path;
    const fs::path open = private_folder(id + "-" + ended + "-open01");
    // The others-exec bit makes this folder one that others may enter.
    fs::permissions(open, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
    // Correctly named, but a link: lstat sees it as not a folder.
    const fs::path linked = tmp / (id + "-" + ended + "-link01");
    fs::create_directory_symlink(outside, linked);
    // Names that fail the parse: a pid that is not digits, a five-character suffix, another
    // prefix, and no pid at all.
    const fs::path other_names[] = {private_folder(id + "-x-abc123"), private_folder(id + "-" + ended + "-abc12"),
                                    private_folder("other-" + ended + "-abc123"), private_folder(id + "-abc123")};

    // Only the crashed run's folder goes.
    EXPECT_THAT(sweep_private_folders(id, env), ElementsAre(crashed));
    EXPECT_FALSE(fs::exists(fs::symlink_status(crashed)));
    EXPECT_TRUE(fs::exists(outside / "kept"));
    for (const fs::path& kept : {locked, live, mine, open, linked}) EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
    for (const fs::path& kept : other_names) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(linked));
    ::close(lock);
    // With its lock released and its owner's pid ended, the locked folder goes on the next sweep.
    EXPECT_THAT(sweep_private_folders(id, env), ElementsAre(locked));  // its holder has ended
    // The temporary folder's name carries this process's pid, which is what lets the sweep skip
    // it.
    EXPECT_EQ(fs::path(mine).filename().string().rfind(id + "-" + std::to_string(::getpid()) + "-", 0), 0u) << mine;
}

TEST(Autostart, ExecValueQuotesByTheDesktopEntryRules) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string exec;
    };
    // The expected values are C++ literals. Once the literal's own escaping is undone, the program
    // is always quoted. A quote, dollar or backquote inside it gets two backslashes before it, a
    // backslash becomes four, and % becomes %%. Arguments are quoted only when they contain a
    // space or a ';'.
    std::vector<Case> cases = {
        {"/usr/bin/morrin", {"--autostart"}, "\"/usr/bin/morrin\" --autostart"},
        {"/opt/My Apps/morrin", {"--autostart"}, "\"/opt/My Apps/morrin\" --autostart"},
        {"/opt/a\"b$c`d/x", {}, "\"/opt/a\\\\\"b\\\\$c\\\\`d/x\""},
        {"/opt/back\\slash", {}, "\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%/m", {"--autostart"}, "\"/opt/100%%/m\" --autostart"},
        {"/m", {"two words", "a;b"}, "\"/m\" \"two words\" \"a;b\""},
    };
    for (const auto& c : cases) {
        auto exec = desktop_exec_value(c.program, c.args);
        ASSERT_TRUE(exec.ok()) << c.program;
        EXPECT_EQ(*exec, c.exec) << c.program;
    }
    // A newline has no quoted form in an Exec value, so the call fails.
    EXPECT_FALSE(desktop_exec_value("/opt/new\nline", {}).ok());
}

TEST(Autostart, EnableWritesTheEntryDisableRemovesItSwitchedOffEntriesCountAsOff) {
    TempDir dir;
    // The entry is written below a temporary XDG_CONFIG_HOME, with a program path that contains a
    // space.
    AutostartEntry entry("zov.erivediziziva.vired", "Morrin Halvane Voice", {"--autostart"},
                         env_of({{"XDG_CONFIG_HOME", dir.path.string()}}),
                         [] { return common::Result<fs::path>(fs::path("/opt/Morrin Halvane/companion")); });
    ASSERT_TRUE(entry.prepare().ok());
    EXPECT_EQ(entry.entry_path(), dir.path / "autostart" / "zov.erivediziziva.vired.desktop");
    EXPECT_EQ(entry.is_enabled().value(), false);

    // Disabling an entry that does not exist fails with the system's error text.
    auto missing = entry.disable();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    ASSERT_TRUE(entry.enable().ok());
    ASSERT_TRUE(entry.enable().ok());  // twice: written again, no error
    EXPECT_EQ(entry.is_enabled().value(), true);
    auto text = read_file(entry.entry_path());
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/Morrin Halvane/companion\" --autostart\n"), std::string::npos);
    EXPECT_NE(text.find("\nName=Morrin Halvane Voice\n"), std::string::npos);

    // An entry switched off by either key counts as off, and enable writes a new entry over it.
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        std::ofstream(entry.entry_path()) << "[Desktop Entry]\nType=Application\nExec=/x\n" << off << "\n";
        EXPECT_EQ(entry.is_enabled().value(), false) << off;
        ASSERT_TRUE(entry.enable().ok());
        EXPECT_EQ(entry.is_enabled().value(), true) << off;
    }
    ASSERT_TRUE(entry.disable().ok());
    EXPECT_EQ(entry.is_enabled().value(), false);
}

TEST(Autostart, PrepareFailsWithoutAProgramPath) {
    // prepare passes on the program-path error word for word.
    AutostartEntry no_path("id", "App", {}, env_of({{"HOME", "/h"}}),
                           [] { return common::Result<fs::path>(common::error("cannot determine the program's path")); });
    EXPECT_EQ(no_path.prepare().error(), "cannot determine the program's path");
}

// Without a configuration folder the program runs on; every operation of the entry names the real cause.
TEST(Autostart, WithoutAConfigurationFolderEveryOperationSaysWhy) {
    // Each operation gives this prefix followed by roaming_app_data_missing_reason.
    const std::string prefix = "start at login is not available: cannot determine the autostart folder: ";
    struct Case {
        std::map<std::string, std::string> env;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {{}, "XDG_CONFIG_HOME is not set and HOME is not set"},
        {{{"HOME", "rel"}}, "XDG_CONFIG_HOME is not set and HOME is a relative path (\"rel\")"},
        {{{"XDG_CONFIG_HOME", "cfg"}, {"HOME", ""}},
         "XDG_CONFIG_HOME is a relative path (\"cfg\") and HOME is empty"},
    };
    for (const auto& c : cases) {
        AutostartEntry entry("id", "App", {}, env_of(c.env), [] { return common::Result<fs::path>(fs::path("/p")); });
        // prepare succeeds without a folder; the error appears only when the entry is used.
        ASSERT_TRUE(entry.prepare().ok()) << c.cause;
        EXPECT_EQ(entry.is_enabled().error(), prefix + c.cause);
        EXPECT_EQ(entry.enable().error(), prefix + c.cause);
        EXPECT_EQ(entry.disable().error(), prefix + c.cause);
    }
    // With an absolute HOME there is a folder, so the reason is empty.
    EXPECT_EQ(roaming_app_data_missing_reason(env_of({{"HOME", "/h"}})), "");
}

TEST(SingleInstance, HandoverTextRoundTripsAndSplitsAsSent) {
    struct Case {
        std::string message;
        std::string folder;
        std::vector<std::string> args;
    };
    // The first '|' ends the folder, and a message without one is all folder. Empty arguments are
    // kept, a NUL ends the message, and an invalid UTF-8 byte turns into U+FFFD (EF BF BD). The
    // string with the NUL is built with an explicit length of 12, so its tail is included.
    std::vector<Case> cases = {
        {"/home/u|/usr/bin/m|--debug", "/home/u", {"/usr/bin/m", "--debug"}},
        {"|/usr/bin/m", "", {"/usr/bin/m"}},
        {"/only", "/only", {}},
        {"/w|a||b", "/w", {"a", "", "b"}},
        {std::string("/w|a\0ignored", 12), "/w", {"a"}},
        {"/w|\xff", "/w", {"\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) {
        auto handover = decode_handover(c.message);
        EXPECT_EQ(handover.working_folder, c.folder);
        EXPECT_EQ(handover.arguments, c.args);
    }
    EXPECT_EQ(encode_handover("/w", {"/bin/m", "--autostart"}), "/w|/bin/m|--autostart");
}

// A context that declares a single window labelled "main".
context::AppContext one_window() {
    context::AppContext ctx;
    context::WindowDecl main;
    main.label = "main";
    ctx.windows = {main};
    return ctx;
}

TEST(SingleInstance, ASecondLaunchHandsOverAndEndsWithZero) {
    // The pid and a random value keep concurrent runs from meeting on the same socket name.
    std::string name = "companion-test-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device()());
    shell::memory::MemoryApp first_app(one_window());
    std::mutex mutex;
    std::vector<std::string> got_args;
    std::string got_folder;
    bool on_loop = false;
    SingleInstanceOptions first_options;
    first_options.socket_name = name;
    SingleInstancePlugin first(
        [&](shell::App&, std::vector<std::string> args, std::string folder) {
            std::lock_guard lock(mutex);
            got_args = std::move(args);
            got_folder = std::move(folder);
            on_loop = first_app.on_loop_thread();
        },
        first_options);
    ASSERT_TRUE(first.initialize(first_app).ok());
    EXPECT_TRUE(first.is_first_instance());

    shell::memory::MemoryApp second_app(one_window());
    std::optional<int> exit_code;
    SingleInstanceOptions second_options;
    second_options.socket_name = name;
    second_options.arguments = {"/usr/bin/companion", "--debug"};
    second_options.working_folder = "/home/player";
    // The exit is recorded instead of ending the test process.
    second_options.exit_process = [&](int code) { exit_code = code; };
    SingleInstancePlugin second(nullptr, second_options);
    ASSERT_TRUE(second.initialize(second_app).ok());
    EXPECT_EQ(exit_code, 0);
    EXPECT_FALSE(second.is_first_instance());
    std::lock_guard lock(mutex);  // the callback ran before the acknowledgement
    EXPECT_THAT(got_args, ElementsAre("/usr/bin/companion", "--debug"));
    EXPECT_EQ(got_folder, "/home/player");
    EXPECT_TRUE(on_loop);
}

// A peer that sends a byte now and then, faster than any per-read timeout, must not hold the listener: its
// connection is dropped when the message's time is up, and the next launch is handed over.
TEST(SingleInstance, ATricklingPeerIsDroppedAndTheNextLaunchIsServed) {
    std::string name = "companion-test-trickle-" + std::to_string(::getpid());
    shell::memory::MemoryApp first_app(one_window());
    std::atomic<int> handovers{0};
    SingleInstanceOptions options;
    options.socket_name = name;
    // Three hundred milliseconds for a whole message, shorter than the trickle of fifty bytes a
    // hundred milliseconds apart.
    options.message_time_limit = std::chrono::milliseconds(300);
    SingleInstancePlugin first([&](shell::App&, std::vector<std::string>, std::string) { ++handovers; }, options);
    ASSERT_TRUE(first.initialize(first_app).ok());

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address leaves sun_path[0] as NUL, which puts the name in Linux's abstract
    // namespace; the length counts the leading NUL and the name, with no trailing NUL.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    // One byte every 100 ms for up to 5 s, until the listener hangs up.
    bool dropped = false;
    for (int sent = 0; sent < 50 && !dropped; ++sent) {
        // MSG_NOSIGNAL makes a send on a closed connection fail instead of raising SIGPIPE.
        if (::send(peer, "x", 1, MSG_NOSIGNAL) != 1) break;
        pollfd hangup{peer, POLLIN, 0};
        if (::poll(&hangup, 1, 100) == 1) {
            char byte;
            // recv answering 0 is the listener's orderly shutdown.
            dropped = ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
        }
    }
    ::close(peer);
    EXPECT_TRUE(dropped) << "the listener kept a trickling connection open";
    // The bytes that trickled in never count as a handover.
    EXPECT_EQ(handovers.load(), 0);

    shell::memory::MemoryApp second_app(one_window());
    std::optional<int> exit_code;
    SingleInstanceOptions second_options;
    second_options.socket_name = name;
    second_options.exit_process = [&](int code) { exit_code = code; };
    SingleInstancePlugin second(nullptr, second_options);
    ASSERT_TRUE(second.initialize(second_app).ok());
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(handovers.load(), 1);
}

TEST(SingleInstance, ANameFreedByAnEndedInstanceMakesTheNextLaunchFirst) {
    std::string name = "companion-test-free-" + std::to_string(::getpid());
    shell::memory::MemoryApp app(one_window());
    SingleInstanceOptions options;
    options.socket_name = name;
    // A launch that wrongly takes itself for a second instance would call this and fail the test.
    options.exit_process = [](int) { FAIL() << "must not exit"; };
    {
        // Destroyed at the end of this block, which frees the name for the next launch.
        SingleInstancePlugin first(nullptr, options);
        ASSERT_TRUE(first.initialize(app).ok());
        EXPECT_TRUE(first.is_first_instance());
    }
    SingleInstancePlugin next(nullptr, options);
    ASSERT_TRUE(next.initialize(app).ok());
    EXPECT_TRUE(next.is_first_instance());
}

TEST(SingleInstance, TheNameIsOnePerUserSession) {
    // Answers only XDG_RUNTIME_DIR; every other variable reads as unset.
    auto env_with = [](std::optional<std::string> runtime) {
        return [runtime](const std::string& name) -> std::optional<std::string> {
            return name == "XDG_RUNTIME_DIR" ? runtime : std::nullopt;
        };
    };
    // An unset or empty runtime folder gives "<id>-si-<uid>". An absolute one adds "-" and 16 more
    // characters that depend on the path, so two sessions differ and the same path always gives
    // the same name.
    const std::string user = "zov.erivediziziva.vired-si-" + std::to_string(::getuid());
    EXPECT_EQ(single_instance_socket_name("zov.erivediziziva.vired", env_with(std::nullopt)), user);
    EXPECT_EQ(single_instance_socket_name("zov.erivediziziva.vired", env_with("")), user);
    auto a = single_instance_socket_name("zov.erivediziziva.vired", env_with("/run/user/1000"));
    auto b = single_instance_socket_name("zov.erivediziziva.vired", env_with("/tmp/other-session/runtime"));
    EXPECT_EQ(a.rfind(user + "-", 0), 0u);
    EXPECT_EQ(a.size(), user.size() + 17);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, single_instance_socket_name("zov.erivediziziva.vired", env_with("/run/user/1000")));
}

TEST(ForegroundWindows, FakeRemembersAndRefusesVanishedWindows) {
    FakeForegroundWindows fake;
    EXPECT_EQ(fake.current(), std::nullopt);
    // The fake answers none until a window is set; a window removed afterwards is refused and no
    // activation is recorded.
    fake.set_current(42);
    EXPECT_EQ(fake.current(), 42u);
    fake.remove(42);
    EXPECT_FALSE(fake.activate(42));
    EXPECT_TRUE(fake.activations().empty());
}

TEST(ForegroundWindows, X11ReadsTheActiveWindowAndRefusesUnknownWindows) {
    // Without DISPLAY no connection can be made, so the test is skipped rather than failed.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    auto windows = make_x11_foreground_windows();
    (void)windows->current();  // any answer; it must not fail or hang without a window manager
    // Window 0x7fffffff is not expected in the window manager's client list, so activate returns
    // false before sending anything.
    EXPECT_FALSE(windows->activate(0x7fffffff));  // not a client of the window manager
}

}  // namespace
}  // namespace os
