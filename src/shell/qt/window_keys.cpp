/*
 * Decides for each key press whether the "main" window reloads, drops a held reload key, or passes
 * the key to its page.
 */
#include "shell/qt/window_keys.h"

namespace shell::qt {

namespace {

bool reload_key(const KeyStroke& stroke) {
    if (stroke.alt || stroke.meta) return false;
    switch (stroke.key) {
        case StrokeKey::F5: return true;
        // Shift alone does not count here, so Shift+R stays typed text.
        case StrokeKey::R: return stroke.ctrl;
        case StrokeKey::Other: return false;
    }
    return false;
}

}  // namespace

KeyAnswer answer_key(std::string_view window, const KeyStroke& stroke) {
    if (window != kReloadingWindow || !reload_key(stroke)) return KeyAnswer::ToPage;
    return stroke.auto_repeat ? KeyAnswer::Drop : KeyAnswer::Reload;
}

}  // namespace shell::qt
