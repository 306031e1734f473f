#pragma once
// What a right click in a window offers. Nothing that navigates or saves (Back, Forward, Reload, Save page, View
// page source): a window of the program is no browser, its pages decide where it goes (the one way back for "main" is
// its reload keys, window_keys.h). Over text that can be
// edited, the editing actions; over selected text, Copy; Inspect when the developer tools are on; otherwise no
// menu at all. The labels are in the language of the page that was right-clicked. Toolkit-free: the Qt shell reads
// the web engine's context-menu request into `MenuContext` and builds the menu from the entries.
#include <cstdint>
#include <string_view>
#include <vector>

namespace shell::qt {

enum class MenuItem { Cut, Copy, Paste, SelectAll, Inspect };

struct MenuEntry {
    MenuItem item;
    bool enabled;

    bool operator==(const MenuEntry&) const = default;
};

// What the web engine says about the place that was right-clicked.
struct MenuContext {
    bool editable = false;       // a text field or other editable content
    bool has_selection = false;  // some text is selected there
    // What the engine says can be done there (meaningful in editable content).
    bool can_cut = false;
    bool can_copy = false;
    bool can_paste = false;
    bool can_select_all = false;
    bool devtools_on = false;
};

// The menu's entries, top to bottom; empty means no menu.
std::vector<MenuEntry> context_menu_entries(const MenuContext& context);

enum class MenuLanguage { English, Thai };

// The menu's language for a page's language (its root element's data-interface-language, else its lang attribute):
// Thai when it starts with "th" in any letter case, English for anything else, the empty text included. The
// offline companion marks its interface language; a website page says its own in lang.
MenuLanguage menu_language(std::string_view document_language);

// An item's label in a language, as UTF-8.
std::string_view menu_label(MenuItem item, MenuLanguage language);

// A right click's menu waits for the page's language (read without blocking). Meanwhile the player may click
// again, the window may be hidden or minimised, or its page may go to another document.
struct MenuClick {
    std::uint64_t click;     // the window's count of right clicks at this click
    std::uint64_t document;  // the window's count of documents at this click
};
struct MenuWindowNow {
    std::uint64_t clicks;     // right clicks so far
    std::uint64_t documents;  // documents so far
    bool shown;               // shown and not minimised
};

// Whether the menu of `clicked` opens when the language arrives: only for the window's latest right click, on the
// document that was clicked, in a window still shown.
bool menu_still_wanted(const MenuClick& clicked, const MenuWindowNow& now);

// Whether the developer tools are switched on, from the web engine's environment: an address in
// QTWEBENGINE_REMOTE_DEBUGGING, or a remote-debugging port among its switches (QTWEBENGINE_CHROMIUM_FLAGS). Either
// may be absent (null).
bool devtools_switched_on(const char* remote_debugging, const char* browser_switches);

}  // namespace shell::qt
