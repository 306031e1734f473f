/*
 * Supplies the production opener, which hands the address to xdg-open as one argument.
 */
#include "companion_login/browser_opener.h"

namespace companion_login {

BrowserOpener system_browser_opener() {
    return [](const std::string& url) { return spawn_detached({"xdg-open", url}); };
}

}  // namespace companion_login
