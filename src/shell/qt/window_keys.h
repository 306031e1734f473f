#pragma once
// Keys that a window answers itself, before its page sees them. F5 and Ctrl+R (with Ctrl or Shift as a browser's
// harder reload takes them) reload "main": its own page starts again, looks for the website and opens it, or shows
// the offline companion. The player's way back to the website from the offline companion or from a website's error
// page; the website's document, which may keep any key for itself, never sees these keys. No other window reloads,
// and every other key goes to the page. Toolkit-free: the Qt shell reads its key events into `KeyStroke`.
#include <string_view>

namespace shell::qt {

// The one window that reloads on a key.
inline constexpr const char* kReloadingWindow = "main";

enum class StrokeKey { F5, R, Other };

struct KeyStroke {
    StrokeKey key = StrokeKey::Other;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;
    bool auto_repeat = false;  // the key held down
};

enum class KeyAnswer {
    ToPage,  // the page gets the key
    Reload,  // the window reloads; the page does not get the key
    Drop,    // a reload key held down: one reload was enough, and the page does not get it either
};

KeyAnswer answer_key(std::string_view window, const KeyStroke& stroke);

}  // namespace shell::qt
