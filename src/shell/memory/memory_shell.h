#pragma once
// The in-memory shell: the same contract as the Qt shell (shell/shell.h) without a display, so the program's logic
// is tested fast and deterministically. It has a real event-loop thread (changes asked for elsewhere are posted to
// it, questions wait for it), a worker that delivers page emits to native listeners one at a time in arrival order,
// and a small thread pool for tasks. Everything a real shell would show is recorded instead: window operations and
// their resulting state, the tray menu, the events that pages receive, added capabilities and the exit code.
//
// The test side ("the page", "the user") drives it through invoke, page_emit, window_event and click_tray, and can
// make any window operation or the tray fail with a chosen text.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace shell::memory {

enum class WindowOp { Show, Hide, SetFocus, IsVisible, SetPosition, SetSize, SetAlwaysOnTop, SetIgnoreCursorEvents,
                      MakeToolWindow };

// "show", "hide", "set_focus", ...: the names used in the operation log.
const char* window_op_name(WindowOp op);

struct WindowRecord {
    std::string label;
    bool visible = false;
    bool focused = false;
    int x = 0, y = 0, width = 0, height = 0;  // physical pixels
    bool always_on_top = false;
    bool ignore_cursor_events = false;
    bool tool_window = false;
};

// One window operation as the event loop carried it out, e.g. {"voice-overlay", "set_position", "10,20"}.
struct Operation {
    std::string window;
    std::string op;
    std::string detail;
    bool operator==(const Operation&) const = default;
};

struct PageEvent {
    std::string event;
    Json payload;
    std::string from;  // "" for a native emit, else the emitting window
};

struct Answer {
    bool ok = false;
    Json value;  // the answer, or the error text as a JSON string
};

struct TrayRecord {
    TrayMenu menu;  // texts and check marks as they are now
};

class MemoryApp final : public App {
public:
    // Starts the event loop, the page-emit worker and the task pool. Windows are created by create_windows().
    explicit MemoryApp(context::AppContext context, AppSpec spec = {});
    ~MemoryApp() override;
    MemoryApp(const MemoryApp&) = delete;
    MemoryApp& operator=(const MemoryApp&) = delete;

    // ---- App ----
    const context::AppContext& context() const override { return context_; }
    bool has_window(const std::string& label) override;
    Status show(const std::string& label) override;
    Status hide(const std::string& label) override;
    Status set_focus(const std::string& label) override;
    Result<bool> is_visible(const std::string& label) override;
    Status set_position(const std::string& label, int x, int y) override;
    Status set_size(const std::string& label, int width, int height) override;
    Status set_always_on_top(const std::string& label, bool on) override;
    Status set_ignore_cursor_events(const std::string& label, bool ignore) override;
    Status make_tool_window(const std::string& label) override;
    void emit(const std::string& event, const Json& payload) override;
    ListenerId listen(const std::string& event, EventHandler handler, EventSenders senders) override;
    void unlisten(ListenerId id) override;
    Status create_tray(const TrayMenu& menu, std::function<void(const std::string&)> on_click) override;
    Status set_tray_item_text(const std::string& item_id, const std::string& text) override;
    Status set_tray_item_checked(const std::string& item_id, bool checked) override;
    void post(std::function<void()> work) override;
    void spawn_task(std::function<void()> work) override;
    Status add_capability(const RemoteCapability& capability) override;
    void exit(int code) override;

    // ---- assembly, as a backend does it ----
    // Initialises the plug-ins in registration order; the first failure is answered with its text.
    Status initialize_plugins();
    // Asks the program where the web views keep their storage, as a real shell does before its toolkit starts.
    void choose_web_storage();
    const WebStorage& web_storage() const { return web_storage_; }
    // Creates one hidden window per declaration of the context, sized in logical pixels (scale 1 here).
    void create_windows();
    // Runs the setup callback on the loop and waits for its result (success when there is none).
    Status run_setup();
    // Runs `work` on the event loop and waits for it; runs it at once when called on the loop itself.
    void run_on_loop(const std::function<void()>& work);
    bool on_loop_thread() const;

    // ---- the simulated pages and user ----
    // A page in `window` calls `command`: goes through the permission check (when one is set), then the command
    // handler on the event loop. Waits for the one answer (an unanswered call answers an error after `timeout`).
    Answer invoke(const std::string& window, const std::string& command, Json args = Json::object(),
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // A page in `window` emits: every page receives it; native listeners registered for any sender hear it on the
    // worker, in arrival order.
    void page_emit(const std::string& window, const std::string& event, const Json& payload);
    // The window system reports an event: every window-event handler runs on the loop. An unprevented close
    // destroys the window. Answers whether the close was prevented.
    bool window_event(const std::string& label, WindowEventKind kind);
    // The user clicks a tray menu item (the handler runs on the loop). False when there is no tray.
    bool click_tray(const std::string& item_id);
    // Waits until the loop and the page-emit worker have done everything handed to them before this call.
    void flush();

    // ---- what happened ----
    std::optional<WindowRecord> window(const std::string& label);
    std::vector<Operation> operations();
    void clear_operations();
    std::vector<PageEvent> page_events();
    std::vector<PageEvent> page_events_named(const std::string& event);
    std::optional<TrayRecord> tray();
    std::vector<RemoteCapability> capabilities();
    std::optional<int> exit_code() const;
    // Waits until exit() was called; answers the code, or none after the timeout.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

    // ---- failures on request ----
    void fail(const std::string& label, WindowOp op, std::string text);  // every later `op` on `label` fails
    void fail_tray(std::string text);                                    // create_tray and item changes fail
    void clear_failures();
    // Decides which calls reach the command handler; a refused call answers "Command <name> not allowed by ACL".
    void set_permission_check(std::function<bool(const std::string& window, const std::string& command)> allows);

protected:
    std::map<std::type_index, std::any>& managed_state() override { return spec_.managed_state; }

private:
    struct Listener {
        std::string event;
        EventHandler handler;
        EventSenders senders;
    };

    Status window_change(const std::string& label, WindowOp op, std::string detail,
                         std::function<void(WindowRecord&)> change);
    std::optional<std::string> failure(const std::string& label, WindowOp op);
    void record(const std::string& label, WindowOp op, std::string detail);
    void loop_main();
    void worker_main();
    void pool_main();
    void stop_threads();

    context::AppContext context_;
    AppSpec spec_;
    WebStorage web_storage_;

    mutable std::mutex mutex_;  // guards everything below except the queues
    std::map<std::string, WindowRecord> windows_;
    std::vector<Operation> operations_;
    std::vector<PageEvent> page_events_;
    std::map<ListenerId, Listener> listeners_;
    ListenerId next_listener_ = 1;
    std::optional<TrayRecord> tray_;
    std::function<void(const std::string&)> tray_click_;
    std::vector<RemoteCapability> capabilities_;
    std::map<std::pair<std::string, WindowOp>, std::string> failures_;
    std::optional<std::string> tray_failure_;
    std::function<bool(const std::string&, const std::string&)> allows_;
    std::optional<int> exit_code_;
    std::condition_variable exit_cv_;

    // The event loop.
    std::mutex loop_mutex_;
    std::condition_variable loop_cv_;
    std::deque<std::function<void()>> loop_queue_;
    bool loop_stopped_ = false;
    std::thread::id loop_thread_id_;
    std::thread loop_thread_;

    // The worker that carries page emits to native listeners.
    std::mutex worker_mutex_;
    std::condition_variable worker_cv_;
    std::deque<std::function<void()>> worker_queue_;
    bool worker_busy_ = false;
    bool worker_stopped_ = false;
    std::thread worker_thread_;

    // The task pool.
    std::mutex pool_mutex_;
    std::condition_variable pool_cv_;
    std::deque<std::function<void()>> pool_queue_;
    bool pool_stopped_ = false;
    std::vector<std::thread> pool_threads_;
};

// A backend that runs an application on a MemoryApp: plug-ins in order, the windows, setup on the loop, then waits
// until the application exits. A plug-in failure is returned as its error; a setup failure writes
// "Failed to setup app: error encountered during setup hook: <text>" to standard error and answers 101.
class MemoryBackend final : public Backend {
public:
    Result<int> run(AppSpec spec, context::AppContext context) override;

    // Waits until setup has succeeded and answers the running app; none when the run ended (or failed) first or
    // after the timeout. The app lives as long as the backend.
    MemoryApp* wait_until_running(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    MemoryApp* app();  // the app of the latest run, running or not

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::unique_ptr<MemoryApp> app_;
    bool running_ = false;
    bool finished_ = false;
};

}  // namespace shell::memory
