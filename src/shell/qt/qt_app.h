#pragma once
// The Qt shell's application object (private to shell/qt): the shell::App that the program's logic sees, the
// windows with their web views and page bridges, the tray, and the event loop plumbing.
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/log_limiter.h"
#include "context/app_context.h"
#include "shell/permissions.h"
#include "shell/qt/call_reader.h"
#include "shell/qt/event_hub.h"
#include "shell/qt/fair_queue.h"
#include "shell/qt/loop_queue.h"
#include "shell/qt/page_features.h"
#include "shell/qt/qt_window.h"
#include "shell/shell.h"

class QMenu;
class QObject;
class QSocketNotifier;
class QSystemTrayIcon;
class QThreadPool;
class QUrl;
class QWebEngineProfile;

namespace context {
class PageServer;
}

namespace shell::qt {

class CompanionWindow;
class PageScheme;

class QtApp final : public App {
public:
    QtApp(AppSpec spec, context::AppContext context);
    ~QtApp() override;

    // Runs the application on the calling thread (which becomes the event loop's thread). `program` is the name
    // the toolkit sees.
    Result<int> run(const std::string& program);

    // ---- App ---------------------------------------------------------------------------------------------------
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
    Status create_tray(const TrayMenu& menu, std::function<void(const std::string& item_id)> on_click) override;
    Status set_tray_item_text(const std::string& item_id, const std::string& text) override;
    Status set_tray_item_checked(const std::string& item_id, bool checked) override;
    void post(std::function<void()> work) override;
    void spawn_task(std::function<void()> work) override;
    Status add_capability(const RemoteCapability& capability) override;
    void exit(int code) override;

    // ---- from the windows (event loop only) ----------------------------------------------------------------------
    // Runs the window-event callbacks; true when one of them prevented a close.
    bool window_event(const std::string& label, WindowEventKind kind);
    // A close that nobody prevented: the window is gone for good.
    void window_closed(const std::string& label);
    // One call from a page's document: {id, command, args, bytes?}. Served at once when no call waits, else queued
    // behind the page's earlier calls and served when the page's turn comes (or answered at once when it is too
    // long or the page has too many calls waiting).
    void receive_call(Bridge& bridge, const Bridge::Document& from, const QString& message);
    // Whether a page of window `label` from `origin` may use `feature` (the run-time grants in force count).
    bool page_may_use(const std::string& label, const std::string& origin, PageFeature feature) const;

protected:
    std::map<std::type_index, std::any>& managed_state() override { return spec_.managed_state; }

private:
    bool on_loop() const { return std::this_thread::get_id() == loop_thread_; }
    // Finds a window on the loop; nullptr when there is none.
    CompanionWindow* window(const std::string& label) const;
    // A change to one window: refused at once when the label is unknown, else carried out on the loop (now when
    // called there, later otherwise).
    Status change_window(const std::string& label, std::function<void(CompanionWindow&)> change);
    // A page's call as it was received, judged by the document that sent it whenever it is served.
    struct WaitingCall {
        QString text;
        std::string page_url;
        std::uint64_t generation = 0;
    };
    // One event, or an answer, on its way to one page.
    struct Delivery {
        std::string label;
        std::uint64_t generation = 0;
        QString header;   // the event's header, or the answer
        QString payload;  // shared by every page that hears the event
        bool answer = false;
        bool own_event = false;  // an event that this page emitted itself (its later answers wait for it)
        std::function<void()> then;  // runs once this has been sent (an emit's answer, after its last page)
    };
    // Runs `pass` on the loop soon, once however often it is asked for before it runs.
    void run_soon(bool& scheduled, void (QtApp::*pass)());
    // Serves waiting calls, the pages in turn, for a few milliseconds; then lets the loop run other work.
    void serve_calls();
    void page_call(Bridge& bridge, WaitingCall call);
    // Sends an event to every page that listens to it; `payload` is its JSON text. Deliveries go out in the order
    // they were made; a large one is sent alone, and the loop runs other work before the next. `then` runs once
    // every page was sent it (at once when none listens); `sender` is the window whose page emitted it, if any.
    void deliver_to_pages(const std::string& event, const std::string& payload, std::function<void()> then = {},
                          const std::string& sender = {});
    // An answer to a page: after the page's own emits that are still on their way to it, so that a page hears its
    // own emit before the answers to its later calls. Other events do not hold it.
    void deliver_answer(Bridge& bridge, std::uint64_t generation, QString answer);
    void send_deliveries();
    // Gives memory that large calls and deliveries freed back to the system, once the loop has been idle a while.
    void count_handled(std::size_t characters);
    void trim_memory();
    Responder::Sink answer_sink(Bridge& bridge, Json id, std::uint64_t generation);
    void window_operation(Bridge& bridge, const std::string& name, const Json& args, const Responder& respond);
    void event_operation(Bridge& bridge, const std::string& name, const PageCall& call, std::uint64_t generation);
    // A "[bridge] " line about a refused call; pages decide how often these happen, so they are rate-limited.
    void bridge_log(const std::string& line);
    void run_setup();
    void create_windows();
    void shut_down();
    void install_signal_handlers();
    void remove_signal_handlers();

    AppSpec spec_;
    context::AppContext context_;
    PermissionTable permissions_;
    // The capabilities added at run time, as the permission table took them (for the pages' features).
    mutable std::mutex granted_mutex_;
    std::vector<RemoteCapability> granted_;
    NativeListeners native_listeners_;
    common::LogLimiter bridge_log_limit_{5};
    std::atomic<ListenerId> next_listener_id_{1};

    // Loop only: calls waiting to be served and events waiting to be sent.
    FairQueue<WaitingCall> waiting_calls_;
    bool calls_scheduled_ = false;
    std::deque<Delivery> deliveries_;
    // Per window: its own events waiting to be sent to it, and the answers queued behind them.
    std::map<std::string, std::size_t> own_deliveries_waiting_;
    bool deliveries_scheduled_ = false;
    std::size_t handled_since_trim_ = 0;  // characters of calls and deliveries
    bool trim_scheduled_ = false;

    std::thread::id loop_thread_;
    std::atomic<QObject*> waker_{nullptr};
    LoopQueue queue_;
    std::unique_ptr<SerialWorker> page_event_worker_;
    std::mutex pool_mutex_;
    QThreadPool* pool_ = nullptr;

    std::atomic<bool> loop_running_{false};
    std::atomic<bool> exit_requested_{false};
    std::atomic<int> exit_code_{0};

    // Labels of the windows that exist, readable from any thread.
    mutable std::mutex labels_mutex_;
    std::set<std::string> labels_;
    // Loop only.
    std::map<std::string, QPointer<CompanionWindow>> windows_;
    QWebEngineProfile* profile_ = nullptr;
    WebStorage web_storage_;  // chosen by the program before the toolkit starts
    PageScheme* scheme_ = nullptr;
    std::shared_ptr<const context::PageServer> pages_;

    // Tray (loop only, except the id set).
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    std::map<std::string, QObject*> tray_actions_;
    std::function<void(const std::string&)> tray_click_;
    mutable std::mutex tray_mutex_;
    std::set<std::string> tray_ids_;
    bool tray_exists_ = false;

    QSocketNotifier* signal_notifier_ = nullptr;
};
}  // namespace shell::qt
