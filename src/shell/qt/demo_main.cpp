// A stand-in program for exercising the Qt shell end to end: the built-in application context, the four windows,
// a tray, and a few commands answered here the way the companion answers them.
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "context/app_context_builder.h"
#include "shell/qt/qt_backend.h"

namespace {

using shell::Json;

// Answers a few commands itself and returns true when it took the call, false when it did not
// answer the command. Each call it takes is resolved or rejected, either right here or later from
// a task.
bool demo_command(shell::App& app, shell::CommandCall call) {
    if (call.command == "autostart_get") {
        call.respond.resolve(false);
        return true;
    }
    if (call.command == "restore_game_focus") {
        call.respond.resolve(nullptr);
        return true;
    }
    if (call.command == "update_check") {  // a task: answered from the thread pool
        // The responder and the version are captured by value, so the task does not refer back to
        // the call or the context after this function returns.
        app.spawn_task([respond = call.respond, version = app.context().product.version] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            respond.resolve(Json{{"currentVersion", version}, {"available", nullptr}});
        });
        return true;
    }
    if (call.command == "grant_web_app_origin") {
        if (!call.args.is_object() || !call.args.contains("url") || !call.args["url"].is_string()) {
            call.respond.reject("invalid args `url` for command `grant_web_app_origin`");
            return true;
        }
        // Surrounding whitespace is trimmed before parsing; a URL that parses but has no host is
        // rejected.
        QUrl url(QString::fromStdString(call.args["url"].get<std::string>()).trimmed());
        if (!url.isValid() || url.host().isEmpty()) {
            call.respond.reject("WEB_ORIGIN_NO_HOST");
            return true;
        }
        std::string origin = url.scheme().toStdString() + "://" + url.host().toStdString();
        if (url.port() != -1) origin += ":" + std::to_string(url.port());
        // Registers a capability naming the origin, "main" and three event permissions; a failure
        // is rejected with the status's error text appended.
        auto status = app.add_capability(shell::RemoteCapability{
            "web-app-remote", "main", origin,
            {"core:event:allow-listen", "core:event:allow-unlisten", "core:event:allow-emit"}});
        if (!status) {
            call.respond.reject("WEB_ORIGIN_GRANT_FAILED: " + status.error());
        } else {
            call.respond.resolve(origin);
        }
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 101 is used for both failures, both here and when the run itself fails.
    auto context = context::build_app_context();
    if (!context) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n", context.error().c_str());
        return 101;
    }
    shell::Builder builder;
    // The stand-in keeps its storage where the companion does with a usable home, and in memory otherwise.
    builder.web_storage([identifier = context->product.identifier] {
        shell::WebStorage storage;
        const char* data = std::getenv("XDG_DATA_HOME");
        const char* cache = std::getenv("XDG_CACHE_HOME");
        if (data && data[0] == '/' && cache && cache[0] == '/') {
            storage.storage = std::string(data) + "/" + identifier + "/webview";
            storage.cache = std::string(cache) + "/" + identifier + "/webview";
        }
        return storage;
    });
    builder.command_handler(demo_command)
        .setup([](shell::App& app) -> shell::Status {
            // A native listener that answers a page's ping with a native emit (from the page-event worker).
            app.listen("demo://ping", [&app](const Json& payload) { app.emit("demo://pong", payload); });
            shell::TrayMenu menu{"Morrin Halvane Voice", {{"show", "Show"}, {"quit", "Quit", true, false, false, false}}};
            // The tray callback handles the ids of the two menu entries: show brings main up and
            // focuses it, and quit ends the app with exit code 0.
            auto tray = app.create_tray(menu, [&app](const std::string& id) {
                if (id == "show") {
                    (void)app.show("main");
                    (void)app.set_focus("main");
                }
                if (id == "quit") app.exit(0);
            });
            // A failed tray aborts setup with its status before any window is shown.
            if (!tray) return tray;
            (void)app.show("main");
            (void)app.set_ignore_cursor_events("voice-overlay", true);
            (void)app.make_tool_window("voice-overlay");
            return {};
        })
        .on_window_event([](shell::App& app, const std::string& label, shell::WindowEvent& event) {
            if (label == "main" && event.kind() == shell::WindowEventKind::CloseRequested) {
                event.prevent_close();
                (void)app.hide("main");
                app.emit("ptt://force-mute", nullptr);
            }
        });
    // Uses argv[0] when present, otherwise a fixed program name.
    shell::QtBackend backend(argc > 0 ? argv[0] : "companion-shell-demo");
    auto code = builder.run(backend, std::move(*context));
    if (!code) {
        std::fprintf(stderr, "error while running Morrin Halvane companion: %s\n", code.error().c_str());
        return 101;
    }
    return *code;
}
