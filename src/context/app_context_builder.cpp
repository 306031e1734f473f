/*
 * Produces the start-up context: build_app_context takes the generated configuration, adds the
 * updater key and the built-in files, then runs check_app_context and turns any failure into an
 * error result. The checks rest on two local parsers: check_absolute_url, a scheme-aware URL test,
 * and is_semantic_version. Character classes are ASCII-only, and scheme comparisons lowercase the
 * text first.
 */
#include "context/app_context_builder.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "context/embedded_files.h"

namespace context {
namespace {

// Plain ASCII ranges, independent of the locale that std::isalpha would consult.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char cast keeps bytes above 0x7f from reaching tolower as negative values.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Without a colon the whole text is answered; it is only called on endpoints that already passed
// check_absolute_url, which requires one.
std::string_view scheme_of(std::string_view url) { return url.substr(0, url.find(':')); }

// MAJOR.MINOR.PATCH, numbers without leading zeros, then optional "-pre.release" and "+build" identifiers.
bool is_semantic_version(std::string_view text) {
    // '+' is split off before '-' is searched for, so in "1.2.3+a-b" the dash belongs to the build
    // part and is not taken as a pre-release.
    const auto plus = text.find('+');
    const auto core_and_pre = text.substr(0, plus);
    const auto dash = core_and_pre.find('-');
    const auto core = core_and_pre.substr(0, dash);
    const auto identifiers_ok = [](std::string_view part, bool numeric_rule) {
        if (part.empty()) return false;
        std::size_t start = 0;
        while (true) {
            const auto dot = part.find('.', start);
            const auto id = part.substr(start, dot == std::string_view::npos ? part.size() - start : dot - start);
            if (id.empty()) return false;
            for (char c : id)
                if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
            const bool numeric = std::all_of(id.begin(), id.end(), is_digit);
            // Leading zeros are refused only in numeric pre-release identifiers: "1.2.3-rc.01"
            // fails while "1.2.3+001" passes. "1.2.3-" fails because the part is empty.
            if (numeric_rule && numeric && id.size() > 1 && id[0] == '0') return false;
            if (dot == std::string_view::npos) return true;
            start = dot + 1;
        }
    };
    int numbers = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = core.find('.', start);
        const auto number = core.substr(start, dot == std::string_view::npos ? core.size() - start : dot - start);
        if (number.empty() || !std::all_of(number.begin(), number.end(), is_digit)) return false;
        if (number.size() > 1 && number[0] == '0') return false;
        ++numbers;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (numbers != 3) return false;
    if (dash != std::string_view::npos && !identifiers_ok(core_and_pre.substr(dash + 1), true)) return false;
    if (plus != std::string_view::npos && !identifiers_ok(text.substr(plus + 1), false)) return false;
    return true;
}

}  // namespace

common::Status check_absolute_url(std::string_view text) {
    for (char c : text) {
        // Rejects space, every control byte and DEL; bytes from 0x80 upwards pass.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return common::error("white space or control character");
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return common::error("no scheme");
    for (char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return common::error("no scheme");
    }
    const auto scheme = lower(text.substr(0, colon));
    // Any other well-formed scheme, such as "mailto:x", is accepted without further checks.
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss" && scheme != "ftp") return {};
    auto rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return common::error("no host");
    rest.remove_prefix(2);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    // Drops user information up to the last '@', e.g. "user@[::1]:8080" becomes "[::1]:8080",
    // which gives host "[::1]" (brackets kept) and port "8080".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host, port;
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return common::error("no host");
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return common::error("no host");
        if (!after.empty()) port = after.substr(1);
    } else {
        const auto port_colon = authority.find(':');
        host = authority.substr(0, port_colon);
        if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
        if (host.find_first_of("#%/:<>?@[\\]^|") != std::string_view::npos) return common::error("bad host");
    }
    if (host.empty()) return common::error("no host");
    if (!std::all_of(port.begin(), port.end(), is_digit) || port.size() > 5 ||
        (!port.empty() && std::stoul(std::string(port)) > 65535)) {
        return common::error("bad port");
    }
    return {};
}

common::Status check_app_context(const AppContext& context) {
    if (auto url = check_absolute_url(context.dev_url); !url)
        return common::error("development address `" + context.dev_url + "` is not a URL: " + url.error());
    if (!is_semantic_version(context.product.version))
        return common::error("version `" + context.product.version + "` is not a semantic version");
    if (context.updater.endpoints.empty()) return common::error("no update endpoint");
    for (const auto& endpoint : context.updater.endpoints) {
        auto url = check_absolute_url(endpoint);
        if (url && lower(scheme_of(endpoint)) != "https") url = common::error("the scheme is not https");
        if (!url) return common::error("update endpoint `" + endpoint + "` is not an https URL: " + url.error());
    }
    if (context.icon_rgba.size() != 32 * 32 * 4) return common::error("default window icon must be 4096 bytes of RGBA");
    std::set<std::string> labels;
    for (const auto& window : context.windows) {
        // std::set::insert answers false in .second when the label is already present, which marks
        // the second declaration.
        if (!labels.insert(window.label).second) return common::error("window `" + window.label + "` is declared twice");
    }
    return {};
}

common::Result<AppContext> build_app_context() {
    // The key and files are set before the check runs, so the context that is checked is the exact
    // one returned.
    AppContext context = detail::configured_context();
    context.updater.pubkey = std::string(updater_public_key());
    context.files = EmbeddedFiles::built_in();
    if (auto checked = check_app_context(context); !checked) return common::error(checked.error());
    return context;
}

}  // namespace context
