// A page's call as the bridge reads it, without the web engine: the message text is read by the bridge's own call
// reader (nesting bounded), decided by the permission tables for the calling window and page, and a program
// command's arguments are taken out by the command dispatcher. Every call the dispatcher takes gets exactly one answer, the answer message can be written
// for the page, and an argument that was accepted reaches its body unchanged.
//
// The input is the calling window's label, the page's main-frame URL (what the web engine says, one line each)
// and then the message text.
#include "fuzz_support.h"
#include "lib/commands.h"
#include "shell/memory/null_app.h"
#include "shell/permissions.h"
#include "shell/qt/call_reader.h"

namespace {

using shell::Json;

// Each body answers what it was given, so the test can see that the argument arrived unchanged.
lib::CommandBodies echoing_bodies() {
    lib::CommandBodies bodies;
    auto nothing = [](auto&&...) -> lib::BodyResult { return Json(nullptr); };
    bodies.update_check = nothing;
    bodies.update_download = nothing;
    bodies.autostart_get = nothing;
    bodies.autostart_set = [](shell::App&, bool enabled) -> lib::BodyResult { return Json(enabled); };
    bodies.open_map_window = nothing;
    bodies.hide_map_window = nothing;
    bodies.restore_game_focus = nothing;
    bodies.grant_web_app_origin = [](shell::App&, const std::string& url) -> lib::BodyResult { return Json(url); };
    bodies.start_companion_login = [](shell::App&, const std::string& url) -> lib::BodyResult { return Json(url); };
    bodies.save_companion_credential = [](const std::string& token, std::int64_t expires,
                                          std::stop_token) -> lib::BodyResult {
        return Json{{"token", token}, {"expiresAtMs", expires}};
    };
    bodies.load_companion_credential = nothing;
    // One body that fails, so a failure's answer is exercised too.
    bodies.clear_companion_credential = [](std::stop_token) -> lib::BodyResult {
        throw std::runtime_error("store gone");
    };
    bodies.open_layout_editor_window = nothing;
    bodies.close_layout_editor_window = nothing;
    return bodies;
}

const shell::PermissionTable& table() {
    static const shell::PermissionTable granted = [] {
        shell::PermissionTable t = shell::PermissionTable::built_in();
        FUZZ_REQUIRE(t.add_capability(shell::RemoteCapability{
            "web-app-remote", "main", "http://localhost:3000", {"core:event:allow-listen", "core:event:allow-emit"}}));
        return t;
    }();
    return granted;
}

// The argument a body answers back, for the commands that take one.
std::optional<Json> expected_echo(std::string_view command, const Json& args) {
    auto at = [&](const char* key) { return args.is_object() && args.contains(key) ? args[key] : Json(); };
    if (command == "autostart_set") return at("enabled");
    if (command == "grant_web_app_origin") return at("url");
    if (command == "start_companion_login") return at("loginUrl");
    if (command == "save_companion_credential") return Json{{"token", at("token")}, {"expiresAtMs", at("expiresAtMs")}};
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::as_text(data, size);
    const std::string window(fuzz::take_line(rest));
    const std::string page_url(fuzz::take_line(rest));

    (void)shell::qt::leading_call_id(rest);
    const shell::qt::CallText read = shell::qt::read_call(rest);
    if (read.too_deep) {
        // Refused with an answer, never walked further.
        (void)Json(shell::qt::too_deep_refusal()).dump();
        return 0;
    }
    const Json& call = read.call;
    if (call.is_discarded() || !call.is_object() || !call.contains("id") || !call["id"].is_number_integer()) return 0;
    if (!call.contains("command") || !call["command"].is_string()) return 0;
    const std::string command = call["command"].get<std::string>();
    if (!table().allows(window, page_url, command)) {
        (void)Json(shell::PermissionTable::refusal(command)).dump();
        return 0;
    }
    // A remote page never reaches a program command.
    if (page_url.rfind(shell::kLocalOrigin, 0) != 0) FUZZ_REQUIRE(!lib::find_command(command));

    const Json args = call.contains("args") ? call["args"] : Json::object();
    const bool bytes = call.contains("bytes") && call["bytes"].is_boolean() && call["bytes"].get<bool>();

    int answers = 0;
    bool resolved = false;
    Json answered_value;
    shell::Responder respond([&](bool ok, Json value) {
        ++answers;
        resolved = ok;
        answered_value = value;
        const Json message{{"kind", "answer"}, {"id", call["id"]}, {"ok", ok}, {"value", std::move(value)}};
        try {
            (void)message.dump();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "answer cannot be written for the page: %s\n", e.what());
            FUZZ_REQUIRE(false);
        }
    });
    shell::testing::NullApp app;
    static const lib::CommandBodies bodies = echoing_bodies();
    const bool handled = lib::dispatch_command(app, shell::CommandCall{window, command, args, bytes, respond}, bodies);

    FUZZ_REQUIRE(handled == lib::find_command(command).has_value());
    FUZZ_REQUIRE(answers == (handled ? 1 : 0));
    if (handled && resolved) {
        if (auto echo = expected_echo(command, args)) FUZZ_REQUIRE(answered_value == *echo);
    }
    if (handled && !resolved) FUZZ_REQUIRE(answered_value.is_string() && !answered_value.get<std::string>().empty());
    return 0;
}
