// The four built pages in bare web views, with no native side: the yardstick that the idle-cost benchmark
// (e2e/bench/idle-cost.bench.mjs) holds the companion against. The pages come from a built front end on disk
// under the same scheme and host as in the companion, in windows of the same sizes; "main" is shown, the other
// three are loaded and stay hidden, as at rest in the companion.
//
// With --feed, the fair floor: the three pages that listen to the game's reports in the companion ("main", the map
// window and the layout editor) are each sent a message the size of one report every 400 ms from the event loop,
// over a web channel as the companion's pages are, and parse it. That is the least a program that delivers every
// report to those pages must spend; the companion is held against it.
//
//   bare-four-pages <dist folder> [--show <label>]... [--feed]
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <cstdio>
#include <vector>

namespace {

constexpr const char* kScheme = "companion";
constexpr const char* kHost = "localhost";

struct PageWindow {
    const char* label;
    const char* page;
    int width;
    int height;
    bool listens;  // gets the game's reports in the companion
};

// The sizes of the companion's own windows.
constexpr PageWindow kWindows[] = {
    {"main", "index.html", 1180, 820, true},
    {"voice-overlay", "overlay.html", 800, 600, false},
    {"map-window", "map-overlay.html", 800, 600, true},
    {"layout-editor", "overlay-layout-editor.html", 1280, 820, true},
};

// One report as the companion's pages receive it, of the same size.
constexpr const char* kReport =
    R"({"kind":"event","event":"game://state","payload":{"running":true,"focused":true,)"
    R"("rect":{"x":200,"y":150,"width":1280,"height":720}},"listeners":[3]})";

// What a page is sent the reports through; the page parses each and hands its payload to a listener.
class Feed final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void toPage(const QString& message);
};

constexpr const char* kFeedListener = R"(
(function () {
  var last = null;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    channel.objects.feed.toPage.connect(function (text) {
      var message;
      try { message = JSON.parse(text); } catch (e) { return; }
      if (message.kind === 'event') last = message.payload;
    });
  });
})();
)";

QString web_channel_script() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Files of the front end, read from disk for each request; a path outside the folder is not found.
class FolderScheme final : public QWebEngineUrlSchemeHandler {
public:
    explicit FolderScheme(QString root, QObject* parent) : QWebEngineUrlSchemeHandler(parent), root_(std::move(root)) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QString path = QDir::cleanPath(job->requestUrl().path());
        if (path.startsWith(QStringLiteral("/..")) || path.contains(QStringLiteral("/../"))) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        QFile file(root_ + (path == QStringLiteral("/") ? QStringLiteral("/index.html") : path));
        if (!file.open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* body = new QBuffer(job);
        body->setData(file.readAll());
        body->open(QIODevice::ReadOnly);
        job->reply(QMimeDatabase().mimeTypeForFile(file.fileName(), QMimeDatabase::MatchExtension).name().toUtf8(),
                   body);
    }

private:
    QString root_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <dist folder> [--show <label>]...\n", argv[0]);
        return 2;
    }
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString root = QDir(args.at(1)).absolutePath();
    if (!QFile::exists(root + QStringLiteral("/index.html"))) {
        std::fprintf(stderr, "bare-four-pages: no index.html in %s\n", qPrintable(root));
        return 2;
    }
    QStringList shown{QStringLiteral("main")};
    bool feed = false;
    for (int i = 2; i < args.size(); ++i) {
        if (args.at(i) == QStringLiteral("--show") && i + 1 < args.size()) shown << args.at(++i);
        if (args.at(i) == QStringLiteral("--feed")) feed = true;
    }

    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    profile->installUrlSchemeHandler(kScheme, new FolderScheme(root, &app));

    std::vector<QWebEngineView*> views;
    std::vector<Feed*> feeds;
    for (const PageWindow& window : kWindows) {
        auto* view = new QWebEngineView();
        view->setWindowTitle(QStringLiteral("bare %1").arg(QLatin1String(window.label)));
        view->resize(window.width, window.height);
        if (feed && window.listens) {
            QWebEngineScript script;
            script.setName(QStringLiteral("feed"));
            script.setSourceCode(web_channel_script() + QString::fromUtf8(kFeedListener));
            script.setInjectionPoint(QWebEngineScript::DocumentCreation);
            script.setWorldId(QWebEngineScript::MainWorld);
            script.setRunsOnSubFrames(false);
            view->page()->scripts().insert(script);
            auto* channel = new QWebChannel(view->page());
            auto* object = new Feed(view->page());
            channel->registerObject(QStringLiteral("feed"), object);
            view->page()->setWebChannel(channel, QWebEngineScript::MainWorld);
            feeds.push_back(object);
        }
        view->setUrl(QUrl(QStringLiteral("%1://%2/%3").arg(kScheme, kHost, QLatin1String(window.page))));
        if (shown.contains(QLatin1String(window.label))) view->show();
        views.push_back(view);
    }
    QTimer reports;
    QObject::connect(&reports, &QTimer::timeout, [&feeds] {
        const QString report = QString::fromUtf8(kReport);
        for (Feed* f : feeds) Q_EMIT f->toPage(report);
    });
    if (feed) reports.start(400);
    const int code = app.exec();
    for (QWebEngineView* view : views) delete view;
    return code;
}

#include "bare_pages.moc"
