/*
 * Checks PageServer and EmbeddedFiles against tables from two sources. One is the fixture table
 * compiled into the test. The others are built in memory with embed::build_table and kept in an
 * OwnedTable so their views stay backed. The tests cover path fall-backs and their log lines,
 * content types, shared streams, exact-path lookup, nonce freshness, the policy's hashes and meta
 * position, corrupt entries, the 404 case, log rate limiting, and the builder's inline-script scan
 * and refusals. Standard error is captured to count "[assets] " lines.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "context/embedded_files.h"
#include "context/page_server.h"
#include "embed/table_builder.h"

namespace context_fixture {
const context::EmbeddedTable& fixture_table();  // testdata/dist, embedded by the build like the real table
}

namespace context {
namespace {

// This policy has style-src and img-src but no script-src, so page_policy appends script-src at
// the end, which the policy tests rely on.
constexpr const char* kPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// A table built in memory with the same builder as the program's.
struct OwnedTable {
    embed::BuiltTable built;
    std::vector<EmbeddedEntry> entries;
    std::vector<std::string_view> hashes;
};

std::shared_ptr<OwnedTable> build_owned(std::vector<embed::SourceFile> files) {
    auto built = embed::build_table(std::move(files));
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
    auto owned = std::make_shared<OwnedTable>();
    // The result is moved in before the views are made, so the paths and hashes refer to the
    // storage this struct owns, not to the local result.
    owned->built = std::move(*built);
    for (const auto& e : owned->built.entries)
        owned->entries.push_back({e.path, e.offset, e.size, e.decoded_size, e.first_script_hash, e.script_hash_count});
    for (const auto& h : owned->built.script_hashes) owned->hashes.push_back(h);
    return owned;
}

std::shared_ptr<const EmbeddedFiles> files_of(const std::shared_ptr<OwnedTable>& owned) {
    const auto& blob = owned->built.blob;
    EmbeddedTable view{{reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()}, owned->entries,
                       owned->built.slots, owned->hashes};
    // owned is passed as the owner, which keeps blob, entries and slots alive as long as the
    // returned files, or any server holding them, exist.
    return std::make_shared<const EmbeddedFiles>(view, owned);
}

std::shared_ptr<const EmbeddedFiles> make_files(std::vector<embed::SourceFile> files) {
    return files_of(build_owned(std::move(files)));
}

std::shared_ptr<const EmbeddedFiles> fixture_files() {
    // The fixture table is static data, so no owner is passed.
    return std::make_shared<const EmbeddedFiles>(context_fixture::fixture_table());
}

int count(const std::string& text, std::string_view what) {
    int n = 0;
    // Counts non-overlapping occurrences, resuming the search after each match.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::string title_of(const std::string& html) {
    std::smatch m;
    // Answers the text of the first <title>, or "" when there is none.
    return std::regex_search(html, m, std::regex("<title>([^<]*)</title>")) ? m[1].str() : "";
}

// fallback_lines is the number of candidates that missed before the hit: 0 for an exact path, 1
// for "name.html", 2 for "name/index.html", and 3 when only "/index.html" is left.
TEST(PageServer, LookupAndFallBacks) {
    struct Case {
        const char* request;
        const char* served_title;
        int fallback_lines;
    };
    // The encoded '-' decodes to an exact path, while the encoded '?' is decoded after the query
    // is cut, so it stays in the path and falls through to index.html.
    const Case cases[] = {
        {"/", "Morrin Halvane Voice", 0},
        {"", "Morrin Halvane Voice", 0},
        {"/index.html", "Morrin Halvane Voice", 0},
        {"/map-overlay.html", "Morrin Halvane Map", 0},
        {"/map-overlay", "Morrin Halvane Map", 1},
        {"/map-overlay/", "Morrin Halvane Map", 1},
        {"/map%2Doverlay.html", "Morrin Halvane Map", 0},
        {"/overlay.html?x=1#top", "Morrin Halvane Voice Overlay", 0},
        {"/docs", "Docs", 2},
        {"/docs/", "Docs", 2},
        {"/no/such/page", "Morrin Halvane Voice", 3},
        {"/map-overlay.html%3Fx", "Morrin Halvane Voice", 3},
    };
    // One folder page, for the "/index.html" fall-back.
    auto sources = embed::read_tree(CONTEXT_FIXTURE_DIST).value();
    // Added to the fixture sources so that a directory with its own index.html exists.
    sources.push_back({"/docs/index.html", "<html><head><title>Docs</title></head></html>"});
    PageServer server(make_files(std::move(sources)), kPolicy, {});
    for (const auto& test : cases) {
        SCOPED_TRACE(test.request);
        // Standard error is captured per request so that each case counts only its own lines.
        testing::internal::CaptureStderr();
        const auto response = server.serve(test.request);
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, "text/html");
        EXPECT_EQ(title_of(response.body), test.served_title);
        // All cases together write 12 lines, fewer than kAssetLinesPerSecond, the default
        // limiter's allowance.
        EXPECT_EQ(count(log, "[assets] "), test.fallback_lines) << log;
    }
}

TEST(PageServer, ServesFilesDecodedWithTheirTypes) {
    PageServer server(fixture_files(), kPolicy, {});
    const auto script = server.serve("/assets/placeholder-fixture.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.content_type, "text/javascript");
    EXPECT_EQ(script.body, "document.documentElement.dataset.loaded = \"true\";\n");
    // Non-HTML responses carry no policy.
    EXPECT_TRUE(script.policy.empty());

    const std::pair<const char*, const char*> types[] = {
        {"/a.html", "text/html"},         {"/a.js", "text/javascript"},  {"/a.css", "text/css"},
        {"/a.json", "application/json"},  {"/a.txt", "text/plain"},      {"/a.webp", "image/webp"},
        {"/a.png", "image/png"},          {"/a.woff2", "font/woff2"},    {"/A.PNG", "image/png"},
        {"/a.bin", "application/octet-stream"}, {"/dir.js/file", "application/octet-stream"},
    };
    // "/A.PNG" shows the extension is matched case-insensitively; "/dir.js/file" shows a dot
    // before the last slash does not count.
    for (const auto& [path, type] : types) EXPECT_EQ(PageServer::content_type_for(path), type) << path;
}

TEST(EmbeddedFiles, IdenticalFilesAreStoredOnce) {
    // 4096 copies of one byte, stored under three paths; the fourth tile differs by one byte and
    // needs its own stream.
    const std::string tile(4096, '\x7f');
    auto files = make_files({{"/index.html", "<html></html>"},
                             {"/maps/0_0.webp", tile},
                             {"/maps/1_0.webp", tile},
                             {"/maps/2_0.webp", tile},
                             {"/maps/3_0.webp", tile + "x"}});
    EXPECT_EQ(files->file_count(), 5u);
    // Three streams: the index page, the shared tile, and the tile plus "x".
    EXPECT_EQ(files->stream_count(), 3u);
    // Files that share a stream have the same offset.
    EXPECT_EQ(files->find("/maps/0_0.webp")->offset, files->find("/maps/2_0.webp")->offset);
    EXPECT_EQ(files->read("/maps/1_0.webp").value(), tile);
    EXPECT_EQ(files->read("/maps/3_0.webp").value(), tile + "x");

    // The fixture folder, embedded by the build, holds two identical tiles.
    const auto fixture = fixture_files();
    EXPECT_EQ(fixture->file_count(), 10u);
    EXPECT_EQ(fixture->stream_count(), 9u);
    EXPECT_EQ(fixture->read("/maps/gateway/0_0.webp").value(), fixture->read("/maps/gateway/1_0.webp").value());
}

TEST(EmbeddedFiles, LooksUpExactPathsOnly) {
    const auto files = fixture_files();
    for (const char* path : {"/index.html", "/overlay.html", "/map-overlay.html", "/overlay-layout-editor.html",
                             "/overlay-test.html", "/minimap-places.json"}) {
        EXPECT_TRUE(files->contains(path)) << path;
    }
    // find does no path work: it adds no missing slash, folds no case, removes no trailing slash
    // and adds no extension; only serve does that.
    for (const char* path : {"index.html", "/INDEX.HTML", "/index.html/", "/index", ""}) {
        EXPECT_FALSE(files->contains(path)) << path;
    }
    EXPECT_EQ(files->read("/missing").error(), "no embedded file /missing");
}

TEST(PageServer, NoncesAreFreshPerResponseAndPerOccurrence) {
    auto files = make_files({{"/index.html", "<html><head></head></html>"},
                             {"/two.html", "<html><head><style nonce=\"__CSP_STYLE_NONCE__\"></style>"
                                           "<style nonce=\"__CSP_STYLE_NONCE__\"></style>"
                                           "<script nonce=\"__CSP_SCRIPT_NONCE__\" src=\"/a.js\"></script>"
                                           "</head></html>"}});
    PageServer server(files, kPolicy, {});
    // Nonces are decimal digits only, which these patterns require.
    const std::regex style_nonce("<style nonce=\"([0-9]+)\">"), script_nonce("<script nonce=\"([0-9]+)\"");
    std::set<std::string> seen;
    for (int response = 0; response < 2; ++response) {
        const auto page = server.serve("/two.html");
        // No placeholder survives; the prefix "__CSP_" covers both kinds.
        EXPECT_EQ(page.body.find("__CSP_"), std::string::npos);
        std::vector<std::string> nonces;
        for (std::sregex_iterator it(page.body.begin(), page.body.end(), style_nonce), end; it != end; ++it)
            nonces.push_back((*it)[1]);
        ASSERT_EQ(nonces.size(), 2u);
        std::smatch script;
        ASSERT_TRUE(std::regex_search(page.body, script, script_nonce));
        nonces.push_back(script[1]);
        for (const auto& nonce : nonces) {
            // Each nonce must be new across both responses and all occurrences.
            EXPECT_TRUE(seen.insert(nonce).second) << "nonce " << nonce << " given twice";
        }
        // Style nonces are appended after the configured sources, in page order.
        EXPECT_NE(page.policy.find("style-src 'self' 'unsafe-inline' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[1] + "'"),
                  std::string::npos)
            << page.policy;
        EXPECT_NE(page.policy.find("'nonce-" + nonces[2] + "'"), std::string::npos) << page.policy;
    }
    // Two responses with three nonces each give six distinct values.
    EXPECT_EQ(seen.size(), 6u);
}

TEST(PageServer, PolicyHashesInjectedAndInlineScripts) {
    const std::string injected = "window.__COMPANION__ = {};";
    PageServer server(fixture_files(), kPolicy, {injected});
    // The hash of the fixture page's inline script, computed the way the builder computes it.
    const auto inline_hash = embed::sha256_base64("document.getElementById(\"status\").textContent = \"inline script ran\";");
    const auto test_page = server.serve("/overlay-test.html");
    ASSERT_EQ(test_page.status, 200);
    // style-src keeps its place and gains a nonce, so the fixture page holds at least one style
    // nonce placeholder.
    EXPECT_EQ(test_page.policy.rfind("default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-", 0), 0u)
        << test_page.policy;
    // script-src is appended after img-src, since the configured policy has none, and lists the
    // injected script's hash before the page's inline-script hash.
    EXPECT_NE(test_page.policy.find("; img-src 'self' data:; script-src 'self' 'sha256-" +
                                    embed::sha256_base64(injected) + "' 'sha256-" + inline_hash + "'"),
              std::string::npos)
        << test_page.policy;

    // A page without inline scripts or nonces: the configured policy plus script-src.
    const auto index = server.serve("/");
    // For a page with no inline scripts and no placeholders, the policy is exactly the configured
    // one plus the appended script-src.
    EXPECT_EQ(index.policy, std::string(kPolicy) + "; script-src 'self' 'sha256-" + embed::sha256_base64(injected) + "'");
}

TEST(PageServer, PolicyMetaComesFirstInHead) {
    struct Case {
        const char* name;
        std::string page;
        std::string before_meta;  // the page text expected in front of the policy
    };
    // Expected positions: right after <head> (attributes allowed), after a charset meta only when
    // it opens the head, after <html> when there is no head, and at the very start when no tag
    // precedes the content.
    const Case cases[] = {
        {"after head", "<!doctype html><html><head><script src=/a.js></script></head></html>",
         "<!doctype html><html><head>"},
        {"after a leading charset", "<html><HEAD>\n  <meta charset=\"UTF-8\" />\n<style>p{}</style></HEAD></html>",
         "<html><HEAD>\n  <meta charset=\"UTF-8\" />"},
        {"charset not first", "<html><head><title>t</title><meta charset=\"UTF-8\"></head></html>", "<html><head>"},
        {"header is not head", "<html><header></header><head lang=x><link rel=stylesheet href=a.css></head></html>",
         "<html><header></header><head lang=x>"},
        {"no head", "<!DOCTYPE html><html lang=\"en\"><script>1</script></html>", "<!DOCTYPE html><html lang=\"en\">"},
        {"bare", "<script>1</script>", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        PageServer server(make_files({{"/index.html", test.page}}), kPolicy, {});
        const auto response = server.serve("/");
        const auto meta = response.body.find("<meta http-equiv=\"Content-Security-Policy\" content=\"");
        ASSERT_NE(meta, std::string::npos);
        EXPECT_EQ(response.body.substr(0, meta), test.before_meta);
        // Exactly one policy meta: the policy is inserted once, not once per matching tag.
        EXPECT_EQ(count(response.body, "Content-Security-Policy"), 1);
        const auto content = meta + std::string_view("<meta http-equiv=\"Content-Security-Policy\" content=\"").size();
        // The attribute holds the policy unchanged here because this policy contains neither '&'
        // nor '"'.
        EXPECT_EQ(response.body.substr(content, response.policy.size() + 2), response.policy + "\">");
    }
}

TEST(PageServer, CorruptEntriesAnswerAnErrorResponse) {
    struct Case {
        const char* name;
        std::function<void(OwnedTable&)> spoil;
    };
    // Each case damages the table in a different way that reading must catch: overwritten bytes, a
    // stream cut in half, an offset far beyond the blob, and a decoded size one byte off.
    const Case cases[] = {
        {"bytes damaged",
         [](OwnedTable& t) {
             const auto& e = t.entries[0];
             for (std::uint32_t i = 0; i < e.size; ++i) t.built.blob[e.offset + i] = static_cast<char>(0xff);
         }},
        {"stream cut short", [](OwnedTable& t) { t.entries[0].size /= 2; }},
        {"stream outside the blob", [](OwnedTable& t) { t.entries[0].offset = 1u << 30; }},
        {"decoded size wrong", [](OwnedTable& t) { t.entries[0].decoded_size += 1; }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh table per case, so no damage carries over; it is spoilt before the files view is
        // made.
        auto owned = build_owned({{"/index.html", std::string(2000, 'a') + "<html><head></head></html>"}});
        test.spoil(*owned);
        PageServer server(files_of(owned), kPolicy, {});
        testing::internal::CaptureStderr();
        const auto response = server.serve("/");
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(response.status, 500);
        // One line only: "/index.html" is found directly, so there are no fall-back lines, and the
        // read failure is logged once.
        EXPECT_EQ(count(log, "[assets] "), 1) << log;
        EXPECT_NE(log.find("embedded file /index.html is corrupt"), std::string::npos) << log;
    }
}

// With only "/a.js" stored, "/b" misses all four candidates.
TEST(PageServer, WithoutAnyIndexAnswersNotFound) {
    PageServer server(make_files({{"/a.js", "1"}}), kPolicy, {});
    testing::internal::CaptureStderr();
    const auto response = server.serve("/b");
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(response.status, 404);
    EXPECT_NE(log.find("[assets] no file for /b and no /index.html"), std::string::npos) << log;
}

TEST(PageServer, AssetLinesQuoteAShortPrefixOfThePathAndAreRateLimited) {
    using namespace std::chrono_literals;
    // The limiter's clock is a lambda returning now, so the test moves time by hand, starting an
    // hour after the clock's epoch.
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    auto limit = std::make_shared<common::LogLimiter>(kAssetLinesPerSecond, 1s, [&] { return now; });
    PageServer server(fixture_files(), kPolicy, {}, limit);
    // A long path of bytes that are escaped fourfold in a log line.
    const std::string path = "/" + std::string(600 * 1024, '\x01');

    testing::internal::CaptureStderr();
    // Each request misses three candidates, so 100 requests would write 300 fall-back lines within
    // one unchanged second.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(server.serve(path).status, 200);  // index.html, after three fall-backs
    // Moving time on by a second lets the next line through, preceded by the summary of the lines
    // left out.
    now += 1s;
    server.serve("/no-such-file");
    const auto log = testing::internal::GetCapturedStderr();

    // 20 lines pass, then one summary of the 280 left out, then the three fall-back lines of the
    // last request.
    EXPECT_EQ(count(log, "[assets] "), kAssetLinesPerSecond + 1 + 3) << log.substr(0, 2000);
    EXPECT_NE(log.find("[assets] " + std::to_string(300 - kAssetLinesPerSecond) + " more lines left out\n"),
              std::string::npos);
    // The path's first 64 characters as escaped, and its length.
    std::string shown = "/";
    for (int i = 0; i < 15; ++i) shown += "\\x01";
    // The first candidate is "/" plus 614400 bytes, 614401 in all; the second adds ".html",
    // 614406. Each shows "/" and 15 escapes, 61 characters, because a 16th escape would pass the
    // 64-character limit.
    EXPECT_NE(log.find("[assets] no file " + shown + "... (614401 bytes), trying " + shown + "... (614406 bytes)\n"),
              std::string::npos) << log.substr(0, 400);
    EXPECT_NE(log.find("[assets] no file /no-such-file, trying /no-such-file.html\n"), std::string::npos);
    // Every line holds at most a short prefix of each of its two paths.
    std::size_t longest = 0;
    for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        longest = std::max(longest, end - start);
    // Every line stays within 200 characters even though the paths are 600 KiB long.
    EXPECT_LE(longest, 200u);
}

TEST(EmbedBuilder, FindsInlineScripts) {
    struct Case {
        const char* html;
        std::vector<std::string> scripts;
    };
    // The cases show what the scanner takes: tag names in any case, a '>' inside a quoted
    // attribute, and only scripts without src. It takes nothing inside comments, not "<scripts",
    // and nothing from a script without a closing tag.
    const Case cases[] = {
        {"<script>a()</script>", {"a()"}},
        {"<SCRIPT type=\"module\">b()</Script >", {"b()"}},
        {"<script src=\"/x.js\"></script><script>c()</script>", {"c()"}},
        {"<script data-x=\"a>b\">d()</script>", {"d()"}},
        {"<!-- <script>e()</script> --><script>f()</script>", {"f()"}},
        {"<scripts>g()</scripts>", {}},
        {"<script SRC=/y.js></script>", {}},
        {"<script>unterminated", {}},
    };
    for (const auto& test : cases) EXPECT_EQ(embed::inline_scripts(test.html), test.scripts) << test.html;
}

TEST(EmbedBuilder, RefusesBadTables) {
    // Paths must start with "/" and be unique, and the error names the offending path.
    EXPECT_EQ(embed::build_table({{"index.html", ""}}).error(), "path without leading /: index.html");
    EXPECT_EQ(embed::build_table({{"/a", "1"}, {"/a", "2"}}).error(), "duplicate path /a");
}

}  // namespace
}  // namespace context
