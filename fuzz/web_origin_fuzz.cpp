// The website origin grant: the URL the shell page names is trimmed, parsed and checked, or refused with a text.
// A granted origin's capability document reads back to a capability for that origin in "main" that the permission
// table takes, after which pages of that origin, and no other, may emit events in "main". The second field is a
// capability document read as it is: refused, or granting event operations only.
#include "fuzz_support.h"
#include "shell/permissions.h"
#include "web_origin/web_origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::as_text(data, size);
    const std::string_view url = fuzz::take_line(rest);
    const std::string_view document = rest;

    (void)web_origin::trim_unicode_whitespace(url);
    auto origin = web_origin::origin_of(url);
    if (!origin) {
        FUZZ_REQUIRE(origin.error().rfind("WEB_ORIGIN_", 0) == 0);
    } else {
        auto capability = web_origin::capability_from_document(web_origin::capability_document(*origin));
        FUZZ_REQUIRE(capability);
        FUZZ_REQUIRE(capability->origin == *origin);
        FUZZ_REQUIRE(capability->window == web_origin::kWindow);

        shell::PermissionTable table = shell::PermissionTable::built_in();
        FUZZ_REQUIRE(table.add_capability(*capability));
        FUZZ_REQUIRE(table.allows("main", *origin + "/", "plugin:event|emit"));
        FUZZ_REQUIRE(!table.allows("map-window", *origin + "/", "plugin:event|emit"));
        FUZZ_REQUIRE(!table.allows("main", *origin + "/", "open_map_window"));
        FUZZ_REQUIRE(!table.allows("main", *origin + ".invalid/", "plugin:event|emit"));
    }

    auto read = web_origin::capability_from_document(document);
    if (!read) {
        FUZZ_REQUIRE(!read.error().empty());
        return 0;
    }
    // Whatever a document grants, the table adds event operations only: no program command or window operation
    // becomes reachable from a remote page.
    const shell::PermissionTable before = shell::PermissionTable::built_in();
    shell::PermissionTable table = before;
    if (table.add_capability(*read)) {
        const std::string page = read->origin + "/";
        for (const char* command : {"open_map_window", "save_companion_credential", "plugin:window|show"})
            FUZZ_REQUIRE(table.allows(read->window, page, command) == before.allows(read->window, page, command));
    }
    return 0;
}
