/*
 * Table-driven check of answer_key, where each row names a window label, a stroke and the expected
 * answer. The rows cover reload keys with and without Shift, held-down repeats, Alt and Super
 * blocking a reload, and windows other than "main" passing every key through.
 */
#include <gtest/gtest.h>

#include "shell/qt/window_keys.h"

namespace {

using shell::qt::answer_key;
using shell::qt::KeyAnswer;
using shell::qt::KeyStroke;
using shell::qt::StrokeKey;

struct Case {
    const char* name;
    const char* window;
    KeyStroke stroke;
    KeyAnswer answer;
};

// Modifiers a row does not name stay false through the designated initialisers. The last row shows
// that auto-repeat in another window still goes to the page, because the window check comes before
// the repeat check.
const Case kCases[] = {
    {"F5 in main", "main", {.key = StrokeKey::F5}, KeyAnswer::Reload},
    {"Ctrl+F5 in main", "main", {.key = StrokeKey::F5, .ctrl = true}, KeyAnswer::Reload},
    {"Shift+F5 in main", "main", {.key = StrokeKey::F5, .shift = true}, KeyAnswer::Reload},
    {"Ctrl+R in main", "main", {.key = StrokeKey::R, .ctrl = true}, KeyAnswer::Reload},
    {"Ctrl+Shift+R in main", "main", {.key = StrokeKey::R, .ctrl = true, .shift = true}, KeyAnswer::Reload},
    {"F5 held down in main", "main", {.key = StrokeKey::F5, .auto_repeat = true}, KeyAnswer::Drop},
    {"Ctrl+R held down in main", "main", {.key = StrokeKey::R, .ctrl = true, .auto_repeat = true}, KeyAnswer::Drop},
    {"R alone is text", "main", {.key = StrokeKey::R}, KeyAnswer::ToPage},
    {"Shift+R is text", "main", {.key = StrokeKey::R, .shift = true}, KeyAnswer::ToPage},
    {"Alt+F5", "main", {.key = StrokeKey::F5, .alt = true}, KeyAnswer::ToPage},
    {"Ctrl+Alt+R", "main", {.key = StrokeKey::R, .ctrl = true, .alt = true}, KeyAnswer::ToPage},
    {"Super+F5", "main", {.key = StrokeKey::F5, .meta = true}, KeyAnswer::ToPage},
    {"another key with Ctrl", "main", {.key = StrokeKey::Other, .ctrl = true}, KeyAnswer::ToPage},
    {"F5 in the map", "map-window", {.key = StrokeKey::F5}, KeyAnswer::ToPage},
    {"Ctrl+R in the layout editor", "layout-editor", {.key = StrokeKey::R, .ctrl = true}, KeyAnswer::ToPage},
    {"F5 in the overlay", "voice-overlay", {.key = StrokeKey::F5}, KeyAnswer::ToPage},
    {"F5 held in the map", "map-window", {.key = StrokeKey::F5, .auto_repeat = true}, KeyAnswer::ToPage},
};

// Each row's name is streamed into the failure message, so a failing row is identified by name.
TEST(WindowKeys, OnlyMainReloadsAndOnlyOnItsKeys) {
    for (const Case& c : kCases) EXPECT_EQ(answer_key(c.window, c.stroke), c.answer) << c.name;
}

}  // namespace
