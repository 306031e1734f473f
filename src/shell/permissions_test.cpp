#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using shell::Json;
using shell::PermissionTable;
using shell::RemoteCapability;

const std::string kLocal = std::string(shell::kLocalOrigin) + "/index.html";

Json read_config() {
    const std::filesystem::path path = COMPANION_PERMISSIONS_JSON;
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

TEST(PermissionTable, BuiltInTableIsTheResolvedConfiguration) {
    auto resolved = PermissionTable::resolve(read_config());
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    const PermissionTable built_in = PermissionTable::built_in();
    EXPECT_EQ(resolved->local_commands(), built_in.local_commands());
    EXPECT_EQ(resolved->windows(), built_in.windows());
    EXPECT_EQ(built_in.windows(), (std::vector<std::string>{"layout-editor", "main", "map-window", "voice-overlay"}));
}

TEST(PermissionTable, ResolvedTableHas115CommandsByGroup) {
    const auto commands = PermissionTable::built_in().local_commands();
    EXPECT_EQ(commands.size(), 115u);
    std::map<std::string, int> groups;
    for (const auto& command : commands) {
        if (command.rfind("plugin:", 0) == 0) {
            groups[command.substr(7, command.find('|') - 7)]++;
        } else {
            groups["program"]++;
        }
    }
    const std::map<std::string, int> expected = {
        {"program", 14}, {"app", 8},   {"event", 4},   {"image", 5},    {"menu", 22},   {"path", 8},
        {"resources", 1}, {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 33},
    };
    EXPECT_EQ(groups, expected);
}

struct Decision {
    const char* window;
    std::string url;
    const char* command;
    bool allowed;
};

void expect_decisions(const PermissionTable& table, const std::vector<Decision>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(table.allows(c.window, c.url, c.command), c.allowed)
            << c.window << " | " << c.url << " | " << c.command;
    }
}

TEST(PermissionTable, LocalPagesOfTheFourWindows) {
    const std::string local = shell::kLocalOrigin;
    expect_decisions(PermissionTable::built_in(), {
        {"main", kLocal, "open_map_window", true},
        {"voice-overlay", local + "/overlay.html", "open_map_window", true},
        {"map-window", local + "/map-overlay.html", "restore_game_focus", true},
        {"layout-editor", local + "/overlay-layout-editor.html", "close_layout_editor_window", true},
        {"main", local, "autostart_get", true},
        {"main", local + "/", "grant_web_app_origin", true},
        {"main", kLocal, "plugin:updater|check", true},
        {"map-window", kLocal, "plugin:window|current_monitor", true},
        {"map-window", kLocal, "plugin:window|primary_monitor", true},
        {"map-window", kLocal, "plugin:window|set_size", true},
        {"map-window", kLocal, "plugin:window|set_position", true},
        {"main", kLocal, "plugin:event|listen", true},
        {"main", kLocal, "plugin:event|emit", true},
        {"main", kLocal, "plugin:event|unlisten", true},
        // never granted
        {"main", kLocal, "plugin:autostart|enable", false},
        {"main", kLocal, "plugin:autostart|is_enabled", false},
        {"main", kLocal, "plugin:opener|open_url", false},
        {"main", kLocal, "plugin:opener|reveal_item_in_dir", false},
        {"main", kLocal, "plugin:window|set_always_on_top", false},
        {"main", kLocal, "plugin:window|set_ignore_cursor_events", false},
        {"main", kLocal, "plugin:window|close", false},
        {"main", kLocal, "plugin:window|destroy", false},
        {"main", kLocal, "plugin:webview|create_webview", false},
        // names outside the table
        {"main", kLocal, "Update_check", false},
        {"main", kLocal, "update_check ", false},
        {"main", kLocal, "update_chec", false},
        {"main", kLocal, "", false},
        {"main", kLocal, "plugin:window|show ", false},
        // other windows and other pages
        {"settings", kLocal, "open_map_window", false},
        {"", kLocal, "open_map_window", false},
        {"Main", kLocal, "open_map_window", false},
        {"main", "https://site.example/", "open_map_window", false},
        {"main", "https://site.example/", "plugin:event|listen", false},
        {"main", "companion://localhost.evil/index.html", "open_map_window", false},
        {"main", "companion://localhost@evil/index.html", "open_map_window", false},
        {"main", "companion://localhost:8080/index.html", "open_map_window", false},
        {"main", "companion://localhostx/", "open_map_window", false},
        {"main", "http://localhost/index.html", "open_map_window", false},
        {"main", "about:blank", "open_map_window", false},
        {"main", "", "open_map_window", false},
    });
}

RemoteCapability web_app(const std::string& origin) {
    return {"web-app-remote", "main", origin, {"core:event:allow-listen", "core:event:allow-emit"}};
}

TEST(PermissionTable, GrantedOriginMayListenAndEmitInMainOnly) {
    PermissionTable table = PermissionTable::built_in();
    ASSERT_TRUE(table.add_capability(web_app("https://site.example")).ok());
    expect_decisions(table, {
        {"main", "https://site.example/", "plugin:event|listen", true},
        {"main", "https://site.example/app?x=1#y", "plugin:event|listen", true},
        {"main", "https://site.example", "plugin:event|emit", true},
        {"main", "https://site.example/a", "plugin:event|unlisten", true},
        {"main", "https://site.example/", "plugin:event|emit_to", false},
        {"main", "https://site.example/", "open_map_window", false},
        {"main", "https://site.example/", "grant_web_app_origin", false},
        {"main", "https://site.example/", "plugin:window|show", false},
        {"main", "https://site.example/", "plugin:updater|check", false},
        {"map-window", "https://site.example/", "plugin:event|listen", false},
        {"voice-overlay", "https://site.example/", "plugin:event|emit", false},
        // look-alikes
        {"main", "https://site.example.evil/", "plugin:event|listen", false},
        {"main", "https://site.examplex/", "plugin:event|listen", false},
        {"main", "https://site.exampl/", "plugin:event|listen", false},
        {"main", "https://site.example:8443/", "plugin:event|listen", false},
        {"main", "https://site.example@evil.test/", "plugin:event|listen", false},
        {"main", "https://user@site.example/", "plugin:event|listen", false},
        {"main", "http://site.example/", "plugin:event|listen", false},
        {"main", "wss://site.example/", "plugin:event|listen", false},
        {"main", "xhttps://site.example/", "plugin:event|listen", false},
    });
    // Local pages keep exactly their table.
    EXPECT_TRUE(table.allows("main", kLocal, "open_map_window"));
}

TEST(PermissionTable, LoopbackOriginWithPortIsMatchedLiterally) {
    PermissionTable table = PermissionTable::built_in();
    ASSERT_TRUE(table.add_capability(web_app("http://localhost:8080")).ok());
    expect_decisions(table, {
        {"main", "http://localhost:8080/", "plugin:event|listen", true},
        {"main", "http://localhost:8080/page", "plugin:event|emit", true},
        {"main", "http://localhost:8080.evil/", "plugin:event|listen", false},
        {"main", "http://localhost:80800/", "plugin:event|listen", false},
        {"main", "http://localhost/", "plugin:event|listen", false},
        {"main", "http://localhost:8080@evil/", "plugin:event|listen", false},
        {"main", "http://127.0.0.1:8080/", "plugin:event|listen", false},
    });
}

TEST(PermissionTable, OriginIsNeverAPattern) {
    PermissionTable table = PermissionTable::built_in();
    ASSERT_TRUE(table.add_capability(web_app("https://*.example")).ok());
    expect_decisions(table, {
        {"main", "https://a.example/", "plugin:event|listen", false},
        {"main", "https://*.example/", "plugin:event|listen", true},
    });
}

TEST(PermissionTable, RunTimeCapabilityRefusals) {
    struct Case {
        RemoteCapability capability;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"web-app-remote", "main", "https://site.example", {"core:window:allow-show"}},
         "capability web-app-remote: core:window:allow-show cannot be granted at run time (only event listen and "
         "emit)"},
        {{"web-app-remote", "main", "https://site.example", {"allow-open-map-window"}},
         "capability web-app-remote: allow-open-map-window cannot be granted at run time (only event listen and "
         "emit)"},
        {{"web-app-remote", "main", "https://site.example", {"core:event:default"}},
         "capability web-app-remote: core:event:default cannot be granted at run time (only event listen and emit)"},
        {{"", "main", "https://site.example", {}}, "capability without an identifier"},
        {{"x", "", "https://site.example", {}}, "capability x names no window"},
        {{"x", "main", "site.example", {}}, "capability x: origin \"site.example\" has no scheme"},
        {{"x", "main", "https://", {}}, "capability x: origin \"https://\" has no host"},
        {{"x", "main", "https://site.example/", {}},
         "capability x: origin \"https://site.example/\" is not a bare origin"},
        {{"x", "main", "https://u@site.example", {}},
         "capability x: origin \"https://u@site.example\" is not a bare origin"},
        {{"x", "main", "https://site.example?q", {}},
         "capability x: origin \"https://site.example?q\" is not a bare origin"},
        {{"x", "main", "HTTPS://site.example", {}}, "capability x: origin \"HTTPS://site.example\" has an invalid scheme"},
        {{"x", "main", shell::kLocalOrigin, {}}, "capability x: the local origin cannot be granted"},
    };
    for (const auto& c : cases) {
        PermissionTable table = PermissionTable::built_in();
        auto status = table.add_capability(c.capability);
        ASSERT_FALSE(status.ok()) << c.expected;
        EXPECT_EQ(status.error(), c.expected);
        EXPECT_FALSE(table.allows("main", "https://site.example/", "plugin:event|listen"));
    }
}

TEST(PermissionTable, SameIdentifierIsAddedOnce) {
    PermissionTable table = PermissionTable::built_in();
    ASSERT_TRUE(table.add_capability(web_app("https://one.example")).ok());
    auto second = table.add_capability(web_app("https://two.example"));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "capability web-app-remote is already in force");
    EXPECT_FALSE(table.allows("main", "https://two.example/", "plugin:event|listen"));
}

TEST(PermissionTable, CopiesKeepGrants) {
    PermissionTable table = PermissionTable::built_in();
    ASSERT_TRUE(table.add_capability(web_app("https://site.example")).ok());
    PermissionTable copy(table);
    EXPECT_TRUE(copy.allows("main", "https://site.example/", "plugin:event|listen"));
    PermissionTable assigned;
    EXPECT_FALSE(assigned.allows("main", kLocal, "open_map_window"));
    assigned = copy;
    EXPECT_TRUE(assigned.allows("main", "https://site.example/", "plugin:event|emit"));
    EXPECT_TRUE(assigned.allows("main", kLocal, "open_map_window"));
}

TEST(PermissionTable, RefusalText) {
    EXPECT_EQ(PermissionTable::refusal("update_check "), "Command update_check  not allowed by ACL");
    EXPECT_EQ(PermissionTable::refusal("plugin:opener|open_url"), "Command plugin:opener|open_url not allowed by ACL");
    // A name of megabytes is quoted by a short prefix.
    EXPECT_EQ(PermissionTable::refusal(std::string(8 << 20, 'c')),
              "Command " + std::string(64, 'c') + "... (8388608 bytes) not allowed by ACL");
}

Json document_with(Json capability_permissions, Json sets = Json::array()) {
    return Json{
        {"program",
         {{"permissions",
           {{{"identifier", "allow-a"}, {"allow", {"a"}}},
            {{"identifier", "deny-a"}, {"deny", {"a"}}},
            {{"identifier", "allow-b"}, {"allow", {"b"}}}}}}},
        {"shell_sets", sets},
        {"capabilities",
         {{{"identifier", "default"}, {"windows", {"main"}}, {"local", true}, {"permissions", capability_permissions}}}},
    };
}

TEST(PermissionTable, ResolvingDocuments) {
    auto plain = PermissionTable::resolve(document_with({"allow-a", "allow-b", "core:window:allow-set-focus"}));
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain->local_commands(), (std::vector<std::string>{"a", "b", "plugin:window|set_focus"}));

    auto denied = PermissionTable::resolve(document_with({"allow-a", "allow-b", "deny-a"}));
    ASSERT_TRUE(denied.ok());
    EXPECT_EQ(denied->local_commands(), (std::vector<std::string>{"b"}));

    const Json sets = {{{"identifier", "s1"}, {"permissions", {"s2", "updater:allow-download-and-install"}}},
                       {{"identifier", "s2"}, {"permissions", {"allow-b"}}}};
    auto nested = PermissionTable::resolve(document_with({"s1"}, sets));
    ASSERT_TRUE(nested.ok());
    EXPECT_EQ(nested->local_commands(), (std::vector<std::string>{"b", "plugin:updater|download_and_install"}));

    struct Bad {
        Json document;
        std::string expected;
    };
    const Json cycle = {{{"identifier", "s1"}, {"permissions", {"s2"}}},
                        {{"identifier", "s2"}, {"permissions", {"s1"}}}};
    Json remote = document_with({"allow-a"});
    remote["capabilities"][0]["local"] = false;
    Json other_windows = document_with({"allow-a"});
    other_windows["capabilities"].push_back(
        {{"identifier", "second"}, {"windows", {"map-window"}}, {"local", true}, {"permissions", {"allow-b"}}});
    const std::vector<Bad> bad = {
        {document_with({"allow-c"}), "unknown permission allow-c"},
        {document_with({"core:window:show"}), "unknown permission core:window:show"},
        {document_with({"s1"}, cycle), "permission set s1 includes itself"},
        {remote, "capability default is not for local pages; remote grants are made at run time"},
        {other_windows, "capability second names other windows than the capabilities before it"},
        {Json::array(), "permission document is not an object"},
    };
    for (const auto& b : bad) {
        auto result = PermissionTable::resolve(b.document);
        ASSERT_FALSE(result.ok()) << b.expected;
        EXPECT_EQ(result.error(), b.expected);
    }
}

}  // namespace
