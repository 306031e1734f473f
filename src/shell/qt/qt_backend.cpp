#include "shell/qt/qt_backend.h"

#include <QLoggingCategory>

#include "shell/qt/qt_app.h"

namespace shell {

QtBackend::QtBackend(std::string program) : program_(std::move(program)) {}

Result<int> QtBackend::run(AppSpec spec, context::AppContext context) {
    if (!toolkit_diagnostics_) QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    // The application object outlives the run on purpose: threads of the program that still hold it (observers,
    // timers) find a stopped shell that refuses their work instead of freed memory. The process ends right after.
    auto* app = new qt::QtApp(std::move(spec), std::move(context));
    return app->run(program_);
}

}  // namespace shell
