#pragma once
// The real desktop shell: Qt Widgets + Qt WebEngine under X11. Only shell types appear here, so the program's run
// routine can pick this backend without including Qt.
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell {

class QtBackend : public Backend {
public:
    // `program` is what the toolkit sees as its own name. The process's real arguments are not handed to Qt or to
    // the web engine: neither reads options (remote debugging, browser switches) from the command line.
    explicit QtBackend(std::string program = "morrin-halvane-companion");

    // The toolkit's own start-up report (the web engine's "qt.webenginecontext" dump of its GPU and switches) is
    // printed only when this is on; QT_LOGGING_RULES still overrides either way.
    void show_toolkit_diagnostics(bool on) { toolkit_diagnostics_ = on; }

    // Initialises the plug-ins in order (before the toolkit application exists, so that a second launch hands over
    // without needing a display), picks the X11 platform (display_platform.h), creates the application and the
    // declared windows hidden, runs setup once on the event loop and then the loop itself. Answers the exit code; an
    // error when a plug-in failed or there is no X display to run on.
    Result<int> run(AppSpec spec, context::AppContext context) override;

private:
    std::string program_;
    bool toolkit_diagnostics_ = false;
};

}  // namespace shell
