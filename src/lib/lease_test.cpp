/*
 * Tests lease parsing and poll naming as pure functions over JSON. It then drives
 * handle_connection_state through the shell fixture with its hand-moved clock. The checks cover
 * the logged lease lines and the stored expiry, expiry exactly at the deadline and never earlier,
 * that an end or a renewal makes older timers harmless, and that a flood of page-emitted lease
 * events adds no threads.
 */
#include "lib/lease.h"

#include <dirent.h>
#include <gmock/gmock.h>

#include "lib/debug_log.h"
#include "lib/test_support.h"

namespace lib {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using testing::ShellTest;
using Json = shell::Json;

TEST(Lease, PayloadsAndTheirOutcomes) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> nanoseconds;  // a grant
        bool end;                                 // else: invalid
    };
    // Key order does not matter. 0.5 ms must give 500000 ns and 0.000001 ms gives 1 ns, while
    // 0.0000001 ms floors to 0 and is invalid.
    std::vector<Case> cases = {
        {R"({"valid": true, "leaseDurationMs": 30000})", 30000000000, false},
        {R"({"leaseDurationMs": 999, "valid": true})", 999000000, false},
        {R"({"valid": true, "leaseDurationMs": 0.5})", 500000, false},
        {R"({"valid": true, "leaseDurationMs": 0.000001})", 1, false},
        {R"({"valid": false})", std::nullopt, true},
        {R"({"valid": true, "leaseDurationMs": 30000.5})", std::nullopt, false},
        {R"({"valid": true, "leaseDurationMs": 0})", std::nullopt, false},
        {R"({"valid": true, "leaseDurationMs": -5})", std::nullopt, false},
        {R"({"valid": true, "leaseDurationMs": 0.0000001})", std::nullopt, false},
        {R"({"valid": true, "leaseDurationMs": "1000"})", std::nullopt, false},
        {R"({"valid": true, "leaseDurationMs": 1000, "extra": 1})", std::nullopt, false},
        {R"({"valid": true})", std::nullopt, false},
        {R"({"valid": false, "leaseDurationMs": 0})", std::nullopt, false},
        {R"({"valid": "true", "leaseDurationMs": 1000})", std::nullopt, false},
        {R"({"valid": 1})", std::nullopt, false},
        {R"([true, 1000])", std::nullopt, false},
        {R"(null)", std::nullopt, false},
        {R"({})", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_lease_payload(Json::parse(c.text));
        if (c.nanoseconds) {
            // ASSERT leaves the test before std::get could throw on the wrong alternative.
            ASSERT_TRUE(std::holds_alternative<nanoseconds>(parsed)) << c.text;
            EXPECT_EQ(std::get<nanoseconds>(parsed).count(), *c.nanoseconds) << c.text;
        } else if (c.end) {
            EXPECT_TRUE(std::holds_alternative<LeaseEnd>(parsed)) << c.text;
        } else {
            EXPECT_TRUE(std::holds_alternative<LeaseInvalid>(parsed)) << c.text;
        }
    }
}

TEST(Lease, PollOutcomeNames) {
    struct Case {
        std::string text;
        std::string name;
    };
    // Extra keys are allowed. Another case, a leading space, a non-string outcome or a non-object
    // payload all give "unrecognized".
    std::vector<Case> cases = {
        {R"({"outcome":"ok"})", "ok"},           {R"({"outcome":"http_401_403"})", "http_401_403"},
        {R"({"outcome":"http_5xx"})", "http_5xx"}, {R"({"outcome":"http_other","x":1})", "http_other"},
        {R"({"outcome":"network_error"})", "network_error"}, {R"({"outcome":"not_fresh"})", "not_fresh"},
        {R"({"outcome":"HTTP_5XX"})", "unrecognized"}, {R"({"outcome":" ok"})", "unrecognized"},
        {R"({"outcome":1})", "unrecognized"},      {R"({})", "unrecognized"},
        {R"("ok")", "unrecognized"},               {R"(["ok"])", "unrecognized"},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_lease_outcome(Json::parse(c.text)), c.name) << c.text;
}

class LeaseTest : public ShellTest {
protected:
    std::optional<MonotonicInstant> stored_expiry() { return copy_overlay_state().lease_expires_at; }
    std::vector<std::string> lease_messages() {
        std::vector<std::string> out;
        // Keeps lines that mention "lease" but drops the overlay status lines, whose no-lease
        // reason also contains the word.
        for (const auto& m : messages())
            if (m.find("lease") != std::string::npos && m.rfind("[overlay]", 0) != 0 && m.rfind("overlay ", 0) != 0)
                out.push_back(m);
        return out;
    }
    bool timer_idle() {
        auto& state = process_state();
        std::lock_guard lock(state.lease_timer_mutex);
        // No timer counts as idle; otherwise this waits up to 5 s for the timer to have nothing
        // pending.
        return !state.lease_timer || state.lease_timer->wait_idle(seconds(5));
    }
};

TEST_F(LeaseTest, ArrivalRenewalEndAndInvalidPayloadsAreLoggedAndStored) {
    auto& app = make_app();
    ASSERT_TRUE(init_debug_log(app, false) == std::nullopt);
    install();
    ASSERT_TRUE(init_debug_log(app, true));
    handle_connection_state(app, Json{{"valid", false}});                        // nothing before, nothing now
    handle_connection_state(app, Json{{"valid", true}, {"leaseDurationMs", 30000}});
    EXPECT_EQ(stored_expiry(), clock->monotonic_now() + seconds(30));
    handle_connection_state(app, Json{{"valid", true}, {"leaseDurationMs", 5000}});  // a renewal may shorten
    EXPECT_EQ(stored_expiry(), clock->monotonic_now() + seconds(5));
    handle_connection_state(app, Json{{"valid", true}, {"leaseDurationMs", 1000}, {"extra", 1}});  // ends it
    EXPECT_EQ(stored_expiry(), std::nullopt);
    // Logged as "arrived" because the payload before it cleared the lease; 999 ms truncates to 0
    // s.
    handle_connection_state(app, Json{{"valid", true}, {"leaseDurationMs", 999}});
    // The wrong case is not one of the exact names.
    handle_lease_poll(Json{{"outcome", "HTTP_5XX"}});
    EXPECT_THAT(lease_messages(),
                ElementsAre("connection lease arrived, 30s remaining", "connection lease renewed, 5s remaining",
                            "connection lease expired", "connection lease arrived, 0s remaining",
                            "lease poll: unrecognized"));
}

TEST_F(LeaseTest, ExpiresAtItsDeadlineOnAHandMovedClockAndOnlyTheLatestLeaseCounts) {
    auto& app = make_app();
    ASSERT_TRUE(init_debug_log(app, true));
    handle_connection_state(app, Json{{"valid", true}, {"leaseDurationMs", 30000}});
    // The renewal at t0+10 s moves the deadline to t0+15 s, so the first lease's timer deadline is
    // now stale.
    clock->advance(seconds(10));
    handle_connection_state(app, Json{{"valid", true}, {"leaseDurationMs", 5000}});  // now ends at t0+15 s
    // One nanosecond short of the deadline, so the lease must survive; the final nanosecond below
    // lets the timer clear it.
    clock->advance(seconds(5) - nanoseconds(1));
    std::this_thread::sleep_for(milliseconds(20));  // give a wrongly early timer the chance to fire
    EXPECT_TRUE(stored_expiry().has_value()) << "expired before its deadline";
    clock->advance(nanoseconds(1));
    ASSERT_TRUE(testing::eventually([&] { return !stored_expiry().has_value(); }));
    clock->advance(seconds(30));  // the first lease's deadline passes: nothing more happens
    ASSERT_TRUE(timer_idle());
    EXPECT_THAT(lease_messages(), ElementsAre("connection lease arrived, 30s remaining",
                                              "connection lease renewed, 5s remaining", "connection lease expired"));
    // The expiry's reconcile lists every reason except the disabled switch, since the default
    // state has the overlay enabled.
    EXPECT_TRUE(testing::eventually([&] {
        auto lines = messages();
        return std::find(lines.begin(), lines.end(),
                         "[overlay] Overlay: hidden (no active connection lease, game not running, game window "
                         "geometry unavailable, game not focused and map not open)") != lines.end();
    }));
}

TEST_F(LeaseTest, AnEndTakesEffectAtOnceAndTheOldTimerDoesNothing) {
    auto& app = make_app();
    ASSERT_TRUE(init_debug_log(app, true));
    handle_connection_state(app, Json{{"valid", true}, {"leaseDurationMs", 2000}});
    // The end leaves the 2 s timer pending with a stale deadline.
    handle_connection_state(app, Json{{"valid", false}});
    EXPECT_EQ(stored_expiry(), std::nullopt);
    handle_connection_state(app, Json{{"valid", true}, {"leaseDurationMs", 20000}});
    // After 3 s the 20 s lease must still be stored, because expire_lease_at compares the stored
    // deadline with its own.
    clock->advance(seconds(3));  // past the first lease's end, before the new one's
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(stored_expiry().has_value());
}

// Counts the entries of /proc/self/task, one per thread of this process, skipping "." and "..".
int thread_count() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (auto* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

TEST_F(LeaseTest, AFloodOfLeaseEventsKeepsTheThreadCountFlat) {
    auto& app = make_app();
    // The first grant comes before the baseline, so whatever the timer starts is already counted.
    handle_connection_state(app, Json{{"valid", true}, {"leaseDurationMs", 30000}});
    int before = thread_count();
    for (int i = 0; i < 200; ++i) app.page_emit("main", "overlay://connection-state", Json{{"valid", true}, {"leaseDurationMs", 30000}});
    // The listener accepts page senders, so the emits after it reach handle_connection_state.
    listen_connection_state(app);
    for (int i = 0; i < 200; ++i)
        app.page_emit("main", "overlay://connection-state", Json{{"valid", true}, {"leaseDurationMs", 1 + i}});
    app.flush();
    EXPECT_LE(thread_count(), before);
    EXPECT_EQ(stored_expiry(), clock->monotonic_now() + milliseconds(200));
}

}  // namespace
}  // namespace lib
