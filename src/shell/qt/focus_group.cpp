#include "shell/qt/focus_group.h"

namespace shell::qt {

std::optional<WindowEventKind> FocusGroup::member_activated() {
    if (inside_) return std::nullopt;
    inside_ = true;
    return WindowEventKind::FocusGained;
}

std::optional<WindowEventKind> FocusGroup::member_deactivated(bool next_in_group, bool closing_dialog) {
    // A closing dialog hands the focus back to its window: the group keeps it through the hand-over.
    if (!inside_ || next_in_group || closing_dialog) return std::nullopt;
    inside_ = false;
    return WindowEventKind::FocusLost;
}

}  // namespace shell::qt
