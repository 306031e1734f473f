/*
 * Runs the program on the Qt toolkit: run() starts the plug-ins, picks a display platform, builds
 * the QApplication, creates one CompanionWindow per declared window on a shared web-engine
 * profile, then runs the setup hook and the event loop until exit() or a signal ends it. Work from
 * other threads reaches the loop through queue_, whose wake callback queues run_pending on the
 * waker object, and public methods either act directly when on_loop() or post. Page calls are
 * served at once or held in waiting_calls_ and served in short slices, checked against the
 * permission table, then routed to window operations, event operations or the spec's command
 * handler. Events and answers to pages share one ordered deque, and the amount of text handled
 * drives an occasional malloc_trim. The labels_ and tray_ids_ sets, guarded by mutexes, let other
 * threads check names without touching the loop-owned maps.
 */
#include "shell/qt/qt_app.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/short_text.h"
#include "context/page_server.h"
#include "shell/qt/bridge_script.h"
#include "shell/qt/call_reader.h"
#include "shell/qt/display_platform.h"
#include "shell/qt/qt_window.h"

namespace shell::qt {

namespace {

std::string not_found(const std::string& label) { return label + " window not found"; }

// Compact output with no indentation and non-ASCII characters left as they are rather than
// escaped.
QString to_qstring(const Json& message) {
    // Invalid UTF-8 inside native texts is replaced rather than failing the whole message.
    return QString::fromStdString(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// How long one pass over the waiting calls (or the deliveries) may hold the loop before other work gets a turn.
constexpr auto kServeSlice = std::chrono::milliseconds(5);

// A delivery at least this long (characters of payload) is sent alone: the web engine's transport spends about
// 40 ms a MiB on it.
constexpr qsizetype kLargeDelivery = 64 * 1024;

// Characters of calls and deliveries after which freed memory is given back to the system, and how long the loop
// must have had nothing to serve first.
constexpr std::size_t kTrimAfter = 1024 * 1024;
constexpr int kTrimDelayMs = 1000;

// SIGTERM and SIGINT end the program like exit(0): the handler only writes a byte that the event loop reads.
int signal_pipe[2] = {-1, -1};

// Only write() is used, as it is allowed inside a signal handler; the notifier on the other socket
// end does the real work in the loop.
void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signal_pipe[1], &byte, 1);
}

// Unset gives nullopt, while a variable set to nothing gives an empty string; choose_platform
// receives this function for its lookups.
std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// The web engine reads its switches from this variable when it starts; ours are added to any that are there.
void add_browser_arguments(const std::string& arguments) {
    // Empty arguments leave the variable untouched.
    if (arguments.empty()) return;
    std::string flags;
    if (const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"); existing && *existing) {
        flags = existing;
        // Arguments already present as a substring are not added again, so repeated calls do not
        // pile up; otherwise "--a" plus "--b" becomes "--a --b".
        if (flags.find(arguments) != std::string::npos) return;
        flags += ' ';
    }
    flags += arguments;
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

// Loads QtWebChannel's client script from the toolkit's resources; an empty string comes back when
// it cannot be opened.
QString read_web_channel_script() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QIcon icon_from_rgba(const std::vector<std::uint8_t>& rgba) {
    constexpr int side = 32;
    // Only exactly 32 × 32 × 4 = 4096 bytes are taken as an image; any other size, including
    // empty, gives the grey square below.
    if (rgba.size() == side * side * 4) {
        QImage image(rgba.data(), side, side, side * 4, QImage::Format_RGBA8888);
        // The QImage only wraps the vector's bytes, so copy() gives it its own buffer before the
        // pixmap is made.
        return QIcon(QPixmap::fromImage(image.copy()));
    }
    QPixmap blank(side, side);  // a tray icon must have pixels
    blank.fill(QColor(32, 32, 32));
    return QIcon(blank);
}

// Reads an integer argument: any JSON number in the 32-bit signed range, rounded to the nearest
// whole number, so 10.6 gives 11 while 3e9 or a string is refused with a message naming the key
// and the command.
common::Result<int> number_arg(const Json& args, const char* key, const std::string& command) {
    std::string prefix = std::string("invalid args `") + key + "` for command `" + command + "`: ";
    if (!args.is_object() || !args.contains(key))
        return common::error(prefix + "command " + command + " missing required key " + key);
    const Json& value = args.at(key);
    if (!value.is_number()) return common::error(prefix + "invalid type: " + value.type_name() + ", expected i32");
    double number = value.get<double>();
    // The range is checked on the double before rounding: 2147483647.4 passes and rounds to
    // 2147483647, while 2147483647.6 is refused.
    if (!std::isfinite(number) || number < -2147483648.0 || number > 2147483647.0)
        return common::error(prefix + "invalid value: " + value.dump() + ", expected i32");
    return static_cast<int>(std::lround(number));
}

// An event's name: a non-empty string of at most kMaxEventNameLength characters.
common::Result<std::string> event_name_arg(const Json& args, const std::string& command) {
    static const char* key = "event";
    std::string prefix = std::string("invalid args `") + key + "` for command `" + command + "`: ";
    if (!args.is_object() || !args.contains(key))
        return common::error(prefix + "command " + command + " missing required key " + key);
    const Json& value = args.at(key);
    if (!value.is_string())
        return common::error(prefix + "invalid type: " + value.type_name() + ", expected a string");
    std::string text = value.get<std::string>();
    // An empty name is refused here, before the general event-name rules are checked.
    if (text.empty()) return common::error(prefix + "invalid value: empty string, expected an event name");
    if (auto refusal = event_name_refusal(text)) return common::error(prefix + *refusal);
    return text;
}

}  // namespace

// The queue's wake callback may run on any thread; it queues run_pending on the waker, whose
// queued calls run in the loop. While waker_ is null, before run() or after shut_down, posted work
// simply waits.
QtApp::QtApp(AppSpec spec, context::AppContext context)
    : spec_(std::move(spec)),
      context_(std::move(context)),
      permissions_(PermissionTable::built_in()),
      queue_([this] {
          if (QObject* waker = waker_.load())
              QMetaObject::invokeMethod(waker, [this] { queue_.run_pending(); }, Qt::QueuedConnection);
      }) {}

QtApp::~QtApp() = default;

// ---- running ------------------------------------------------------------------------------------------------------

Result<int> QtApp::run(const std::string& program) {
    // The id of the thread that will run the event loop is kept for later checks.
    loop_thread_ = std::this_thread::get_id();
    page_event_worker_ = std::make_unique<SerialWorker>();
    {
        // The pool is created and later removed under pool_mutex_ because spawn_task may run on
        // other threads at any time.
        std::lock_guard lock(pool_mutex_);
        pool_ = new QThreadPool;
    }

    // Plug-ins come before the toolkit application: a second launch hands over and ends here, also where there is
    // no display to open. Work they post waits in the queue until the loop runs.
    for (auto& plugin : spec_.plugins) {
        // A plug-in that throws counts as failed; any failure shuts down what was started and
        // returns an error naming the plug-in.
        Status status = [&]() -> Status {
            try {
                return plugin->initialize(*this);
            } catch (const std::exception& e) {
                return common::error(e.what());
            }
        }();
        if (!status) {
            shut_down();
            return common::error("plugin " + plugin->name() + " failed to initialise: " + status.error());
        }
        if (exit_requested_) {
            shut_down();
            return exit_code_.load();
        }
    }

    // Without an X display the toolkit would abort the process; say why instead.
    PlatformChoice platform = choose_platform(environment_variable, x_display_reachable);
    if (platform.error) {
        shut_down();
        return common::error(*platform.error);
    }
    // When no platform was chosen the toolkit's own default stays in place.
    if (platform.platform) ::setenv("QT_QPA_PLATFORM", platform.platform->c_str(), 1);
    if (!platform.notice.empty()) {
        std::fprintf(stderr, "%s\n", platform.notice.c_str());
        std::fflush(stderr);
    }

    // Before the toolkit starts: the program may replace a home that cannot be used in the environment too, so that
    // the toolkit's and the web engine's own files go where the storage goes.
    if (spec_.web_storage) web_storage_ = spec_.web_storage();

    add_browser_arguments(context_.browser_args);
    register_page_scheme();
    // Context sharing has to be set before the QApplication is constructed, which the web engine
    // needs.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    // Only the program's name reaches the toolkit: options such as a remote-debugging port are never read from the
    // command line (the web engine takes them from its environment when a test asks for them).
    static std::string name;
    // Static because QApplication keeps references to argc and argv for its whole life; argv[0]
    // points into the equally static name.
    static char* argv[2];
    static int argc = 1;
    name = program;
    argv[0] = name.data();
    argv[1] = nullptr;
    QApplication application(argc, argv);
    // Closing the last window does not end the loop; only exit(), directly or through a signal,
    // does.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromStdString(context_.product.name));
    QApplication::setApplicationVersion(QString::fromStdString(context_.product.version));
    QApplication::setDesktopFileName(QString::fromStdString(context_.product.identifier));
    QApplication::setWindowIcon(icon_from_rgba(context_.icon_rgba));

    // A plain object on the loop thread whose queued calls run in the loop; the first one drains
    // any work posted before the loop started, such as by plug-ins.
    auto* waker = new QObject;
    waker_.store(waker);
    QMetaObject::invokeMethod(waker, [this] { queue_.run_pending(); }, Qt::QueuedConnection);
    // Installed after the waker exists, since the signal notifier is parented to it.
    install_signal_handlers();

    create_windows();
    // Queued with no delay so setup runs inside the loop, after every window has been created.
    QTimer::singleShot(0, waker, [this] { run_setup(); });
    loop_running_ = true;
    int code = QApplication::exec();
    loop_running_ = false;
    // A code given to exit() replaces whatever exec() returned.
    if (exit_requested_) code = exit_code_.load();
    shut_down();
    return code;
}

void QtApp::create_windows() {
    // The web channel client and the bridge script run together in the bridge world.
    const QString bridge_world = read_web_channel_script() + QStringLiteral("\n") +
                                 QString::fromStdString(bridge_world_script());
    std::vector<std::string> sources;
    // Every script text that will be injected is handed, with the security policy, to the page
    // server.
    sources.push_back(bridge_world.toStdString());
    sources.push_back(no_zoom_script().toStdString());
    // Indexed like context_.windows, which the window loop below relies on through
    // page_scripts[i].
    std::vector<QString> page_scripts;
    for (const auto& decl : context_.windows) {
        page_scripts.push_back(QString::fromStdString(bridge_script(decl.label)));
        sources.push_back(page_scripts.back().toStdString());
    }
    pages_ = std::make_shared<context::PageServer>(context_.files, context_.security_policy, sources);

    // Storage is kept on disk, under a profile named "webview", only when both a storage and a
    // cache path were given.
    if (web_storage_.storage && web_storage_.cache) {
        profile_ = new QWebEngineProfile(QStringLiteral("webview"));
        profile_->setPersistentStoragePath(QString::fromStdString(*web_storage_.storage));
        profile_->setCachePath(QString::fromStdString(*web_storage_.cache));
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    } else {
        profile_ = new QWebEngineProfile;  // off the record: storage in memory only
    }
    // scheme_ is not deleted in shut_down; it is only cleared once the profile has been deleted.
    scheme_ = new PageScheme(pages_, profile_);
    profile_->installUrlSchemeHandler(kSchemeName, scheme_);

    for (std::size_t i = 0; i < context_.windows.size(); ++i) {
        const auto& decl = context_.windows[i];
        auto* window = new CompanionWindow(*this, decl, *profile_, page_scripts[i], bridge_world);
        windows_[decl.label] = window;
        std::lock_guard lock(labels_mutex_);
        // labels_ mirrors the keys of windows_ so that has_window can answer from other threads.
        labels_.insert(decl.label);
    }
}

void QtApp::run_setup() {
    // exit() called on the loop thread before exec() only set the flags, so the loop is ended
    // here, on its first turn.
    if (exit_requested_) {
        QCoreApplication::exit(exit_code_.load());
        return;
    }
    if (!spec_.setup) return;
    Status status = [&]() -> Status {
        try {
            return spec_.setup(*this);
        } catch (const std::exception& e) {
            return common::error(e.what());
        }
    }();
    if (!status) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", status.error().c_str());
        std::fflush(stderr);
        // This is QtApp::exit, so a failed setup ends the loop with code 101 and goes through the
        // normal shutdown.
        exit(101);
    }
}

// Also called before the toolkit exists, after a failed plug-in, where the null pointers make each
// step a no-op.
void QtApp::shut_down() {
    // The queue stops first so that no posted work runs during the teardown that follows.
    queue_.stop();
    if (page_event_worker_) page_event_worker_->stop();
    QThreadPool* pool = nullptr;
    {
        std::lock_guard lock(pool_mutex_);
        // Swapped out under the lock, so spawn_task sees no pool from here on and drops new work.
        std::swap(pool, pool_);
    }
    if (pool) {
        // Tasks that have not started are removed; only running ones are waited for, up to 5000
        // ms.
        pool->clear();
        // A task that does not end in time is left to the end of the process rather than waited for.
        if (pool->waitForDone(5000)) delete pool;
    }
    remove_signal_handlers();
    {
        std::lock_guard lock(labels_mutex_);
        // With no labels and no tray ids left, calls from other threads are refused from now on.
        labels_.clear();
    }
    {
        std::lock_guard lock(tray_mutex_);
        tray_ids_.clear();
        tray_exists_ = false;
    }
    delete tray_;
    tray_ = nullptr;
    delete tray_menu_;
    tray_menu_ = nullptr;
    tray_actions_.clear();
    // Views (and their pages) go before the profile, so that the web engine writes the pages' storage out.
    for (auto& [label, window] : windows_) delete window.data();
    windows_.clear();
    delete profile_;
    profile_ = nullptr;
    // Cleared without being deleted, as it goes with the profile.
    scheme_ = nullptr;
    // Once the waker is null, neither the queue's wake callback nor run_soon can schedule anything
    // more.
    QObject* waker = waker_.exchange(nullptr);
    delete waker;
}

void QtApp::install_signal_handlers() {
    // When the socket pair cannot be made no handlers are installed and the default signal actions
    // stay; SOCK_CLOEXEC keeps the sockets from child processes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) return;
    signal_notifier_ = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, waker_.load());
    QObject::connect(signal_notifier_, &QSocketNotifier::activated, signal_notifier_, [this] {
        char byte;
        [[maybe_unused]] auto got = ::read(signal_pipe[0], &byte, 1);
        // The member exit(0), so a signal ends the loop like any other exit request.
        exit(0);
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal restart instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void QtApp::remove_signal_handlers() {
    // Nothing was installed when the socket pair failed.
    if (!signal_notifier_) return;
    std::signal(SIGTERM, SIG_DFL);
    // Default actions are restored before the sockets close, so the handler never writes to a
    // closed descriptor.
    std::signal(SIGINT, SIG_DFL);
    delete signal_notifier_;
    signal_notifier_ = nullptr;
    ::close(signal_pipe[0]);
    ::close(signal_pipe[1]);
    signal_pipe[0] = signal_pipe[1] = -1;
}

// On the loop thread with the loop running it quits at once; on the loop thread before exec() it
// only records the request; from any other thread it posts the quit to the loop.
void QtApp::exit(int code) {
    exit_code_ = code;
    exit_requested_ = true;
    if (on_loop()) {
        if (loop_running_) QCoreApplication::exit(code);
        return;  // before the loop: run() ends when it sees the request
    }
    queue_.post([code] { QCoreApplication::exit(code); });
}

void QtApp::post(std::function<void()> work) { queue_.post(std::move(work)); }

void QtApp::spawn_task(std::function<void()> work) {
    std::lock_guard lock(pool_mutex_);
    // Work handed in while no pool exists is dropped without running.
    if (!pool_) return;  // not started yet, or the program is ending
    pool_->start([work = std::move(work)] {
        // Exceptions are caught and logged so that none leaves the pool's thread.
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[shell] task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "[shell] task failed\n");
        }
    });
}

// A capability joins granted_ only when the permission table accepts it; granted_ is what
// page_may_use checks, and both happen under the same mutex.
Status QtApp::add_capability(const RemoteCapability& capability) {
    std::lock_guard lock(granted_mutex_);
    Status status = permissions_.add_capability(capability);
    if (status) granted_.push_back(capability);
    return status;
}

bool QtApp::page_may_use(const std::string& label, const std::string& origin, PageFeature feature) const {
    std::lock_guard lock(granted_mutex_);
    return shell::qt::page_may_use(label, origin, feature, granted_);
}

// ---- windows ------------------------------------------------------------------------------------------------------

CompanionWindow* QtApp::window(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.data();
}

bool QtApp::has_window(const std::string& label) {
    std::lock_guard lock(labels_mutex_);
    return labels_.count(label) > 0;
}

Status QtApp::change_window(const std::string& label, std::function<void(CompanionWindow&)> change) {
    // Existence is checked against labels_ so this works from any thread; the window is looked up
    // again when the change runs, and one closed in between is skipped without error.
    if (!has_window(label)) return common::error(not_found(label));
    auto apply = [this, label, change = std::move(change)] {
        if (CompanionWindow* w = window(label)) change(*w);
    };
    if (on_loop()) {
        apply();
    } else if (!queue_.post(std::move(apply))) {
        return common::error(kLoopStopped);
    }
    return {};
}

Status QtApp::show(const std::string& label) {
    return change_window(label, [](CompanionWindow& w) { w.show_window(); });
}
Status QtApp::hide(const std::string& label) {
    return change_window(label, [](CompanionWindow& w) { w.hide_window(); });
}
Status QtApp::set_focus(const std::string& label) {
    return change_window(label, [](CompanionWindow& w) { w.focus_window(); });
}
Status QtApp::set_position(const std::string& label, int x, int y) {
    return change_window(label, [x, y](CompanionWindow& w) { w.set_physical_position(x, y); });
}
Status QtApp::set_size(const std::string& label, int width, int height) {
    return change_window(label, [width, height](CompanionWindow& w) { w.set_physical_size(width, height); });
}
Status QtApp::set_always_on_top(const std::string& label, bool on) {
    return change_window(label, [on](CompanionWindow& w) { w.set_always_on_top(on); });
}
Status QtApp::set_ignore_cursor_events(const std::string& label, bool ignore) {
    return change_window(label, [ignore](CompanionWindow& w) { w.set_ignore_cursor_events(ignore); });
}
Status QtApp::make_tool_window(const std::string& label) {
    return change_window(label, [](CompanionWindow& w) { w.make_tool_window(); });
}

Result<bool> QtApp::is_visible(const std::string& label) {
    return ask<bool>(queue_, on_loop(), [this, label]() -> Result<bool> {
        CompanionWindow* w = window(label);
        if (!w) return common::error(not_found(label));
        return w->isVisible();
    });
}

// Every handler sees the same event object and a throwing handler does not stop the others; true
// comes back only for a close request that some handler prevented.
bool QtApp::window_event(const std::string& label, WindowEventKind kind) {
    WindowEvent event(kind);
    for (auto& handler : spec_.window_event_handlers) {
        try {
            handler(*this, label, event);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[windows] window event handler failed: %s\n", e.what());
        }
    }
    return kind == WindowEventKind::CloseRequested && event.close_prevented();
}

void QtApp::window_closed(const std::string& label) {
    {
        std::lock_guard lock(labels_mutex_);
        // Removed from labels_ first so other threads stop posting changes for this window.
        labels_.erase(label);
    }
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    QPointer<CompanionWindow> closed = it->second;
    windows_.erase(it);
    // Calls still queued from this window are dropped, as there is no page left to answer.
    waiting_calls_.drop(label);
    window_event(label, WindowEventKind::Destroyed);
    // deleteLater defers the deletion to the loop, so the window is not deleted while its own code
    // may still be running.
    if (closed) closed->deleteLater();
}

// ---- events -------------------------------------------------------------------------------------------------------

void QtApp::deliver_to_pages(const std::string& event, const std::string& payload, std::function<void()> then,
                             const std::string& sender) {
    // Converted once and shared by every page's delivery.
    const QString payload_text = QString::fromStdString(payload);  // the transport's form, once for every page
    const bool queued_before = !deliveries_.empty();
    const std::size_t queued = deliveries_.size();
    for (auto& [label, window] : windows_) {
        if (!window) continue;
        Bridge& bridge = window->bridge();
        // Only pages with listeners for this event get a delivery, its header naming those
        // listener ids.
        std::vector<ListenerId> ids = bridge.listeners().for_event(event);
        if (ids.empty()) continue;
        const bool own = label == sender;
        deliveries_.push_back(Delivery{label, bridge.generation(), QString::fromStdString(event_header(event, ids)),
                                       payload_text, false, own, {}});
        // The sender's count makes its own later answers queue behind these deliveries instead of
        // overtaking them.
        if (own) ++own_deliveries_waiting_[label];
        count_handled(static_cast<std::size_t>(payload_text.size()));
    }
    if (deliveries_.size() == queued) {
        // No page is listening, so the completion runs at once.
        if (then) then();
        return;
    }
    // The deque is sent in order, so a completion on the last entry runs only after every page was
    // sent the event; with three listening pages it runs after the third send.
    deliveries_.back().then = std::move(then);
    // A small event with nothing ahead of it goes out now; otherwise in turn, behind what is already waiting.
    if (!queued_before && payload_text.size() < kLargeDelivery) {
        send_deliveries();
    } else {
        run_soon(deliveries_scheduled_, &QtApp::send_deliveries);
    }
}

void QtApp::deliver_answer(Bridge& bridge, std::uint64_t generation, QString answer) {
    // The calling document may be gone (closed window, new page): its answer goes nowhere.
    if (bridge.generation() != generation) return;
    auto waiting = own_deliveries_waiting_.find(bridge.label());
    // No own events of this page are waiting, so the answer goes straight out.
    if (waiting == own_deliveries_waiting_.end()) {
        bridge.send_answer(answer);
        return;
    }
    // The answer travels in the header field with an empty payload and keeps its place behind the
    // page's own events; the count is raised so it is also counted down when sent.
    deliveries_.push_back(Delivery{bridge.label(), generation, std::move(answer), QString(), true, true, {}});
    ++waiting->second;
}

void QtApp::send_deliveries() {
    // Cleared first so that run_soon can schedule the next pass from inside this one.
    deliveries_scheduled_ = false;
    // Calls that came while the last large delivery went out are served first: each is quick, a delivery is not.
    if (!waiting_calls_.empty()) serve_calls();
    const auto until = std::chrono::steady_clock::now() + kServeSlice;
    while (!deliveries_.empty()) {
        Delivery delivery = std::move(deliveries_.front());
        deliveries_.pop_front();
        if (auto waiting = own_deliveries_waiting_.find(delivery.label);
            delivery.own_event && waiting != own_deliveries_waiting_.end() && --waiting->second == 0)
            own_deliveries_waiting_.erase(waiting);
        CompanionWindow* target = window(delivery.label);
        // Listeners belong to a document: a page that has since loaded another one is not sent the event.
        if (target && target->bridge().generation() == delivery.generation) {
            if (delivery.answer) {
                target->bridge().send_answer(delivery.header);
            } else {
                target->bridge().send_event(delivery.header, delivery.payload);
            }
        }
        // The completion runs even when the page was not sent the event, so an emit is still
        // answered.
        if (delivery.then) delivery.then();
        if (deliveries_.empty()) break;
        // After a large payload, or once the 5 ms slice is used up, the rest waits for a later
        // pass: two 100 KiB events go out in two passes with calls served in between.
        if (delivery.payload.size() >= kLargeDelivery || std::chrono::steady_clock::now() >= until) {
            run_soon(deliveries_scheduled_, &QtApp::send_deliveries);
            return;
        }
    }
    // Reached only with the deque empty, so a pending trim may now be scheduled.
    count_handled(0);
}

// The flag passed in keeps one pass of each kind scheduled at a time; nothing is scheduled while
// no waker exists.
void QtApp::run_soon(bool& scheduled, void (QtApp::*pass)()) {
    if (scheduled) return;
    QObject* waker = waker_.load();
    if (!waker) return;
    scheduled = true;
    QMetaObject::invokeMethod(waker, [this, pass] { (this->*pass)(); }, Qt::QueuedConnection);
}

// Counts text handled and, once 1 MiB is reached with no calls or deliveries waiting, schedules
// one trim a second later: a 600,000 and a 500,000 character call together pass 1,048,576.
void QtApp::count_handled(std::size_t characters) {
    handled_since_trim_ += characters;
    if (trim_scheduled_ || handled_since_trim_ < kTrimAfter || !waiting_calls_.empty() || !deliveries_.empty())
        return;
    if (QObject* waker = waker_.load()) {
        trim_scheduled_ = true;
        QTimer::singleShot(kTrimDelayMs, waker, [this] { trim_memory(); });
    }
}

void QtApp::trim_memory() {
    trim_scheduled_ = false;
    // Returning without resetting the count keeps it over the limit, so the next count_handled(0)
    // after serving schedules the trim again.
    if (!waiting_calls_.empty() || !deliveries_.empty()) return;  // asked again once they are done
    handled_since_trim_ = 0;
    // Large calls leave their freed memory in the allocator's heaps, where nothing else of the program reuses it.
    ::malloc_trim(0);
}

void QtApp::emit(const std::string& event, const Json& payload) {
    // Native listeners run right away on the calling thread, and only those that accept events not
    // sent by a page.
    for (auto& handler : native_listeners_.for_event(event, /*sent_by_page=*/false)) {
        try {
            handler(payload);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[events] listener of %s failed: %s\n", event.c_str(), e.what());
        }
    }
    std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (on_loop()) {
        deliver_to_pages(event, text);
    } else {
        // Pages are always reached from the loop, so from another thread the delivery is posted
        // there.
        queue_.post([this, event, text = std::move(text)] { deliver_to_pages(event, text); });
    }
}

ListenerId QtApp::listen(const std::string& event, EventHandler handler, EventSenders senders) {
    // Page listeners take their ids from the same counter, so native and page listener ids never
    // coincide.
    ListenerId id = next_listener_id_++;
    native_listeners_.add(id, event, std::move(handler), senders);
    return id;
}

void QtApp::unlisten(ListenerId id) { native_listeners_.remove(id); }

// ---- page calls ---------------------------------------------------------------------------------------------------

Responder::Sink QtApp::answer_sink(Bridge& bridge, Json id, std::uint64_t generation) {
    // QPointer lets a late answer see that the window and its bridge are gone.
    QPointer<Bridge> target(&bridge);
    // The sink may be called from any thread; the answer message is built and sent only on the
    // loop.
    return [this, target, generation, id = std::move(id)](bool ok, Json value) {
        auto deliver = [this, target, generation, id, ok, value = std::move(value)] {
            if (!target) return;  // the window is gone
            deliver_answer(*target, generation, to_qstring(Json{{"kind", "answer"}, {"id", id}, {"ok", ok},
                                                                {"value", value}}));
        };
        if (on_loop()) {
            deliver();
        } else {
            queue_.post(std::move(deliver));
        }
    };
}

void QtApp::receive_call(Bridge& bridge, const Bridge::Document& from, const QString& message) {
    // Copied so that the page address and generation stay those of the document that made the
    // call.
    const Bridge::Document document = from;
    count_handled(static_cast<std::size_t>(message.size()));
    auto refuse = [&](const Json& id, const std::string& refusal) {
        bridge_log("call " + (id.is_number_integer() ? id.dump() + " " : std::string()) + "from " + bridge.label() +
                   " refused: " + refusal);
        if (id.is_number_integer()) Responder(answer_sink(bridge, id, document.generation)).reject(refusal);
    };
    if (static_cast<std::size_t>(message.size()) > kMaxCallLength) {
        // Unread, but still answered when the page interface wrote it (its calls start with their id).
        refuse(leading_call_id(message.left(32).toStdString()),
               too_long_refusal(static_cast<std::size_t>(message.size())));
        return;
    }
    // A call with nothing waiting ahead of it is served now.
    if (waiting_calls_.empty() && !calls_scheduled_) {
        page_call(bridge, WaitingCall{message, document.page_url, document.generation});
        count_handled(0);
        return;
    }
    // Who calls and from where is what the web engine said when the document began, never what the page says,
    // nor what the window shows by the time the call is served.
    if (waiting_calls_.push(bridge.label(), WaitingCall{message, document.page_url, document.generation})) {
        run_soon(calls_scheduled_, &QtApp::serve_calls);
        return;
    }
    // When the queue refuses the call it is answered as busy, if it carries an id.
    refuse(call_id(message.toStdString()), busy_refusal());
}

void QtApp::serve_calls() {
    calls_scheduled_ = false;
    const auto until = std::chrono::steady_clock::now() + kServeSlice;
    // At least one call is served each pass, even past the time slice; calls of windows closed
    // meanwhile are skipped.
    while (auto next = waiting_calls_.take()) {
        if (CompanionWindow* w = window(next->first)) page_call(w->bridge(), std::move(next->second));
        if (std::chrono::steady_clock::now() >= until) break;
    }
    if (!waiting_calls_.empty()) {
        run_soon(calls_scheduled_, &QtApp::serve_calls);
    } else {
        count_handled(0);
    }
}

void QtApp::page_call(Bridge& bridge, WaitingCall waiting) {
    const std::uint64_t generation = waiting.generation;
    // Every responder made while reading the call is bound to the generation of the document that
    // sent it.
    const CallSink sink{
        [this, &bridge, generation](const Json& id) { return Responder(answer_sink(bridge, id, generation)); },
        [this](const std::string& line) { bridge_log(line); }};
    std::optional<PageCall> call = take_call(waiting.text.toStdString(), bridge.label(), sink);
    waiting.text = QString();  // its memory goes now, not after the command
    if (!call) return;  // answered already, or nothing to answer
    const std::string& command = call->command;
    const Responder& respond = call->respond;
    // The permission check uses the window label, the page address recorded at arrival and the
    // command text.
    if (!permissions_.allows(bridge.label(), waiting.page_url, command)) {
        respond.reject(PermissionTable::refusal(command));
        return;
    }

    static const std::string window_group = "plugin:window|";
    static const std::string event_group = "plugin:event|";
    // rfind at position 0 is a prefix test; other names within these groups fall through to the
    // command handler.
    if (command.rfind(window_group, 0) == 0) {
        std::string name = command.substr(window_group.size());
        if (name == "show" || name == "hide" || name == "set_focus" || name == "set_position" || name == "set_size" ||
            name == "current_monitor" || name == "primary_monitor") {
            window_operation(bridge, name, call->args, respond);
            return;
        }
    } else if (command.rfind(event_group, 0) == 0) {
        std::string name = command.substr(event_group.size());
        if (name == "listen" || name == "unlisten" || name == "emit") {
            event_operation(bridge, name, *call, generation);
            return;
        }
    }

    bool handled = false;
    if (spec_.command_handler) {
        try {
            // The handler returns whether it took the command; an exception is turned into a
            // refusal naming the command.
            handled = spec_.command_handler(
                *this, CommandCall{bridge.label(), command, std::move(call->args), call->bytes, respond});
        } catch (const std::exception& e) {
            respond.reject(common::short_prefix(command) + " failed: " + e.what());
            return;
        }
    }
    if (!handled) respond.reject("Command " + common::short_prefix(command) + " not found");
}

void QtApp::window_operation(Bridge& bridge, const std::string& name, const Json& args, const Responder& respond) {
    // Window operations act on the calling page's own window only.
    CompanionWindow* w = window(bridge.label());
    if (!w) {
        respond.reject(not_found(bridge.label()));
        return;
    }
    const std::string command = "plugin:window|" + name;
    if (name == "show") {
        w->show_window();
    } else if (name == "hide") {
        w->hide_window();
    } else if (name == "set_focus") {
        w->focus_window();
    } else if (name == "set_position" || name == "set_size") {
        const bool position = name == "set_position";
        // set_position reads x and y, set_size width and height; a bad argument is refused and the
        // window is left unchanged.
        auto first = number_arg(args, position ? "x" : "width", command);
        if (!first) return respond.reject(first.error());
        auto second = number_arg(args, position ? "y" : "height", command);
        if (!second) return respond.reject(second.error());
        if (position) {
            w->set_physical_position(*first, *second);
        } else {
            w->set_physical_size(*first, *second);
        }
    } else if (name == "current_monitor") {
        return respond.resolve(w->current_monitor());
    } else if (name == "primary_monitor") {
        return respond.resolve(CompanionWindow::primary_monitor());
    }
    // Operations with no value of their own are answered with null.
    respond.resolve(nullptr);
}

void QtApp::event_operation(Bridge& bridge, const std::string& name, const PageCall& call,
                            std::uint64_t generation) {
    const std::string command = "plugin:event|" + name;
    const Json& args = call.args;
    const Responder& respond = call.respond;
    auto event = event_name_arg(args, command);
    // Every event operation needs a valid event name, checked before anything else.
    if (!event) return respond.reject(event.error());
    // A listen or unlisten of a document that has since been replaced changes nothing of the one that followed
    // (its answer goes nowhere).
    if (name != "emit" && generation != bridge.generation()) return respond.resolve(nullptr);
    if (name == "listen") {
        ListenerId id = next_listener_id_++;
        // The id is returned only when the page's listener table accepts it; otherwise the page
        // has too many listeners.
        if (!bridge.listeners().add(id, *event)) return respond.reject(too_many_listeners_refusal());
        return respond.resolve(id);
    }
    if (name == "unlisten") {
        // The id must be an unsigned JSON integer.
        if (!args.contains("eventId") || !args["eventId"].is_number_unsigned())
            return respond.reject("invalid args `eventId` for command `" + command + "`: expected a listener id");
        bridge.listeners().remove(args["eventId"].get<ListenerId>(), *event);
        return respond.resolve(nullptr);
    }
    // emit: every page hears it now, as the text it was sent as, and the emit is answered once every listening page
    // (the sender included) was sent it; native listeners hear it on the page-event worker, in arrival order, read
    // into a value only when there are any.
    deliver_to_pages(*event, *call.payload, [respond] { respond.resolve(nullptr); }, bridge.label());
    // The payload text is shared with the worker, not parsed on the loop.
    page_event_worker_->push([this, name = *event, payload = call.payload] {
        const auto handlers = native_listeners_.for_event(name, /*sent_by_page=*/true);
        if (handlers.empty()) return;
        const Json value = read_payload(*payload);
        for (auto& handler : handlers) {
            try {
                handler(value);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[events] listener of %s failed: %s\n", name.c_str(), e.what());
            }
        }
    });
}

void QtApp::bridge_log(const std::string& line) { bridge_log_limit_.write("bridge", line); }

// ---- tray ---------------------------------------------------------------------------------------------------------

Status QtApp::create_tray(const TrayMenu& menu, std::function<void(const std::string& item_id)> on_click) {
    {
        std::lock_guard lock(tray_mutex_);
        // The ids are recorded under the lock at once, so the item setters called right after on
        // another thread find them while the menu is still being built on the loop.
        tray_exists_ = true;
        tray_ids_.clear();
        for (const auto& item : menu.items) tray_ids_.insert(item.id);
    }
    auto build = [this, menu, on_click = std::move(on_click)] {
        // A second call replaces the previous icon and menu.
        delete tray_;
        delete tray_menu_;
        tray_actions_.clear();
        tray_click_ = on_click;
        tray_menu_ = new QMenu;
        for (const auto& item : menu.items) {
            if (item.separator_before) tray_menu_->addSeparator();
            QAction* action = tray_menu_->addAction(QString::fromStdString(item.text));
            action->setEnabled(item.enabled);
            action->setCheckable(item.checkable);
            action->setChecked(item.checked);
            const std::string id = item.id;
            QObject::connect(action, &QAction::triggered, action, [this, id] {
                if (!tray_click_) return;
                try {
                    tray_click_(id);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "[tray] menu handler failed: %s\n", e.what());
                }
            });
            tray_actions_[item.id] = action;
        }
        tray_ = new QSystemTrayIcon(QApplication::windowIcon());
        tray_->setToolTip(QString::fromStdString(menu.tooltip));
        tray_->setContextMenu(tray_menu_);  // right click
        // The context menu opens on right click; the lambda opens the same menu at the cursor on a
        // left click.
        QObject::connect(tray_, &QSystemTrayIcon::activated, tray_menu_, [this](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::Trigger && tray_menu_) tray_menu_->popup(QCursor::pos());  // left click
        });
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            std::fprintf(stderr, "[tray] no system tray is running; the icon appears when one starts\n");
        tray_->show();  // kept even without a tray: it appears when one starts
    };
    if (on_loop()) {
        build();
    } else if (!queue_.post(std::move(build))) {
        return common::error(kLoopStopped);
    }
    return {};
}

Status QtApp::set_tray_item_text(const std::string& item_id, const std::string& text) {
    {
        std::lock_guard lock(tray_mutex_);
        // Names are checked against the locked id set, so unknown items fail here on any thread;
        // the text itself changes on the loop.
        if (!tray_exists_) return common::error("no tray icon exists");
        if (!tray_ids_.count(item_id)) return common::error("tray item " + item_id + " not found");
    }
    auto change = [this, item_id, text] {
        auto it = tray_actions_.find(item_id);
        if (it != tray_actions_.end()) static_cast<QAction*>(it->second)->setText(QString::fromStdString(text));
    };
    if (on_loop()) {
        change();
    } else {
        queue_.post(std::move(change));
    }
    return {};
}

Status QtApp::set_tray_item_checked(const std::string& item_id, bool checked) {
    {
        std::lock_guard lock(tray_mutex_);
        if (!tray_exists_) return common::error("no tray icon exists");
        if (!tray_ids_.count(item_id)) return common::error("tray item " + item_id + " not found");
    }
    auto change = [this, item_id, checked] {
        auto it = tray_actions_.find(item_id);
        if (it != tray_actions_.end()) static_cast<QAction*>(it->second)->setChecked(checked);
    };
    if (on_loop()) {
        change();
    } else {
        queue_.post(std::move(change));
    }
    return {};
}

}  // namespace shell::qt
