// A page's call as the bridge answers it, without the web engine: the message text goes through take_call, the
// bridge's own reading (which answers a refused text itself), then the permission tables for the calling window
// and page, and a program command's arguments are taken out by the command dispatcher. Checked: a call whose id can
// be read gets exactly one answer (the shell's own operations aside, which the Qt shell answers), the answer can be
// written for the page, an argument that was accepted reaches its body unchanged, and whatever the reader accepts
// the value reader reads too.
//
// The input is the calling window's label, the page's main-frame URL (what the web engine says, one line each)
// and then the message text. A message that starts with the byte 0x01 is built instead of given: the rest is pieces
// separated by the byte 0x02, each a count (three bytes, little-endian) and a text repeated that many times (at least
// once). So a few bytes make a call as long, as wide or as deep as the bounds allow, and past them: the refusals of
// too many values, too wide arguments, too long a payload and too long a call are reached, and each is checked for
// its one answer.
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

// The message text that a builder input stands for (see above), at most a little longer than a call may be.
std::string built_message(std::string_view program) {
    constexpr std::size_t kLongest = shell::qt::kMaxCallLength + 1024;
    std::string text;
    while (!program.empty()) {
        std::string_view piece = fuzz::take_field(program, "\x02");
        if (piece.size() <= 3) continue;
        const std::size_t count = static_cast<unsigned char>(piece[0]) | (static_cast<unsigned char>(piece[1]) << 8) |
                                  (static_cast<std::size_t>(static_cast<unsigned char>(piece[2])) << 16);
        piece.remove_prefix(3);
        const std::size_t times = std::min(std::max<std::size_t>(count, 1), (kLongest - text.size()) / piece.size());
        if (times == 0) break;  // no room left
        // Doubled until long enough: appending a short piece millions of times is slow under the sanitizers.
        std::string repeated(piece);
        while (repeated.size() * 2 <= times * piece.size()) repeated += repeated;
        text += repeated;
        text.append(repeated, 0, times * piece.size() - repeated.size());
    }
    return text;
}

// The answer that a refused call's bound calls for, when a bound refused it.
std::optional<std::string> bound_refusal(const shell::qt::CallScan& scan, std::string_view text) {
    using namespace shell::qt;
    if (scan.too_deep) return too_deep_refusal();
    if (!scan.error.empty()) return std::nullopt;
    if (scan.values > kMaxCallValues)
        return "malformed call: " + std::to_string(scan.values) + " values, more than the " +
               std::to_string(kMaxCallValues) + " a call may have";
    if (!scan.command || text[scan.command->begin] != '"') return std::nullopt;
    const auto command = nlohmann::json::parse(text.substr(scan.command->begin, scan.command->size), nullptr, false);
    const bool emit = command == "plugin:event|emit";
    if (!emit && scan.args_values > kMaxCommandArgValues)
        return "malformed call: the arguments hold " + std::to_string(scan.args_values) + " values, more than the " +
               std::to_string(kMaxCommandArgValues) + " a command's arguments may have";
    if (emit && scan.payload) {
        const std::size_t characters = utf16_length(text.substr(scan.payload->begin, scan.payload->size));
        if (characters > kMaxEmitPayloadLength) return too_large_payload_refusal(characters);
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::as_text(data, size);
    const std::string window(fuzz::take_line(rest));
    const std::string page_url(fuzz::take_line(rest));
    std::string built;
    if (!rest.empty() && rest.front() == '\x01') {
        built = built_message(rest.substr(1));
        rest = built;
    }
    // Too long to be read: the bridge answers from the leading id alone.
    if (const std::size_t characters = shell::qt::utf16_length(rest); characters > shell::qt::kMaxCallLength) {
        const std::string refusal = shell::qt::too_long_refusal(characters);
        FUZZ_REQUIRE(refusal.find(std::to_string(shell::qt::kMaxCallLength)) != std::string::npos);
        return 0;
    }

    // What the reader accepts, the value reader reads, lone surrogates rewritten and all.
    std::string scanned(rest);
    const auto scan = shell::qt::scan_call(scanned);
    // Texts past a MiB (built ones) are left to the reader's own checks: the value reader would take seconds over
    // them under the sanitizers.
    const bool small = scanned.size() <= (std::size_t{1} << 20);
    const auto read = small ? nlohmann::json::parse(scanned, nullptr, /*allow_exceptions=*/false)
                            : nlohmann::json(nlohmann::json::value_t::discarded);
    if (small && scan.error.empty() && !scan.too_deep && scan.values <= shell::qt::kMaxCallValues)
        FUZZ_REQUIRE(!read.is_discarded());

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
    const Json id = small ? readable_id(rest, read) : shell::qt::call_id(std::string(rest));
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
            // A call refused for a bound is told which bound, and of how much it held.
            if (auto expected = bound_refusal(scan, scanned)) FUZZ_REQUIRE(answered_value == *expected);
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
        if (command == "plugin:event|emit" && small)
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
