#include "shell/qt/qt_window.h"

#include <QApplication>
#include <QBuffer>
#include <QChildEvent>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTranslator>
#include <QUuid>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/detached_process.h"
#include "common/log_limiter.h"
#include "common/short_text.h"
#include "context/page_server.h"
#include "shell/qt/context_menu.h"
#include "shell/qt/page_features.h"
#include "shell/qt/qt_app.h"
#include "shell/qt/window_keys.h"

namespace shell::qt {

namespace {

std::optional<PageFeature> page_feature(QWebEnginePage::Feature feature) {
    switch (feature) {
        case QWebEnginePage::MediaAudioCapture: return PageFeature::AudioCapture;
        case QWebEnginePage::MediaVideoCapture: return PageFeature::VideoCapture;
        case QWebEnginePage::MediaAudioVideoCapture: return PageFeature::AudioVideoCapture;
        case QWebEnginePage::DesktopVideoCapture: return PageFeature::ScreenCapture;
        case QWebEnginePage::DesktopAudioVideoCapture: return PageFeature::ScreenAudioCapture;
        case QWebEnginePage::Geolocation: return PageFeature::Geolocation;
        case QWebEnginePage::Notifications: return PageFeature::Notifications;
        case QWebEnginePage::MouseLock: return PageFeature::MouseLock;
    }
    return std::nullopt;  // a feature this build does not know: refused
}

// Script dialogs are never shown: the toolkit shows one in a nested event loop, and while it is open no page's
// call reaches the program. Each is answered at once (the program's own pages ask in the page) and leaves one line
// on standard error; pages decide how often, so the lines are rate-limited.
common::LogLimiter& dialog_lines() {
    static common::LogLimiter limit(5);
    return limit;
}

std::string quoted_origin(const QUrl& origin) {
    return common::short_prefix(origin.toString(QUrl::FullyEncoded).toStdString());
}

void script_dialog_answered(const std::string& label, const QUrl& origin, const char* kind, const QString& text) {
    dialog_lines().write("dialogs", std::string(kind) + " from " + label + " (" + quoted_origin(origin) +
                                        ") not shown, answered as dismissed: \"" +
                                        common::short_prefix(text.toStdString()) + "\"");
}

// The web engine asks a page's "leave this page?" question (its beforeunload) through the same call as a page's
// confirm(), with a fixed English text that any page may pass to confirm() as well. Translated into a token of
// this run, which no page can know, the engine's own question is told apart from a page's confirmation.
class LeavePageQuestion : public QTranslator {
public:
    static constexpr const char* kContext = "QWebEnginePage";
    static constexpr const char* kText =
        "Are you sure you want to leave this page? Changes that you made may not be saved.";

    // The text the engine asks its question with from now on; the first call installs the translation.
    static const QString& token() {
        static const QString installed = [] {
            auto* question = new LeavePageQuestion(QCoreApplication::instance());
            QCoreApplication::installTranslator(question);
            return question->token_;
        }();
        return installed;
    }

    QString translate(const char* context, const char* source, const char*, int) const override {
        if (context && source && std::strcmp(context, kContext) == 0 && std::strcmp(source, kText) == 0)
            return token_;
        return {};
    }

    bool isEmpty() const override { return false; }

private:
    explicit LeavePageQuestion(QObject* parent)
        : QTranslator(parent),
          token_(QStringLiteral("leave-page-question-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

    QString token_;
};

// The page of one window: top-level navigations go only where the program serves pages. A page with no rights
// (another host of our scheme, the toolkit's own "qrc:" files, local files) would leave the window stuck until a
// restart.
class CompanionPage : public QWebEnginePage {
public:
    CompanionPage(std::string label, QWebEngineProfile* profile, QObject* parent)
        : QWebEnginePage(profile, parent), label_(std::move(label)) {
        LeavePageQuestion::token();  // in place before any page can be left
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) override {
        return !is_main_frame || top_level_address_served(url);
    }

    void javaScriptAlert(const QUrl& origin, const QString& text) override {
        script_dialog_answered(label_, origin, "alert", text);
    }

    bool javaScriptConfirm(const QUrl& origin, const QString& text) override {
        if (text == LeavePageQuestion::token()) {
            // The window goes where it was sent: a page cannot hold it.
            dialog_lines().write("dialogs", "leave-page question from " + label_ + " (" + quoted_origin(origin) +
                                                ") not shown, answered as leave");
            return true;
        }
        script_dialog_answered(label_, origin, "confirm", text);
        return false;
    }

    bool javaScriptPrompt(const QUrl& origin, const QString& text, const QString&, QString*) override {
        script_dialog_answered(label_, origin, "prompt", text);
        return false;
    }

private:
    std::string label_;
};

// Takes over a new window that a page asked for (the only way to answer the request at once, so that the page
// goes on); it loads nothing and is never shown.
class DiscardedPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl&, NavigationType, bool) override { return false; }
};

// Zoom hotkeys are off in every window (a zoomed overlay or map misplaces everything): Ctrl with the wheel, +, -
// or 0 is marked as handled before the web engine would zoom. Pages still see these events, so their own wheel
// handling keeps working. Runs in every frame, in a world of its own that page scripts cannot reach.
const char* const kNoZoomScript = R"js((function () {
  'use strict';
  var keys = ['+', '=', '-', '_', '0'];
  addEventListener('wheel', function (event) {
    if (event.ctrlKey) event.preventDefault();
  }, { capture: true, passive: false });
  addEventListener('keydown', function (event) {
    if (event.ctrlKey && keys.indexOf(event.key) >= 0) event.preventDefault();
  }, true);
})();
)js";

// window.open() answers null in every frame, with or without a user gesture: no page gets a handle on a window.
// What it asks for still reaches the new-window request below (a user's link to the system browser). Runs in the
// pages' own world, before their scripts, and cannot be undone by them.
const char* const kNoWindowOpenScript = R"js((function () {
  'use strict';
  var open = window.open;
  Object.defineProperty(window, 'open', {
    value: function () {
      open.apply(window, arguments);
      return null;
    },
    writable: false,
    configurable: false,
    enumerable: true
  });
})();
)js";

// A top-level navigation to an "about:" address (about:blank, about:srcdoc) is committed by the web engine without
// asking the page's navigation policy (acceptNavigationRequest): the window would be left on a blank or an error
// page. It is cancelled here, before it starts, in a world that page scripts cannot reach, and the page stays.
const char* const kNoAboutNavigationScript = R"js((function () {
  'use strict';
  var navigation = window.navigation;
  if (!navigation) return;
  navigation.addEventListener('navigate', function (event) {
    if (event.cancelable && /^about:/i.test(event.destination.url)) event.preventDefault();
  });
})();
)js";

}  // namespace

QString no_zoom_script() { return QString::fromUtf8(kNoZoomScript); }

bool top_level_address_served(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return true;  // the website
    return scheme == QLatin1String(kSchemeName) && url.host() == QLatin1String(kSchemeHost);
}

void register_page_scheme() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    QWebEngineUrlScheme scheme(kSchemeName);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, so the pages are a secure context (media devices, crypto); CORS-enabled, so module scripts load.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

bool open_in_system_browser(const QUrl& url) {
    static const QStringList allowed = {"http", "https", "mailto", "tel"};
    if (!url.isValid() || !allowed.contains(url.scheme().toLower())) return false;
    // An argument list, no shell: the address cannot become a command. The browser gets the user's own environment.
    return common::spawn_detached({"xdg-open", url.toString(QUrl::FullyEncoded).toStdString()}).ok();
}

// ---- Bridge ------------------------------------------------------------------------------------------------------

Bridge::Bridge(QtApp& app, std::string label, QWebEnginePage& page)
    : QObject(&page), app_(app), label_(std::move(label)), page_(page) {}

std::string Bridge::page_url() const {
    // The address of the document that is actually shown (the last committed navigation), not the visible
    // address, which a pending navigation may already have changed.
    QWebEngineHistoryItem current = page_.history()->currentItem();
    if (!current.isValid()) return {};
    return current.url().toString(QUrl::FullyEncoded).toStdString();
}

const Bridge::Document& Bridge::document(const QString& token) {
    for (auto it = documents_.rbegin(); it != documents_.rend(); ++it) {
        if (it->first == token) return it->second;
    }
    // Calls of a document that is being left come before the next one's (its calls wait for it to be created);
    // a few are kept for those that straggle.
    constexpr std::size_t kKeptDocuments = 16;
    ++generation_;
    listeners_.clear();
    current_token_ = token;
    documents_.emplace_back(token, Document{generation_, page_url()});
    if (documents_.size() > kKeptDocuments) documents_.pop_front();
    return documents_.back().second;
}

void Bridge::send_answer(const QString& answer) { Q_EMIT toPage(answer, current_token_); }

void Bridge::send_event(const QString& header, const QString& payload) { Q_EMIT toPage(header, payload); }

void Bridge::open(const QString& document_token) { document(document_token); }

void Bridge::call(const QString& document_token, const QString& message) {
    const Document& from = document(document_token);
    app_.receive_call(*this, from, message);
}

bool Bridge::event(QEvent* event) {
    if (event->type() == QEvent::DeferredDelete) return true;
    return QObject::event(event);
}

// ---- CompanionWindow --------------------------------------------------------------------------------------------

CompanionWindow::CompanionWindow(QtApp& app, const context::WindowDecl& decl, QWebEngineProfile& profile,
                                 const QString& page_script, const QString& bridge_world_script)
    : QWebEngineView(), app_(app), decl_(decl) {
    setWindowTitle(QString::fromStdString(decl.title));
    Qt::WindowFlags flags = Qt::Window;
    if (!decl.decorations) flags |= Qt::FramelessWindowHint;
    if (decl.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (decl.skip_taskbar) flags |= Qt::Tool;
    setWindowFlags(flags);
    outside_taskbar_ = decl.skip_taskbar;
    if (!decl.focus) setAttribute(Qt::WA_ShowWithoutActivating);

    page_ = new CompanionPage(decl.label, &profile, this);
    if (decl.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        page_->setBackgroundColor(Qt::transparent);
    }
    // Unknown schemes are never handed to the desktop; links that open elsewhere are caught below.
    page_->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // window.open() without a user gesture is refused by the engine at once; with one, the request is answered
    // below (and the page gets null from the script that wraps window.open).
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);

    // Into the main frame only, before the page's own scripts: the page interface in the page's world, and the web
    // channel with the bridge's side of the interface in a world of its own.
    const std::pair<const char*, std::pair<const QString*, int>> injected[] = {
        {"companion-bridge-world", {&bridge_world_script, kBridgeWorld}},
        {"companion-page-interface", {&page_script, QWebEngineScript::MainWorld}},
    };
    for (const auto& [name, what] : injected) {
        QWebEngineScript script;
        script.setName(QString::fromLatin1(name));
        script.setSourceCode(*what.first);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(static_cast<quint32>(what.second));
        script.setRunsOnSubFrames(false);
        page_->scripts().insert(script);
    }
    {
        QWebEngineScript no_zoom;
        no_zoom.setName(QStringLiteral("companion-no-zoom"));
        no_zoom.setSourceCode(no_zoom_script());
        no_zoom.setInjectionPoint(QWebEngineScript::DocumentCreation);
        no_zoom.setWorldId(QWebEngineScript::ApplicationWorld);
        no_zoom.setRunsOnSubFrames(true);
        page_->scripts().insert(no_zoom);
    }
    {
        QWebEngineScript no_window_open;
        no_window_open.setName(QStringLiteral("companion-no-window-open"));
        no_window_open.setSourceCode(QString::fromUtf8(kNoWindowOpenScript));
        no_window_open.setInjectionPoint(QWebEngineScript::DocumentCreation);
        no_window_open.setWorldId(QWebEngineScript::MainWorld);
        no_window_open.setRunsOnSubFrames(true);
        page_->scripts().insert(no_window_open);
    }
    {
        QWebEngineScript no_about;
        no_about.setName(QStringLiteral("companion-no-about-navigation"));
        no_about.setSourceCode(QString::fromUtf8(kNoAboutNavigationScript));
        no_about.setInjectionPoint(QWebEngineScript::DocumentCreation);
        no_about.setWorldId(QWebEngineScript::ApplicationWorld);
        no_about.setRunsOnSubFrames(false);
        page_->scripts().insert(no_about);
    }

    bridge_ = new Bridge(app, decl.label, *page_);
    auto* channel = new QWebChannel(page_);
    channel->registerObject(QStringLiteral("companion"), bridge_);
    page_->setWebChannel(channel, kBridgeWorld);

    // Every request for a device or a permission is answered at once (an unanswered one would keep the page
    // waiting): the microphone to the pages that may have it, nothing to anyone else.
    connect(page_, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, QWebEnginePage::Feature feature) { answer_feature_request(origin, feature); });
    connect(page_, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(page_, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(page_, &QWebEnginePage::newWindowRequested, this, [&profile](QWebEngineNewWindowRequest& request) {
        // New-window links, Ctrl/Shift-clicks and window.open() open in the system browser; nothing opens inside
        // the program. A request left unanswered would keep the page's script waiting for good.
        if (request.isUserInitiated()) open_in_system_browser(request.requestedUrl());
        auto* discarded = new DiscardedPage(&profile);
        request.openIn(discarded);
        // Deleted once its refused first load has ended: deleting it any earlier leaves the page that asked
        // waiting as if nobody had answered.
        connect(discarded, &QWebEnginePage::loadFinished, discarded, &QObject::deleteLater);
        QTimer::singleShot(10000, discarded, &QObject::deleteLater);  // when no load ever starts
    });
    setPage(page_);

    resize(decl.width, decl.height);
    if (decl.min_width || decl.min_height) setMinimumSize(decl.min_width.value_or(0), decl.min_height.value_or(0));
    if (!decl.resizable) setFixedSize(decl.width, decl.height);
    if (decl.center) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            move(area.center() - QPoint(decl.width / 2, decl.height / 2));
        }
    }
    winId();  // the native window exists from now on (hidden), so its state can be set before it is mapped
    connect(page_, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& load) { return_if_website_not_reached(load); });
    page_->setUrl(page_address());
}

QUrl CompanionWindow::page_address() const {
    return QUrl(QStringLiteral("%1://%2/%3").arg(kSchemeName, kSchemeHost, QString::fromStdString(decl_.page)));
}

namespace {

KeyStroke key_stroke(const QKeyEvent& event) {
    const Qt::KeyboardModifiers mods = event.modifiers();
    const StrokeKey key = event.key() == Qt::Key_F5  ? StrokeKey::F5
                          : event.key() == Qt::Key_R ? StrokeKey::R
                                                     : StrokeKey::Other;
    return KeyStroke{.key = key,
                     .ctrl = mods.testFlag(Qt::ControlModifier),
                     .shift = mods.testFlag(Qt::ShiftModifier),
                     .alt = mods.testFlag(Qt::AltModifier),
                     .meta = mods.testFlag(Qt::MetaModifier),
                     .auto_repeat = event.isAutoRepeat()};
}

}  // namespace

bool CompanionWindow::answer_own_key(const QKeyEvent& event) {
    switch (answer_key(decl_.label, key_stroke(event))) {
        case KeyAnswer::ToPage: return false;
        case KeyAnswer::Drop: return true;
        case KeyAnswer::Reload:
            // The window's own page, whatever the window shows now (the website, the offline companion, an error
            // page): its start runs again.
            page_->setUrl(page_address());
            return true;
    }
    return false;
}

void CompanionWindow::return_if_website_not_reached(const QWebEngineLoadingInfo& load) {
    constexpr int kAborted = -3;  // net::ERR_ABORTED: replaced by another navigation, or became a download
    if (load.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
    if (load.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain || load.errorCode() == kAborted) return;
    const QString scheme = load.url().scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
    QUrl own = page_address();
    own.setFragment(QString::fromLatin1(kWebsiteUnreachableFragment));
    // After the engine has finished with the failed load, not inside its report of it.
    QTimer::singleShot(0, page_, [page = page_, own] { page->setUrl(own); });
}

double CompanionWindow::scale() const {
    double ratio = devicePixelRatioF();
    return ratio > 0 ? ratio : 1.0;
}

void CompanionWindow::show_window() {
    if (outside_taskbar_ && !isVisible()) mark_outside_taskbar();
    bool first = !shown_once_;
    shown_once_ = true;
    show();
    if (windowFlags().testFlag(Qt::X11BypassWindowManagerHint)) raise();  // no window manager stacks it
    if (first && decl_.focus) {
        raise();
        activateWindow();
    }
}

void CompanionWindow::hide_window() { hide(); }

void CompanionWindow::focus_window() {
    if (!isVisible()) return;  // a hidden window takes the focus when it is shown
    raise();
    activateWindow();
}

void CompanionWindow::set_physical_position(int x, int y) {
    double s = scale();
    move(static_cast<int>(std::lround(x / s)), static_cast<int>(std::lround(y / s)));
}

void CompanionWindow::set_physical_size(int width, int height) {
    double s = scale();
    int w = std::max(1, static_cast<int>(std::lround(width / s)));
    int h = std::max(1, static_cast<int>(std::lround(height / s)));
    if (!decl_.resizable) {
        setFixedSize(w, h);  // not resizable by the user, still sized by the program
    } else {
        resize(w, h);
    }
}

void CompanionWindow::change_flag(Qt::WindowType flag, bool on) {
    if (windowFlags().testFlag(flag) == on) return;
    bool visible = isVisible();
    setWindowFlag(flag, on);  // hides a visible window: show it again
    if (outside_taskbar_) {
        winId();
        mark_outside_taskbar();
    }
    if (visible) show();
}

void CompanionWindow::set_always_on_top(bool on) {
    if (windowFlags().testFlag(Qt::X11BypassWindowManagerHint)) {
        // No window manager stacks this window: "on top" is a raise, and there is nothing to take back.
        if (on && isVisible()) raise();
        return;
    }
    change_flag(Qt::WindowStaysOnTopHint, on);
    if (on && isVisible()) raise();
}

void CompanionWindow::set_ignore_cursor_events(bool ignore) {
    change_flag(Qt::WindowTransparentForInput, ignore);
}

void CompanionWindow::make_tool_window() {
    // Outside the window manager's care: a reparenting manager's frame would take the clicks that an input-
    // transparent window lets through, and would activate the window. Unmanaged, it is never activated, never in
    // a taskbar, and it keeps its place at the top of the stack (raise() puts it back there).
    outside_taskbar_ = true;
    setAttribute(Qt::WA_ShowWithoutActivating);
    bool visible = isVisible();
    setWindowFlags(windowFlags() | Qt::Tool | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
    winId();
    mark_outside_taskbar();
    if (visible) show();
}

void CompanionWindow::mark_outside_taskbar() { x11_skip_taskbar(*this); }

namespace {

Json monitor_json(const QScreen* screen) {
    if (!screen) return nullptr;
    double s = screen->devicePixelRatio();
    QRect g = screen->geometry();
    return Json{{"size", {{"width", std::lround(g.width() * s)}, {"height", std::lround(g.height() * s)}}},
                {"position", {{"x", std::lround(g.x() * s)}, {"y", std::lround(g.y() * s)}}},
                {"scaleFactor", s}};
}

}  // namespace

Json CompanionWindow::current_monitor() const {
    const QScreen* s = screen();
    return monitor_json(s ? s : QGuiApplication::primaryScreen());
}

Json CompanionWindow::primary_monitor() { return monitor_json(QGuiApplication::primaryScreen()); }

void CompanionWindow::closeEvent(QCloseEvent* event) {
    if (app_.window_event(decl_.label, WindowEventKind::CloseRequested)) {
        event->ignore();
        return;
    }
    event->accept();
    app_.window_closed(decl_.label);
}

void CompanionWindow::answer_feature_request(const QUrl& origin, QWebEnginePage::Feature requested) {
    const std::optional<PageFeature> known = page_feature(requested);
    const std::string origin_text = origin_of(origin.scheme().toStdString(),
                                              origin.host(QUrl::FullyEncoded).toStdString(), origin.port());
    const bool allowed = known && app_.page_may_use(decl_.label, origin_text, *known);
    page_->setFeaturePermission(origin, requested,
                                allowed ? QWebEnginePage::PermissionGrantedByUser
                                        : QWebEnginePage::PermissionDeniedByUser);
}

bool CompanionWindow::in_focus_group(const QWidget* widget) const {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == this) return true;
    }
    return false;
}

void CompanionWindow::member_activated(bool this_window) {
    if (this_window) content_keeping_focus_ = nullptr;  // the toolkit gives the content its focus back itself
    if (auto kind = focus_.member_activated()) app_.window_event(decl_.label, *kind);
}

void CompanionWindow::member_deactivated(bool closing_dialog) {
    // The toolkit names the new active window before it tells the old one (none: another program has the focus).
    const bool next_in_group = in_focus_group(QApplication::activeWindow());
    if (auto kind = focus_.member_deactivated(next_in_group, closing_dialog)) {
        release_content_focus();
        app_.window_event(decl_.label, *kind);
    }
}

void CompanionWindow::release_content_focus() {
    QPointer<QWidget> content = content_keeping_focus_;
    content_keeping_focus_ = nullptr;
    if (!content) return;
    releasing_content_focus_ = true;
    QEvent deactivated(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(content, &deactivated);
    if (content) {
        QFocusEvent lost(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(content, &lost);
    }
    releasing_content_focus_ = false;
}

bool CompanionWindow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::ChildPolished: {
            // A widget made with this window as its parent is about to show: a top-level one is a page's dialog,
            // an inner one the page content (made again when a page moves to another renderer).
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child && child->isWidgetType()) child->installEventFilter(this);
            break;
        }
        case QEvent::KeyPress:  // the window itself has the focus (no page content has it yet)
            if (answer_own_key(*static_cast<QKeyEvent*>(event))) return true;
            break;
        case QEvent::WindowActivate:
            member_activated(/*this_window=*/true);
            break;
        case QEvent::WindowDeactivate:
            member_deactivated(/*closing_dialog=*/false);
            break;
        // Shown or hidden by whatever path: a spontaneous one is the window system's minimising or restoring,
        // after which the window still counts as shown.
        case QEvent::Show:
            if (!event->spontaneous()) report_visibility(true);
            break;
        case QEvent::Hide:
            if (!event->spontaneous()) report_visibility(false);
            break;
        default:
            break;
    }
    return QWebEngineView::event(event);
}

void CompanionWindow::report_visibility(bool shown) {
    if (shown == reported_shown_) return;
    reported_shown_ = shown;
    app_.window_event(decl_.label, shown ? WindowEventKind::Shown : WindowEventKind::Hidden);
}

bool CompanionWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched->isWidgetType() && static_cast<QWidget*>(watched)->parentWidget() == this) {
        auto* widget = static_cast<QWidget*>(watched);
        // The page content's keys come here before the web engine, and so before any page script, sees them.
        if (!widget->isWindow() && event->type() == QEvent::KeyPress &&
            answer_own_key(*static_cast<QKeyEvent*>(event)))
            return true;
        if (!widget->isWindow() && !releasing_content_focus_ && focus_.has_focus()) {
            // The page content is told that its window is no longer the active one, or loses the focus with it,
            // while the focus stays with this window and its dialogs (one opened, or one is closing and hands the
            // focus back): the page keeps the focus, as a page's own alert is no blur of the page.
            const bool deactivated = event->type() == QEvent::WindowDeactivate;
            const bool focus_out = event->type() == QEvent::FocusOut &&
                                   static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason;
            if (deactivated || focus_out) {
                content_keeping_focus_ = widget;
                return true;
            }
        }
        if (widget->isWindow()) {  // one of this window's dialogs
            switch (event->type()) {
                case QEvent::WindowActivate:
                    member_activated(/*this_window=*/false);
                    break;
                case QEvent::WindowDeactivate:
                    // A dialog that is closing gives the focus back to this window (below), whatever the window
                    // manager does meanwhile.
                    member_deactivated(/*closing_dialog=*/widget->isHidden());
                    break;
                case QEvent::Hide:
                    if (!event->spontaneous() && focus_.dialog_closed()) {
                        QTimer::singleShot(0, this, [this] {
                            if (isVisible()) {
                                raise();
                                activateWindow();
                            } else {
                                member_deactivated(/*closing_dialog=*/false);  // nothing of the window is left up
                            }
                        });
                    }
                    break;
                default:
                    break;
            }
        }
    }
    return QWebEngineView::eventFilter(watched, event);
}

void CompanionWindow::moveEvent(QMoveEvent* event) {
    QWebEngineView::moveEvent(event);
    app_.window_event(decl_.label, WindowEventKind::Moved);
}

void CompanionWindow::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    app_.window_event(decl_.label, WindowEventKind::Resized);
}

namespace {

QWebEnginePage::WebAction web_action(MenuItem item) {
    switch (item) {
        case MenuItem::Cut: return QWebEnginePage::Cut;
        case MenuItem::Copy: return QWebEnginePage::Copy;
        case MenuItem::Paste: return QWebEnginePage::Paste;
        case MenuItem::SelectAll: return QWebEnginePage::SelectAll;
        case MenuItem::Inspect: return QWebEnginePage::InspectElement;
    }
    return QWebEnginePage::NoWebAction;
}

}  // namespace

void CompanionWindow::contextMenuEvent(QContextMenuEvent* event) {
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (!request) return;
    const QWebEngineContextMenuRequest::EditFlags can = request->editFlags();
    const MenuContext context{
        .editable = request->isContentEditable(),
        .has_selection = !request->selectedText().isEmpty(),
        .can_cut = can.testFlag(QWebEngineContextMenuRequest::CanCut),
        .can_copy = can.testFlag(QWebEngineContextMenuRequest::CanCopy),
        .can_paste = can.testFlag(QWebEngineContextMenuRequest::CanPaste),
        .can_select_all = can.testFlag(QWebEngineContextMenuRequest::CanSelectAll),
        .devtools_on = devtools_switched_on(std::getenv("QTWEBENGINE_REMOTE_DEBUGGING"),
                                            std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")),
    };
    std::vector<MenuEntry> entries = context_menu_entries(context);
    if (entries.empty()) return;
    // The labels wait for the page's language, read without blocking; the menu opens when it arrives, unless a
    // newer right click, a hidden window, another document or the window's end came first. An isolated world: the
    // page's own scripts cannot answer.
    const MenuClick clicked{.click = ++menu_requests_, .document = bridge_->generation()};
    const QPoint at = event->globalPos();
    page_->runJavaScript(
        QStringLiteral("(() => { const root = document.documentElement; if (!root) return '';"
                       " return root.getAttribute('data-interface-language') || root.lang; })()"),
        QWebEngineScript::ApplicationWorld,
        [window = QPointer<CompanionWindow>(this), clicked, at,
         entries = std::move(entries)](const QVariant& document_language) {
            if (!window) return;
            const MenuWindowNow now{.clicks = window->menu_requests_,
                                    .documents = window->bridge_->generation(),
                                    .shown = window->isVisible() && !window->isMinimized()};
            if (!menu_still_wanted(clicked, now)) return;
            window->popup_context_menu(entries, menu_language(document_language.toString().toStdString()), at);
        });
}

void CompanionWindow::popup_context_menu(const std::vector<MenuEntry>& entries, MenuLanguage language,
                                         const QPoint& at) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const MenuEntry& entry : entries) {
        if (entry.item == MenuItem::Inspect && !menu->isEmpty()) menu->addSeparator();
        const std::string_view label = menu_label(entry.item, language);
        // Our own enabled state: the engine's actions keep theirs from the focused frame, not from the place that
        // was clicked.
        QAction* item = menu->addAction(QString::fromUtf8(label.data(), qsizetype(label.size())));
        item->setEnabled(entry.enabled);
        const QWebEnginePage::WebAction action = web_action(entry.item);
        connect(item, &QAction::triggered, page_, [page = page_, action] { page->triggerAction(action); });
    }
    menu->popup(at);
}

// ---- PageScheme -------------------------------------------------------------------------------------------------

PageScheme::PageScheme(std::shared_ptr<const context::PageServer> pages, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), pages_(std::move(pages)) {}

void PageScheme::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kSchemeHost)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const std::string path = url.path(QUrl::FullyEncoded).toStdString();
    context::PageResponse response = pages_->serve(path);
    if (response.status != 200) {
        job->fail(response.status == 404 ? QWebEngineUrlRequestJob::UrlNotFound
                                         : QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    auto* body = new QBuffer(job);
    body->setData(QByteArray::fromStdString(response.body));
    job->reply(QByteArray::fromStdString(response.content_type), body);
}

}  // namespace shell::qt
