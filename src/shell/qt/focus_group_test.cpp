#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "shell/qt/focus_group.h"

namespace {

using shell::WindowEventKind;
using shell::qt::FocusGroup;

// One activation change as the window sees it, and the window event it must give (if any).
struct Step {
    enum Kind { Activated, Deactivated, DialogClosed } kind;
    bool next_in_group = false;
    bool closing_dialog = false;
    std::optional<WindowEventKind> event = std::nullopt;  // for DialogClosed: FocusGained means "take the focus back"
};

struct Story {
    const char* name;
    std::vector<Step> steps;
};

constexpr auto Gained = WindowEventKind::FocusGained;
constexpr auto Lost = WindowEventKind::FocusLost;

const Story kStories[] = {
    {"the window alone gains and loses the focus",
     {{Step::Activated, false, false, Gained}, {Step::Deactivated, false, false, Lost}}},
    {"its prompt takes the focus, is answered, and the window gets it back: no change at all",
     {{Step::Activated, false, false, Gained},
      {Step::Deactivated, /*next_in_group=*/true},          // the window, to its prompt
      {Step::Activated},                                    // the prompt
      {Step::DialogClosed, false, false, Gained},           // hand the focus back
      {Step::Deactivated, false, /*closing_dialog=*/true},  // the closing prompt, focus nowhere for a moment
      {Step::Activated}}},                                  // the window again
    {"leaving the prompt for another program is a loss",
     {{Step::Activated, false, false, Gained},
      {Step::Deactivated, true},
      {Step::Activated},
      {Step::Deactivated, false, false, Lost},
      {Step::DialogClosed}}},  // answered later, from outside: the focus is not taken back
    {"coming back to the prompt from outside is a gain",
     {{Step::Activated, false, false, Gained},
      {Step::Deactivated, true},
      {Step::Deactivated, false, false, Lost},
      {Step::Activated, false, false, Gained},
      {Step::Deactivated, true}}},
    {"a deactivation that was never preceded by an activation says nothing",
     {{Step::Deactivated}, {Step::Activated, false, false, Gained}}},
    {"moving between two dialogs of the window says nothing",
     {{Step::Activated, false, false, Gained}, {Step::Deactivated, true}, {Step::Activated}, {Step::Deactivated, true},
      {Step::Activated}}},
};

TEST(FocusGroup, WindowEventsFollowTheFocusOfTheWindowAndItsDialogsTogether) {
    for (const Story& story : kStories) {
        FocusGroup group;
        int index = 0;
        for (const Step& step : story.steps) {
            std::optional<WindowEventKind> got;
            switch (step.kind) {
                case Step::Activated:
                    got = group.member_activated();
                    break;
                case Step::Deactivated:
                    got = group.member_deactivated(step.next_in_group, step.closing_dialog);
                    break;
                case Step::DialogClosed:
                    if (group.dialog_closed()) got = Gained;
                    break;
            }
            EXPECT_EQ(got, step.event) << story.name << ", step " << index;
            ++index;
        }
    }
}

}  // namespace
