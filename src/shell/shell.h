#pragma once
// The desktop web-view application shell, as the program's logic sees it. No toolkit type appears here: the Qt
// shell (shell/qt) and the in-memory shell (shell/memory) both implement this contract, and the program's logic is
// tested on the in-memory one.
//
// Threads: every App operation may be called from any thread. Window and tray *changes* asked for off the event
// loop are posted to it without waiting; *questions* (is_visible) wait for the event loop's answer. The program
// never holds one of its own locks while it waits for the event loop.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "context/app_context.h"

namespace shell {

// Objects keep their members in the order they were written, and pages receive them in that order: some
// payloads and answers have a fixed member order.
using Json = nlohmann::ordered_json;
using common::Result;
using common::Status;

// ---- commands --------------------------------------------------------------------------------------------------

// The one-shot answer channel of one command call. Copyable; the first answer wins, later ones are dropped, so a
// page gets exactly one answer per call whatever thread answers.
class Responder {
public:
    using Sink = std::function<void(bool ok, Json value)>;
    explicit Responder(Sink sink);
    void resolve(Json value) const;
    void reject(const std::string& text) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct CommandCall {
    std::string window;   // label of the calling window, as the shell knows it (never the page's claim)
    std::string command;  // the bare name of a program command
    Json args;            // the page's argument object (any JSON value: the dispatcher checks)
    bool args_are_bytes = false;  // arguments came as raw bytes instead of JSON
    Responder respond;
};

// ---- events ----------------------------------------------------------------------------------------------------

// Which emits a native listener hears: every emit, or only the program's own (never a page's).
enum class EventSenders { Any, NativeOnly };
using ListenerId = std::uint64_t;
using EventHandler = std::function<void(const Json& payload)>;

// ---- windows ---------------------------------------------------------------------------------------------------

// Shown and Hidden follow the window's own visibility, whoever changed it (the program, a page's own
// "plugin:window|show", the shell); a window that the window system minimises or restores stays shown.
enum class WindowEventKind { CloseRequested, FocusGained, FocusLost, Moved, Resized, Destroyed, Shown, Hidden };

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
    WindowEventKind kind() const { return kind_; }
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    WindowEventKind kind_;
    bool close_prevented_ = false;
};

struct Monitor {
    int x = 0, y = 0;                  // physical pixels
    int width = 0, height = 0;         // physical pixels
    double scale_factor = 1.0;
};

// ---- tray ------------------------------------------------------------------------------------------------------

struct TrayItem {
    std::string id;
    std::string text;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    bool separator_before = false;
};

struct TrayMenu {
    std::string tooltip;
    std::vector<TrayItem> items;
};

// ---- run-time permission grant ------------------------------------------------------------------------------------

// A capability added at run time: pages whose main-frame URL starts with `origin` + "/" in window `window` may use
// exactly `permissions` (shell permission names such as "core:event:allow-listen").
struct RemoteCapability {
    std::string identifier;
    std::string window;
    std::string origin;
    std::vector<std::string> permissions;
};

// ---- the application handle ------------------------------------------------------------------------------------------

class App {
public:
    virtual ~App() = default;

    virtual const context::AppContext& context() const = 0;

    // Windows, by label. A label that does not exist (never declared, or closed for good) answers
    // "<label> window not found".
    virtual bool has_window(const std::string& label) = 0;
    virtual Status show(const std::string& label) = 0;
    virtual Status hide(const std::string& label) = 0;
    virtual Status set_focus(const std::string& label) = 0;
    virtual Result<bool> is_visible(const std::string& label) = 0;
    virtual Status set_position(const std::string& label, int x, int y) = 0;           // physical pixels
    virtual Status set_size(const std::string& label, int width, int height) = 0;      // physical, inner
    virtual Status set_always_on_top(const std::string& label, bool on) = 0;
    virtual Status set_ignore_cursor_events(const std::string& label, bool ignore) = 0;
    virtual Status make_tool_window(const std::string& label) = 0;  // never activated, outside the taskbar

    // Events: to every page and every native listener. A native listener runs on the emitting thread for native
    // emits; emits from pages reach native listeners on one worker, one at a time in arrival order.
    virtual void emit(const std::string& event, const Json& payload) = 0;
    virtual ListenerId listen(const std::string& event, EventHandler handler,
                              EventSenders senders = EventSenders::Any) = 0;
    virtual void unlisten(ListenerId id) = 0;

    // Tray.
    virtual Status create_tray(const TrayMenu& menu, std::function<void(const std::string& item_id)> on_click) = 0;
    virtual Status set_tray_item_text(const std::string& item_id, const std::string& text) = 0;
    virtual Status set_tray_item_checked(const std::string& item_id, bool checked) = 0;

    // Threads.
    virtual void post(std::function<void()> work) = 0;         // run on the event loop, no waiting
    virtual void spawn_task(std::function<void()> work) = 0;   // run on the async runtime's thread pool

    virtual Status add_capability(const RemoteCapability& capability) = 0;

    // Ends the event loop; the process ends with `code`.
    virtual void exit(int code) = 0;

    // Managed state: values registered on the builder, looked up by type.
    template <class T>
    T& state() {
        return *std::any_cast<std::shared_ptr<T>>(managed_state().at(std::type_index(typeid(T))));
    }

protected:
    virtual std::map<std::type_index, std::any>& managed_state() = 0;
};

// ---- assembly ----------------------------------------------------------------------------------------------------

// A plug-in is initialised in registration order, before any window exists and before setup runs. A failure ends
// the start with "error while running ...". A plug-in may end the process itself (single instance does).
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    virtual Status initialize(App& app) = 0;
};

using CommandHandler = std::function<bool(App& app, CommandCall call)>;  // false: not handled
using SetupHandler = std::function<Status(App& app)>;
using WindowEventHandler = std::function<void(App& app, const std::string& label, WindowEvent& event)>;

// Where the web views keep their storage (cookies, page storage) and their caches: folders the program chose, or none
// for storage in memory only.
struct WebStorage {
    std::optional<std::string> storage;
    std::optional<std::string> cache;
};
// Called once, after the plug-ins and before the toolkit starts (the program may change its own environment there,
// which the toolkit then reads).
using WebStorageChooser = std::function<WebStorage()>;

struct AppSpec {
    std::vector<std::unique_ptr<Plugin>> plugins;
    WebStorageChooser web_storage;  // unset: storage in memory only
    std::map<std::type_index, std::any> managed_state;
    CommandHandler command_handler;
    SetupHandler setup;
    std::vector<WindowEventHandler> window_event_handlers;
};

// A concrete shell: runs the application until it exits and answers the exit code. Errors before the event loop
// (a plug-in failed) are returned as errors; setup failures end the run with 101 after "Failed to setup app: ...".
class Backend {
public:
    virtual ~Backend() = default;
    virtual Result<int> run(AppSpec spec, context::AppContext context) = 0;
};

class Builder {
public:
    Builder& plugin(std::unique_ptr<Plugin> plugin) {
        spec_.plugins.push_back(std::move(plugin));
        return *this;
    }
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        spec_.managed_state[std::type_index(typeid(T))] = std::move(value);
        return *this;
    }
    Builder& command_handler(CommandHandler handler) {
        spec_.command_handler = std::move(handler);
        return *this;
    }
    Builder& web_storage(WebStorageChooser choose) {
        spec_.web_storage = std::move(choose);
        return *this;
    }
    Builder& setup(SetupHandler handler) {
        spec_.setup = std::move(handler);
        return *this;
    }
    Builder& on_window_event(WindowEventHandler handler) {
        spec_.window_event_handlers.push_back(std::move(handler));
        return *this;
    }
    Result<int> run(Backend& backend, context::AppContext context) {
        return backend.run(std::move(spec_), std::move(context));
    }

private:
    AppSpec spec_;
};

}  // namespace shell
