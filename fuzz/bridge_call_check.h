#pragma once
// A page's call as the bridge answers it, without the web engine, checked the same way by the two targets that feed
// it calls: bridge_call (calls as given, small and fast) and bridge_call_bounds (calls built to reach each bound of
// the reader). The message text goes through take_call, the bridge's own reading (which answers a refused text
// itself), then the permission tables for the calling window and page, and a program command's arguments are taken
// out by the command dispatcher.
//
// Checked against an independent reading of the same text by the value reader (its event interface, which counts
// what it sees without building anything, and for texts up to a MiB the values it builds):
// - a call whose id can be read gets exactly one answer (the shell's own operations aside, which the Qt shell
//   answers), and the answer can be written for the page;
// - a call is refused exactly when the value reader refuses its text or it passes a bound, and for that reason:
//   a grammar refusal only for a text the value reader refuses too, a bound's refusal only when the text holds more
//   than that bound allows, with the count it holds;
// - what is accepted arrives as it was sent: the id, the command, the arguments (or an emit's event and payload) and
//   the bytes flag equal the value reader's, and an argument reaches its body unchanged.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "lib/commands.h"
#include "shell/memory/null_app.h"
#include "shell/permissions.h"
#include "shell/qt/call_reader.h"

namespace bridge_fuzz {

using shell::Json;
using PlainJson = nlohmann::json;

inline const std::string kEmit = "plugin:event|emit";

// Each body answers what it was given, so the test can see that the argument arrived unchanged.
inline lib::CommandBodies echoing_bodies() {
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

inline const shell::PermissionTable& table() {
    static const shell::PermissionTable granted = [] {
        shell::PermissionTable t = shell::PermissionTable::built_in();
        FUZZ_REQUIRE(t.add_capability(shell::RemoteCapability{
            "web-app-remote", "main", "http://localhost:3000", {"core:event:allow-listen", "core:event:allow-emit"}}));
        return t;
    }();
    return granted;
}

// The argument a body answers back, for the commands that take one.
inline std::optional<Json> expected_echo(std::string_view command, const Json& args) {
    auto at = [&](const char* key) { return args.is_object() && args.contains(key) ? args[key] : Json(); };
    if (command == "autostart_set") return at("enabled");
    if (command == "grant_web_app_origin") return at("url");
    if (command == "start_companion_login") return at("loginUrl");
    if (command == "save_companion_credential") return Json{{"token", at("token")}, {"expiresAtMs", at("expiresAtMs")}};
    return std::nullopt;
}

// What the value reader's event interface sees in a call's text: whether it is JSON, how deep it nests, how many
// values it holds (repeated members counted each time, as they are sent), and the call object's members that decide
// a refusal (the last of a repeated name, as the value reader keeps it).
class CallCount : public nlohmann::json_sax<PlainJson> {
public:
    bool is_json = false;
    int deepest = 0;           // the call object itself is level 1
    std::size_t values = 0;
    std::size_t args_values = 0;  // of the last "args" member, that member counted
    std::optional<std::string> command;  // the last "command" member, when it is a string

    static CallCount of(const std::string& text) {
        CallCount count;
        count.is_json = PlainJson::sax_parse(text, &count, nlohmann::json::input_format_t::json, /*strict=*/true);
        // The value reader takes a NUL byte for the end of the text; JSON has none but escaped ones in strings.
        if (text.find('\0') != std::string::npos) count.is_json = false;
        return count;
    }

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t& text) override {
        if (depth_ == 1 && member_ == "command") {
            value();
            command = text;
            return true;
        }
        return value();
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            end_member();
            member_ = name;
            member_values_ = values;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool value() {
        if (depth_ == 1 && member_ == "command") command.reset();
        ++values;
        return true;
    }
    bool open() {
        value();
        deepest = std::max(deepest, ++depth_);
        return true;
    }
    bool close() {
        if (--depth_ == 0) end_member();
        return true;
    }
    void end_member() {
        if (member_ == "args") args_values = values - member_values_;
        member_.clear();
    }

    int depth_ = 0;
    std::string member_;  // the call object's member being read
    std::size_t member_values_ = 0;
};

// The refusal that the call in `text` calls for, from the independent reading `count` of it (the scanner's `scan`
// only says where an emit's payload stands); none when the call is sound.
inline std::optional<std::string> expected_refusal(const CallCount& count, const shell::qt::CallScan& scan,
                                                   std::string_view text) {
    using namespace shell::qt;
    if (count.deepest > kMaxCallNesting) return too_deep_refusal();
    if (!count.is_json) return "malformed call: " + scan.error;
    if (count.values > kMaxCallValues)
        return "malformed call: " + std::to_string(count.values) + " values, more than the " +
               std::to_string(kMaxCallValues) + " a call may have";
    if (!count.command) return "malformed call: the command name must be a string";
    if (*count.command != kEmit && count.args_values > kMaxCommandArgValues)
        return "malformed call: the arguments hold " + std::to_string(count.args_values) + " values, more than the " +
               std::to_string(kMaxCommandArgValues) + " a command's arguments may have";
    if (*count.command == kEmit && scan.payload) {
        const std::size_t characters = utf16_length(text.substr(scan.payload->begin, scan.payload->size));
        if (characters > kMaxEmitPayloadLength) return too_large_payload_refusal(characters);
    }
    return std::nullopt;
}

// The id of the call that `text` holds as the page interface writes it (first), else as the value reader reads it;
// null when there is none.
inline Json readable_id(std::string_view text, const PlainJson& read) {
    const auto leading = shell::qt::leading_call_id(text);
    if (leading.is_number_integer()) return leading;
    if (read.is_object() && read.contains("id") && read["id"].is_number_integer()) return Json(read["id"]);
    return nullptr;
}

// An accepted call holds what the value reader read from its text.
inline void check_round_trip(const shell::qt::PageCall& taken, const PlainJson& read) {
    FUZZ_REQUIRE(read.is_object() && taken.command == read.value("command", PlainJson()));
    FUZZ_REQUIRE(taken.bytes == (read.value("bytes", PlainJson()) == PlainJson(true)));
    const PlainJson args = read.value("args", PlainJson::object());
    if (taken.command != kEmit) {
        FUZZ_REQUIRE(PlainJson(taken.args) == args);
        return;
    }
    // An emit: its event's name is read (an object or array only as its kind), its payload passed on as its text.
    const PlainJson payload = args.is_object() ? args.value("payload", PlainJson()) : PlainJson();
    FUZZ_REQUIRE(PlainJson::parse(*taken.payload, nullptr, /*allow_exceptions=*/false) == payload);
    if (!args.is_object()) {
        FUZZ_REQUIRE(taken.args.is_null());
    } else if (args.contains("event")) {
        const PlainJson& event = args["event"];
        const PlainJson got(taken.args["event"]);
        FUZZ_REQUIRE(event.is_structured() ? got.type() == event.type() && got.empty() : got == event);
    }
}

// Checks the call `text` that window `window` sent from a page at `page_url`.
inline void check_call(const std::string& window, const std::string& page_url, std::string_view text) {
    // Too long to be read: the bridge answers from the leading id alone.
    if (const std::size_t characters = shell::qt::utf16_length(text); characters > shell::qt::kMaxCallLength) {
        const std::string refusal = shell::qt::too_long_refusal(characters);
        FUZZ_REQUIRE(refusal.find(std::to_string(shell::qt::kMaxCallLength)) != std::string::npos);
        return;
    }

    // The value reader reads the text as the scanner leaves it, lone surrogates rewritten.
    std::string scanned(text);
    const auto scan = shell::qt::scan_call(scanned);
    const CallCount count = CallCount::of(scanned);
    const auto expected = expected_refusal(count, scan, scanned);
    // Texts past a MiB (built ones) are not built into values: that would take seconds under the sanitizers.
    const bool small = scanned.size() <= (std::size_t{1} << 20);
    const auto read = small ? PlainJson::parse(scanned, nullptr, /*allow_exceptions=*/false)
                            : PlainJson(PlainJson::value_t::discarded);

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
    const Json id = small ? readable_id(text, read) : shell::qt::call_id(std::string(text));
    std::optional<shell::qt::PageCall> taken = shell::qt::take_call(std::string(text), window, sink);
    if (!taken) {
        // Refused by the reader: answered exactly once, with "malformed call: ...", when its id can be read; a text
        // that is JSON without an id is no call; a text that is not JSON may still have an id the reader finds.
        if (!id.is_null()) {
            FUZZ_REQUIRE(answers == 1 && answered_id == id);
        } else {
            FUZZ_REQUIRE(answers <= (count.is_json ? 0 : 1));
        }
        if (answers) {
            FUZZ_REQUIRE(!resolved);
            // Refused for the reason the text calls for (a grammar fault only when the value reader finds one too).
            if (!expected) std::fprintf(stderr, "a sound call was refused: %s\n", answered_value.dump().c_str());
            FUZZ_REQUIRE(expected && answered_value == *expected);
        }
        return;
    }
    if (expected) std::fprintf(stderr, "a call was accepted that calls for: %s\n", expected->c_str());
    FUZZ_REQUIRE(!expected && count.is_json);
    FUZZ_REQUIRE(answers == 0 && taken->id == id);
    if (small) check_round_trip(*taken, read);
    const std::string& command = taken->command;
    if (!table().allows(window, page_url, command)) {
        taken->respond.reject(shell::PermissionTable::refusal(command));
        FUZZ_REQUIRE(answers == 1 && answered_value.get<std::string>().size() < 200);
        return;
    }
    // A remote page never reaches a program command.
    if (page_url.rfind(shell::kLocalOrigin, 0) != 0) FUZZ_REQUIRE(!lib::find_command(command));
    // The shell's own operations are answered by the Qt shell.
    if (command.rfind("plugin:", 0) == 0) return;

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
}

}  // namespace bridge_fuzz
