#pragma once
// What a right click in a window offers. Nothing that navigates or saves (Back, Forward, Reload, Save page, View
// page source): a window of the program is no browser, its pages decide where it goes. Over text that can be
// edited, the editing actions; over selected text, Copy; Inspect when the developer tools are on; otherwise no
// menu at all. The labels are in the language of the page that was right-clicked. Toolkit-free: the Qt shell reads
// the web engine's context-menu request into `MenuContext` and builds the menu from the entries.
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

// Whether the developer tools are switched on, from the web engine's environment: an address in
// QTWEBENGINE_REMOTE_DEBUGGING, or a remote-debugging port among its switches (QTWEBENGINE_CHROMIUM_FLAGS). Either
// may be absent (null).
bool devtools_switched_on(const char* remote_debugging, const char* browser_switches);

}  // namespace shell::qt
