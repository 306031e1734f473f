/*
 * Turns the engine's facts about a right-clicked spot into ordered menu entries, picks English or
 * Thai from the page's language tag and gives each item's UTF-8 label. menu_still_wanted compares
 * counters saved at the click with the window's current ones, and devtools_switched_on decides
 * from two environment values whether Inspect is offered.
 */
#include "shell/qt/context_menu.h"

namespace shell::qt {

std::vector<MenuEntry> context_menu_entries(const MenuContext& context) {
    std::vector<MenuEntry> entries;
    if (context.editable) {
        // Editable content gets all four editing items, greyed out where the engine says no;
        // has_selection is not consulted in this branch.
        entries = {{MenuItem::Cut, context.can_cut},
                   {MenuItem::Copy, context.can_copy},
                   {MenuItem::Paste, context.can_paste},
                   {MenuItem::SelectAll, context.can_select_all}};
    } else if (context.has_selection) {
        entries = {{MenuItem::Copy, true}};
    }
    // Appended after either branch, so Inspect is always last, and it stands alone on a plain
    // page.
    if (context.devtools_on) entries.push_back({MenuItem::Inspect, true});
    return entries;
}

bool menu_still_wanted(const MenuClick& clicked, const MenuWindowNow& now) {
    return now.shown && now.clicks == clicked.click && now.documents == clicked.document;
}

MenuLanguage menu_language(std::string_view document_language) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const bool thai = document_language.size() >= 2 && lower(document_language[0]) == 't' &&
                      lower(document_language[1]) == 'h';
    return thai ? MenuLanguage::Thai : MenuLanguage::English;
}

std::string_view menu_label(MenuItem item, MenuLanguage language) {
    const bool thai = language == MenuLanguage::Thai;
    switch (item) {
        case MenuItem::Cut: return thai ? "ตัด" : "Cut";
        case MenuItem::Copy: return thai ? "คัดลอก" : "Copy";
        case MenuItem::Paste: return thai ? "วาง" : "Paste";
        case MenuItem::SelectAll: return thai ? "เลือกทั้งหมด" : "Select all";
        case MenuItem::Inspect: return thai ? "ตรวจสอบ" : "Inspect";
    }
    return {};
}

bool devtools_switched_on(const char* remote_debugging, const char* browser_switches) {
    // A non-empty QTWEBENGINE_REMOTE_DEBUGGING is enough; otherwise the switch name is searched
    // for as a substring anywhere in the switches.
    if (remote_debugging != nullptr && *remote_debugging != '\0') return true;
    return browser_switches != nullptr && std::string_view(browser_switches).find("--remote-debugging-port") !=
                                              std::string_view::npos;
}

}  // namespace shell::qt
