/*
 * Tests for update_commands. Most tests run the commands against an in-memory HTTP client and a
 * launcher that only records its calls, both set up by a fresh Fixture. The last two tests use a
 * loopback HTTPS server and the real system services. Fixture::env() builds a new
 * UpdateEnvironment on every call, so a test can change its own copy without touching the Fixture.
 * Emitted events go into a shared list guarded by a mutex, because a download on another thread
 * emits too. The start-up install is tested through a table of cases, checking for each the
 * outcome, the error text and which files are left.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <sstream>
#include <thread>

#include "update_commands/update_commands.h"
#include "update_manager/testing/update_testing.h"

namespace update_commands {
namespace {

namespace um = update_manager;
using update_testing::read_file;
using update_testing::TempDir;
using update_testing::write_file;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// The only endpoint env() gives. feed() and offer() register their answers under this URL. The
// start-up case "feed unreachable" registers nothing here, and its expected error text names this
// URL.
constexpr const char* kFeedUrl = "https://updates.test/companion-updates/companion-latest.json";

// Held through a shared_ptr that the emit lambda captures, so every copy of the environment
// records into the same list. The mutex is there because update_download may emit from a second
// thread.
struct Events {
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> list;
};

struct Fixture {
    TempDir home;
    TempDir temp;
    // Never created by the Fixture itself. The "no file" cases depend on that; settings() or the
    // test creates the folder when it is needed.
    fs::path config = home.path() / "zov.erivediziziva.vired";
    std::shared_ptr<um::MemoryHttpClient> http = std::make_shared<um::MemoryHttpClient>();
    std::shared_ptr<um::RecordingLauncher> launcher = std::make_shared<um::RecordingLauncher>();
    std::shared_ptr<Events> events = std::make_shared<Events>();
    // Counts the runs of before_exit. Every start-up case expects it to be 1 exactly when the
    // installer started, and 0 otherwise.
    int hook_runs = 0;

    UpdateEnvironment env() {
        UpdateEnvironment e;
        e.product_name = "Morrin Halvane Voice";
        e.current_version = "0.1.6";
        e.endpoints = {kFeedUrl};
        e.public_key = update_testing::test_key().public_key_base64;
        // Captures the path by value and returns it on each call, since the environment resolves
        // the configuration folder anew at every use.
        e.config_dir = [dir = config] { return std::optional<fs::path>(dir); };
        e.program_arguments = {"--autostart"};
        // Captures this, so the Fixture must outlive every environment it hands out.
        e.before_exit = [this] { ++hook_runs; };
        e.emit = [ev = events](const std::string& name, const Json& payload) {
            std::lock_guard lock(ev->mutex);
            ev->list.emplace_back(name, payload);
        };
        e.services.http = http;
        e.services.launcher = launcher;
        // A fixed executable path and an environment-variable lookup that always answers none keep
        // the tests independent of the machine they run on.
        e.services.executable_path = [] { return common::Result<fs::path>(fs::path("/opt/companion/bin")); };
        e.services.environment = [](const std::string&) { return std::optional<std::string>(); };
        e.services.temp_dir = temp.path();
        return e;
    }
    void settings(const std::string& text) {
        fs::create_directories(config);
        write_file(config / "update-settings.json", text);
    }
    // extra is raw JSON members spliced between braces. For example, `"notes":"Fixes"` parses to
    // {"notes":"Fixes"}, and then version and the single linux-x86_64 platform entry are added to
    // it.
    void feed(const std::string& version, const std::string& url, const std::string& signature,
              const std::string& extra = "") {
        Json doc = Json::parse("{" + extra + "}");
        doc["version"] = version;
        doc["platforms"] = {{"linux-x86_64", {{"url", url}, {"signature", signature}}}};
        http->set(kFeedUrl, {200, {}, {doc.dump()}});
    }
    // Offers `version` with `bytes` as its installer, in the given chunks.
    void offer(const std::string& version, const std::string& bytes, const std::string& url,
               std::vector<std::string> chunks = {}) {
        // Signs the exact installer bytes with the test key, so the updater's verification passes.
        // The Content-Length header is what lets progress events carry a totalBytes value.
        feed(version, url, update_testing::sign(bytes, update_testing::test_key()));
        if (chunks.empty()) chunks = {bytes};
        http->set(url, {200, {{"Content-Length", std::to_string(bytes.size())}}, chunks});
    }
};

// ---- override reader ---------------------------------------------------------------------------------------------

TEST(Override, AcceptsOnlyHttpAndHttpsUrls) {
    // Covers these rules: trimming of ASCII and Unicode whitespace (U+00A0, U+3000), lowercasing
    // of the scheme and host, and that only http and https are kept. It also checks that a
    // duplicate key, text after the object, a non-object document, a non-string value and an
    // invalid UTF-8 byte each give none rather than an error.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"endpoint_override":"  https://alt.test/feed.json \t"})", "https://alt.test/feed.json"},
        {"{\"endpoint_override\":\"\\u00a0https://alt.test/feed.json\\u3000\"}", "https://alt.test/feed.json"},
        {R"({"endpoint_override":"HTTPS://Alt.TEST/feed.json"})", "https://alt.test/feed.json"},
        {R"({"endpoint_override":"http://127.0.0.1:8080/feed.json","other":1})", "http://127.0.0.1:8080/feed.json"},
        {R"(  {"endpoint_override":"https://alt.test/f"}  )", "https://alt.test/f"},
        {R"({"endpoint_override":"ftp://alt.test/feed.json"})", std::nullopt},
        {R"({"endpoint_override":"file:///etc/feed.json"})", std::nullopt},
        {R"({"endpoint_override":"   "})", std::nullopt},
        {R"({"endpoint_override":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"other":"https://alt.test/x"})", std::nullopt},
        {R"({"endpoint_override":"/relative/feed.json"})", std::nullopt},
        {R"({"endpoint_override":"alt.test/feed.json"})", std::nullopt},
        {R"({"endpoint_override":"https://a.test/1","endpoint_override":"https://a.test/2"})", std::nullopt},
        {R"({"endpoint_override":"https://alt.test/f"} trailing)", std::nullopt},
        {R"({"endpoint_override":5})", std::nullopt},
        {R"(["https://alt.test/f"])", std::nullopt},
        {"{\"endpoint_override\":\"https://alt.test/\xff\"}", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // A new Fixture for each case, so the settings file of one case never carries over into
        // the next.
        Fixture f;
        f.settings(text);
        EXPECT_EQ(load_update_endpoint_override(f.env()), expected) << text;
    }
    // No settings() call here, so the configuration folder does not exist at all. A config_dir
    // that answers none also leaves both pending paths as none.
    Fixture f;
    EXPECT_EQ(load_update_endpoint_override(f.env()), std::nullopt);  // no file
    auto no_dir = f.env();
    no_dir.config_dir = [] { return std::optional<fs::path>(); };
    EXPECT_EQ(load_update_endpoint_override(no_dir), std::nullopt);
    EXPECT_EQ(pending_marker_path(no_dir), std::nullopt);
    EXPECT_EQ(pending_installer_dir(no_dir), std::nullopt);
    EXPECT_EQ(pending_marker_path(f.env()), f.config / "update-pending.json");
    EXPECT_EQ(pending_installer_dir(f.env()), f.config / "update-pending");
}

// The same env object is used throughout. The override still takes effect because the settings
// file is read again at each operation. A 204 answer means "no update", so the check succeeds, and
// the URL of the last request shows which endpoint was used.
TEST(Override, ReplacesTheFeedAtTheNextOperation) {
    Fixture f;
    f.http->set("https://alt.test/feed.json", {204, {}, {}});
    f.http->set(kFeedUrl, {204, {}, {}});
    auto env = f.env();
    ASSERT_TRUE(update_check(env).ok());
    EXPECT_EQ(f.http->requests().back().url, kFeedUrl);
    f.settings(R"({"endpoint_override":" https://alt.test/feed.json "})");
    ASSERT_TRUE(update_check(env).ok());
    EXPECT_EQ(f.http->requests().back().url, "https://alt.test/feed.json");

    f.settings(R"({"endpoint_override":"http://127.0.0.1/feed.json"})");
    // An http override is reported with the REJECTED prefix by both commands, not as a builder
    // failure.
    const std::string rejected =
        "UPDATE_ENDPOINT_OVERRIDE_REJECTED: The configured updater endpoint must use a secure protocol like `https`.";
    EXPECT_EQ(update_check(env).error(), rejected);
    EXPECT_EQ(update_download(env).error(), rejected);

    std::ostringstream err;
    auto no_key = f.env();
    no_key.public_key.clear();
    // The settings file is removed first. Otherwise the rejected http override would be reported
    // instead of the missing public key.
    fs::remove(f.config / "update-settings.json");
    EXPECT_EQ(update_check(no_key).error(), "UPDATE_BUILDER_FAILED: Updater does not have a public key set.");
}

// ---- update_check ------------------------------------------------------------------------------------------------

TEST(UpdateCheck, AnswersTheOffer) {
    Fixture f;
    // The flat feed form, with url and signature at the top level. Its version equals
    // current_version, so "available" is null.
    f.http->set(kFeedUrl, {200, {}, {R"({"version":"0.1.6","url":"https://u.test/a.zip","signature":"s"})"}});
    auto none = update_check(f.env());
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(none->dump(), R"({"currentVersion":"0.1.6","available":null})");

    // The leading "v" of the feed's version does not appear in the answer.
    f.http->set(kFeedUrl, {200, {}, {R"({"version":"v0.1.7","url":"https://u.test/a.zip","signature":"s"})"}});
    auto bare = update_check(f.env());
    ASSERT_TRUE(bare.ok()) << bare.error();
    EXPECT_EQ(bare->dump(), R"({"currentVersion":"0.1.6","available":{"version":"0.1.7","notes":null,"date":null}})");

    // The date ".120+07:00" comes back as ".12+07:00": trailing zeros of the fraction are dropped.
    f.feed("0.1.7", "https://u.test/a.zip", "s", R"("notes":"Fixes","pub_date":"2025-01-02T03:04:05.120+07:00")");
    auto full = update_check(f.env());
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->dump(), R"({"currentVersion":"0.1.6","available":{"version":"0.1.7","notes":"Fixes",)"
                            R"("date":"2025-01-02T03:04:05.12+07:00"}})");

    f.http->set(kFeedUrl, {500, {}, {}});
    EXPECT_EQ(update_check(f.env()).error(), "UPDATE_CHECK_FAILED: Could not fetch a valid release JSON from the remote");
}

TEST(FormatUpdateDate, WritesRfc3339) {
    using D = um::DateTime;
    // Worked cases. 120000000 ns is written ".12". Zero nanoseconds with a zero offset gives no
    // fraction and "Z". Year 25 is padded to "0025", and 1 ns takes all nine digits. An offset of
    // -60 s becomes "-00:01". Years 10000 and -1 are out of range, and an offset of 3601 s has a
    // seconds part, so all three give none.
    const std::pair<std::optional<D>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {D{2025, 1, 2, 3, 4, 5, 120000000, 7 * 3600}, "2025-01-02T03:04:05.12+07:00"},
        {D{2025, 1, 2, 3, 4, 5, 0, 0}, "2025-01-02T03:04:05Z"},
        {D{25, 12, 31, 23, 59, 59, 1, -(9 * 3600 + 30 * 60)}, "0025-12-31T23:59:59.000000001-09:30"},
        {D{2025, 1, 2, 3, 4, 5, 999999999, -60}, "2025-01-02T03:04:05.999999999-00:01"},
        {D{10000, 1, 1, 0, 0, 0, 0, 0}, std::nullopt},
        {D{-1, 1, 1, 0, 0, 0, 0, 0}, std::nullopt},
        {D{2025, 1, 1, 0, 0, 0, 0, 3601}, std::nullopt},
    };
    for (const auto& [date, text] : cases) EXPECT_EQ(format_update_date(date), text);
}

// ---- store_pending_install and update_download ------------------------------------------------------------------

TEST(InstallerExtension, FromThePathOnly) {
    // Only the last segment of the path counts. Case is ignored, and the query and fragment are
    // dropped, so "a.msi#frag.exe" gives msi. A trailing slash, or a final extension outside msi,
    // exe and zip such as ".gz", gives bin.
    const std::pair<const char*, const char*> cases[] = {
        {"https://u.test/Setup.MSI", "msi"},          {"https://u.test/a/setup.exe", "exe"},
        {"https://u.test/setup.zip?x=1#y", "zip"},    {"https://u.test/download?file=setup.exe", "bin"},
        {"https://u.test/setup.exe/", "bin"},         {"https://u.test/setup.tar.gz", "bin"},
        {"https://u.test/", "bin"},                   {"https://u.test/a.msi#frag.exe", "msi"},
    };
    for (const auto& [url, ext] : cases) EXPECT_EQ(installer_extension(url), ext) << url;
}

TEST(UpdateDownload, StoresTheInstallerAndTheMarker) {
    Fixture f;
    // 4 + 346 = 350 bytes, served as chunks of 100, 200 and 50.
    const std::string bytes = std::string("PK\3\4", 4) + std::string(346, 'z');
    f.offer("0.1.7", bytes, "https://u.test/setup.zip", {bytes.substr(0, 100), bytes.substr(100, 200), bytes.substr(300)});
    const auto dir = f.config / "update-pending";
    // The store removes the old installer and the stray file but keeps the subfolder keep-me, as
    // the listing below checks.
    fs::create_directories(dir / "keep-me");
    write_file(dir / "0.1.5.exe", "old");
    write_file(dir / "stray.txt", "stray");

    auto r = update_download(f.env());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(read_file(dir / "0.1.7.zip"), bytes);
    EXPECT_EQ(read_file(f.config / "update-pending.json"), R"({"version":"0.1.7","installer_file_name":"0.1.7.zip"})");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"0.1.7.zip", "keep-me"}));

    // downloadedBytes is the size of each chunk, not a running total: 100, 200 and then 50.
    // totalBytes is 350 from Content-Length. The ready event comes last, with the version as its
    // payload.
    std::vector<std::pair<std::string, Json>> expected = {
        {"update://download-progress", {{"downloadedBytes", 100}, {"totalBytes", 350}}},
        {"update://download-progress", {{"downloadedBytes", 200}, {"totalBytes", 350}}},
        {"update://download-progress", {{"downloadedBytes", 50}, {"totalBytes", 350}}},
        {"update://ready", "0.1.7"}};
    EXPECT_EQ(f.events->list, expected);
}

TEST(UpdateDownload, FailuresLeaveTheDiskAsItWas) {
    Fixture f;
    const std::string bytes = "MZ new installer";
    fs::create_directories(f.config / "update-pending");
    write_file(f.config / "update-pending" / "0.1.5.exe", "old");
    write_file(f.config / "update-pending.json", R"({"version":"0.1.5","installer_file_name":"0.1.5.exe"})");

    // The feed version equals the current version, so there is no offer.
    f.http->set(kFeedUrl, {200, {}, {R"({"version":"0.1.6","url":"https://u.test/a.exe","signature":"s"})"}});
    EXPECT_EQ(update_download(f.env()).error(), "UPDATE_NONE_AVAILABLE");

    // Signed with a different key, so the download fails at verification. The old installer and
    // marker below must be byte-for-byte unchanged.
    f.feed("0.1.7", "https://u.test/a.exe", update_testing::sign(bytes, update_testing::other_key()));
    f.http->set("https://u.test/a.exe", {200, {}, {bytes}});
    EXPECT_EQ(update_download(f.env()).error(),
              "UPDATE_DOWNLOAD_FAILED: The signature was created with a different key than the one provided");
    EXPECT_EQ(read_file(f.config / "update-pending" / "0.1.5.exe"), "old");
    EXPECT_EQ(read_file(f.config / "update-pending.json"), R"({"version":"0.1.5","installer_file_name":"0.1.5.exe"})");
    // The lock is held for the whole loop; nothing else emits at this point.
    std::lock_guard lock(f.events->mutex);
    for (const auto& [name, payload] : f.events->list) EXPECT_NE(name, "update://ready");
}

TEST(UpdateDownload, StoreFailuresHaveTheirTexts) {
    Fixture f;
    const std::string bytes = "MZ new installer";
    f.offer("0.1.7", bytes, "https://u.test/a.exe");

    // A folder where the marker belongs: the installer is written, the marker is not, no "ready".
    fs::create_directories(f.config / "update-pending.json");
    auto r = update_download(f.env());
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), ::testing::StartsWith("UPDATE_PENDING_MARKER_WRITE_FAILED: "));
    // The OS's own text follows the prefix, here the POSIX text for writing to a folder.
    EXPECT_THAT(r.error(), ::testing::HasSubstr("Is a directory"));
    // The installer is written before the marker, so a failure of the marker write leaves the new
    // installer on disk.
    EXPECT_EQ(read_file(f.config / "update-pending" / "0.1.7.exe"), bytes);
    for (const auto& [name, payload] : f.events->list) EXPECT_NE(name, "update://ready");

    // A file where the pending folder belongs.
    Fixture g;
    g.offer("0.1.7", bytes, "https://u.test/a.exe");
    // A plain file stands where the pending folder belongs, so creating that folder fails.
    fs::create_directories(g.config);
    write_file(g.config / "update-pending", "not a folder");
    EXPECT_THAT(update_download(g.env()).error(), ::testing::StartsWith("UPDATE_PENDING_DIR_CREATE_FAILED: "));

    auto no_dir = g.env();
    no_dir.config_dir = [] { return std::optional<fs::path>(); };
    EXPECT_EQ(update_download(no_dir).error(), "UPDATE_NO_CONFIG_DIR");
}

TEST(UpdateDownload, AFailingEmitDoesNotStopIt) {
    Fixture f;
    f.offer("0.1.7", "MZ new installer", "https://u.test/a.exe", {"MZ new", " installer"});
    auto env = f.env();
    int calls = 0;
    // Throws on every call. The two chunks plus the ready event make three calls, and the marker
    // is still written, so an exception from emit never ends the download.
    env.emit = [&](const std::string&, const Json&) {
        ++calls;
        throw std::runtime_error("no page");
    };
    auto r = update_download(env);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(fs::exists(f.config / "update-pending.json"));
}

TEST(Environment, TakesTheContextValues) {
    context::AppContext ctx;
    ctx.product.name = "Morrin Halvane Voice";
    ctx.product.version = "0.1.6";
    ctx.updater.endpoints = {"https://updates.example/companion-updates/companion-latest.json"};
    ctx.updater.pubkey = "key";
    // An empty emit and an empty before_exit are accepted, and only the context fields are
    // compared. The marker path is built from the folder the config_dir function returns.
    auto env = make_update_environment(ctx, [] { return std::optional<fs::path>("/cfg"); }, {"--debug"}, {}, {});
    EXPECT_EQ(env.product_name, "Morrin Halvane Voice");
    EXPECT_EQ(env.current_version, "0.1.6");
    EXPECT_EQ(env.endpoints, ctx.updater.endpoints);
    EXPECT_EQ(env.public_key, "key");
    EXPECT_EQ(env.program_arguments, std::vector<std::string>{"--debug"});
    EXPECT_EQ(pending_marker_path(env), fs::path("/cfg/update-pending.json"));
}

// A transport that holds the download until released, to overlap two downloads.
class GateHttpClient : public um::HttpClient {
public:
    explicit GateHttpClient(std::shared_ptr<um::MemoryHttpClient> inner) : inner_(std::move(inner)) {}
    // Only installer requests, recognised by their octet-stream Accept header, are held at the
    // gate. Feed requests pass straight through. The first download therefore gets past its check
    // and stops inside its download phase.
    common::Status get(const um::HttpRequest& request, const um::HeadHandler& on_head,
                       const um::ChunkHandler& on_chunk) override {
        if (request.accept == "application/octet-stream") {
            std::unique_lock lock(mutex_);
            entered_ = true;
            cv_.notify_all();
            // Waits, with the lock released, until open() is called. The predicate guards against
            // spurious wake-ups.
            cv_.wait(lock, [&] { return open_; });
        }
        return inner_->get(request, on_head, on_chunk);
    }
    // Blocks the test thread until a download has reached the installer request.
    void wait_entered() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::shared_ptr<um::MemoryHttpClient> inner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // Both flags are read and written only under mutex_.
    bool entered_ = false, open_ = false;
};

TEST(UpdateDownload, OverlappingDownloadsAreRefused) {
    Fixture f;
    f.offer("0.1.7", "MZ new installer", "https://u.test/a.exe");
    auto env = f.env();
    auto gate = std::make_shared<GateHttpClient>(f.http);
    env.services.http = gate;
    // Starts as an error, so a thread that never assigned it would fail the final check.
    common::Result<nlohmann::ordered_json> first = common::error("not run");
    std::thread t([&] { first = update_download(env); });
    gate->wait_entered();
    // While the first download is held, a second call is refused at once rather than waiting for
    // it.
    EXPECT_EQ(update_download(env).error(), "UPDATE_DOWNLOAD_IN_PROGRESS");
    // Opens the gate and then joins. The first download must still succeed, so the refusal did not
    // disturb its run.
    gate->open();
    t.join();
    EXPECT_TRUE(first.ok()) << first.error();
}

// ---- marker ------------------------------------------------------------------------------------------------------

TEST(Marker, DecodesAndChecksTheFileName) {
    // Extra members and trailing whitespace are accepted. A missing field, a non-string version, a
    // non-object document, trailing text and a duplicate key are each rejected.
    EXPECT_TRUE(decode_pending_marker(R"({"version":"0.1.7","installer_file_name":"0.1.7.zip","x":[1]} )").ok());
    for (const char* bad : {R"({"version":"0.1.7"})", R"({"version":1,"installer_file_name":"a"})", "[]", "nope",
                            R"({"version":"0.1.7","installer_file_name":"a"} x)",
                            R"({"version":"1","version":"2","installer_file_name":"a"})"})
        EXPECT_FALSE(decode_pending_marker(bad).ok()) << bad;
    // Only exactly "." and ".." are rejected, so "..." counts as plain. "..\\x" fails on its
    // backslash and "C:x" on its colon, while spaces are allowed.
    const std::pair<const char*, bool> names[] = {{"0.1.7.zip", true}, {"", false},       {".", false},
                                                  {"..", false},       {"a/b", false},    {"..\\x", false},
                                                  {"C:x", false},      {"...", true},     {"a b.exe", true}};
    for (const auto& [name, plain] : names) EXPECT_EQ(is_plain_file_name(name), plain) << name;
    EXPECT_EQ(encode_pending_marker({"0.1.7", "0.1.7.exe"}), R"({"version":"0.1.7","installer_file_name":"0.1.7.exe"})");
}

// ---- start-up install --------------------------------------------------------------------------------------------

struct StartupCase {
    // marker_left and installer_left say whether the marker and 0.1.7.zip exist after the call.
    // stderr_text is the exact text expected in err.
    const char* name;
    std::function<void(Fixture&)> arrange;
    PendingInstallOutcome outcome;
    const char* stderr_text;
    bool marker_left;
    bool installer_left;
};

TEST(PendingInstall, EachOutcome) {
    const std::string installer = update_testing::make_zip({{"setup.exe", "#!/bin/sh\n"}});
    // Always stores the installer as 0.1.7.zip; only the marker text changes from case to case.
    auto store = [installer](Fixture& f, const std::string& marker) {
        fs::create_directories(f.config / "update-pending");
        write_file(f.config / "update-pending" / "0.1.7.zip", installer);
        write_file(f.config / "update-pending.json", marker);
    };
    const std::string good_marker = R"({"version":"0.1.7","installer_file_name":"0.1.7.zip"})";
    auto offer_same = [installer](Fixture& f) {
        f.feed("0.1.7", "https://u.test/setup.zip", update_testing::sign(installer, update_testing::test_key()));
    };
    // The files left differ by outcome. An unreadable marker leaves both files. An invalid marker,
    // or a marker naming a missing installer, deletes only the marker. NotApplied deletes both.
    // InstallerStarted deletes the marker and keeps 0.1.7.zip; the "../0.1.7.zip" name is never
    // followed.
    const StartupCase cases[] = {
        {"no marker", [](Fixture&) {}, PendingInstallOutcome::NoPendingUpdate, "", false, false},
        {"marker not UTF-8", [&](Fixture& f) { store(f, "{\"version\":\"\xff\"}"); },
         PendingInstallOutcome::MarkerUnreadable, "", true, true},
        {"marker not JSON", [&](Fixture& f) { store(f, "garbage"); }, PendingInstallOutcome::MarkerInvalid, "",
         false, true},
        {"unsafe file name", [&](Fixture& f) { store(f, R"({"version":"0.1.7","installer_file_name":"../0.1.7.zip"})"); },
         PendingInstallOutcome::MarkerInvalid, "", false, true},
        {"installer missing",
         [&](Fixture& f) { store(f, R"({"version":"0.1.7","installer_file_name":"0.1.8.zip"})"); },
         PendingInstallOutcome::InstallerUnreadable, "", false, true},
        {"feed offers another version",
         [&](Fixture& f) {
             store(f, good_marker);
             // The feed offers 0.1.8 while the marker holds 0.1.7, so the stored installer is
             // stale. A 204 answer, meaning no offer, counts as stale too.
             f.feed("0.1.8", "https://u.test/setup.zip", update_testing::sign(installer, update_testing::test_key()));
         },
         PendingInstallOutcome::NotApplied, "[update] pending install not applied: UPDATE_STALE_PENDING_VERSION\n",
         false, false},
        {"feed offers nothing",
         [&](Fixture& f) {
             store(f, good_marker);
             f.http->set(kFeedUrl, {204, {}, {}});
         },
         PendingInstallOutcome::NotApplied, "[update] pending install not applied: UPDATE_STALE_PENDING_VERSION\n",
         false, false},
        {"feed unreachable", [&](Fixture& f) { store(f, good_marker); }, PendingInstallOutcome::NotApplied,
         "[update] pending install not applied: UPDATE_STARTUP_CHECK_FAILED: error sending request for url "
         "(https://updates.test/companion-updates/companion-latest.json): Could not connect to server\n",
         false, false},
        {"signature fails",
         [&](Fixture& f) {
             store(f, good_marker);
             // The signature covers the installer plus one extra byte, so verification of the
             // stored bytes fails.
             f.feed("0.1.7", "https://u.test/setup.zip", update_testing::sign(installer + "x", update_testing::test_key()));
         },
         PendingInstallOutcome::NotApplied,
         "[update] pending install not applied: UPDATE_INSTALL_FAILED: The signature verification failed\n", false,
         false},
        {"installer cannot start",
         [&](Fixture& f) {
             store(f, good_marker);
             offer_same(f);
             // Makes the recording launcher answer this error instead of recording a start.
             f.launcher->fail_with = "Permission denied (os error 13)";
         },
         PendingInstallOutcome::NotApplied,
         "[update] pending install not applied: UPDATE_INSTALL_FAILED: Permission denied (os error 13)\n", false, false},
        {"installer starts",
         [&](Fixture& f) {
             store(f, good_marker);
             offer_same(f);
         },
         PendingInstallOutcome::InstallerStarted, "", false, true},
    };
    for (const auto& c : cases) {
        Fixture f;
        c.arrange(f);
        std::ostringstream err;
        std::vector<int> exits;
        // The exit callback only records the code, so the test keeps running after an installer
        // start.
        const auto outcome = process_pending_update_marker(f.env(), [&](int code) { exits.push_back(code); }, err);
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(err.str(), c.stderr_text) << c.name;
        EXPECT_EQ(fs::exists(f.config / "update-pending.json"), c.marker_left) << c.name;
        EXPECT_EQ(fs::exists(f.config / "update-pending" / "0.1.7.zip"), c.installer_left) << c.name;
        const bool started = c.outcome == PendingInstallOutcome::InstallerStarted;
        EXPECT_EQ(exits, started ? std::vector<int>{0} : std::vector<int>{}) << c.name;
        EXPECT_EQ(f.launcher->started.size(), started ? 1u : 0u) << c.name;
        EXPECT_EQ(f.hook_runs, started ? 1 : 0) << c.name;
        if (started) {
            EXPECT_EQ(f.launcher->started[0].arguments,
                      (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--autostart"}));
            // A started install must have requested the feed: the installer is launched only after
            // a fresh check. With no marker, no request is made at all.
            ASSERT_FALSE(f.http->requests().empty());
        }
        if (c.outcome == PendingInstallOutcome::NoPendingUpdate) {
            EXPECT_TRUE(f.http->requests().empty()) << c.name;
        }
    }
}

TEST(PendingInstall, TheStartupCheckHasATimeLimit) {
    Fixture f;
    auto env = f.env();
    // The start-up feed request carries this value as its total_timeout. The 204 answer leads to
    // NotApplied, so the empty exit callback is never called.
    env.startup_check_timeout = std::chrono::seconds(7);
    const std::string installer = "MZ";
    fs::create_directories(f.config / "update-pending");
    write_file(f.config / "update-pending" / "0.1.7.exe", installer);
    write_file(f.config / "update-pending.json", R"({"version":"0.1.7","installer_file_name":"0.1.7.exe"})");
    f.http->set(kFeedUrl, {204, {}, {}});
    std::ostringstream err;
    process_pending_update_marker(env, {}, err);
    ASSERT_EQ(f.http->requests().size(), 1u);
    EXPECT_EQ(f.http->requests()[0].limits.total_timeout, std::chrono::seconds(7));
    // The commands end at their own time limit instead, whatever their requests' limits.
    env.check_time_limit = std::chrono::seconds(45);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(update_check(env).ok());
    const auto deadline = f.http->requests().back().limits.deadline;
    ASSERT_TRUE(deadline.has_value());
    // The command's request carries a deadline of check_time_limit from the moment the command
    // starts. Here that is 45 s, bounded by the clock readings taken before and after the call.
    EXPECT_GE(*deadline, before + std::chrono::seconds(45));
    EXPECT_LE(*deadline, std::chrono::steady_clock::now() + std::chrono::seconds(45));
}

TEST(UpdateCommands, TimeLimitTexts) {
    // Whole seconds are written as "60 s", and anything else in milliseconds, such as "250 ms".
    EXPECT_EQ(time_limit_text("update_check", std::chrono::seconds(60)), "update_check did not finish within 60 s");
    EXPECT_EQ(time_limit_text("update_download", std::chrono::milliseconds(250)),
              "update_download did not finish within 250 ms");
}

// ---- end to end on loopback HTTPS ----------------------------------------------------------------------------------

TEST(UpdateCommandsLoopback, CheckDownloadAndInstallAtTheNextStart) {
    update_testing::LoopbackHttpsServer server;
    Fixture f;
    const auto record = f.temp.path() / "installer-args.txt";
    const std::string zip = update_testing::make_zip({{"setup.exe", update_testing::recording_installer_script(record)}});
    auto serve_feed = [&](const std::string& version) {
        Json doc{{"version", version},
                 {"notes", "Notes"},
                 {"platforms",
                  {{"linux-x86_64",
                    {{"url", server.url("/files/companion-setup.zip")},
                     {"signature", update_testing::sign(zip, update_testing::test_key())}}}}}};
        server.set("/feed.json", {200, "OK", {}, {doc.dump()}});
    };
    serve_feed("0.1.7");
    const std::size_t half = zip.size() / 2;
    // Served in two halves with no Content-Length header. The progress events are therefore
    // checked by their sum and not one by one, since the real transport may split the chunks
    // differently.
    server.set("/files/companion-setup.zip", {200, "OK", {}, {zip.substr(0, half), zip.substr(half)}, false});
    // The override points at the loopback HTTPS server; an http override would be rejected.
    f.settings(Json{{"endpoint_override", server.url("/feed.json")}}.dump());

    auto env = f.env();
    // Replaces the Fixture's in-memory client and launcher with the real ones, trusting the
    // server's CA. temp_dir is set again because system() provides its own.
    env.services = um::UpdaterServices::system(server.ca_path().string());
    env.services.temp_dir = f.temp.path();

    auto check = update_check(env);
    ASSERT_TRUE(check.ok()) << check.error();
    EXPECT_EQ((*check)["available"]["version"], "0.1.7");

    auto download = update_download(env);
    ASSERT_TRUE(download.ok()) << download.error();
    std::uint64_t sum = 0;
    ASSERT_GE(f.events->list.size(), 2u);
    for (std::size_t i = 0; i + 1 < f.events->list.size(); ++i) {
        EXPECT_EQ(f.events->list[i].first, "update://download-progress");
        EXPECT_TRUE(f.events->list[i].second["totalBytes"].is_null());  // no Content-Length
        sum += f.events->list[i].second["downloadedBytes"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, zip.size());
    EXPECT_EQ(f.events->list.back(), (std::pair<std::string, Json>{"update://ready", "0.1.7"}));

    // The next start installs it, and exits 0.
    std::ostringstream err;
    std::vector<int> exits;
    EXPECT_EQ(process_pending_update_marker(env, [&](int code) { exits.push_back(code); }, err),
              PendingInstallOutcome::InstallerStarted);
    EXPECT_EQ(exits, std::vector<int>{0});
    // The installer runs as its own process and writes the record file. This polls for up to 200 ×
    // 20 ms = 4 s.
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_file(record), "/P\n/UPDATE\n/R\n/ARGS\n--autostart\n");

    // Downloaded again, but the feed moved on before the next start: no install, the start goes on.
    ASSERT_TRUE(update_download(env).ok());
    serve_feed("0.1.8");
    fs::remove(record);
    exits.clear();
    EXPECT_EQ(process_pending_update_marker(env, [&](int code) { exits.push_back(code); }, err),
              PendingInstallOutcome::NotApplied);
    EXPECT_TRUE(exits.empty());
    EXPECT_THAT(err.str(), ::testing::EndsWith("[update] pending install not applied: UPDATE_STALE_PENDING_VERSION\n"));
    EXPECT_FALSE(fs::exists(f.config / "update-pending.json"));
    EXPECT_FALSE(fs::exists(f.config / "update-pending" / "0.1.7.zip"));
}

TEST(UpdateCommandsLoopback, AServerThatTricklesEndsEachCommandAtItsTimeLimit) {
    using namespace std::chrono_literals;
    update_testing::LoopbackHttpsServer server;
    Fixture f;
    // Two bytes at a time, many times a second: never a stall, and not done for half a minute.
    const std::vector<std::string> trickle(1000, "  ");
    server.set("/trickling-feed.json", {200, "OK", {}, trickle, false});
    f.settings(Json{{"endpoint_override", server.url("/trickling-feed.json")}}.dump());
    auto env = f.env();
    env.services = um::UpdaterServices::system(server.ca_path().string());
    env.services.temp_dir = f.temp.path();
    env.check_time_limit = 400ms;
    env.download_time_limit = 400ms;

    const auto started = std::chrono::steady_clock::now();
    // The feed itself trickles, so both commands fail in their check phase. update_download still
    // reports the CHECK code, with its own name and limit in the text.
    EXPECT_EQ(update_check(env).error(), "UPDATE_CHECK_FAILED: update_check did not finish within 400 ms");
    EXPECT_EQ(update_download(env).error(), "UPDATE_CHECK_FAILED: update_download did not finish within 400 ms");

    // The feed answers at once; the installer trickles.
    const std::string zip = update_testing::make_zip({{"setup.exe", "MZ"}});
    Json doc{{"version", "0.1.7"},
             {"platforms",
              {{"linux-x86_64",
                {{"url", server.url("/files/trickling-setup.zip")},
                 {"signature", update_testing::sign(zip, update_testing::test_key())}}}}}};
    server.set("/feed.json", {200, "OK", {}, {doc.dump()}});
    // The feed now answers at once and only the installer trickles. The download therefore fails
    // under the DOWNLOAD code after its 2 s limit, and no marker is written.
    server.set("/files/trickling-setup.zip", {200, "OK", {}, trickle, false});
    f.settings(Json{{"endpoint_override", server.url("/feed.json")}}.dump());
    env.download_time_limit = 2s;
    EXPECT_EQ(update_download(env).error(), "UPDATE_DOWNLOAD_FAILED: update_download did not finish within 2 s");
    EXPECT_FALSE(fs::exists(f.config / "update-pending.json"));
    // Far short of the trickle's half minute: the limits, not the server, ended the three commands.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

}  // namespace
}  // namespace update_commands
