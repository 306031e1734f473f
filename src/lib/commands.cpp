/*
 * Turns a page's command call into exactly one answer. find_command maps the name to a Command
 * using its length and at most two bytes, then confirms it with one comparison against kCommands.
 * dispatch_command pulls out and type-checks the arguments, rejecting bad ones with a text that
 * describes the JSON value found. It then hands the body to one of three runners: plain bodies run
 * inline, update bodies go to the app's async runtime, and credential bodies go to the CallWorker
 * with a stop token and a time-out rejection. answer turns every thrown exception into a
 * rejection, and a missing body is rejected as not available.
 */
#include "lib/commands.h"

#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "common/short_text.h"

namespace lib {
namespace {

using shell::CommandCall;
using shell::Responder;

// kCommands is indexed by the enum's value (see matches and command_name), so its entries must
// stay in the enum's order.
struct CommandEntry {
    std::string_view name;
    Command command;
};

// In the order of the command list.
constexpr std::array<CommandEntry, kCommandCount> kCommands{{
    {"update_check", Command::UpdateCheck},
    {"update_download", Command::UpdateDownload},
    {"autostart_get", Command::AutostartGet},
    {"autostart_set", Command::AutostartSet},
    {"open_map_window", Command::OpenMapWindow},
    {"hide_map_window", Command::HideMapWindow},
    {"restore_game_focus", Command::RestoreGameFocus},
    {"grant_web_app_origin", Command::GrantWebAppOrigin},
    {"start_companion_login", Command::StartCompanionLogin},
    {"save_companion_credential", Command::SaveCompanionCredential},
    {"load_companion_credential", Command::LoadCompanionCredential},
    {"clear_companion_credential", Command::ClearCompanionCredential},
    {"open_layout_editor_window", Command::OpenLayoutEditorWindow},
    {"close_layout_editor_window", Command::CloseLayoutEditorWindow},
}};

// One fixed-length comparison against the single candidate that the length and one distinguishing byte leave.
std::optional<Command> matches(std::string_view name, Command candidate) {
    // Precondition: the caller has already checked that name has expected's length, since memcmp
    // reads expected.size() bytes of name.
    const std::string_view expected = kCommands[static_cast<std::size_t>(candidate)].name;
    if (std::memcmp(name.data(), expected.data(), expected.size()) == 0) return candidate;
    return std::nullopt;
}

// ---- argument extraction ---------------------------------------------------------------------------------------

std::string refusal(std::string_view command, std::string_view key, const std::string& cause) {
    // Example: key "url" on grant_web_app_origin gives "invalid args `url` for command
    // `grant_web_app_origin`: " followed by the cause.
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(cause);
    return text;
}

// Example: an integer 5 where a string was wanted gives "invalid type: integer `5`, expected a
// string".
std::string invalid_type(const Json& found, std::string_view expected) {
    std::string text = "invalid type: " + describe_json_value(found) + ", expected ";
    text.append(expected);
    return text;
}

// The value under `key`, or the refusal for a bytes payload or a missing key.
common::Result<const Json*> lookup(const CommandCall& call, std::string_view command, std::string_view key) {
    // A bytes payload has no JSON object to search, so it is refused before any key lookup.
    if (call.args_are_bytes) {
        std::string cause = "command ";
        cause.append(command).append(" expected a value for key ").append(key).append(
            " but the IPC call used a bytes payload");
        return common::error(refusal(command, key, cause));
    }
    // Args that are not an object (null, an array) are refused the same way as a missing key.
    if (call.args.is_object()) {
        auto it = call.args.find(std::string(key));
        // The pointer refers into call.args and is valid only while the call lives.
        if (it != call.args.end()) return &*it;
    }
    std::string cause = "command ";
    cause.append(command).append(" missing required key ").append(key);
    return common::error(refusal(command, key, cause));
}

common::Result<std::string> take_string(const CommandCall& call, std::string_view command, std::string_view key) {
    auto value = lookup(call, command, key);
    if (!value) return common::error(value.error());
    if (!(*value)->is_string()) return common::error(refusal(command, key, invalid_type(**value, "a string")));
    return (*value)->get<std::string>();
}

common::Result<bool> take_bool(const CommandCall& call, std::string_view command, std::string_view key) {
    auto value = lookup(call, command, key);
    if (!value) return common::error(value.error());
    if (!(*value)->is_boolean()) return common::error(refusal(command, key, invalid_type(**value, "a boolean")));
    return (*value)->get<bool>();
}

common::Result<std::int64_t> take_i64(const CommandCall& call, std::string_view command, std::string_view key) {
    auto value = lookup(call, command, key);
    if (!value) return common::error(value.error());
    const Json& v = **value;
    // nlohmann's is_number_integer also holds for unsigned values, so unsigned is tested first;
    // that keeps the range check. Example: 9223372036854775808 is refused as "invalid value:
    // integer `9223372036854775808`, expected i64".
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return common::error(
                refusal(command, key, "invalid value: integer `" + std::to_string(n) + "`, expected i64"));
        }
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    // Floats and other types land here. Example: 1.5 gives "invalid type: floating point `1.5`,
    // expected i64".
    return common::error(refusal(command, key, invalid_type(v, "i64")));
}

// ---- running a body ----------------------------------------------------------------------------------------------

std::string not_available(std::string_view command) {
    // Example: "update_check is not available in this build".
    std::string text(command);
    return text + " is not available in this build";
}

// Runs `body` and sends its value or error text. Nothing thrown inside a body gets past this point: the page still
// gets its one answer.
template <class Body>
void answer(std::string_view command, const Responder& respond, Body&& body) {
    // Each path below sends exactly one resolve or one reject.
    try {
        BodyResult result = body();
        if (result.ok()) {
            respond.resolve(std::move(result).value());
        } else {
            respond.reject(result.error());
        }
    } catch (const std::exception& e) {
        // Example: a body throwing "disk full" in autostart_set is answered with "autostart_set
        // failed: disk full".
        respond.reject(std::string(command) + " failed: " + e.what());
    } catch (...) {
        respond.reject(std::string(command) + " failed: unknown error");
    }
}

template <class Fn, class... Args>
void call_body(std::string_view command, const Responder& respond, const Fn& body, Args&&... args) {
    // The body is empty when this build supplies none for the command, and the page is told so
    // instead of getting no answer.
    if (!body) {
        respond.reject(not_available(command));
        return;
    }
    // Capturing by reference is fine here, because answer calls the lambda before call_body
    // returns.
    answer(command, respond, [&] { return body(std::forward<Args>(args)...); });
}

// Hands the body to the async runtime; the task answers when the body ends. The handler keeps nothing of it.
void spawn_body(shell::App& app, std::string_view command, const Responder& respond,
                const std::function<BodyResult(shell::App&)>& body) {
    if (!body) {
        respond.reject(not_available(command));
        return;
    }
    // The task runs later, so respond and body are copied into it. command points into the static
    // kCommands table, and app is captured by reference and must outlive the task.
    app.spawn_task([&app, command, respond, body] { answer(command, respond, [&] { return body(app); }); });
}

// Hands a credential body to the credential worker: the store may wait on a prompt for a long time, and the event
// loop must not. Without a worker the body runs here.
template <class Fn, class... Args>
void queue_credential_body(const CommandBodies& bodies, std::string_view command, const Responder& respond,
                           const Fn& body, Args... args) {
    // With no worker, the body runs inline with a default std::stop_token, which can never be
    // stopped. Args are taken by value because they are copied into the queued job.
    if (!body || !bodies.credential_worker) return call_body(command, respond, body, args..., std::stop_token());
    // If the limit passes first, the watch thread rejects with e.g. "the credential store did not
    // answer within 120 s". A body still running answers the same responder later, whenever it
    // returns.
    bodies.credential_worker->submit(
        [command, respond, body, args...](std::stop_token stop) {
            answer(command, respond, [&] { return body(args..., stop); });
        },
        [respond, text = credential_timeout_text(bodies.credential_limit)] { respond.reject(text); });
}

// Quotes text and escapes quotes, backslashes and control characters. Bytes of 0x80 and above are
// copied unchanged, so UTF-8 text stays readable.
std::string escape_debug_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += kHex[c >> 4];
                    out += kHex[c & 0xf];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// Shortest decimal form that reads back as the same number; always marked as a floating-point number.
std::string format_float(double value) {
    // If to_chars fails, the text is empty and only gets the ".0" suffix.
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), ec == std::errc() ? end : buffer.data());
    // Example: 3.0 converts to "3" and becomes "3.0". "1e+300" and "0.5" already carry a marker
    // and stay as they are.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // "n": inf and nan stay as they are
    return text;
}

}  // namespace

// Each branch leaves at most one candidate, and matches then compares the whole name. Example:
// "autostart_get" has length 13 and 'g' at index 10. "autostart_gex" reaches the same candidate
// but fails the memcmp, and "autostart_xyz" stops at the byte test.
std::optional<Command> find_command(std::string_view name) {
    switch (name.size()) {
        case 12: return matches(name, Command::UpdateCheck);
        // Both 13-byte names share "autostart_", so index 10, the first byte after it, tells them
        // apart.
        case 13:
            if (name[10] == 'g') return matches(name, Command::AutostartGet);
            if (name[10] == 's') return matches(name, Command::AutostartSet);
            return std::nullopt;
        case 15:
            switch (name[0]) {
                case 'u': return matches(name, Command::UpdateDownload);
                case 'o': return matches(name, Command::OpenMapWindow);
                case 'h': return matches(name, Command::HideMapWindow);
                default: return std::nullopt;
            }
        case 18: return matches(name, Command::RestoreGameFocus);
        case 20: return matches(name, Command::GrantWebAppOrigin);
        case 21: return matches(name, Command::StartCompanionLogin);
        // The first byte separates the three 25-byte names: save_, load_ and open_layout.
        case 25:
            switch (name[0]) {
                case 's': return matches(name, Command::SaveCompanionCredential);
                case 'l': return matches(name, Command::LoadCompanionCredential);
                case 'o': return matches(name, Command::OpenLayoutEditorWindow);
                default: return std::nullopt;
            }
        case 26:
            // clear_ and close_ share index 1 ('l'), so index 2 separates them.
            if (name[1] == 'l' && name[2] == 'e') return matches(name, Command::ClearCompanionCredential);
            if (name[1] == 'l' && name[2] == 'o') return matches(name, Command::CloseLayoutEditorWindow);
            return std::nullopt;
        default: return std::nullopt;
    }
}

std::string_view command_name(Command command) { return kCommands[static_cast<std::size_t>(command)].name; }

// Builds the text that refusals quote after "invalid type: ".
std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
        case Json::value_t::string: {
            // A page may send megabytes: the answer quotes a short prefix and says how long the text was.
            const std::string& text = value.get_ref<const std::string&>();
            const std::string_view prefix = common::utf8_prefix(text);
            return "string " + escape_debug_string(std::string(prefix)) + common::cut_note(text, prefix);
        }
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        // discarded falls through to "unknown value".
        case Json::value_t::discarded: break;
    }
    return "unknown value";
}

// Returns false only for an unknown name, without answering. A true return means the call has
// been, or will be, answered once. respond refers into the local call, so any runner that answers
// later copies the Responder.
bool dispatch_command(shell::App& app, shell::CommandCall call, const CommandBodies& bodies) {
    const std::optional<Command> command = find_command(call.command);
    if (!command) return false;
    const std::string_view name = command_name(*command);
    const Responder& respond = call.respond;

    // Arguments are checked before the body is looked at, so a build without a body still refuses
    // bad arguments with the argument error.
    switch (*command) {
        case Command::UpdateCheck: spawn_body(app, name, respond, bodies.update_check); break;
        case Command::UpdateDownload: spawn_body(app, name, respond, bodies.update_download); break;
        case Command::AutostartGet: call_body(name, respond, bodies.autostart_get, app); break;
        case Command::AutostartSet: {
            auto enabled = take_bool(call, name, "enabled");
            if (!enabled) {
                respond.reject(enabled.error());
                break;
            }
            call_body(name, respond, bodies.autostart_set, app, *enabled);
            break;
        }
        case Command::OpenMapWindow: call_body(name, respond, bodies.open_map_window, app); break;
        case Command::HideMapWindow: call_body(name, respond, bodies.hide_map_window, app); break;
        // This body is called without the app.
        case Command::RestoreGameFocus: call_body(name, respond, bodies.restore_game_focus); break;
        case Command::GrantWebAppOrigin: {
            auto url = take_string(call, name, "url");
            if (!url) {
                respond.reject(url.error());
                break;
            }
            call_body(name, respond, bodies.grant_web_app_origin, app, *url);
            break;
        }
        case Command::StartCompanionLogin: {
            auto login_url = take_string(call, name, "loginUrl");
            if (!login_url) {
                respond.reject(login_url.error());
                break;
            }
            call_body(name, respond, bodies.start_companion_login, app, *login_url);
            break;
        }
        case Command::SaveCompanionCredential: {
            auto token = take_string(call, name, "token");
            if (!token) {
                respond.reject(token.error());
                break;
            }
            // The token is checked first, so when both arguments are wrong, only the token refusal
            // is sent.
            auto expires_at_ms = take_i64(call, name, "expiresAtMs");
            if (!expires_at_ms) {
                respond.reject(expires_at_ms.error());
                break;
            }
            queue_credential_body(bodies, name, respond, bodies.save_companion_credential, *token, *expires_at_ms);
            break;
        }
        case Command::LoadCompanionCredential:
            queue_credential_body(bodies, name, respond, bodies.load_companion_credential);
            break;
        case Command::ClearCompanionCredential:
            queue_credential_body(bodies, name, respond, bodies.clear_companion_credential);
            break;
        case Command::OpenLayoutEditorWindow: call_body(name, respond, bodies.open_layout_editor_window, app); break;
        case Command::CloseLayoutEditorWindow: call_body(name, respond, bodies.close_layout_editor_window, app); break;
    }
    return true;
}

}  // namespace lib
