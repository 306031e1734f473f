// The credential store's bodies on the in-memory store, and the same bodies on a real Secret Service through the
// credential helper, as the program makes its calls: the program runs itself again inside a private D-Bus session
// (dbus-run-session) with its own gnome-keyring-daemon in a temporary home, so that no test ever touches the user's
// own keyring. The keyring daemon is given a password (a line feed) at its start, so that it creates and unlocks a
// "login" keyring, the default collection where entries are stored; started with no password at all it has no such
// collection, and every save fails.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "credential_store/credential_store.h"

namespace cs = credential_store;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // answers keep their member order, which these tests check

namespace {

// The outer run sets this variable for the program it starts again under dbus-run-session; main
// reads its presence as being inside the private session.
constexpr const char* kInsideEnv = "CREDENTIAL_STORE_TEST_PRIVATE_KEYRING";
std::string g_secret_service_missing;  // why the Secret Service tests skip; empty when they can run

// A 13-digit expiry, as the pages write one.
constexpr std::int64_t kExpiry = 1735689600000;

// ---- the document ---------------------------------------------------------------------------------------------------

TEST(StoredCredential, EncodesCompactlyWithTokenFirst) {
    struct Case {
        std::string token;
        std::int64_t expires;
        std::string blob;
    } cases[] = {
        {"abc", 5, R"({"token":"abc","expires_at_ms":5})"},
        {"", -1, R"({"token":"","expires_at_ms":-1})"},
        {"q\"b\\n\x01", 0, R"({"token":"q\"b\\n\u0001","expires_at_ms":0})"},
        {"caf\xc3\xa9", INT64_MIN, "{\"token\":\"caf\xc3\xa9\",\"expires_at_ms\":-9223372036854775808}"},
        {"t", INT64_MAX, R"({"token":"t","expires_at_ms":9223372036854775807})"},
    };
    for (const auto& c : cases) {
        auto blob = cs::encode_stored_credential(c.token, c.expires);
        ASSERT_TRUE(blob.ok());
        EXPECT_EQ(*blob, c.blob);
        auto back = cs::decode_stored_credential(*blob);
        ASSERT_TRUE(back.has_value()) << c.blob;
        EXPECT_EQ(back->token, c.token);
        EXPECT_EQ(back->expires_at_ms, c.expires);
    }
}

TEST(StoredCredential, TextThatIsNotUtf8CannotBeEncodedAndIsNotQuoted) {
    // The byte 0xff cannot occur in UTF-8, so the strict encoder refuses it, and the answer is the
    // fixed text with no part of the token in it.
    auto blob = cs::encode_stored_credential("secret-\xff-token", 1);
    ASSERT_FALSE(blob.ok());
    EXPECT_EQ(blob.error(), "failed to encode credential");
}

TEST(StoredCredential, DecodesWhatOtherToolsMayHaveWritten) {
    struct Case {
        std::string blob;
        bool reads;
    } cases[] = {
        {R"({"token":"t","expires_at_ms":1})", true},
        {" \n{ \"expires_at_ms\" : 1 , \"extra\" : [1,{}], \"token\" : \"t\" }\t ", true},
        {R"(["t", 1])", true},
        {R"({"token":"t","expires_at_ms":1,"extra":1,"extra":2})", true},
        {R"({"token":"t","expires_at_ms":9223372036854775807})", true},
        {R"({"token":"t","expires_at_ms":-9223372036854775808})", true},
        {R"({"token":"t","expires_at_ms":-0})", true},
        {"", false},
        {"   ", false},
        {"not json", false},
        {R"({"token":"t"})", false},
        {R"({"expires_at_ms":1})", false},
        {R"({"token":"t","expires_at_ms":1.0})", false},
        {R"({"token":"t","expires_at_ms":1e3})", false},
        {R"({"token":"t","expires_at_ms":9223372036854775808})", false},
        {R"({"token":"t","expires_at_ms":-9223372036854775809})", false},
        {R"({"token":"t","expires_at_ms":"1"})", false},
        {R"({"token":5,"expires_at_ms":1})", false},
        {R"({"token":null,"expires_at_ms":1})", false},
        {R"({"token":"t","expires_at_ms":1,"token":"u"})", false},
        {R"({"token":"t","expires_at_ms":1,"expires_at_ms":1})", false},
        {R"({"token":"t","expires_at_ms":1} x)", false},
        {R"({"token":"t","expires_at_ms":1}{})", false},
        {R"(["t"])", false},
        {R"(["t",1,2])", false},
        {R"([1,"t"])", false},
        {R"("t")", false},
        {"{\"token\":\"\xff\",\"expires_at_ms\":1}", false},
        {R"({"token":"t","expires_at_ms":1)", false},
    };
    // These are blobs another writer could leave. Whitespace, unrelated or repeated unknown
    // members, the array form and both int64 bounds are read. Missing or repeated known members,
    // fractional, exponent or out-of-range expiries, wrong types, trailing text, invalid UTF-8 and
    // truncated text are refused.
    for (const auto& c : cases) EXPECT_EQ(cs::decode_stored_credential(c.blob).has_value(), c.reads) << c.blob;
}

// ---- the bodies, on any store ----------------------------------------------------------------------------------------

// The behaviours every store must show; run on the in-memory store here and on the Secret Service below.
void check_round_trips(cs::CredentialStore& store) {
    // Clearing first means an entry left by an earlier test cannot change the outcome.
    ASSERT_TRUE(cs::clear_companion_credential(store).ok());
    auto nothing = cs::load_companion_credential(store);
    ASSERT_TRUE(nothing.ok()) << nothing.error();
    EXPECT_EQ(*nothing, json(nullptr));
    // Clearing a second time, with nothing stored, must also succeed.
    EXPECT_TRUE(cs::clear_companion_credential(store).ok()) << "clearing an absent entry succeeds";

    ASSERT_TRUE(cs::save_companion_credential(store, "first", kExpiry).ok());
    // The second save must replace the first. Its non-ASCII UTF-8, quotes and negative expiry must
    // come back unchanged in the camelCase answer.
    ASSERT_TRUE(cs::save_companion_credential(store, "second \xe0\xb8\x97\xe0\xb8\xa2 \"q\"", -42).ok());
    auto loaded = cs::load_companion_credential(store);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, json({{"token", "second \xe0\xb8\x97\xe0\xb8\xa2 \"q\""}, {"expiresAtMs", -42}}));

    ASSERT_TRUE(cs::clear_companion_credential(store).ok());
    auto cleared = cs::load_companion_credential(store);
    ASSERT_TRUE(cleared.ok());
    EXPECT_EQ(*cleared, json(nullptr));
}

void check_size_limit(cs::CredentialStore& store) {
    ASSERT_TRUE(cs::save_companion_credential(store, "kept", 1).ok());
    // 29 fixed bytes, 2518 token bytes and the 13 digits of kExpiry make 2560, exactly
    // kMaxBlobBytes.
    const std::string fits(2518, 'x');
    ASSERT_EQ(cs::encode_stored_credential(fits, kExpiry)->size(), 2560u);
    ASSERT_TRUE(cs::save_companion_credential(store, fits, kExpiry).ok());
    EXPECT_EQ(cs::load_companion_credential(store)->at("token"), fits);

    auto refused = cs::save_companion_credential(store, fits + "x", kExpiry);  // 2561 bytes
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "credential too large to store");
    EXPECT_EQ(cs::load_companion_credential(store)->at("token"), fits) << "a refused save leaves the entry";

    // Escapes count in their escaped form: 2517 characters and one quote escape to 2519.
    auto escaped = cs::save_companion_credential(store, std::string(2517, 'x') + "\"", kExpiry);
    ASSERT_FALSE(escaped.ok());
    EXPECT_EQ(escaped.error(), "credential too large to store");
    ASSERT_TRUE(cs::save_companion_credential(store, std::string(2512, 'x') + "\x01", kExpiry).ok());  // \u0001
    ASSERT_TRUE(cs::clear_companion_credential(store).ok());
}

void check_corrupt_entries(cs::CredentialStore& store) {
    const std::string secret = "refresh-token-that-must-not-leak";
    // Each blob goes straight through store.write, past the encoder, to stand for an entry this
    // program cannot read. The secret text is embedded, so the exact error check below would catch
    // it if it leaked into the message.
    const std::string blobs[] = {
        "",
        "{\"token\":\"" + secret + "\"}",
        "{\"token\":\"" + secret + "\",\"expires_at_ms\":1.5}",
        "{\"token\":\"" + secret + "\",\"expires_at_ms\":1} trailing",
        secret,
        std::string("\xff\xfe") + secret,
    };
    for (const auto& blob : blobs) {
        ASSERT_FALSE(store.write(cs::kCompanionLoginTarget, blob, {}).has_value());
        auto loaded = cs::load_companion_credential(store);
        ASSERT_FALSE(loaded.ok()) << blob;
        EXPECT_EQ(loaded.error(), "stored credential is corrupt");
        // Reading through the store itself shows that the failed load left the entry untouched.
        auto still = store.read(cs::kCompanionLoginTarget, {});
        ASSERT_TRUE(still.blob.has_value()) << "a corrupt entry is left in the store";
        EXPECT_EQ(*still.blob, blob);
    }
    ASSERT_TRUE(cs::save_companion_credential(store, "fresh", 7).ok()) << "the next save overwrites it";
    EXPECT_EQ(*cs::load_companion_credential(store), json({{"token", "fresh"}, {"expiresAtMs", 7}}));
    ASSERT_TRUE(cs::clear_companion_credential(store).ok());
}

// The shared checks run first on the in-memory store, which needs no session bus.
TEST(CredentialMemoryStore, RoundTrips) {
    cs::MemoryCredentialStore store;
    check_round_trips(store);
}

TEST(CredentialMemoryStore, SizeLimit) {
    cs::MemoryCredentialStore store;
    check_size_limit(store);
}

TEST(CredentialMemoryStore, CorruptEntries) {
    cs::MemoryCredentialStore store;
    check_corrupt_entries(store);
}

// One failure is set for each kind of call, so each body meets its own. 1312 prints as 0x520, an
// empty cause adds no ": " part, and 0xFFFFFFFF shows the full 32-bit width.
TEST(CredentialMemoryStore, StoreFailuresBecomeErrorTextsWithTheirCodes) {
    cs::MemoryCredentialStore store;
    store.fail_write = cs::StoreFailure{1312, ""};
    store.fail_read = cs::StoreFailure{0x2, "The name is not activatable"};
    store.fail_remove = cs::StoreFailure{0xFFFFFFFF, ""};
    auto saved = cs::save_companion_credential(store, "secret-token", 1);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "credential store write failed (0x520)");
    auto loaded = cs::load_companion_credential(store);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "credential store read failed (0x2): The name is not activatable");
    auto cleared = cs::clear_companion_credential(store);
    ASSERT_FALSE(cleared.ok());
    EXPECT_EQ(cleared.error(), "credential store delete failed (0xFFFFFFFF)");
}

// ---- the real Secret Service ---------------------------------------------------------------------------------------

class CredentialSecretService : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests skip before any store is made when the private session could not be set up.
        if (!g_secret_service_missing.empty()) GTEST_SKIP() << g_secret_service_missing;
        // The store runs the helper program at CREDENTIAL_HELPER_PATH for every call, as the
        // program does.
        store_ = cs::make_helper_process_store({CREDENTIAL_HELPER_PATH});
    }
    std::unique_ptr<cs::CredentialStore> store_;
};

// The first test expects the "default" alias to point at this collection.
constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

// Asks the Secret Service `method` of `interface` at `path` directly; answers the reply (null when it failed).
GVariant* ask_service(const char* path, const char* interface, const char* method, GVariant* arguments,
                      const char* reply_type) {
    // Each question opens its own connection and releases it afterwards, so these checks stay
    // apart from the helper's calls. Each waits at most 10 seconds.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, arguments,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                  nullptr);
    g_object_unref(bus);
    return reply;
}

// The object path that the service's alias `name` stands for ("/" for none).
std::string read_alias(const char* name) {
    GVariant* reply = ask_service("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                                  g_variant_new("(s)", name), "(o)");
    // A failed call answers a text that no path equals, so the EXPECT_EQ that follows fails with a
    // readable value.
    if (!reply) return "no answer";
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string value = path;
    g_variant_unref(reply);
    return value;
}

// How many items of the login collection carry our target.
std::size_t items_in_login_collection() {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    // The search uses the target attribute alone, so it counts items stored under the target by
    // any client.
    g_variant_builder_add(&attributes, "{ss}", "target", cs::kCompanionLoginTarget);
    GVariant* reply = ask_service(kLoginCollection, "org.freedesktop.Secret.Collection", "SearchItems",
                                  g_variant_new("(a{ss})", &attributes), "(ao)");
    // A failed search counts as zero items.
    if (!reply) return 0;
    GVariant* paths = g_variant_get_child_value(reply, 0);
    const std::size_t found = g_variant_n_children(paths);
    g_variant_unref(paths);
    g_variant_unref(reply);
    return found;
}

TEST_F(CredentialSecretService, SavesLoadsAndClearsInTheKeyringsLoginCollection) {
    // The counts below search the login collection only, so the default alias must point there for
    // them to mean anything.
    EXPECT_EQ(read_alias("default"), kLoginCollection);
    ASSERT_TRUE(cs::save_companion_credential(*store_, "in-login", 3).ok());
    // Exactly one item after the save shows that the entry landed in the login collection.
    EXPECT_EQ(items_in_login_collection(), 1u);
    EXPECT_EQ(*cs::load_companion_credential(*store_), json({{"token", "in-login"}, {"expiresAtMs", 3}}));
    ASSERT_TRUE(cs::clear_companion_credential(*store_).ok());
    EXPECT_EQ(items_in_login_collection(), 0u);
}

TEST_F(CredentialSecretService, RoundTrips) { check_round_trips(*store_); }
TEST_F(CredentialSecretService, SizeLimitAt2560And2561Bytes) { check_size_limit(*store_); }
TEST_F(CredentialSecretService, CorruptStoredBlob) { check_corrupt_entries(*store_); }

TEST_F(CredentialSecretService, LoadWhenNothingIsStored) {
    ASSERT_TRUE(cs::clear_companion_credential(*store_).ok());
    auto loaded = cs::load_companion_credential(*store_);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_TRUE(loaded->is_null());
}

TEST_F(CredentialSecretService, EntriesOfOtherTargetsAreLeftAlone) {
    // An entry under another target, written through the store itself, must survive the clear and
    // read back unchanged. The final remove tidies it up.
    ASSERT_FALSE(store_->write("zov.erivediziziva.vired/other", "other", {}).has_value());
    ASSERT_TRUE(cs::save_companion_credential(*store_, "mine", 1).ok());
    ASSERT_TRUE(cs::clear_companion_credential(*store_).ok());
    EXPECT_EQ(store_->read("zov.erivediziziva.vired/other", {}).blob, std::optional<std::string>("other"));
    EXPECT_FALSE(store_->remove("zov.erivediziziva.vired/other", {}).has_value());
}

// Another Secret Service client (secret-tool stores under its own generic schema name) with only the target.
bool foreign_store(const std::string& blob) {
    // secret-tool reads the secret from its standard input. Only the shell's exit status is kept,
    // and 0 means the store worked.
    const std::string command = "printf '%s' '" + blob + "' | secret-tool store --label=foreign target " +
                                cs::kCompanionLoginTarget + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}
bool foreign_entry_exists() {
    // Lists every entry under the target and looks for the label "foreign" in secret-tool's
    // output.
    const std::string command =
        std::string("secret-tool search --all target ") + cs::kCompanionLoginTarget + " 2>&1 | grep -q foreign";
    return std::system(command.c_str()) == 0;
}

TEST_F(CredentialSecretService, AnEntryStoredUnderTheTargetByAnotherClientIsFoundClearedAndReplaced) {
    ASSERT_TRUE(cs::clear_companion_credential(*store_).ok());
    ASSERT_TRUE(foreign_store(R"({"token":"theirs","expires_at_ms":7})"));

    // The load must read the entry secret-tool wrote just as it reads one of this program's own.
    auto loaded = cs::load_companion_credential(*store_);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, (json{{"token", "theirs"}, {"expiresAtMs", 7}}));

    ASSERT_TRUE(cs::clear_companion_credential(*store_).ok());
    // The clear must remove the other client's entry too, not only entries this program wrote.
    EXPECT_FALSE(foreign_entry_exists());
    loaded = cs::load_companion_credential(*store_);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_TRUE(loaded->is_null());

    // A save leaves one entry under the target, its own, so every later load answers what was saved.
    ASSERT_TRUE(foreign_store(R"({"token":"theirs","expires_at_ms":7})"));
    ASSERT_TRUE(cs::save_companion_credential(*store_, "mine", 9).ok());
    // After the save, no other client's entry is left under the target for a later load to find.
    EXPECT_FALSE(foreign_entry_exists());
    loaded = cs::load_companion_credential(*store_);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, (json{{"token", "mine"}, {"expiresAtMs", 9}}));
    ASSERT_TRUE(cs::clear_companion_credential(*store_).ok());
}

TEST_F(CredentialSecretService, NoServiceIsAClearErrorAndNeverAFile) {
    // A session bus that does not exist: the store must fail, and say why, rather than write anywhere else.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/credential-store-test-bus", 1);
            auto store = cs::make_helper_process_store({CREDENTIAL_HELPER_PATH});
            auto saved = cs::save_companion_credential(*store, "secret-token", 1);
            if (saved.ok()) std::_Exit(0);
            std::fprintf(stderr, "%s\n", saved.error().c_str());
            std::_Exit(saved.error().find("secret-token") == std::string::npos ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "credential store write failed \\(0x[0-9A-F]+\\): .+");
}

// ---- the private session -------------------------------------------------------------------------------------------

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    // Without PATH, /usr/bin and /bin are searched.
    std::string rest = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // A segment ends at the next ':' or at the end of the text; empty segments are skipped, and
    // the loop stops after the last segment.
    while (start <= rest.size()) {
        const auto end = rest.find(':', start);
        const std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

bool secret_service_owned() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    // Asks the bus daemon whether any process owns the service name, waiting at most 2 seconds. A
    // failed call counts as not owned.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// Inside the private session: starts the keyring daemon, unlocked with an empty password; answers its pid.
pid_t start_keyring_daemon() {
    // The pipe's read end becomes the daemon's standard input, so the single line feed written
    // below is the password that --unlock reads.
    int password[2];
    if (::pipe(password) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(password[0], 0);
        ::close(password[0]);
        ::close(password[1]);
        ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
                 static_cast<char*>(nullptr));
        // Exit code 127 marks an exec that failed, as the shell does for a program it cannot run.
        std::_Exit(127);
    }
    ::close(password[0]);
    (void)!::write(password[1], "\n", 1);
    ::close(password[1]);
    // Polls every 50 ms, up to 200 times (about 10 seconds), until the daemon owns the service
    // name. A failed fork leaves pid at -1, which skips the loop.
    for (int i = 0; i < 200 && pid > 0; ++i) {
        if (secret_service_owned()) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A daemon that started but never took the name is answered as its negated pid, so main can
    // still stop it.
    return pid > 0 ? -pid : -1;
}

bool has_argument_starting(int argc, char** argv, std::string_view prefix) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with(prefix)) return true;
    }
    return false;
}

bool selects_secret_service_tests(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        // The first --gtest_filter decides: the private session is needed only when the filter
        // text names SecretService anywhere in it. With no filter every test runs, these included.
        if (arg.starts_with("--gtest_filter=")) return arg.find("SecretService") != std::string_view::npos;
    }
    return true;
}

// Outside: runs this program again under dbus-run-session in a temporary home and answers its exit code.
int run_in_private_session(int argc, char** argv) {
    char pattern[] = "/tmp/credential-store-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the name of the directory it
    // created.
    if (!::mkdtemp(pattern)) return -1;
    const fs::path root = pattern;
    for (const char* dir : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(root / dir);
    // The child's XDG_RUNTIME_DIR points here, and runtime directories are expected to be
    // accessible to their owner only.
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DISPLAY");  // no unlock prompt may ever appear
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("GNOME_KEYRING_CONTROL");
        ::setenv(kInsideEnv, "1", 1);
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                                const_cast<char*>("/proc/self/exe")};
        // The child reads its own executable's path before exec, so dbus-run-session starts this
        // same test program with the same arguments.
        std::string self = fs::read_symlink("/proc/self/exe");
        args[2] = self.data();
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        std::_Exit(127);
    }
    int status = 0;
    // waitpid is retried whenever a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::error_code ignored;
    // Deletes the temporary home with everything the daemon wrote there; a failure to delete is
    // ignored.
    fs::remove_all(root, ignored);
    // A child ended by a signal counts as exit code 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool listing = has_argument_starting(argc, argv, "--gtest_list_tests");
    const bool death_test_child = has_argument_starting(argc, argv, "--gtest_internal_run_death_test");
    const bool inside = std::getenv(kInsideEnv) != nullptr;

    // Only the outer process runs the tests again inside the private session. It does not when
    // listing tests, when running as a death-test child, or when no Secret Service test is chosen;
    // in those cases the tests run here directly.
    if (!inside && !listing && !death_test_child && selects_secret_service_tests(argc, argv)) {
        if (on_path("dbus-run-session") && on_path("gnome-keyring-daemon")) return run_in_private_session(argc, argv);
    }

    ::testing::InitGoogleTest(&argc, argv);
    // Death tests start afresh rather than fork: the store's D-Bus worker thread does not survive a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!inside) {
        // Outside the private session every Secret Service test skips. The reason tells whether
        // the two programs are missing or the tests were simply not run inside their session.
        g_secret_service_missing = on_path("dbus-run-session") && on_path("gnome-keyring-daemon")
                                       ? "the Secret Service tests run only inside their private session"
                                       : "gnome-keyring-daemon and dbus-run-session are needed (packages gnome-keyring, dbus)";
        return RUN_ALL_TESTS();
    }
    if (death_test_child) return RUN_ALL_TESTS();  // the parent's daemon serves it

    const pid_t daemon = start_keyring_daemon();
    // A daemon that never took the name makes the Secret Service tests skip instead of fail.
    if (daemon <= 0) g_secret_service_missing = "gnome-keyring-daemon did not come up on the private session bus";
    const int result = RUN_ALL_TESTS();
    // A negative result still names the child to stop, and a daemon of pid 4321 that never took
    // the name is answered as -4321 and stopped as 4321. A failed fork gives -1, which becomes 1
    // and is excluded by the check below.
    const pid_t to_stop = daemon > 0 ? daemon : -daemon;
    if (to_stop > 1) {
        ::kill(to_stop, SIGTERM);
        while (::waitpid(to_stop, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return result;
}
