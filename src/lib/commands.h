#pragma once
// The program's command handler: the 14 commands that pages may invoke by name, how each argument is taken out of
// the call, which body runs and on which thread, and how its value or error text goes back to the page.
//
// The shell has already checked the call against the permission tables (shell/permissions.h) before it gets here.
// `dispatch_command` answers true for the 14 names (also when it refused the arguments; the refusal has then been
// sent) and false, without answering, for every other name.
//
// Refusals of arguments are sent without running the body:
//   "invalid args `{key}` for command `{command}`: {cause}", the cause being one of
//   "command {command} missing required key {key}"            (absent key, or arguments that are not an object)
//   "invalid type: {found}, expected {expected}"               (expected "a string", "a boolean" or "i64")
//   "invalid value: integer `{value}`, expected i64"            (an integer above the signed 64-bit range)
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload"
// The found part describes the value sent: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"text\"" (with escapes), "sequence" or "map".
//
// Threads: update_check and update_download run on the async runtime (App::spawn_task) and answer from there; the
// three credential bodies run on `CommandBodies::credential_worker` when one is set (off the event loop, one at a
// time, answered within its limit: see call_worker.h); every other body runs inside the handler, on the event loop,
// and has answered when the handler returns. Every handled
// call gets exactly one answer; a body that throws answers "{command} failed: {what}".
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lib/call_worker.h"
#include "shell/shell.h"

namespace lib {

using Json = shell::Json;
using BodyResult = common::Result<Json>;

// The bodies, one per command, filled in at start-up. A body answers its JSON value (null for "nothing") or an
// error text, which reaches the page unchanged. A body left empty answers "{command} is not available in this
// build". `start_companion_login` finds the sign-in registry in the app's managed state.
struct CommandBodies {
    std::function<BodyResult(shell::App&)> update_check;
    std::function<BodyResult(shell::App&)> update_download;
    std::function<BodyResult(shell::App&)> autostart_get;
    std::function<BodyResult(shell::App&, bool enabled)> autostart_set;
    std::function<BodyResult(shell::App&)> open_map_window;
    std::function<BodyResult(shell::App&)> hide_map_window;
    std::function<BodyResult()> restore_game_focus;
    std::function<BodyResult(shell::App&, const std::string& url)> grant_web_app_origin;
    std::function<BodyResult(shell::App&, const std::string& login_url)> start_companion_login;
    // The credential bodies get their call's stop token: asked to stop once the call has run out of time.
    std::function<BodyResult(const std::string& token, std::int64_t expires_at_ms, std::stop_token)>
        save_companion_credential;
    std::function<BodyResult(std::stop_token)> load_companion_credential;
    std::function<BodyResult(std::stop_token)> clear_companion_credential;
    std::function<BodyResult(shell::App&)> open_layout_editor_window;
    std::function<BodyResult(shell::App&)> close_layout_editor_window;

    // Where the credential bodies run; without one they run inside the handler. On a time-out the page gets
    // credential_timeout_text and the body is asked to stop, so that the next call is served.
    std::shared_ptr<CallWorker> credential_worker;
    std::chrono::milliseconds credential_limit = kCredentialCallLimit;
};

enum class Command {
    UpdateCheck,
    UpdateDownload,
    AutostartGet,
    AutostartSet,
    OpenMapWindow,
    HideMapWindow,
    RestoreGameFocus,
    GrantWebAppOrigin,
    StartCompanionLogin,
    SaveCompanionCredential,
    LoadCompanionCredential,
    ClearCompanionCredential,
    OpenLayoutEditorWindow,
    CloseLayoutEditorWindow,
};

inline constexpr int kCommandCount = 14;

// Exact, case-sensitive match of a command name (length first, then bytes); nothing is allocated.
std::optional<Command> find_command(std::string_view name);
std::string_view command_name(Command command);

bool dispatch_command(shell::App& app, shell::CommandCall call, const CommandBodies& bodies);

// The found part of an invalid-type refusal for a JSON value ("integer `5`", "map", ...). A string is quoted by its
// first 64 bytes at most, followed by "... (N bytes)" when it is longer.
std::string describe_json_value(const Json& value);

}  // namespace lib
