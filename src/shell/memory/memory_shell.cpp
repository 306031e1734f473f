/*
 * Implements an in-memory application shell with three kinds of thread: one event loop, one worker
 * for page emits and a pool of four task threads. Each kind has its own queue, mutex and condition
 * variable. Window and tray changes check their preconditions at once under mutex_ and then apply
 * on the loop, posted there when the caller is elsewhere. Questions such as is_visible and
 * run_on_loop queue work and block on a promise. The recorded state lives under mutex_, apart from
 * the queue mutexes, and handlers run with no lock held. MemoryBackend sets the order: plug-ins,
 * web storage, windows, setup, then waiting for exit.
 */
#include "shell/memory/memory_shell.h"

#include <cstdio>
#include <future>

namespace shell::memory {

namespace {

// Number of task threads. They share one queue, so tasks can run at the same time and finish in
// any order.
constexpr int kPoolThreads = 4;

// The error text for an unknown label, e.g. "voice-overlay window not found".
std::string not_found(const std::string& label) { return label + " window not found"; }

}  // namespace

const char* window_op_name(WindowOp op) {
    switch (op) {
        case WindowOp::Show: return "show";
        case WindowOp::Hide: return "hide";
        case WindowOp::SetFocus: return "set_focus";
        case WindowOp::IsVisible: return "is_visible";
        case WindowOp::SetPosition: return "set_position";
        case WindowOp::SetSize: return "set_size";
        case WindowOp::SetAlwaysOnTop: return "set_always_on_top";
        case WindowOp::SetIgnoreCursorEvents: return "set_ignore_cursor_events";
        case WindowOp::MakeToolWindow: return "make_tool_window";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

MemoryApp::MemoryApp(context::AppContext context, AppSpec spec)
    : context_(std::move(context)), spec_(std::move(spec)) {
    // The loop starts first, and the constructor waits until it has published its id. Until then,
    // on_loop_thread() would compare against an empty id.
    loop_thread_ = std::thread([this] { loop_main(); });
    {
        std::unique_lock lock(loop_mutex_);
        loop_cv_.wait(lock, [this] { return loop_thread_id_ != std::thread::id(); });
    }
    worker_thread_ = std::thread([this] { worker_main(); });
    // Each pool thread runs the same loop over the shared pool_queue_.
    for (int i = 0; i < kPoolThreads; ++i) pool_threads_.emplace_back([this] { pool_main(); });
}

MemoryApp::~MemoryApp() { stop_threads(); }

// Each stop flag is set under the mutex its thread waits with, so that thread's wait predicate
// sees it after the notify. Joining only after all three are flagged lets them stop together.
void MemoryApp::stop_threads() {
    {
        std::lock_guard lock(loop_mutex_);
        loop_stopped_ = true;
    }
    loop_cv_.notify_all();
    {
        std::lock_guard lock(worker_mutex_);
        worker_stopped_ = true;
    }
    worker_cv_.notify_all();
    {
        std::lock_guard lock(pool_mutex_);
        pool_stopped_ = true;
    }
    pool_cv_.notify_all();
    if (loop_thread_.joinable()) loop_thread_.join();
    if (worker_thread_.joinable()) worker_thread_.join();
    for (auto& thread : pool_threads_)
        if (thread.joinable()) thread.join();
}

// ---- threads ------------------------------------------------------------------------------------------------------

void MemoryApp::loop_main() {
    std::unique_lock lock(loop_mutex_);
    // Set under loop_mutex_ and announced on loop_cv_, which the constructor waits on before
    // starting the other threads.
    loop_thread_id_ = std::this_thread::get_id();
    loop_cv_.notify_all();
    for (;;) {
        loop_cv_.wait(lock, [this] { return loop_stopped_ || !loop_queue_.empty(); });
        // The stop check comes before the queue, so items still queued are discarded rather than
        // run.
        if (loop_stopped_) {
            loop_queue_.clear();  // work posted after the loop ended is dropped, as a real loop would
            return;
        }
        auto work = std::move(loop_queue_.front());
        loop_queue_.pop_front();
        // The lock is released while work runs. The work can then post more to the loop, or call
        // is_visible or run_on_loop, which run at once on this thread.
        lock.unlock();
        work();
        lock.lock();
    }
}

void MemoryApp::worker_main() {
    std::unique_lock lock(worker_mutex_);
    for (;;) {
        worker_cv_.wait(lock, [this] { return worker_stopped_ || !worker_queue_.empty(); });
        if (worker_stopped_) return;
        auto work = std::move(worker_queue_.front());
        worker_queue_.pop_front();
        // worker_busy_ covers the gap between popping and finishing. Without it, flush() could see
        // an empty queue while an item is still running.
        worker_busy_ = true;
        lock.unlock();
        work();
        lock.lock();
        worker_busy_ = false;
        // Wakes flush(), which waits for an empty queue and an idle worker.
        worker_cv_.notify_all();
    }
}

void MemoryApp::pool_main() {
    std::unique_lock lock(pool_mutex_);
    for (;;) {
        pool_cv_.wait(lock, [this] { return pool_stopped_ || !pool_queue_.empty(); });
        // When stopped, queued tasks are left unrun.
        if (pool_stopped_) return;
        auto work = std::move(pool_queue_.front());
        pool_queue_.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}

// Compares with the id recorded by loop_main. Worker and pool threads answer false, like any other
// thread.
bool MemoryApp::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_id_; }

void MemoryApp::post(std::function<void()> work) {
    {
        std::lock_guard lock(loop_mutex_);
        // Once the loop has stopped, through exit() or destruction, posted work is dropped without
        // notice.
        if (loop_stopped_) return;
        loop_queue_.push_back(std::move(work));
    }
    loop_cv_.notify_all();
}

void MemoryApp::run_on_loop(const std::function<void()>& work) {
    // On the loop itself the work runs at once. Queuing it and waiting would make the loop wait on
    // itself.
    if (on_loop_thread()) {
        work();
        return;
    }
    // The promise is shared between the queued lambda and this frame. work is captured by
    // reference, which holds because this call waits until it has run.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard lock(loop_mutex_);
        if (loop_stopped_) return;
        loop_queue_.push_back([&work, done] {
            work();
            done->set_value();
        });
    }
    loop_cv_.notify_all();
    finished.wait();
}

void MemoryApp::spawn_task(std::function<void()> work) {
    {
        std::lock_guard lock(pool_mutex_);
        if (pool_stopped_) return;
        pool_queue_.push_back(std::move(work));
    }
    // One notify is enough, since any single pool thread can take the task.
    pool_cv_.notify_one();
}

void MemoryApp::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        // Only the first code counts: exit(1) then exit(2) leaves 1.
        if (!exit_code_) exit_code_ = code;
    }
    exit_cv_.notify_all();
    {
        std::lock_guard lock(loop_mutex_);
        // Exiting also stops the loop, so later posts are dropped. The worker and pool keep
        // running until destruction.
        loop_stopped_ = true;
    }
    loop_cv_.notify_all();
}

// ---- windows ------------------------------------------------------------------------------------------------------

std::optional<std::string> MemoryApp::failure(const std::string& label, WindowOp op) {
    // Callers hold mutex_. Finds a failure injected by fail() for this exact label and operation.
    auto it = failures_.find({label, op});
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

void MemoryApp::record(const std::string& label, WindowOp op, std::string detail) {
    // Callers hold mutex_. The log entry is e.g. {"voice-overlay", "set_position", "10,20"}.
    operations_.push_back(Operation{label, window_op_name(op), std::move(detail)});
}

bool MemoryApp::has_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    return windows_.count(label) != 0;
}

// Existence and injected failures are checked at once, so those errors reach the caller directly.
// The change itself happens on the loop, so off the loop a success means the change was accepted,
// not that it has been done.
Status MemoryApp::window_change(const std::string& label, WindowOp op, std::string detail,
                                std::function<void(WindowRecord&)> change) {
    {
        std::lock_guard lock(mutex_);
        if (!windows_.count(label)) return common::error(not_found(label));
        if (auto text = failure(label, op)) return common::error(*text);
    }
    // Everything is captured by value, because the lambda may outlive this call when posted.
    auto apply = [this, label, op, detail = std::move(detail), change = std::move(change)] {
        std::optional<WindowEventKind> visibility;
        {
            std::lock_guard lock(mutex_);
            auto it = windows_.find(label);
            if (it == windows_.end()) return;  // closed meanwhile: nothing to change
            // Visibility before and after the change decides whether Shown or Hidden fires. show()
            // on an already visible window is recorded but fires nothing.
            const bool was_visible = it->second.visible;
            change(it->second);
            record(label, op, detail);
            if (it->second.visible != was_visible)
                visibility = it->second.visible ? WindowEventKind::Shown : WindowEventKind::Hidden;
        }
        // As a real window reports its own showing and hiding, on the loop.
        if (visibility) {
            // mutex_ has been released here, so handlers may call back into the app.
            WindowEvent event(*visibility);
            for (const auto& handler : spec_.window_event_handlers) handler(*this, label, event);
        }
    };
    if (on_loop_thread()) {
        apply();
    } else {
        post(std::move(apply));
    }
    return {};
}

Status MemoryApp::show(const std::string& label) {
    return window_change(label, WindowOp::Show, "", [](WindowRecord& w) { w.visible = true; });
}

Status MemoryApp::hide(const std::string& label) {
    return window_change(label, WindowOp::Hide, "", [](WindowRecord& w) {
        // Hiding also takes the focus away.
        w.visible = false;
        w.focused = false;
    });
}

Status MemoryApp::set_focus(const std::string& label) {
    return window_change(label, WindowOp::SetFocus, "", [this, label](WindowRecord& w) {
        // Clears focus on every window first. Only set_focus sets focused, so at most one window
        // is focused afterwards.
        for (auto& [other_label, other] : windows_) other.focused = false;
        w.focused = true;
        w.visible = true;  // focusing a window brings it up, as a window system does
    });
}

// The answer is read on the loop, so it sees every change posted before the question.
Result<bool> MemoryApp::is_visible(const std::string& label) {
    auto ask = [this, &label]() -> Result<bool> {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return common::error(not_found(label));
        if (auto text = failure(label, WindowOp::IsVisible)) return common::error(*text);
        record(label, WindowOp::IsVisible, "");
        return it->second.visible;
    };
    if (on_loop_thread()) return ask();
    auto answer = std::make_shared<std::promise<Result<bool>>>();
    auto future = answer->get_future();
    {
        std::lock_guard lock(loop_mutex_);
        // Refused here when the loop has already stopped, since nothing would ever answer.
        if (loop_stopped_) return common::error("the event loop has stopped");
        loop_queue_.push_back([ask, answer] { answer->set_value(ask()); });
    }
    loop_cv_.notify_all();
    // The loop may stop before it gets to the question; the dropped promise then answers broken_promise.
    try {
        return future.get();
    } catch (const std::future_error&) {
        return common::error("the event loop has stopped");
    }
}

Status MemoryApp::set_position(const std::string& label, int x, int y) {
    // The detail is "x,y", e.g. 10 and 20 give "10,20".
    return window_change(label, WindowOp::SetPosition, std::to_string(x) + "," + std::to_string(y),
                         [x, y](WindowRecord& w) {
                             w.x = x;
                             w.y = y;
                         });
}

Status MemoryApp::set_size(const std::string& label, int width, int height) {
    // The detail is "widthxheight", e.g. 800 and 600 give "800x600".
    return window_change(label, WindowOp::SetSize, std::to_string(width) + "x" + std::to_string(height),
                         [width, height](WindowRecord& w) {
                             w.width = width;
                             w.height = height;
                         });
}

Status MemoryApp::set_always_on_top(const std::string& label, bool on) {
    return window_change(label, WindowOp::SetAlwaysOnTop, on ? "true" : "false",
                         [on](WindowRecord& w) { w.always_on_top = on; });
}

Status MemoryApp::set_ignore_cursor_events(const std::string& label, bool ignore) {
    return window_change(label, WindowOp::SetIgnoreCursorEvents, ignore ? "true" : "false",
                         [ignore](WindowRecord& w) { w.ignore_cursor_events = ignore; });
}

Status MemoryApp::make_tool_window(const std::string& label) {
    return window_change(label, WindowOp::MakeToolWindow, "", [](WindowRecord& w) { w.tool_window = true; });
}

// ---- events -------------------------------------------------------------------------------------------------------

void MemoryApp::emit(const std::string& event, const Json& payload) {
    // Handlers are copied under mutex_ and called after its release, so a handler can listen or
    // unlisten. A native emit reaches listeners whatever their senders setting.
    std::vector<EventHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        // An empty from marks the event as native.
        page_events_.push_back(PageEvent{event, payload, ""});
        for (const auto& [id, listener] : listeners_)
            if (listener.event == event) handlers.push_back(listener.handler);
    }
    for (const auto& handler : handlers) handler(payload);  // on the emitting thread
}

void MemoryApp::page_emit(const std::string& window, const std::string& event, const Json& payload) {
    {
        std::lock_guard lock(mutex_);
        // Recorded at once as received by the pages; delivery to native listeners comes later on
        // the worker.
        page_events_.push_back(PageEvent{event, payload, window});
    }
    {
        std::lock_guard lock(worker_mutex_);
        // After stop, the event stays recorded but is not delivered.
        if (worker_stopped_) return;
        worker_queue_.push_back([this, event, payload] {
            std::vector<EventHandler> handlers;
            {
                std::lock_guard lock(mutex_);
                // Listeners are looked up when the worker runs the item, not at emit time. One
                // registered in between hears the event, and one removed in between does not.
                for (const auto& [id, listener] : listeners_)
                    if (listener.event == event && listener.senders == EventSenders::Any)
                        handlers.push_back(listener.handler);
            }
            for (const auto& handler : handlers) handler(payload);
        });
    }
    worker_cv_.notify_all();
}

ListenerId MemoryApp::listen(const std::string& event, EventHandler handler, EventSenders senders) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, so an id is not reused within one app.
    ListenerId id = next_listener_++;
    listeners_[id] = Listener{event, std::move(handler), senders};
    return id;
}

void MemoryApp::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

// ---- tray ---------------------------------------------------------------------------------------------------------

Status MemoryApp::create_tray(const TrayMenu& menu, std::function<void(const std::string&)> on_click) {
    std::lock_guard lock(mutex_);
    // An injected failure takes precedence over the existing-tray check. A second create fails
    // either way.
    if (tray_failure_) return common::error(*tray_failure_);
    if (tray_) return common::error("the tray icon exists already");
    tray_ = TrayRecord{menu};
    tray_click_ = std::move(on_click);
    return {};
}

Status MemoryApp::set_tray_item_text(const std::string& item_id, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (tray_failure_) return common::error(*tray_failure_);
        if (!tray_) return common::error("no tray icon");
    }
    // Applied on the loop, like window changes. Every item with this id changes, and an id that
    // matches none changes nothing.
    auto apply = [this, item_id, text] {
        std::lock_guard lock(mutex_);
        for (auto& item : tray_->menu.items)
            if (item.id == item_id) item.text = text;
    };
    if (on_loop_thread()) {
        apply();
    } else {
        post(std::move(apply));
    }
    return {};
}

Status MemoryApp::set_tray_item_checked(const std::string& item_id, bool checked) {
    {
        std::lock_guard lock(mutex_);
        if (tray_failure_) return common::error(*tray_failure_);
        if (!tray_) return common::error("no tray icon");
    }
    auto apply = [this, item_id, checked] {
        std::lock_guard lock(mutex_);
        for (auto& item : tray_->menu.items)
            if (item.id == item_id) item.checked = checked;
    };
    if (on_loop_thread()) {
        apply();
    } else {
        post(std::move(apply));
    }
    return {};
}

Status MemoryApp::add_capability(const RemoteCapability& capability) {
    std::lock_guard lock(mutex_);
    // Always succeeds; a repeated capability is stored again.
    capabilities_.push_back(capability);
    return {};
}

// ---- assembly -----------------------------------------------------------------------------------------------------

Status MemoryApp::initialize_plugins() {
    for (auto& plugin : spec_.plugins) {
        auto status = plugin->initialize(*this);
        // Stops at the first failure, so later plug-ins are not initialised.
        if (!status) return status;
    }
    return {};
}

void MemoryApp::choose_web_storage() {
    // Without a chooser in the spec, web_storage_ keeps its default value.
    if (spec_.web_storage) web_storage_ = spec_.web_storage();
}

void MemoryApp::create_windows() {
    std::lock_guard lock(mutex_);
    // Every record starts hidden and unfocused at 0,0. A repeated label overwrites the earlier
    // declaration.
    for (const auto& decl : context_.windows) {
        WindowRecord record;
        record.label = decl.label;
        record.width = decl.width;
        record.height = decl.height;
        record.always_on_top = decl.always_on_top;
        windows_[decl.label] = record;
    }
}

Status MemoryApp::run_setup() {
    if (!spec_.setup) return {};
    Status result;
    // result is captured by reference, which holds because run_on_loop waits for the work to
    // finish.
    run_on_loop([&] { result = spec_.setup(*this); });
    return result;
}

// ---- the simulated pages and user -----------------------------------------------------------------------------------

Answer MemoryApp::invoke(const std::string& window, const std::string& command, Json args,
                         std::chrono::milliseconds timeout) {
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    // The responder holds the shared promise. Whoever answers, the handler now or later, fulfils
    // the future this call waits on.
    Responder respond([answer](bool ok, Json value) { answer->set_value(Answer{ok, std::move(value)}); });
    post([this, window, command, args = std::move(args), respond] {
        std::function<bool(const std::string&, const std::string&)> allows;
        {
            std::lock_guard lock(mutex_);
            // The permission check is copied under mutex_ and called without it, so it may call
            // into the app.
            allows = allows_;
        }
        if (allows && !allows(window, command)) {
            respond.reject("Command " + command + " not allowed by ACL");
            return;
        }
        bool handled = false;
        // The handler gets a copy of the responder. If it returns false without answering, the
        // call answers "Command <name> not found".
        if (spec_.command_handler) handled = spec_.command_handler(*this, CommandCall{window, command, args, false, respond});
        if (!handled && !respond.answered()) respond.reject("Command " + command + " not found");
    });
    // A handler that keeps the responder and never answers gives this after 10 seconds by default.
    if (future.wait_for(timeout) != std::future_status::ready) return Answer{false, "no answer within the timeout"};
    return future.get();
}

bool MemoryApp::window_event(const std::string& label, WindowEventKind kind) {
    bool prevented = false;
    run_on_loop([&] {
        WindowEvent event(kind);
        for (const auto& handler : spec_.window_event_handlers) handler(*this, label, event);
        // Read after every handler has run, so any one of them can prevent the close.
        prevented = event.close_prevented();
        if (kind == WindowEventKind::CloseRequested && !prevented) {
            {
                std::lock_guard lock(mutex_);
                // A window that is already gone produces no Destroyed event.
                if (!windows_.erase(label)) return;
                operations_.push_back(Operation{label, "destroyed", ""});
            }
            WindowEvent destroyed(WindowEventKind::Destroyed);
            for (const auto& handler : spec_.window_event_handlers) handler(*this, label, destroyed);
        }
    });
    return prevented;
}

bool MemoryApp::click_tray(const std::string& item_id) {
    std::function<void(const std::string&)> click;
    {
        std::lock_guard lock(mutex_);
        if (!tray_) return false;
        click = tray_click_;
    }
    // With a tray but no click handler, nothing runs, yet the answer is still true.
    if (click) run_on_loop([&] { click(item_id); });
    return true;
}

void MemoryApp::flush() {
    // Twice round both: work on the loop may hand work to the worker and the other way round.
    for (int round = 0; round < 2; ++round) {
        // An empty item returns once everything queued on the loop before it has run. The worker
        // wait then needs both an empty queue and an idle worker.
        run_on_loop([] {});
        std::unique_lock lock(worker_mutex_);
        worker_cv_.wait(lock, [this] { return worker_stopped_ || (worker_queue_.empty() && !worker_busy_); });
    }
}

// ---- what happened ------------------------------------------------------------------------------------------------

std::optional<WindowRecord> MemoryApp::window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    // A copy, so later changes do not reach it.
    return it->second;
}

std::vector<Operation> MemoryApp::operations() {
    std::lock_guard lock(mutex_);
    return operations_;
}

void MemoryApp::clear_operations() {
    std::lock_guard lock(mutex_);
    operations_.clear();
}

std::vector<PageEvent> MemoryApp::page_events() {
    std::lock_guard lock(mutex_);
    return page_events_;
}

std::vector<PageEvent> MemoryApp::page_events_named(const std::string& event) {
    std::lock_guard lock(mutex_);
    std::vector<PageEvent> named;
    // Keeps the recorded order, native and page emits together.
    for (const auto& e : page_events_)
        if (e.event == event) named.push_back(e);
    return named;
}

std::optional<TrayRecord> MemoryApp::tray() {
    std::lock_guard lock(mutex_);
    return tray_;
}

std::vector<RemoteCapability> MemoryApp::capabilities() {
    std::lock_guard lock(mutex_);
    return capabilities_;
}

std::optional<int> MemoryApp::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

std::optional<int> MemoryApp::wait_for_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Answers whatever exit_code_ holds at the end of the wait, so none on timeout.
    exit_cv_.wait_for(lock, timeout, [this] { return exit_code_.has_value(); });
    return exit_code_;
}

void MemoryApp::fail(const std::string& label, WindowOp op, std::string text) {
    std::lock_guard lock(mutex_);
    // Keyed by label and operation; a second call replaces the text.
    failures_[{label, op}] = std::move(text);
}

void MemoryApp::fail_tray(std::string text) {
    std::lock_guard lock(mutex_);
    tray_failure_ = std::move(text);
}

void MemoryApp::clear_failures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
    // Also clears a tray failure.
    tray_failure_.reset();
}

void MemoryApp::set_permission_check(std::function<bool(const std::string&, const std::string&)> allows) {
    std::lock_guard lock(mutex_);
    // Read on the loop for each invoke, so a new check applies to calls not yet handled.
    allows_ = std::move(allows);
}

// ---- backend ------------------------------------------------------------------------------------------------------

Result<int> MemoryBackend::run(AppSpec spec, context::AppContext context) {
    MemoryApp* app;
    {
        std::lock_guard lock(mutex_);
        // Each run replaces app_, and destroying the previous app stops its threads. Both flags
        // are reset for wait_until_running.
        app_ = std::make_unique<MemoryApp>(std::move(context), std::move(spec));
        app = app_.get();
        running_ = false;
        finished_ = false;
    }
    // Marks the run finished, which ends a wait_until_running that is still waiting.
    auto finish = [this] {
        std::lock_guard lock(mutex_);
        running_ = false;
        finished_ = true;
        cv_.notify_all();
    };
    if (auto status = app->initialize_plugins(); !status) {
        finish();
        return common::error(status.error());
    }
    if (auto code = app->exit_code()) {  // a plug-in ended the run (a second instance does)
        finish();
        return *code;
    }
    app->choose_web_storage();
    app->create_windows();
    if (auto status = app->run_setup(); !status) {
        // Setup failures are reported on standard error and answer 101, not an error result.
        std::string line = "Failed to setup app: error encountered during setup hook: " + status.error() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        finish();
        return 101;
    }
    {
        std::lock_guard lock(mutex_);
        // running_ is set only if setup did not call exit. Otherwise the run finishes just after.
        running_ = !app->exit_code().has_value();
        cv_.notify_all();
    }
    // A year-long wait. Without an exit in that time the run answers 0.
    auto code = app->wait_for_exit(std::chrono::hours(24 * 365));
    finish();
    return code.value_or(0);
}

MemoryApp* MemoryBackend::wait_until_running(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return running_ || finished_; });
    // Null on timeout or when the run finished first.
    return running_ ? app_.get() : nullptr;
}

MemoryApp* MemoryBackend::app() {
    std::lock_guard lock(mutex_);
    return app_.get();
}

}  // namespace shell::memory
