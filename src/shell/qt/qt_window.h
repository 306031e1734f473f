#pragma once
// The Qt pieces of one declared window (private to shell/qt): the top-level web view, its page bridge, and the
// handler that serves the embedded pages under the "companion" scheme.
#include <QPointer>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "shell/qt/context_menu.h"
#include "shell/qt/event_hub.h"
#include "shell/qt/focus_group.h"
#include "shell/shell.h"

class QKeyEvent;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineNewWindowRequest;

namespace context {
class PageServer;
}

namespace shell::qt {

class QtApp;

inline constexpr const char* kSchemeName = "companion";
inline constexpr const char* kSchemeHost = "localhost";
// The fragment with which a window comes back to its own page after a web address did not load in it (see
// CompanionWindow::return_if_website_not_reached); the page of "main" then shows the offline companion.
inline constexpr const char* kWebsiteUnreachableFragment = "website-unreachable";

// Whether a window's page may navigate to `url` at the top level: http(s) (the website) and the embedded pages at
// companion://localhost; anything else is refused and the page stays where it is.
bool top_level_address_served(const QUrl& url);

// The script that every frame of every window runs first and that keeps the zoom hotkeys off.
QString no_zoom_script();

// Registers the "companion" scheme with the web engine; must run before the QApplication exists.
void register_page_scheme();

// Opens an address in the system browser (xdg-open, started with an argument list, never through a shell) when its
// scheme is http, https, mailto or tel, with the user's own environment. False when refused or when xdg-open could
// not be started.
bool open_in_system_browser(const QUrl& url);

// The script world that holds each page's web channel and the bridge's side of the page interface
// (bridge_world.js): the page's own scripts run in another world and cannot reach the channel.
inline constexpr int kBridgeWorld = 2;  // QWebEngineScript::UserWorld

// The bridge object of one window. The bridge world reaches exactly these members over the web channel: the slots
// `open` and `call` and the signal `toPage`. Everything else here is for the shell itself.
class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(QtApp& app, std::string label, QWebEnginePage& page);

    // One document that the window's page showed, as the bridge world named it when it was created.
    struct Document {
        std::uint64_t generation = 0;  // counts the documents of this window
        std::string page_url;          // its main-frame address as the web engine knew it (never what it says)
    };

    const std::string& label() const { return label_; }
    // The document that is shown now. Its listeners and the answers it is owed stay until a new document replaces
    // it; a load that leaves it in place (a download, an answer without content, a link to another program, a
    // stopped navigation) changes nothing.
    std::uint64_t generation() const { return generation_; }
    // The document named `token`: one seen before, or, for a new token, a new document that replaces the current
    // one (its listeners go, and answers meant for the old one are dropped).
    const Document& document(const QString& token);
    PageListeners& listeners() { return listeners_; }
    // An answer to a call of the current document.
    void send_answer(const QString& answer);
    // An event: its header ({kind: "event", event, listeners}) and its payload, the JSON text that every page
    // hearing this event is sent (one text, shared).
    void send_event(const QString& header, const QString& payload);

protected:
    // The web channel offers every object's deleteLater: the bridge refuses to go that way (it is deleted with its
    // page).
    bool event(QEvent* event) override;

public Q_SLOTS:
    // A new document's bridge world says it is there (before its first call).
    void open(const QString& document);
    void call(const QString& document, const QString& message);

Q_SIGNALS:
    // An answer (with the token of the document it is meant for as `payload`) or an event.
    void toPage(const QString& message, const QString& payload);

private:
    // The main-frame address of the document shown now.
    std::string page_url() const;

    QtApp& app_;
    std::string label_;
    QWebEnginePage& page_;
    std::uint64_t generation_ = 0;
    QString current_token_;
    // The latest documents by token, newest last: a document that is being left may still send a few calls.
    std::deque<std::pair<QString, Document>> documents_;
    PageListeners listeners_;
};

class CompanionWindow : public QWebEngineView {
    Q_OBJECT
public:
    // `page_script` runs first in the page's own world, `bridge_world_script` in the bridge's world.
    CompanionWindow(QtApp& app, const context::WindowDecl& decl, QWebEngineProfile& profile,
                    const QString& page_script, const QString& bridge_world_script);

    const context::WindowDecl& decl() const { return decl_; }
    Bridge& bridge() { return *bridge_; }

    void show_window();
    void hide_window();
    void focus_window();
    void set_physical_position(int x, int y);   // outer corner
    void set_physical_size(int width, int height);  // inner size
    void set_always_on_top(bool on);
    void set_ignore_cursor_events(bool ignore);
    void make_tool_window();
    // {size: {width, height}, position: {x, y}, scaleFactor} of this window's screen, or of the primary one.
    Json current_monitor() const;
    static Json primary_monitor();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    // Watches the window's own dialogs (the choosers that the web engine opens for a page as top-level windows of
    // this window), whose activation counts as this window's, and the page content's widget, which does not lose
    // the focus to them.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The window's own right-click menu in place of the web engine's (see context_menu.h).
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // companion://localhost/<the declared page>.
    QUrl page_address() const;
    // A top-level load of a web address that reached nothing (no connection, no name, a refused certificate, a
    // broken answer; not an HTTP status, which is the website's own answer) would leave the window on the web
    // engine's error page, where nothing leads back. The window goes back to its own page instead, told why by
    // kWebsiteUnreachableFragment: "main" then shows the offline companion without asking the website again, so a
    // website that answers the shell page's probe but fails to load cannot send the window round in circles.
    void return_if_website_not_reached(const QWebEngineLoadingInfo& load);
    // Answers a key that the window keeps for itself (window_keys.h); false when the page is to get it.
    bool answer_own_key(const QKeyEvent& event);
    void change_flag(Qt::WindowType flag, bool on);
    void mark_outside_taskbar();
    double scale() const;
    // This window or a top-level window that it owns (directly or through other owned windows).
    bool in_focus_group(const QWidget* widget) const;
    void member_activated(bool this_window);
    void member_deactivated(bool closing_dialog);
    // Tells the page content the focus it kept while one of this window's dialogs was up is gone.
    void release_content_focus();
    // Grants or refuses a page's request for a device or a permission (see page_features.h).
    void answer_feature_request(const QUrl& origin, QWebEnginePage::Feature feature);
    // Tells the program of a change of this window's visibility (Shown / Hidden), once per change.
    void report_visibility(bool shown);
    void popup_context_menu(const std::vector<MenuEntry>& entries, MenuLanguage language, const QPoint& at);

    QtApp& app_;
    context::WindowDecl decl_;
    QWebEnginePage* page_ = nullptr;
    Bridge* bridge_ = nullptr;
    bool outside_taskbar_ = false;
    bool shown_once_ = false;
    bool reported_shown_ = false;  // the visibility last told to the program (Shown / Hidden)
    FocusGroup focus_;
    // The page content whose loss of the focus to one of this window's dialogs was held back (a page does not see
    // its own alert as a blur); told when the focus leaves the window for good.
    QPointer<QWidget> content_keeping_focus_;
    bool releasing_content_focus_ = false;
    // Counts right clicks: a menu whose page language arrives after a newer click is not opened (context_menu.h).
    std::uint64_t menu_requests_ = 0;
};

// Serves companion://localhost/<path> from the embedded files.
class PageScheme : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    PageScheme(std::shared_ptr<const context::PageServer> pages, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    std::shared_ptr<const context::PageServer> pages_;
};

// Marks a native X11 window as kept out of the taskbar and pager (a state a window manager reads when the window
// is mapped). Does nothing on other platforms.
void x11_skip_taskbar(QWidget& window);

}  // namespace shell::qt
