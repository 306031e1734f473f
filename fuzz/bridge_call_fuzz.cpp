// A page's call as the bridge answers it, without the web engine: the message text goes through take_call, the
// bridge's own reading (which answers a refused text itself), then the permission tables for the calling window
// and page, and a program command's arguments are taken out by the command dispatcher. Checked: a call whose id can
// be read gets exactly one answer (the shell's own operations aside, which the Qt shell answers), the answer can be
// written for the page, an argument that was accepted reaches its body unchanged, and whatever the reader accepts
// the value reader reads too.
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

// The id of the call that `text` holds as the page interface writes it (first), else as the value reader reads it;
// null when there is none.
shell::Json readable_id(std::string_view text, const nlohmann::json& read) {
    const auto leading = shell::qt::leading_call_id(text);
    if (leading.is_number_integer()) return leading;
    if (read.is_object() && read.contains("id") && read["id"].is_number_integer()) return shell::Json(read["id"]);
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::as_text(data, size);
    const std::string window(fuzz::take_line(rest));
    const std::string page_url(fuzz::take_line(rest));

    // What the reader accepts, the value reader reads, lone surrogates rewritten and all.
    std::string scanned(rest);
    const auto scan = shell::qt::scan_call(scanned);
    if (scan.error.empty() && !scan.too_deep && scan.values <= shell::qt::kMaxCallValues)
        FUZZ_REQUIRE(!nlohmann::json::parse(scanned, nullptr, /*allow_exceptions=*/false).is_discarded());

    int answers = 0;
    bool resolved = false;
    Json answered_id;
    Json answered_value;
    const shell::qt::CallSink sink{
        [&](const Json& id) {
            return shell::Responder([&, id](bool ok, Json value) {
                ++answers;
                resolved = ok;
                answered_id = id;
                answered_value = value;
                const Json message{{"kind", "answer"}, {"id", id}, {"ok", ok}, {"value", std::move(value)}};
                try {
                    (void)message.dump();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "answer cannot be written for the page: %s\n", e.what());
                    FUZZ_REQUIRE(false);
                }
            });
        },
        [](const std::string& line) { FUZZ_REQUIRE(line.size() < 400); }};
    const auto read = nlohmann::json::parse(scanned, nullptr, /*allow_exceptions=*/false);
    const Json id = readable_id(rest, read);
    std::optional<shell::qt::PageCall> taken = shell::qt::take_call(std::string(rest), window, sink);
    if (!taken) {
        // Refused by the reader: answered exactly once, with "malformed call: ...", when its id can be read; a text
        // that is JSON without an id is no call; a text that is not JSON may still have an id the reader finds.
        if (!id.is_null()) {
            FUZZ_REQUIRE(answers == 1 && answered_id == id);
        } else {
            FUZZ_REQUIRE(answers <= (read.is_discarded() ? 1 : 0));
        }
        if (answers) {
            FUZZ_REQUIRE(!resolved);
            FUZZ_REQUIRE(answered_value.get<std::string>().rfind("malformed call: ", 0) == 0);
        }
        return 0;
    }
    FUZZ_REQUIRE(answers == 0 && taken->id == id);
    const std::string& command = taken->command;
    if (!table().allows(window, page_url, command)) {
        taken->respond.reject(shell::PermissionTable::refusal(command));
        FUZZ_REQUIRE(answers == 1 && answered_value.get<std::string>().size() < 200);
        return 0;
    }
    // A remote page never reaches a program command.
    if (page_url.rfind(shell::kLocalOrigin, 0) != 0) FUZZ_REQUIRE(!lib::find_command(command));
    // The shell's own operations are answered by the Qt shell; an emit's payload is passed on as the JSON it is.
    if (command.rfind("plugin:", 0) == 0) {
        if (command == "plugin:event|emit")
            FUZZ_REQUIRE(!nlohmann::json::parse(*taken->payload, nullptr, /*allow_exceptions=*/false).is_discarded());
        return 0;
    }

    const Json args = taken->args;
    shell::testing::NullApp app;
    static const lib::CommandBodies bodies = echoing_bodies();
    const bool handled = lib::dispatch_command(
        app, shell::CommandCall{window, command, taken->args, taken->bytes, taken->respond}, bodies);
    if (!handled) taken->respond.reject("Command " + command + " not found");

    FUZZ_REQUIRE(handled == lib::find_command(command).has_value());
    FUZZ_REQUIRE(answers == 1);
    if (handled && resolved) {
        if (auto echo = expected_echo(command, args)) FUZZ_REQUIRE(answered_value == *echo);
    }
    if (!resolved) FUZZ_REQUIRE(answered_value.is_string() && !answered_value.get<std::string>().empty());
    return 0;
}
