#pragma once
// What a page may use beyond the page itself (microphone, camera, screen, location, notifications, pointer lock).
// Toolkit-free: the Qt shell maps the web engine's requests onto `PageFeature` and answers with `page_may_use`.
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell::qt {

enum class PageFeature {
    AudioCapture,       // the microphone
    VideoCapture,       // the camera
    AudioVideoCapture,  // both at once
    ScreenCapture,      // the desktop's picture
    ScreenAudioCapture, // the desktop's picture and sound
    Geolocation,
    Notifications,
    MouseLock,
};

// The one window with a voice: the overlay, the map and the layout editor never open a microphone.
inline constexpr const char* kVoiceWindow = "main";

// Whether a page of window `window` whose document comes from `origin` may use `feature`. Only the microphone is
// ever allowed, and only in "main": to the embedded pages (kLocalOrigin) and to the origins that a run-time
// capability in `granted` names for "main" (the community's website once its origin was granted). Everything else,
// and every other origin, is refused. `origin` is scheme "://" host, with ":" port when it is not the default.
bool page_may_use(const std::string& window, const std::string& origin, PageFeature feature,
                  const std::vector<RemoteCapability>& granted);

// The origin text of an address as `page_may_use` compares it: the scheme and host in lower case, an IPv6 host in
// brackets, the port only when it is not the scheme's default; no user, path, query or fragment. Empty when the
// address has no host.
std::string origin_of(const std::string& scheme, const std::string& host, int port);

}  // namespace shell::qt
