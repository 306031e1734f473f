/*
 * Serves embedded files for the windows' page requests. serve() normalises the request path, tries
 * up to four candidate paths in the EmbeddedFiles table and decodes the hit. For HTML only, it
 * swaps nonce placeholders for random nonces, builds the page's policy with page_policy() and
 * inserts it as a meta tag at the spot policy_position() finds. The anonymous-namespace helpers do
 * the text work: percent-decoding, escaping for log lines and attributes, SHA-256 in base64, and a
 * small case-insensitive tag scan. Hashes of injected scripts are computed once in the constructor
 * and reused for every page.
 */
#include "context/page_server.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <utility>

#include <sodium.h>

namespace context {
namespace {

// Lowercases ASCII letters only, one byte for one byte, so offsets found in the result are valid
// in the original text; policy_position relies on this.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Value of one hex digit, or -1 for anything else, which percent_decode treats as "not an escape".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes the byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two more characters must follow the '%': for "%41" (size 3, i 0), 2 < 3 holds and 'A' is
        // produced, while a trailing "%4" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // Example: "%2D" gives 2*16 + 13 = 45, the character '-'.
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Characters of a request path that a log line shows (escapes included); the rest is only counted.
constexpr std::size_t kLoggedPathChars = 64;

// A text as it may appear in a log line: control characters and non-ASCII bytes escaped, at most `limit`
// characters of that, and the text's length in bytes when it was cut.
std::string printable(std::string_view text, std::size_t limit = std::string::npos) {
    std::string out;
    std::size_t shown = 0;
    // shown counts input bytes consumed; the loop stops when the next piece would push the output
    // past limit, so a cut never splits an escape.
    for (; shown < text.size(); ++shown) {
        const auto c = static_cast<unsigned char>(text[shown]);
        char piece[8] = {static_cast<char>(c), '\0'};
        // Bytes below 0x20 and from 0x7f up become the four characters "\xHH"; the others stay as
        // one character. With the default limit npos nothing is cut.
        if (c < 0x20 || c >= 0x7f) std::snprintf(piece, sizeof piece, "\\x%02X", c);
        const std::size_t length = std::char_traits<char>::length(piece);
        // Example with limit 64: "/" followed by \x01 bytes shows "/" and 15 escapes (61
        // characters), because a 16th escape would make 65.
        if (out.size() + length > limit) break;
        out.append(piece, length);
    }
    // The suffix gives the length of the whole input in bytes, not of the part shown.
    if (shown < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string logged_path(std::string_view path) { return printable(path, kLoggedPathChars); }

// 64 random bits written in decimal, so a nonce is at most 20 digits and holds nothing that needs
// escaping in an attribute or a policy.
std::string fresh_nonce() {
    std::uint64_t value = 0;
    randombytes_buf(&value, sizeof value);
    return std::to_string(value);
}

std::string sha256_base64(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The encoded-length macro counts the terminating NUL, so out is a C string and the return
    // builds the std::string up to it.
    char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return out;
}

// Replaces every occurrence of `placeholder` with a fresh nonce; answers the nonces in order.
std::vector<std::string> replace_with_nonces(std::string& text, std::string_view placeholder) {
    std::vector<std::string> nonces;
    // The search resumes after the inserted nonce, so occurrences are replaced left to right, each
    // with its own nonce, and the returned order matches their order in the text.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
        nonces.push_back(fresh_nonce());
        text.replace(at, placeholder.size(), nonces.back());
        at += nonces.back().size();
    }
    return nonces;
}

// Escapes '&' and '"' so the text can sit inside the double-quoted content attribute that serve
// builds.
std::string attribute_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Characters that may follow a tag name: "<head" counts as a head tag only when one of these
// follows, so "<header" does not match.
bool is_tag_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '>' || c == '/'; }

// Position just after the start tag `<name ...>` (case-insensitive), or npos.
std::size_t after_start_tag(const std::string& lower_html, std::string_view name, std::size_t from = 0) {
    const std::string open = "<" + std::string(name);
    // Each "<name" hit not followed by a tag-end character is skipped, and the search resumes one
    // past it; the first real tag decides, and npos is returned when its '>' is missing.
    for (auto at = lower_html.find(open, from); at != std::string::npos; at = lower_html.find(open, at + 1)) {
        const auto next = at + open.size();
        if (next < lower_html.size() && is_tag_end(lower_html[next])) {
            const auto close = lower_html.find('>', next);
            return close == std::string::npos ? std::string::npos : close + 1;
        }
    }
    return std::string::npos;
}

// Where the policy goes: first in <head>. A <meta charset> that opens the head stays first, so that the
// encoding is still declared within the page's first bytes; it runs nothing, so the policy still precedes every
// script and style.
std::size_t policy_position(const std::string& html) {
    // All scanning runs on a lowercased copy so that "<HEAD>" and "<!DOCTYPE" match; offsets carry
    // over because ascii_lower keeps the length.
    const auto lower = ascii_lower(html);
    auto at = after_start_tag(lower, "head");
    // Fall-back order: after <head>, else after <html>, else after the doctype, else the very
    // start of the page.
    if (at == std::string::npos) at = after_start_tag(lower, "html");
    if (at == std::string::npos) at = after_start_tag(lower, "!doctype");
    if (at == std::string::npos) return 0;
    auto next = at;
    while (next < lower.size() && std::isspace(static_cast<unsigned char>(lower[next]))) ++next;
    // Only a <meta> that directly follows the chosen tag (after white space) and whose tag text
    // holds "charset" is kept ahead of the policy; a charset meta further in stays behind it.
    if (lower.compare(next, 5, "<meta") == 0 && next + 5 < lower.size() && is_tag_end(lower[next + 5])) {
        const auto end = lower.find('>', next);
        if (end != std::string::npos && lower.substr(next, end - next).find("charset") != std::string::npos) {
            return end + 1;
        }
    }
    return at;
}

}  // namespace

// injected_script_sources are hashed here once, and only their hashes are kept.
PageServer::PageServer(std::shared_ptr<const EmbeddedFiles> files, std::string policy,
                       std::vector<std::string> injected_script_sources,
                       std::shared_ptr<common::LogLimiter> log_limit)
    : files_(std::move(files)),
      policy_(std::move(policy)),
      log_limit_(log_limit ? std::move(log_limit) : std::make_shared<common::LogLimiter>(kAssetLinesPerSecond)) {
    // The function-local static runs sodium_init once per process, before fresh_nonce first calls
    // randombytes_buf.
    static const int sodium_ready = sodium_init();  // idempotent; needed before the random source is used
    (void)sodium_ready;
    for (const auto& source : injected_script_sources) injected_hashes_.push_back(sha256_base64(source));
}

void PageServer::log(const std::string& line) const { log_limit_->write("assets", line); }

std::string_view PageServer::content_type_for(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
        {".json", "application/json"}, {".txt", "text/plain"},     {".webp", "image/webp"},
        {".png", "image/png"},          {".woff2", "font/woff2"},
    };
    // The extension counts only when the last dot comes after the last slash, so "/dir.js/file"
    // has no extension and gets the default type.
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        // The extension is compared lowercased, so "/A.PNG" is image/png.
        const auto extension = ascii_lower(path.substr(dot));
        for (const auto& [ext, type] : kTypes) {
            if (extension == ext) return type;
        }
    }
    return "application/octet-stream";
}

std::string PageServer::page_policy(std::string_view file_path, const std::vector<std::string>& style_nonces,
                                    const std::vector<std::string>& script_nonces) const {
    // Directive names are lowercased for matching, while the full text keeps its original case and
    // position.
    std::vector<std::pair<std::string, std::string>> directives;  // name, full text
    std::size_t start = 0;
    // The loop runs while start <= size so that the text after the last ';' is read. With no
    // further ';', end is clamped to size, which makes start size + 1 and ends the loop. An empty
    // policy yields no directives.
    while (start <= policy_.size()) {
        const auto end = std::min(policy_.find(';', start), policy_.size());
        auto text = std::string_view(policy_).substr(start, end - start);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
        if (!text.empty()) {
            const auto name_end = text.find_first_of(" \t\n\r\f");
            directives.emplace_back(ascii_lower(text.substr(0, name_end)), std::string(text));
        }
        start = end + 1;
    }
    // Returns the named directive's text for appending, and adds "name 'self'" at the end of the
    // list when the policy lacks that directive.
    const auto directive = [&](const std::string& name) -> std::string& {
        for (auto& [n, text] : directives) {
            if (n == name) return text;
        }
        directives.emplace_back(name, name + " 'self'");
        return directives.back().second;
    };
    if (!style_nonces.empty()) {
        // Example: "style-src 'self' 'unsafe-inline'" with nonces 17 and 42 becomes "style-src
        // 'self' 'unsafe-inline' 'nonce-17' 'nonce-42'".
        auto& style = directive("style-src");
        for (const auto& nonce : style_nonces) style += " 'nonce-" + nonce + "'";
    }
    // script-src is always present in the result. It gets the injected hashes first, then this
    // page's inline-script hashes from the table, then the nonces. No directive is added after
    // this call, so the reference stays valid.
    auto& script = directive("script-src");
    for (const auto& hash : injected_hashes_) script += " 'sha256-" + hash + "'";
    if (files_) {
        for (const auto& hash : files_->inline_script_hashes(file_path)) script += " 'sha256-" + std::string(hash) + "'";
    }
    for (const auto& nonce : script_nonces) script += " 'nonce-" + nonce + "'";

    std::string joined;
    // Directives are joined with "; " in their original order, with any added directive last;
    // "default-src 'self'" with one injected hash becomes "default-src 'self'; script-src 'self'
    // 'sha256-<hash>'".
    for (const auto& [name, text] : directives) joined += (joined.empty() ? "" : "; ") + text;
    return joined;
}

PageResponse PageServer::serve(std::string_view url_path) const {
    // The query and fragment are cut before percent-decoding, so an encoded "%3F" becomes a '?'
    // that stays in the path and makes the lookup miss.
    auto path = percent_decode(url_path.substr(0, url_path.find_first_of("?#")));
    // Only one leading and one trailing slash are dropped; "/" and "" both end up as index.html.
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "index.html";

    const EmbeddedEntry* entry = nullptr;
    if (files_) {
        // Example: "/docs" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html".
        // Each miss except the last logs one line, so a request that only finds "/index.html"
        // writes three lines.
        const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
        for (std::size_t i = 0; i < std::size(candidates) && !entry; ++i) {
            entry = files_->find(candidates[i]);
            if (!entry && i + 1 < std::size(candidates)) {
                log("no file " + logged_path(candidates[i]) + ", trying " + logged_path(candidates[i + 1]));
            }
        }
    }
    if (!entry) {
        // Reached only when even "/index.html" is missing, or when no table was given.
        log("no file for " + logged_path(url_path) + " and no /index.html");
        return PageResponse{404, "text/plain", "not found", {}};
    }
    // files_ is non-null here, since entry can only have been set through it.
    auto data = files_->read(*entry);
    if (!data) {
        // The error text goes through printable because it contains the path, which may hold
        // control bytes.
        log(printable(data.error()));
        return PageResponse{500, "text/plain", "the embedded file cannot be read", {}};
    }
    PageResponse response{200, std::string(content_type_for(entry->path)), std::move(*data), {}};
    // Only HTML responses are changed; every other file goes out decoded as stored, with an empty
    // policy.
    if (response.content_type != "text/html") return response;

    auto& html = response.body;
    // Style placeholders are replaced before script placeholders, and the nonces are new for every
    // response, so serving a page twice never repeats them.
    const auto style_nonces = replace_with_nonces(html, kStyleNoncePlaceholder);
    const auto script_nonces = replace_with_nonces(html, kScriptNoncePlaceholder);
    response.policy = page_policy(entry->path, style_nonces, script_nonces);
    const auto meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + attribute_escape(response.policy) + "\">";
    // The position is computed on the page after nonce replacement, and the meta is the only
    // insertion, so the rest of the page keeps its order.
    html.insert(policy_position(html), meta);
    return response;
}

}  // namespace context
