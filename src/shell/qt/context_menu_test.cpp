/*
 * Checks the menu rules as table-driven cases: entries for sample contexts, a sweep over all 128
 * combinations of the seven flags, devtools detection, label choice by language tag including odd
 * and very long tags, and the stale-click rule. Each expectation streams the case's name or input,
 * so a failing row can be identified.
 */
#include <gtest/gtest.h>

#include "shell/qt/context_menu.h"

#include <string>

namespace {

using shell::qt::context_menu_entries;
using shell::qt::devtools_switched_on;
using shell::qt::MenuContext;
using shell::qt::MenuEntry;
using shell::qt::MenuItem;
using shell::qt::menu_label;
using shell::qt::menu_language;
using shell::qt::MenuLanguage;

// One row of the entry table: a name printed on failure, the context given, and the exact entries
// expected in order.
struct Case {
    const char* name;
    MenuContext context;
    std::vector<MenuEntry> entries;
};

// An editable field with text but no selection, where paste and select-all are possible but cut
// and copy are not.
const MenuContext kField{.editable = true, .can_paste = true, .can_select_all = true};
const MenuContext kFieldWithSelection{
    .editable = true, .has_selection = true, .can_cut = true, .can_copy = true, .can_paste = true,
    .can_select_all = true};

// Takes the context by value and returns a copy with devtools_on set, so the shared constants stay
// unchanged.
MenuContext with_devtools(MenuContext context) {
    context.devtools_on = true;
    return context;
}

// The first row is the all-false default context, which must yield no menu at all.
const std::vector<Case> kCases = {
    {"plain page: no menu", {}, {}},
    {"plain page, developer tools on: Inspect only", with_devtools({}), {{MenuItem::Inspect, true}}},
    {"selected text: Copy", {.has_selection = true}, {{MenuItem::Copy, true}}},
    {"selected text, developer tools on", with_devtools({.has_selection = true}),
     {{MenuItem::Copy, true}, {MenuItem::Inspect, true}}},
    {"empty text field: the four editing actions, what cannot be done greyed out",
     {.editable = true, .can_paste = true},
     {{MenuItem::Cut, false}, {MenuItem::Copy, false}, {MenuItem::Paste, true}, {MenuItem::SelectAll, false}}},
    {"text field with text", kField,
     {{MenuItem::Cut, false}, {MenuItem::Copy, false}, {MenuItem::Paste, true}, {MenuItem::SelectAll, true}}},
    {"text field with selected text", kFieldWithSelection,
     {{MenuItem::Cut, true}, {MenuItem::Copy, true}, {MenuItem::Paste, true}, {MenuItem::SelectAll, true}}},
    {"text field, developer tools on", with_devtools(kFieldWithSelection),
     {{MenuItem::Cut, true}, {MenuItem::Copy, true}, {MenuItem::Paste, true}, {MenuItem::SelectAll, true},
      {MenuItem::Inspect, true}}},
};

TEST(ContextMenu, EntriesFollowThePlaceThatWasClicked) {
    for (const Case& c : kCases) {
        // Uses MenuEntry's defaulted operator==, so both the order of the entries and their
        // enabled flags count.
        EXPECT_EQ(context_menu_entries(c.context), c.entries) << c.name;
    }
}

TEST(ContextMenu, NeverOffersMoreThanEditingAndInspect) {
    // Every combination of the request's facts: nothing beyond the five items, each at most once, Inspect last.
    for (unsigned bits = 0; bits < (1u << 7); ++bits) {
        // Bit i of bits sets the i-th field in declaration order. For example, bits 65 (1+64) is
        // editable with devtools on, which gives four greyed-out editing items and then Inspect.
        MenuContext context{.editable = (bits & 1) != 0, .has_selection = (bits & 2) != 0,
                            .can_cut = (bits & 4) != 0, .can_copy = (bits & 8) != 0,
                            .can_paste = (bits & 16) != 0, .can_select_all = (bits & 32) != 0,
                            .devtools_on = (bits & 64) != 0};
        const auto entries = context_menu_entries(context);
        // ASSERT ends the test at the first oversized list, because the checks below index into
        // it.
        ASSERT_LE(entries.size(), 5u) << bits;
        const bool inspect = !entries.empty() && entries.back().item == MenuItem::Inspect;
        EXPECT_EQ(inspect, context.devtools_on) << bits;
        // Inspect may appear only in the last slot, so it never occurs twice or any earlier.
        for (std::size_t i = 0; i + 1 < entries.size(); ++i) EXPECT_NE(entries[i].item, MenuItem::Inspect) << bits;
    }
}

TEST(ContextMenu, DeveloperToolsAreOnOnlyWhenTheEngineIsToldToOpenThem) {
    struct {
        const char* remote_debugging;
        const char* browser_switches;
        bool on;
    } cases[] = {
        {nullptr, nullptr, false},
        {"", "", false},
        {nullptr, "--disable-background-timer-throttling", false},
        {"9222", nullptr, true},
        {"127.0.0.1:9222", "--disable-background-timer-throttling", true},
        {nullptr, "--disable-background-timer-throttling --remote-debugging-port=9222", true},
    };
    // Empty strings count as unset, and a switch other than the remote-debugging port does not
    // turn the tools on.
    for (const auto& c : cases) {
        EXPECT_EQ(devtools_switched_on(c.remote_debugging, c.browser_switches), c.on)
            << (c.remote_debugging ? c.remote_debugging : "(none)") << " / "
            << (c.browser_switches ? c.browser_switches : "(none)");
    }
}

TEST(ContextMenu, LabelsFollowTheLanguageOfThePageThatWasClicked) {
    const std::vector<std::string_view> english = {"Cut", "Copy", "Paste", "Select all", "Inspect"};
    const std::vector<std::string_view> thai = {"ตัด", "คัดลอก", "วาง", "เลือกทั้งหมด", "ตรวจสอบ"};
    // A 100000-character tag shows that only the first two characters matter; the failure message
    // trims the tag to 20 characters.
    const std::string very_long_thai = "th-" + std::string(100000, 'x');
    const std::string very_long_other = std::string(100000, 'e');
    const struct {
        std::string_view document_language;
        const std::vector<std::string_view>& labels;
    } cases[] = {
        {"th", thai},
        {"TH-th", thai},
        {"Th", thai},
        {"th-TH-u-nu-thai", thai},
        {"thai", thai},
        {very_long_thai, thai},
        {"en", english},
        {"en-GB", english},
        {"", english},
        {"t", english},
        {" th", english},
        {"de", english},
        {"<script>", english},
        {std::string_view("\0th", 3), english},
        {"\xff\xfe", english},
        {very_long_other, english},
    };
    // The items are in enum order, matching the order of the expected label lists.
    const MenuItem items[] = {MenuItem::Cut, MenuItem::Copy, MenuItem::Paste, MenuItem::SelectAll, MenuItem::Inspect};
    for (const auto& c : cases) {
        const MenuLanguage language = menu_language(c.document_language);
        std::vector<std::string_view> labels;
        for (MenuItem item : items) labels.push_back(menu_label(item, language));
        EXPECT_EQ(labels, c.labels) << '"' << c.document_language.substr(0, 20) << '"';
    }
}

TEST(ContextMenu, OpensOnlyForTheLatestClickOnItsDocumentInAShownWindow) {
    using shell::qt::menu_still_wanted;
    // Saved at click 3 on document 7; each row changes one or two of the window's current values.
    const shell::qt::MenuClick clicked{.click = 3, .document = 7};
    const struct {
        const char* name;
        shell::qt::MenuWindowNow now;
        bool opens;
    } cases[] = {
        {"nothing changed", {.clicks = 3, .documents = 7, .shown = true}, true},
        {"the window was hidden or minimised", {.clicks = 3, .documents = 7, .shown = false}, false},
        {"the page went to another document", {.clicks = 3, .documents = 8, .shown = true}, false},
        {"a newer right click", {.clicks = 4, .documents = 7, .shown = true}, false},
        {"hidden, on another document", {.clicks = 3, .documents = 9, .shown = false}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(menu_still_wanted(clicked, c.now), c.opens) << c.name;
}

}  // namespace
