// The four built pages in bare web views, with no native side: the yardstick that the idle-cost benchmark
// (e2e/bench/idle-cost.bench.mjs) holds the companion against. The pages come from a built front end on disk
// under the same scheme and host as in the companion, in windows of the same sizes; "main" is shown, the other
// three are loaded and stay hidden, as at rest in the companion.
//
//   bare-four-pages <dist folder> [--show <label>]...
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QWebEnginePage>
#include <QWebEngineProfile>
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
};

// The sizes of the companion's own windows.
constexpr PageWindow kWindows[] = {
    {"main", "index.html", 1180, 820},
    {"voice-overlay", "overlay.html", 800, 600},
    {"map-window", "map-overlay.html", 800, 600},
    {"layout-editor", "overlay-layout-editor.html", 1280, 820},
};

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
    for (int i = 2; i + 1 < args.size(); ++i) {
        if (args.at(i) == QStringLiteral("--show")) shown << args.at(++i);
    }

    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    profile->installUrlSchemeHandler(kScheme, new FolderScheme(root, &app));

    std::vector<QWebEngineView*> views;
    for (const PageWindow& window : kWindows) {
        auto* view = new QWebEngineView();
        view->setWindowTitle(QStringLiteral("bare %1").arg(QLatin1String(window.label)));
        view->resize(window.width, window.height);
        view->setUrl(QUrl(QStringLiteral("%1://%2/%3").arg(kScheme, kHost, QLatin1String(window.page))));
        if (shown.contains(QLatin1String(window.label))) view->show();
        views.push_back(view);
    }
    const int code = app.exec();
    for (QWebEngineView* view : views) delete view;
    return code;
}
