#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "companion_login/browser_opener.h"
#include "companion_login/companion_login.h"

namespace cl = companion_login;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// ---- in-memory twins -------------------------------------------------------------------------------------------

// A clock that only moves when asked to wait.
class FakeClock final : public cl::Clock {
public:
    // Ticks are counts of cl::Duration's own unit, so now() is the waiting accumulated since
    // construction; nothing but sleep_for and advance moves it.
    cl::TimePoint now() override { return cl::TimePoint(cl::Duration(ticks_.load())); }
    // Sleeping returns immediately after moving time forward, which lets the listener's 50 ms poll
    // loop run all its rounds without real delay.
    void sleep_for(cl::Duration d) override { advance(d); }
    void advance(cl::Duration d) { ticks_ += d.count(); }
    cl::Duration elapsed() const { return cl::Duration(ticks_.load()); }

private:
    // Atomic because in the StartCompanionLogin and LoopbackSignIn tests the listener thread
    // advances the clock while the test thread may read it.
    std::atomic<cl::Duration::rep> ticks_{0};
};

// One step of what the browser sends: bytes after a delay, a read error, or silence for good.
struct Step {
    // Time that must pass before this step's bytes arrive; read_some charges it against the
    // caller's timeout.
    cl::Duration delay = 0s;
    std::string bytes;
    // When set, the step yields a read error after its delay instead of bytes.
    bool error = false;
};

// Plays back a queue of Steps as the peer's stream, charging every wait to the shared FakeClock,
// and logs writes and teardown into a Record that outlives the connection.
class MemoryConnection final : public cl::Connection {
public:
    // Shared through shared_ptr so the test can inspect what was written and whether the
    // connection was drained and destroyed after the listener has disposed of it.
    struct Record {
        std::string written;
        bool finished = false;
        bool closed = false;
        std::function<void()> on_finish;  // runs when the drain begins
    };
    MemoryConnection(std::deque<Step> steps, FakeClock& clock, std::shared_ptr<Record> record)
        : steps_(std::move(steps)), clock_(clock), record_(std::move(record)) {}
    // Destruction marks the record, so tests can see when the listener let go of the connection.
    ~MemoryConnection() override { record_->closed = true; }

    // A timeout shorter than the pending delay consumes the whole timeout and reduces the delay by
    // it, so a reader with a shrinking budget sees successive timeouts; for example, a 4 s delay
    // read with 2 s left costs 2 s and leaves 2 s of delay.
    common::Result<std::string> read_some(std::size_t max_bytes, cl::Duration timeout) override {
        if (steps_.empty()) {  // the peer keeps the connection open and sends nothing more
            clock_.advance(timeout);
            return common::error("timed out");
        }
        Step& step = steps_.front();
        if (step.delay > timeout) {
            clock_.advance(timeout);
            step.delay -= timeout;
            return common::error("timed out");
        }
        clock_.advance(step.delay);
        step.delay = 0s;
        if (step.error) return common::error("connection reset");
        // At most max_bytes are delivered and the rest of the step stays for the next call, so one
        // large step is seen in buffer-sized pieces; the step is popped only once it is exhausted.
        std::string out = step.bytes.substr(0, max_bytes);
        step.bytes.erase(0, out.size());
        if (step.bytes.empty()) steps_.pop_front();
        return out;  // an empty step is the end of the stream
    }
    common::Status write_all(std::string_view bytes) override {
        record_->written += bytes;
        return {};
    }
    // Both drain parameters are ignored; recording the call and firing on_finish is enough for
    // tests to check that draining happens and how many events had gone out by then.
    void finish(cl::Duration, std::size_t) override {
        record_->finished = true;
        if (record_->on_finish) record_->on_finish();
    }

private:
    std::deque<Step> steps_;
    FakeClock& clock_;
    std::shared_ptr<Record> record_;
};

// Hands out at most one MemoryConnection; accept never sleeps, so the listener's own sleep_for
// between WouldBlock results is what advances time.
class MemoryListener final : public cl::Listener {
public:
    // Connections appear after `wait` of polling; `fail` makes accept fail instead.
    MemoryListener(FakeClock& clock, cl::Duration wait, std::optional<std::deque<Step>> connection, bool fail = false)
        : clock_(clock), ready_at_(clock.now() + wait), connection_(std::move(connection)), fail_(fail) {}
    // The listener is owned by run_login_listener, so on_close is how tests observe when it is
    // released and read the accept count at that moment.
    ~MemoryListener() override {
        if (on_close) on_close();
    }
    std::uint16_t port() const override { return 4242; }
    // Every call counts, the WouldBlock ones included, which is how the timeout test counts polls.
    cl::Accepted accept() override {
        ++accepts;
        // Readiness is checked before failure, so a failing listener fails only once its wait has
        // passed; the accept_error case relies on this to fail at 1 s.
        if (clock_.now() < ready_at_) return {cl::AcceptStatus::WouldBlock, nullptr};
        if (fail_) return {cl::AcceptStatus::Failed, nullptr};
        // With no connection configured, or once the single one has been handed out, accept keeps
        // reporting WouldBlock, which carries the listener to its deadline.
        if (!connection_) return {cl::AcceptStatus::WouldBlock, nullptr};
        // The connection shares this listener's Record, so the record stays reachable through the
        // listener after the connection is destroyed.
        auto c = std::make_unique<MemoryConnection>(std::move(*connection_), clock_, record);
        connection_.reset();
        return {cl::AcceptStatus::Accepted, std::move(c)};
    }

    std::shared_ptr<MemoryConnection::Record> record = std::make_shared<MemoryConnection::Record>();
    std::function<void()> on_close;
    int accepts = 0;

private:
    FakeClock& clock_;
    cl::TimePoint ready_at_;
    std::optional<std::deque<Step>> connection_;
    bool fail_;
};

// Collects emitted events from any thread; the listener threads may outlive a test, so they share the state.
class Events {
public:
    // The emitter captures the shared State by value, so emitting keeps working after this Events
    // object is gone.
    cl::Emit emitter() {
        return [state = state_](const std::string& event, const json& payload) {
            std::lock_guard lock(state->mutex);
            state->list.emplace_back(event, payload);
            state->changed.notify_all();
        };
    }
    // Returns whatever has arrived once the count is reached or the limit runs out, without
    // failing; callers assert the size themselves.
    std::vector<std::pair<std::string, json>> wait_for(std::size_t count, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, limit, [&] { return state_->list.size() >= count; });
        return state_->list;
    }
    std::vector<std::pair<std::string, json>> all() {
        std::lock_guard lock(state_->mutex);
        return state_->list;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::pair<std::string, json>> list;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Expected state for direct listener runs: 64 characters, the length make_login_state produces
// from kStateBytes.
const std::string kState(64, 'a');

// Each attempt needs its own flag; a shared one would let cancelling one attempt end another.
cl::CancelFlag fresh_flag() { return std::make_shared<std::atomic<bool>>(false); }

// ---- pure pieces ---------------------------------------------------------------------------------------------------

TEST(LoginUrl, AcceptsOnlyHttpAndHttpsWithoutControlCharacters) {
    struct Case {
        std::string url;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"https://example.test/api/auth/companion/start", nullptr},
        {"http://127.0.0.1:8080/start", nullptr},
        {"http://", nullptr},
        {"HTTPS://example.test/", cl::kUrlNotHttp},
        {"Http://example.test/", cl::kUrlNotHttp},
        {" https://example.test/", cl::kUrlNotHttp},
        {"ftp://example.test/", cl::kUrlNotHttp},
        {"file:///etc/passwd", cl::kUrlNotHttp},
        {"https:/example.test", cl::kUrlNotHttp},
        {"", cl::kUrlNotHttp},
        {"--help https://x", cl::kUrlNotHttp},
        {"https://example.test/\nx", cl::kUrlHasControlCharacters},
        {"https://example.test/\r", cl::kUrlHasControlCharacters},
        {std::string("https://example.test/\0x", 23), cl::kUrlHasControlCharacters},
        {"https://example.test/\x7f", cl::kUrlHasControlCharacters},
        {"https://example.test/\xc2\x85", cl::kUrlHasControlCharacters},
        {"https://example.test/\xc2\xa0" "caf\xc3\xa9 x", nullptr},
    };
    for (const auto& c : cases) {
        auto status = cl::check_login_url(c.url);
        if (c.error) {
            ASSERT_FALSE(status.ok()) << c.url;
            EXPECT_EQ(status.error(), c.error) << c.url;
        } else {
            EXPECT_TRUE(status.ok()) << c.url;
        }
    }
}

// The separator depends only on whether "?" occurs anywhere: a "?" inside a fragment still selects
// "&", a URL ending in "?" yields "?&", and nothing is escaped or validated, as the space and
// "%zz" case shows.
TEST(LoginSignInAddress, AppendsPortAndStateAfterTheRightSeparator) {
    struct Case {
        std::string url;
        std::string expected;
    } cases[] = {
        {"https://w.test/start", "https://w.test/start?port=5050&state=ab"},
        {"https://w.test/start?x=1", "https://w.test/start?x=1&port=5050&state=ab"},
        {"https://w.test/start#frag?x", "https://w.test/start#frag?x&port=5050&state=ab"},
        {"https://w.test/start?", "https://w.test/start?&port=5050&state=ab"},
        {"http://w.test/a b%zz", "http://w.test/a b%zz?port=5050&state=ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(cl::build_sign_in_address(c.url, 5050, "ab"), c.expected) << c.url;
}

TEST(LoginState, Is64LowerCaseHexCharactersFromTheRandomSource) {
    // Byte i is set to i*8+7, so the expected text starts 07, 0f (15), 17 (23) and ends with byte
    // 31 = 255, "ff"; this checks both byte order and two lower-case digits per byte.
    auto counting = [](std::span<std::uint8_t> bytes) -> std::uint32_t {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 8 + 7);
        return 0;
    };
    auto state = cl::make_login_state(counting);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(*state, "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");

    auto kernel = cl::make_login_state(cl::kernel_random);
    ASSERT_TRUE(kernel.ok());
    EXPECT_TRUE(std::regex_match(*kernel, std::regex("[0-9a-f]{64}")));
    // Two draws from the kernel must differ; with 256 bits each, a collision is not a realistic
    // outcome.
    EXPECT_NE(*kernel, *cl::make_login_state(cl::kernel_random));
}

TEST(LoginState, FailureNamesTheStatusInEightUpperCaseHexDigits) {
    struct Case {
        std::uint32_t status;
        std::string text;
    } cases[] = {
        {5, "failed to generate login state (0x00000005)"},
        {0xC000000D, "failed to generate login state (0xC000000D)"},
        {0xFFFFFFFF, "failed to generate login state (0xFFFFFFFF)"},
    };
    for (const auto& c : cases) {
        // The status from the source is printed zero-padded to eight upper-case digits, so 5
        // becomes 00000005, and 0xFFFFFFFF shows the full 32-bit range fits.
        auto state = cl::make_login_state([&](std::span<std::uint8_t>) { return c.status; });
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(state.error(), c.text);
    }
}

TEST(LoginPercentDecode, DecodesEscapesAndNothingElse) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"%41%4a%4A", "AJJ"},
        {"a+b", "a+b"},
        {"%2B%20", "+ "},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},
        {"%c3%a9", "\xc3\xa9"},
        {"%ff", "\xef\xbf\xbd"},                // invalid byte -> U+FFFD
        {"%e2%82", "\xef\xbf\xbd"},             // truncated sequence -> one U+FFFD
        {"%c0%80", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong: each byte replaced
        {"%ed%a0%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
    };
    // The cases show that "+" is never turned into a space, lone or malformed escapes survive
    // verbatim ("%%41" keeps the first "%" and decodes the second), both cases of hex digits are
    // accepted, and only the decoded result is then repaired as UTF-8.
    for (const auto& c : cases) EXPECT_EQ(cl::percent_decode(c.in), c.out) << c.in;
}

TEST(LoginRequestLine, ParsesCodeAndStateFromTheTargetQuery) {
    using O = std::optional<std::string>;
    // Per the cases: the method is not checked, keys are matched case-sensitively and before
    // decoding, a value splits only at its first "=", a key without "=" gives an empty value,
    // empty pairs are skipped and a "#" stays part of the value.
    struct Case {
        std::string line;
        O code, state;
    } cases[] = {
        {"GET /cb?code=abc&state=s1 HTTP/1.1\r\n", "abc", "s1"},
        {"POST /cb?code=abc&state=s1 HTTP/1.1\r\n", "abc", "s1"},
        {"GET /cb?state=s1&code=%41b HTTP/1.1\r\n", "Ab", "s1"},
        {"GET /cb?code=1&code=2&state=s HTTP/1.1\r\n", "2", "s"},
        {"GET /cb?code=&state=s HTTP/1.1\r\n", "", "s"},
        {"GET /cb?code&state=s HTTP/1.1\r\n", "", "s"},
        {"GET /cb?Code=x&state=s HTTP/1.1\r\n", std::nullopt, "s"},
        {"GET /cb?%63ode=x&state=s HTTP/1.1\r\n", std::nullopt, "s"},
        {"GET /cb?code=a=b&state=s HTTP/1.1\r\n", "a=b", "s"},
        {"GET /cb?x=1&&state=s&code=c#f HTTP/1.1\r\n", "c#f", "s"},
        {"GET /favicon.ico HTTP/1.1\r\n", std::nullopt, std::nullopt},
        {"GET /cb? HTTP/1.1\r\n", std::nullopt, std::nullopt},
        {"  GET \t /cb?code=c&state=s  \r\n", "c", "s"},
        {"GET\xe3\x80\x80/cb?code=c&state=s HTTP/1.1", "c", "s"},  // ideographic space separates too
        {"GET\n", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"/cb?code=c&state=s", std::nullopt, std::nullopt},  // one piece: no target
    };
    // Any whitespace, the ideographic space included, separates the pieces, leading and trailing
    // runs are ignored, and a line with fewer than two pieces has no target.
    for (const auto& c : cases) {
        auto q = cl::parse_request_line(c.line);
        EXPECT_EQ(q.code, c.code) << c.line;
        EXPECT_EQ(q.state, c.state) << c.line;
    }
}

// Each case gets a fresh clock, and the elapsed check verifies that the 10 s read_timeout bounds
// the whole line: in the dripping case 4 s and 4 s pass, then the third step's 4 s delay meets
// only 2 s of remaining budget and the read fails at exactly 10 s.
TEST(LoginRequestLine, ReadingStopsAtTheLineLimitsAndTheWholeLineDeadline) {
    const cl::ListenerLimits limits;
    // Long authorisation codes fit: the limit is 64 KiB, far above one read buffer.
    ASSERT_EQ(limits.max_line_bytes, 64u * 1024u);
    // The 5 bytes of "GET /", 65529 x's and CRLF make 65536, exactly max_line_bytes; prefixing one
    // "G" makes the refused case.
    const std::string max_line = "GET /" + std::string(64 * 1024 - 7, 'x') + "\r\n";  // exactly the limit
    ASSERT_EQ(max_line.size(), limits.max_line_bytes);
    struct Case {
        const char* name;
        std::deque<Step> steps;
        std::optional<std::string> line;  // nullopt: refused
    } cases[] = {
        {"line with headers after it", {{0s, "GET /?a HTTP/1.1\r\nHost: x\r\n\r\n"}}, "GET /?a HTTP/1.1\r\n"},
        {"line in pieces", {{1s, "GET /?a"}, {2s, " HTTP/1.1\r"}, {1s, "\nHost"}}, "GET /?a HTTP/1.1\r\n"},
        {"end of stream without line feed", {{0s, "GET /?a"}, {0s, ""}}, "GET /?a"},
        {"peer closes at once", {{0s, ""}}, ""},
        {"exactly the limit", {{0s, max_line}}, max_line},
        {"one byte over the limit", {{0s, "G" + max_line}}, std::nullopt},
        {"endless line without a line feed", {{0s, std::string(200000, 'x')}}, std::nullopt},
        {"not UTF-8", {{0s, "GET /?code=\xff HTTP/1.1\r\n"}}, std::nullopt},
        {"bad UTF-8 after the line is not read", {{0s, "GET / HTTP/1.1\r\n\xff"}}, "GET / HTTP/1.1\r\n"},
        {"nothing sent", {}, std::nullopt},
        {"line never ends", {{0s, "GET /?code=a"}}, std::nullopt},
        {"reset", {{0s, "GET"}, {0s, "", true}}, std::nullopt},
        {"dripping past 10 s in total", {{4s, "GE"}, {4s, "T "}, {4s, "/\n"}}, std::nullopt},
        {"slow but within 10 s", {{4s, "GE"}, {5s, "T /\n"}}, "GET /\n"},
    };
    // The cases also show that a line may end at end of stream, an immediate close reads as an
    // empty line rather than an error, UTF-8 is checked only on the line itself, and 200000 bytes
    // without a line feed are cut off at the limit instead of read in full.
    for (auto& c : cases) {
        FakeClock clock;
        MemoryConnection connection(c.steps, clock, std::make_shared<MemoryConnection::Record>());
        auto line = cl::read_request_line(connection, clock, limits);
        EXPECT_EQ(line.ok(), c.line.has_value()) << c.name;
        if (line.ok() && c.line) {
            EXPECT_EQ(*line, *c.line) << c.name;
        }
        EXPECT_LE(clock.elapsed(), 10s) << c.name;
    }
}

TEST(LoginOutcome, DecidesTheEventFromCodeAndState) {
    using O = std::optional<std::string>;
    struct Case {
        O code, state;
        std::string event;
        json payload;
    } cases[] = {
        {"c0de", kState, "login://code", {{"code", "c0de"}}},
        {"", kState, "login://code", {{"code", ""}}},
        {std::nullopt, kState, "login://failed", {{"reason", "malformed_request"}}},
        {"c", std::nullopt, "login://failed", {{"reason", "malformed_request"}}},
        {std::nullopt, std::nullopt, "login://failed", {{"reason", "malformed_request"}}},
        {"c", std::string(64, 'A'), "login://failed", {{"reason", "state_mismatch"}}},
        {"c", kState + "a", "login://failed", {{"reason", "state_mismatch"}}},
        {"c", "", "login://failed", {{"reason", "state_mismatch"}}},
    };
    // A missing code or state gives malformed_request; both present but unequal gives
    // state_mismatch, with equality exact in case and length, and an empty code still counts as
    // success.
    for (const auto& c : cases) {
        auto outcome = cl::decide_outcome({c.code, c.state}, kState);
        EXPECT_EQ(outcome.event, c.event);
        EXPECT_EQ(outcome.payload, c.payload);
    }
}

TEST(LoginCallbackAnswer, IsTheFixed147ByteTextPage) {
    // The 17 + 41 + 20 + 19 bytes of status and headers, 2 for the blank line and the 48-byte body
    // declared in Content-Length add up to 147.
    EXPECT_EQ(cl::kCallbackAnswer.size(), 147u);
    EXPECT_TRUE(cl::kCallbackAnswer.ends_with("\r\n\r\nYou can close this window and return to the app."));
}

// ---- the listener on in-memory sockets --------------------------------------------------------------------------------

struct ListenerRun {
    std::vector<std::pair<std::string, json>> events;
    std::shared_ptr<MemoryConnection::Record> record;
    cl::Duration elapsed;
    int accepts;
    // Number of events already emitted when finish was called, captured by the record's on_finish
    // hook.
    std::size_t events_when_drain_began = 0;
};

// Runs run_login_listener synchronously on a fresh FakeClock; `before` can set the cancel flag
// first, and the hooks below capture counts before the listener and connection are released inside
// the call.
ListenerRun run_listener(cl::Duration connect_after, std::optional<std::deque<Step>> connection, bool fail = false,
                         std::function<void(cl::CancelFlag)> before = nullptr) {
    FakeClock clock;
    Events events;
    auto listener = std::make_unique<MemoryListener>(clock, connect_after, std::move(connection), fail);
    auto* raw = listener.get();
    auto record = raw->record;
    std::size_t events_when_drain_began = 0;
    // Locals are captured by reference because the hook fires inside run_login_listener, before
    // this function returns.
    record->on_finish = [&] { events_when_drain_began = events.all().size(); };
    int accepts = 0;
    // The listener is destroyed inside run_login_listener, so its accept count must be copied out
    // here rather than read afterwards.
    raw->on_close = [&] { accepts = raw->accepts; };
    auto flag = fresh_flag();
    if (before) before(flag);
    cl::run_login_listener(std::move(listener), kState, flag, events.emitter(), clock, cl::ListenerLimits{});
    // The elapsed time is read after the call, so it includes the read time charged to the clock.
    return {events.all(), record, clock.elapsed(), accepts, events_when_drain_began};
}

TEST(LoginListener, OutcomesOfOneAttempt) {
    // "x%2Fy" checks that the code is percent-decoded before it is emitted, giving "x/y".
    const std::string good = "GET /cb?code=x%2Fy&state=" + kState + " HTTP/1.1\r\n";
    struct Case {
        const char* name;
        cl::Duration connect_after;
        std::optional<std::deque<Step>> connection;
        bool accept_fails;
        json expected;  // null: no event
        bool answered;
    } cases[] = {
        {"code delivered", 3s, std::deque<Step>{{0s, good}}, false, {"login://code", {{"code", "x/y"}}}, true},
        {"long code delivered", 0s,
         std::deque<Step>{{0s, "GET /cb?code=" + std::string(40000, 'c') + "&state=" + kState + " HTTP/1.1\r\n"}},
         false, {"login://code", {{"code", std::string(40000, 'c')}}}, true},
        {"wrong state", 0s, std::deque<Step>{{0s, "GET /?code=x&state=" + std::string(64, 'b') + " H\r\n"}}, false,
         {"login://failed", {{"reason", "state_mismatch"}}}, true},
        {"no code", 0s, std::deque<Step>{{0s, "GET /?state=" + kState + " H\r\n"}}, false,
         {"login://failed", {{"reason", "malformed_request"}}}, true},
        {"icon request", 0s, std::deque<Step>{{0s, "GET /favicon.ico HTTP/1.1\r\n"}}, false,
         {"login://failed", {{"reason", "malformed_request"}}}, true},
        {"silent client", 0s, std::deque<Step>{}, false, {"login://failed", {{"reason", "read_error"}}}, false},
        {"oversized line", 0s, std::deque<Step>{{0s, std::string(100000, 'A')}}, false,
         {"login://failed", {{"reason", "read_error"}}}, false},
        {"accept fails", 1s, std::nullopt, true, {"login://failed", {{"reason", "accept_error"}}}, false},
        {"nobody comes", 0s, std::nullopt, false, {"login://failed", {{"reason", "timeout"}}}, false},
    };
    // Only requests read completely get the answer and a drain; read errors, accept errors and
    // timeouts leave nothing written, and every case ends with exactly one event.
    for (auto& c : cases) {
        auto run = run_listener(c.connect_after, c.connection, c.accept_fails);
        ASSERT_EQ(run.events.size(), 1u) << c.name;
        EXPECT_EQ(json({run.events[0].first, run.events[0].second}), c.expected) << c.name;
        EXPECT_EQ(run.record->written, c.answered ? std::string(cl::kCallbackAnswer) : "") << c.name;
        EXPECT_EQ(run.record->finished, c.answered) << c.name;
        // The page is told before the browser's side is drained, which can take its full second.
        if (c.answered) {
            EXPECT_EQ(run.events_when_drain_began, 1u) << c.name;
        }
    }
}

// Nobody connects, so every 50 ms poll returns WouldBlock: 120 s / 50 ms = 2400 accepts, and the
// clock ends exactly at the deadline rather than past it.
TEST(LoginListener, TimesOutAfter120SecondsPollingEvery50Milliseconds) {
    auto run = run_listener(0s, std::nullopt);
    EXPECT_EQ(run.elapsed, 120s);
    EXPECT_EQ(run.accepts, 2400);
}

TEST(LoginListener, ServesOneConnectionAndClosesThePortRightAfterAccepting) {
    FakeClock clock;
    Events events;
    auto listener = std::make_unique<MemoryListener>(clock, 0s, std::deque<Step>{{5s, "GET /x\r\n"}});
    bool closed_before_read_ended = false;
    auto* raw = listener.get();
    // The only step waits 5 s, so the read cannot end before the clock reaches 5 s; on_close
    // firing earlier proves the listener was released right after accept, before the request was
    // read.
    raw->on_close = [&] { closed_before_read_ended = clock.elapsed() < 5s; };
    cl::run_login_listener(std::move(listener), kState, fresh_flag(), events.emitter(), clock, {});
    EXPECT_TRUE(closed_before_read_ended);
}

TEST(LoginListener, CancelledAttemptEndsSilently) {
    // Cancelled before it starts: no accept at all.
    auto early = run_listener(0s, std::nullopt, false, [](cl::CancelFlag f) { f->store(true); });
    EXPECT_TRUE(early.events.empty());
    // Zero accepts shows the flag is checked before the first poll.
    EXPECT_EQ(early.accepts, 0);

    // Cancelled while the browser sends its line: the browser still gets its answer, the pages hear nothing.
    FakeClock clock;
    Events events;
    auto flag = fresh_flag();
    // The first step takes 2 s, so the flag is set while the read is in progress and the rest of
    // the line follows afterwards.
    std::deque<Step> steps{{2s, "GET /?code=c&state=" + kState}, {0s, " HTTP/1.1\r\n"}};
    auto listener = std::make_unique<MemoryListener>(clock, 0s, steps);
    auto record = listener->record;
    // The flag is set by "the next attempt" while the read is in progress: emulate it through the clock.
    struct FlagOnRead final : cl::Clock {
        FakeClock& inner;
        cl::CancelFlag flag;
        FlagOnRead(FakeClock& c, cl::CancelFlag f) : inner(c), flag(std::move(f)) {}
        // Any clock reading from the 1 s mark onward sets the flag, so cancellation lands during
        // the 2 s wait of the first read step.
        cl::TimePoint now() override {
            if (inner.elapsed() >= 1s) flag->store(true);
            return inner.now();
        }
        void sleep_for(cl::Duration d) override { inner.sleep_for(d); }
    } cancelling_clock(clock, flag);
    cl::run_login_listener(std::move(listener), kState, flag, events.emitter(), cancelling_clock, {});
    // Confirms the cancellation really happened, so the empty event list is due to it and not to a
    // failed read.
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(events.all().empty());
    EXPECT_EQ(record->written, cl::kCallbackAnswer);
}

TEST(LoginRegistry, NewAttemptCancelsOnlyThePreviousOne) {
    cl::LoginRegistry registry;
    auto first = fresh_flag(), second = fresh_flag(), third = fresh_flag();
    // replace_current sets only the previous flag, never the new one, so each attempt is cancelled
    // exactly when the next registers; the first call has no predecessor to cancel.
    registry.replace_current(first);
    EXPECT_FALSE(first->load());
    registry.replace_current(second);
    EXPECT_TRUE(first->load());
    EXPECT_FALSE(second->load());
    registry.replace_current(third);
    EXPECT_TRUE(second->load());
    EXPECT_FALSE(third->load());
}

// ---- the command with in-memory parts ------------------------------------------------------------------------------------

struct FakePlatform {
    // Shared with the LoginPlatform, so the listener thread and the test use the same clock.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    int listeners_opened = 0;
    std::string open_error;
    std::uint32_t random_status = 0;

    cl::LoginPlatform make() {
        cl::LoginPlatform p;
        // Counts every attempt to open, failed ones included, so the refusal test can tell whether
        // the URL checks ran before binding.
        p.open_listener = [this]() -> common::Result<std::unique_ptr<cl::Listener>> {
            ++listeners_opened;
            if (!open_error.empty()) return common::error(open_error);
            // No connection ever appears, so the listener runs to its timeout on the in-memory
            // clock.
            return std::unique_ptr<cl::Listener>(std::make_unique<MemoryListener>(*clock, 0s, std::nullopt));
        };
        // Every state byte is 0xAB, giving a state of "ab" repeated 32 times; random_status lets a
        // case make the source fail.
        p.random = [this](std::span<std::uint8_t> b) {
            std::fill(b.begin(), b.end(), 0xAB);
            return random_status;
        };
        p.clock = clock;
        return p;
    }
};

TEST(StartCompanionLogin, RefusalsComeBackAsErrorTextsBeforeAnyBrowserStarts) {
    struct Case {
        const char* name;
        std::string url;
        std::string open_error;
        std::uint32_t random_status;
        std::string expected;
        int listeners_opened;
    } cases[] = {
        {"bad scheme", "HTTPS://w.test", "", 0, "login_url must be an http(s) URL", 0},
        {"control character", "https://w.test/\n", "", 0, "login_url must not contain control characters", 0},
        {"bind", "https://w.test", "failed to bind loopback listener: no", 0, "failed to bind loopback listener: no",
         1},
        {"random", "https://w.test", "", 38, "failed to generate login state (0x00000026)", 1},
    };
    // The cases fix the order of checks: URL errors come before any listener is opened, a bind
    // error after one open attempt, and a random-source failure after the listener exists; the
    // opener is never reached, and status 38 appears as 0x00000026.
    for (const auto& c : cases) {
        FakePlatform fake;
        fake.open_error = c.open_error;
        fake.random_status = c.random_status;
        cl::LoginRegistry registry;
        Events events;
        int opened = 0;
        auto status = cl::start_companion_login(
            registry, c.url, events.emitter(),
            [&](const std::string&) {
                ++opened;
                return common::Status();
            },
            fake.make());
        ASSERT_FALSE(status.ok()) << c.name;
        EXPECT_EQ(status.error(), c.expected) << c.name;
        EXPECT_EQ(opened, 0) << c.name;
        EXPECT_EQ(fake.listeners_opened, c.listeners_opened) << c.name;
    }
}

TEST(StartCompanionLogin, OpensTheAddressWithPortAndState) {
    FakePlatform fake;
    cl::LoginRegistry registry;
    Events events;
    std::string opened;
    auto status = cl::start_companion_login(
        registry, "https://w.test/api/auth/companion/start", events.emitter(),
        [&](const std::string& url) {
            opened = url;
            return common::Status();
        },
        fake.make());
    ASSERT_TRUE(status.ok()) << status.error();
    std::string state;
    for (int i = 0; i < 32; ++i) state += "ab";
    // Port 4242 comes from MemoryListener and the 64-character state from the 0xAB bytes.
    EXPECT_EQ(opened, "https://w.test/api/auth/companion/start?port=4242&state=" + state);
    // Nobody answers: the in-memory clock runs out the 120 s at once.
    auto seen = events.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, json({{"reason", "timeout"}}));
}

TEST(StartCompanionLogin, BrowserFailureIsReportedAndTheListenerKeepsWaiting) {
    FakePlatform fake;
    cl::LoginRegistry registry;
    Events events;
    // The opener's error comes back with kBrowserFailedPrefix, yet the listener thread has already
    // started and still delivers its own timeout event.
    auto status = cl::start_companion_login(
        registry, "https://w.test/s", events.emitter(),
        [](const std::string&) { return common::Status(common::error("xdg-open could not be started: gone")); },
        fake.make());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "failed to open system browser: xdg-open could not be started: gone");
    auto seen = events.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "login://failed");
    EXPECT_EQ(seen[0].second, json({{"reason", "timeout"}}));
}

// ---- real loopback sockets with a stand-in browser ---------------------------------------------------------------------------

struct Address {
    // Zero means the URL did not end in the expected suffix.
    std::uint16_t port = 0;
    std::string state;
};

Address parse_address(const std::string& url) {
    std::smatch m;
    Address a;
    // The pattern demands the port and a 64-character lower-case hex state at the very end of the
    // URL, matching what build_sign_in_address appends.
    if (std::regex_search(url, m, std::regex("[?&]port=(\\d+)&state=([0-9a-f]{64})$"))) {
        a.port = static_cast<std::uint16_t>(std::stoi(m[1]));
        a.state = m[2];
    }
    return a;
}

// Returns -1 when nothing accepts on the port, which later tests use to show a listener's port is
// closed.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes; nullopt when the connection was reset.
std::optional<std::string> read_to_end(int fd) {
    std::string all;
    char buffer[1024];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // Five seconds of silence count as failure so a stuck server cannot hang the test; recv
        // returning 0 is the orderly close that ends the answer.
        if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        if (n == 0) return all;
        all.append(buffer, static_cast<std::size_t>(n));
    }
}

// A browser that follows the address: connects to the port and sends what `request` makes of the state.
struct StandInBrowser {
    std::function<std::string(const Address&)> request;
    std::promise<std::optional<std::string>> answer;
    std::thread thread;
    Address seen;

    // The address is parsed before the thread starts, so seen is filled by the time
    // start_companion_login returns; the thread reports through the promise, with nullopt when it
    // could not connect.
    cl::BrowserOpener opener() {
        return [this](const std::string& url) {
            seen = parse_address(url);
            thread = std::thread([this, a = seen] {
                const int fd = connect_to(a.port);
                if (fd < 0) {
                    answer.set_value(std::nullopt);
                    return;
                }
                const std::string bytes = request(a);
                ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                answer.set_value(read_to_end(fd));
                ::close(fd);
            });
            return common::Status();
        };
    }
    // Joining here keeps the thread from outliving the object whose fields it uses.
    ~StandInBrowser() {
        if (thread.joinable()) thread.join();
    }
};

// Everything else keeps the real defaults: loopback listener, kernel random source and steady
// clock.
cl::LoginPlatform real_platform(cl::Duration read_timeout = 10s) {
    cl::LoginPlatform p;
    p.limits.read_timeout = read_timeout;
    return p;
}

TEST(LoopbackSignIn, OutcomesOverRealSockets) {
    struct Case {
        const char* name;
        std::function<std::string(const Address&)> request;
        json expected;
        bool answered;
    } cases[] = {
        {"headers larger than one read: the answer arrives, not a reset",
         [](const Address& a) {
             // A 30000-byte header spans several 8192-byte reads after the line; the answer still
             // arriving shows the listener consumes the rest rather than tearing the connection
             // down under unread data.
             return "GET /callback?code=c&state=" + a.state + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                    std::string(30000, 'k') + "\r\n\r\n";
         },
         {"login://code", {{"code", "c"}}}, true},
        {"success",
         [](const Address& a) {
             // "%2B" decodes to "+" while the literal "+" stays, giving "one+two+3".
             return "GET /callback?code=one%2Btwo+3&state=" + a.state +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: stand-in\r\nAccept: */*\r\n\r\n";
         },
         {"login://code", {{"code", "one+two+3"}}}, true},
        {"wrong state",
         [](const Address& a) {
             // Upper-casing keeps the state's length but breaks the exact comparison.
             std::string upper = a.state;
             for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
             return "GET /callback?code=x&state=" + upper + " HTTP/1.1\r\nHost: x\r\n\r\n";
         },
         {"login://failed", {{"reason", "state_mismatch"}}}, true},
        {"missing code",
         [](const Address& a) { return "GET /callback?state=" + a.state + " HTTP/1.1\r\nHost: x\r\n\r\n"; },
         {"login://failed", {{"reason", "malformed_request"}}}, true},
        {"line that never ends", [](const Address& a) { return "GET /callback?code=x&state=" + a.state; },
         {"login://failed", {{"reason", "read_error"}}}, false},
        {"code longer than a read buffer",
         [](const Address& a) {
             // The line is longer than one 8192-byte read buffer but below the 64 KiB limit.
             return "GET /callback?code=" + std::string(30000, 'c') + "&state=" + a.state + " HTTP/1.1\r\n\r\n";
         },
         {"login://code", {{"code", std::string(30000, 'c')}}}, true},
        {"oversized line", [](const Address&) { return "GET /" + std::string(70000, 'x'); },
         {"login://failed", {{"reason", "read_error"}}}, false},
    };
    // The 300 ms read timeout lets the cases whose line never completes fail quickly instead of
    // after 10 s.
    for (auto& c : cases) {
        cl::LoginRegistry registry;
        Events events;
        StandInBrowser browser;
        browser.request = c.request;
        auto status = cl::start_companion_login(registry, "http://127.0.0.1:9/start", events.emitter(),
                                                browser.opener(), real_platform(300ms));
        ASSERT_TRUE(status.ok()) << c.name << ": " << status.error();
        ASSERT_NE(browser.seen.port, 0) << c.name;
        auto seen = events.wait_for(1);
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(json({seen[0].first, seen[0].second}), c.expected) << c.name;
        auto answer = browser.answer.get_future().get();
        if (c.answered) {
            ASSERT_TRUE(answer.has_value()) << c.name << ": the browser saw a reset";
            EXPECT_EQ(*answer, cl::kCallbackAnswer) << c.name;
        } else {
            // A refused line gets no answer; the browser sees either a reset or an empty close.
            EXPECT_TRUE(!answer || answer->empty()) << c.name;
        }
        // One connection only: the port is closed afterwards.
        EXPECT_EQ(connect_to(browser.seen.port), -1) << c.name;
    }
}

TEST(LoopbackSignIn, TimeoutOverARealListener) {
    cl::LoginRegistry registry;
    Events events;
    auto platform = real_platform();
    // The in-memory clock lets the real listener's polls pass without waiting, while the socket
    // stays real so the closed port can be checked.
    platform.clock = std::make_shared<FakeClock>();  // 2400 polls pass in no time
    Address address;
    auto status = cl::start_companion_login(
        registry, "https://w.test/s", events.emitter(),
        [&](const std::string& url) {
            address = parse_address(url);
            return common::Status();
        },
        platform);
    ASSERT_TRUE(status.ok());
    auto seen = events.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, json({{"reason", "timeout"}}));
    // The pause leaves time for any stray second event to show up before the count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(events.all().size(), 1u);
    EXPECT_EQ(connect_to(address.port), -1);
}

// Registering the second attempt cancels the first, whose listener is still polling; only the
// second attempt's code reaches the pages.
TEST(LoopbackSignIn, NewerAttemptStopsTheOlderOneWithoutAnEvent) {
    cl::LoginRegistry registry;
    Events events;
    Address first;
    auto status = cl::start_companion_login(
        registry, "https://w.test/s", events.emitter(),
        [&](const std::string& url) {
            first = parse_address(url);
            return common::Status();
        },
        real_platform());
    ASSERT_TRUE(status.ok());

    StandInBrowser browser;
    browser.request = [](const Address& a) { return "GET /cb?code=second&state=" + a.state + " HTTP/1.1\r\n\r\n"; };
    ASSERT_TRUE(cl::start_companion_login(registry, "https://w.test/s", events.emitter(), browser.opener(),
                                          real_platform())
                    .ok());
    ASSERT_NE(first.port, browser.seen.port);
    auto seen = events.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, json({{"code", "second"}}));

    // The first listener notices within one poll and closes its port; a late browser finds it closed.
    bool closed = false;
    // Retries for up to about 1 s in 10 ms steps, since the first listener notices the flag only
    // at its next poll.
    for (int i = 0; i < 100 && !closed; ++i) {
        std::this_thread::sleep_for(10ms);
        const int fd = connect_to(first.port);
        closed = fd < 0;
        if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(closed);
    // A further wait confirms the cancelled attempt emitted nothing on its way out.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events.all().size(), 1u);
}

TEST(LoopbackSignIn, ACancelledFirstAttemptCannotCompleteWithItsState) {
    // A browser of the first attempt that is already connected when the second starts is answered, but its code
    // reaches no page.
    cl::LoginRegistry registry;
    Events events;
    Address first;
    // The first listener tells when it has accepted the browser's connection (and waits for its line).
    struct TellingListener final : cl::Listener {
        std::unique_ptr<cl::Listener> inner;
        std::promise<void>& accepted;
        TellingListener(std::unique_ptr<cl::Listener> l, std::promise<void>& a) : inner(std::move(l)), accepted(a) {}
        std::uint16_t port() const override { return inner->port(); }
        cl::Accepted accept() override {
            cl::Accepted a = inner->accept();
            if (a.status == cl::AcceptStatus::Accepted) accepted.set_value();
            return a;
        }
    };
    std::promise<void> accepted;
    cl::LoginPlatform first_platform = real_platform();
    first_platform.open_listener = [&]() -> common::Result<std::unique_ptr<cl::Listener>> {
        auto listener = cl::open_loopback_listener();
        if (!listener.ok()) return listener;
        return std::unique_ptr<cl::Listener>(std::make_unique<TellingListener>(std::move(*listener), accepted));
    };
    ASSERT_TRUE(cl::start_companion_login(
                    registry, "https://w.test/s", events.emitter(),
                    [&](const std::string& url) {
                        first = parse_address(url);
                        return common::Status();
                    },
                    first_platform)
                    .ok());
    // Connecting before the second attempt starts, and waiting for the accept, puts the first
    // listener inside read_request_line when the cancel arrives.
    const int fd = connect_to(first.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(accepted.get_future().wait_for(60s), std::future_status::ready);
    ASSERT_TRUE(cl::start_companion_login(registry, "https://w.test/s", events.emitter(),
                                          [](const std::string&) { return common::Status(); }, real_platform())
                    .ok());
    // The line carries the first attempt's valid state, so only the cancellation can keep its code
    // from being emitted.
    const std::string line = "GET /?code=late&state=" + first.state + " HTTP/1.1\r\n\r\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    auto answer = read_to_end(fd);
    ::close(fd);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, cl::kCallbackAnswer);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(events.all().empty());
}

// ---- the browser opener ----------------------------------------------------------------------------------------------

TEST(LoginBrowserOpener, PassesTheAddressAsOneArgumentWithoutAShell) {
    namespace fs = std::filesystem;
    // A per-process directory keeps parallel runs apart; it is cleared first so a leftover from an
    // earlier run cannot satisfy the checks.
    const fs::path dir = fs::temp_directory_path() / ("login-opener-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The file name is full of shell syntax; had it passed through a shell, substitution or a
    // split at ";" or "&" would have created other files, or none with this name.
    const fs::path target = dir / "a;b $(touch x) `id` 'q'&state=1";
    ASSERT_TRUE(cl::spawn_detached({"touch", target.string()}).ok());
    for (int i = 0; i < 500 && !fs::exists(target); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(target));
    // Exactly one entry proves nothing else was created in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(LoginBrowserOpener, StartsTheProgramInASessionOfItsOwn) {
    namespace fs = std::filesystem;
    const fs::path copy = fs::temp_directory_path() / ("login-opener-stat-" + std::to_string(::getpid()));
    fs::remove(copy);
    // /proc/self/stat as read by cp describes cp itself, the spawned process, so its fields show
    // which session it ended up in.
    ASSERT_TRUE(cl::spawn_detached({"cp", "/proc/self/stat", copy.string()}).ok());
    std::string stat;
    for (int i = 0; i < 500 && stat.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream in(copy);
        std::getline(in, stat);
    }
    fs::remove(copy);
    // Fields: pid (comm) state ppid pgrp session ...; a session leader's session id is its own pid.
    std::smatch m;
    // The greedy ".*" between the parentheses tolerates a command name with spaces or parentheses;
    // groups 1, 2 and 3 are pid, pgrp and session.
    ASSERT_TRUE(std::regex_search(stat, m, std::regex("^(\\d+) \\(.*\\) \\S+ \\d+ (\\d+) (\\d+)"))) << stat;
    EXPECT_EQ(m[3], m[1]);
    // Differing from the test's own session shows the child really left it.
    EXPECT_NE(std::stoi(m[3]), ::getsid(0));
}

TEST(LoginBrowserOpener, AProgramThatCannotStartIsAnError) {
    auto status = cl::spawn_detached({"no-such-program-for-login-test", "https://w.test"});
    ASSERT_FALSE(status.ok());
    // The error text is the program name, " could not be started: " and the system's message for
    // the failure.
    EXPECT_EQ(status.error(), "no-such-program-for-login-test could not be started: No such file or directory");
}

}  // namespace
