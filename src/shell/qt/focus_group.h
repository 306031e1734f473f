#pragma once
// The focus of one window as its user sees it: the window together with the dialogs that the web engine opens for
// its page (a file or colour chooser is a top-level window of its own; script dialogs are never shown, see
// qt_window.cpp). The focus moving between the window and its dialogs is no change; the window gains the focus
// when the focus enters the group and loses it when the focus leaves the group. Toolkit-free: the Qt window feeds
// it the activation changes it sees.
#include <optional>

#include "shell/shell.h"

namespace shell::qt {

class FocusGroup {
public:
    // The window or one of its dialogs became the active window. Answers FocusGained when the group did not have
    // the focus before.
    std::optional<WindowEventKind> member_activated();

    // The window or one of its dialogs stopped being the active window. `next_in_group`: the active window now is
    // the window or one of its dialogs. `closing_dialog`: the member is a dialog that is being closed, whose window
    // takes the focus back (see dialog_closed). Answers FocusLost when the focus left the group.
    std::optional<WindowEventKind> member_deactivated(bool next_in_group, bool closing_dialog);

    // A dialog of the window closed: true when the group has the focus, so the window should take it back (the
    // window manager may otherwise give it to any window).
    bool dialog_closed() const { return inside_; }

    bool has_focus() const { return inside_; }

private:
    bool inside_ = false;
};

}  // namespace shell::qt
