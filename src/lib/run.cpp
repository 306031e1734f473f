/*
 * Starts the program: run() builds the application context on a thread with a large stack, creates
 * the credential store and the autostart entry, and registers the shell's plug-ins, managed state,
 * command handler, setup callback and window-event handler on a shell::Builder before handing
 * control to its run loop. command_bodies and setup_services bundle the work of other modules as
 * closures that receive the running shell::App, so the dispatcher and the setup sequence only see
 * functions. The context is moved into the builder, so any value needed after that is copied out
 * first. The temporary web-storage folder is removed once the loop returns.
 */
#include "lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "common/launch_environment.h"
#include "common/thread_with_stack.h"
#include "companion_login/browser_opener.h"
#include "companion_login/companion_login.h"
#include "context/app_context_builder.h"
#include "credential_store/credential_store.h"
#include "game_window/game_state.h"
#include "game_window/game_window.h"
#include "keyboard_hotkeys/keyboard_observer.h"
#include "lib/commands.h"
#include "lib/launch_flags.h"
#include "lib/map_windows.h"
#include "lib/setup.h"
#include "lib/web_storage.h"
#include "lib/window_events.h"
#include "mouse_hotkeys/mouse_observer.h"
#include "os/autostart.h"
#include "os/known_folders.h"
#include "os/single_instance.h"
#include "shell/qt/qt_backend.h"
#include "update_commands/update_commands.h"
#include "web_origin/web_origin.h"

// The program built for end-to-end tests takes a short credential time limit from its environment.
#ifndef COMPANION_CREDENTIAL_LIMIT_FROM_ENV
#define COMPANION_CREDENTIAL_LIMIT_FROM_ENV 0
#endif

namespace lib {

namespace {

using shell::Json;

// How long a credential call may take. Builds made for end-to-end tests read COMPANION_CREDENTIAL_TIME_LIMIT_MS, so
// that a test of the limit does not wait minutes; the product always waits kCredentialCallLimit.
std::chrono::milliseconds credential_call_limit() {
    // Without the end-to-end build flag this whole branch is discarded at compile time, and the
    // environment is never read.
    if constexpr (COMPANION_CREDENTIAL_LIMIT_FROM_ENV != 0) {
        if (const char* limit = std::getenv("COMPANION_CREDENTIAL_TIME_LIMIT_MS"); limit && *limit) {
            // Non-numeric text parses to 0 and negative values stay below 1, so both fall back to
            // the product limit: "250" gives 250 ms, while "abc" gives kCredentialCallLimit.
            const long ms = std::strtol(limit, nullptr, 10);
            if (ms > 0) return std::chrono::milliseconds(ms);
        }
    }
    return kCredentialCallLimit;
}

// Ends the process at once: used when a pending installer has started and nothing else may run.
[[noreturn]] void end_process(int code) {
    // std::_Exit runs no atexit handlers or destructors and does not flush stdio, so buffered
    // output is flushed here or it would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

// Captures the App by reference, so the returned function may be called only while that App lives.
std::function<void(const std::string&, const Json&)> emitter(shell::App& app) {
    return [&app](const std::string& event, const Json& payload) { app.emit(event, payload); };
}

update_commands::UpdateEnvironment update_environment(shell::App& app, const std::vector<std::string>& arguments) {
    const auto& context = app.context();
    // Drops the program name at index 0: {"prog", "--debug"} yields {"--debug"}. An empty list
    // stays empty instead of starting past its end.
    std::vector<std::string> program_arguments(arguments.empty() ? arguments.begin() : arguments.begin() + 1,
                                               arguments.end());
    return update_commands::make_update_environment(
        context, [identifier = context.product.identifier] { return os::config_folder(identifier); },
        std::move(program_arguments), emitter(app), [] {});
}

BodyResult from_status(const common::Status& status) {
    // A success carries no value, so commands that only report success answer JSON null.
    if (!status) return common::error(status.error());
    return Json(nullptr);
}

// Bundles each command's work as a closure for dispatch_command. The three credential bodies share
// the store and keep it alive for as long as the bodies exist.
CommandBodies command_bodies(std::shared_ptr<credential_store::CredentialStore> store,
                             std::vector<std::string> arguments) {
    CommandBodies bodies;
    // Each update body keeps its own copy of the arguments and builds a fresh update environment
    // on every call.
    bodies.update_check = [arguments](shell::App& app) {
        return update_commands::update_check(update_environment(app, arguments));
    };
    bodies.update_download = [arguments](shell::App& app) {
        return update_commands::update_download(update_environment(app, arguments));
    };
    bodies.autostart_get = [](shell::App& app) { return autostart_get(app); };
    bodies.autostart_set = [](shell::App& app, bool enabled) { return autostart_set(app, enabled); };
    bodies.open_map_window = open_map_window;
    bodies.hide_map_window = hide_map_window;
    bodies.restore_game_focus = restore_game_focus;
    // On success the granted origin is answered as JSON; a failure passes its error through
    // unchanged.
    bodies.grant_web_app_origin = [](shell::App& app, const std::string& url) -> BodyResult {
        auto origin = web_origin::grant_web_app_origin(app, url);
        if (!origin) return common::error(origin.error());
        return Json(origin.value());
    };
    bodies.start_companion_login = [](shell::App& app, const std::string& login_url) {
        return from_status(companion_login::start_companion_login(app.state<companion_login::LoginRegistry>(),
                                                                  login_url, emitter(app),
                                                                  companion_login::system_browser_opener()));
    };
    bodies.save_companion_credential = [store](const std::string& token, std::int64_t expires_at_ms,
                                               std::stop_token stop) {
        return from_status(credential_store::save_companion_credential(*store, token, expires_at_ms, stop));
    };
    bodies.load_companion_credential = [store](std::stop_token stop) {
        return credential_store::load_companion_credential(*store, stop);
    };
    bodies.clear_companion_credential = [store](std::stop_token stop) {
        return from_status(credential_store::clear_companion_credential(*store, stop));
    };
    bodies.open_layout_editor_window = open_layout_editor_window;
    bodies.close_layout_editor_window = close_layout_editor_window;
    // The Secret Service may wait on an unlock prompt: its calls never run on the event loop.
    bodies.credential_limit = credential_call_limit();
    // The worker is built from the limit stored on the line above, so that assignment must come
    // first.
    bodies.credential_worker = std::make_shared<CallWorker>(bodies.credential_limit);
    return bodies;
}

// Wires the setup steps that start threads or an installer to their modules for app_setup; each
// step receives the App only at setup time.
SetupServices setup_services(std::vector<std::string> arguments) {
    SetupServices services;
    services.process_pending_update_marker = [arguments](shell::App& app) {
        update_commands::process_pending_update_marker(update_environment(app, arguments), end_process, std::cerr);
    };
    services.start_mouse_observer = [](shell::App& app) { mouse_hotkeys::start_mouse_observer(emitter(app)); };
    services.start_keyboard_observer = [](shell::App& app) {
        keyboard_hotkeys::start_keyboard_observer(emitter(app));
    };
    services.start_game_state_poll = [](shell::App& app) { game_window::start_game_window_watcher(emitter(app)); };
    // An unparsable payload becomes an empty optional and its error is dropped, which makes the
    // listener ignore that report.
    services.parse_game_state = [](const Json& payload) -> std::optional<GameReport> {
        auto state = game_window::game_state_from_json(payload);
        if (!state) return std::nullopt;
        return std::move(state.value());
    };
    return services;
}

}  // namespace

// Returns kExitFailure (101) when the context thread cannot start, when the context fails to
// build, or when the builder fails; otherwise it returns the exit code the builder's run answers.
int run(shell::Backend& backend, const std::vector<std::string>& arguments) {
    // Before anything changes this process's environment: programs we start, and our own folders, go by the user's.
    common::keep_launch_environment();
    const LaunchFlags flags{has_debug_flag(arguments), has_autostart_flag(arguments)};

    // The context is built before the builder needs its identifier; a failure ends the start with 101.
    std::optional<common::Result<context::AppContext>> built;
    // The lambda fills `built` on its own thread. `started` only tells whether that thread could
    // be created, so both are checked below.
    auto started = common::run_on_thread_with_stack("context-build", kContextStackBytes,
                                                    [&] { built.emplace(context::build_app_context()); });
    if (!started) {
        std::cerr << "unable to create thread with 8MiB stack: " << started.error() << "\n";
        return kExitFailure;
    }
    // An empty `built` is reported without a reason; a failed one adds its error text.
    if (!built || !*built) {
        std::cerr << "the generated application context failed during creation"
                  << (built ? ": " + built->error() : std::string()) << "\n";
        return kExitFailure;
    }
    context::AppContext context = std::move(built->value());
    // Copied out because `context` is moved into the builder at the end of run().
    const std::string identifier = context.product.identifier;

    // One entry is shared by the autostart plug-in and the managed state, so both see the same
    // record. The --autostart argument marks the launches it makes, and those launches keep the
    // main window hidden.
    auto autostart_entry =
        std::make_shared<os::AutostartEntry>(identifier, context.product.name, std::vector<std::string>{"--autostart"});
    std::shared_ptr<credential_store::CredentialStore> store = credential_store::make_secret_service_store();

    shell::Builder builder;
    // Single instance first, so a second launch hands over and ends before anything else starts. Links are
    // opened in the system browser by the shell itself; updates are the update commands' own work.
    builder.plugin(std::make_unique<os::SingleInstancePlugin>(
        on_second_instance, os::SingleInstanceOptions{os::single_instance_socket_name(identifier)}));
    builder.plugin(std::make_unique<os::AutostartPlugin>(autostart_entry));
    // Shared with the web-storage callback so that its temporary folder can still be removed here
    // after the loop ends.
    auto web_storage = std::make_shared<WebStorageChoice>(identifier);
    builder.web_storage([web_storage] { return web_storage->choose(); });
    builder.manage(std::make_shared<companion_login::LoginRegistry>());
    builder.manage(autostart_entry);
    // The bodies, and with them the single credential worker, are built once here and shared by
    // every command call.
    builder.command_handler([bodies = command_bodies(store, arguments)](shell::App& app, shell::CommandCall call) {
        return dispatch_command(app, std::move(call), bodies);
    });
    builder.setup(make_setup_handler(flags, setup_services(arguments)));
    builder.on_window_event(handle_window_event);

    auto result = builder.run(backend, std::move(context));
    // Runs whether the builder succeeded or failed, and before any error is reported.
    web_storage->remove_temporary_folder();
    if (!result) {
        std::cerr << "error while running Morrin Halvane companion: " << result.error() << "\n";
        return kExitFailure;
    }
    return result.value();
}

int companion_main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    shell::QtBackend backend;
    // Toolkit diagnostics are shown only when the debug flag is present.
    backend.show_toolkit_diagnostics(has_debug_flag(arguments));
    return run(backend, arguments);
}

}  // namespace lib
