/*
 * Tests the one-answer rule of shell::Responder: only the first resolve or reject reaches the
 * sink, copies share one state, and eight threads racing to answer still produce exactly one sink
 * call.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/shell.h"

namespace {

// Records what the sink received; count shows whether a later answer slipped through.
struct Answer {
    int count = 0;
    bool ok = false;
    shell::Json value;
};

TEST(Responder, FirstAnswerWinsWhateverItsKind) {
    struct Case {
        const char* name;
        std::function<void(const shell::Responder&)> answer;
        bool ok;
        shell::Json value;
    };
    // In each case the second call must be dropped, so "resolve twice" expects the null of the
    // first resolve, not 1.
    const std::vector<Case> cases = {
        {"resolve then reject", [](const shell::Responder& r) { r.resolve(7); r.reject("late"); }, true, 7},
        {"reject then resolve", [](const shell::Responder& r) { r.reject("no"); r.resolve(7); }, false, "no"},
        {"resolve twice", [](const shell::Responder& r) { r.resolve(nullptr); r.resolve(1); }, true, nullptr},
    };
    for (const auto& c : cases) {
        Answer answer;
        shell::Responder responder([&](bool ok, shell::Json value) {
            ++answer.count;
            answer.ok = ok;
            answer.value = std::move(value);
        });
        EXPECT_FALSE(responder.answered()) << c.name;
        c.answer(responder);
        EXPECT_TRUE(responder.answered()) << c.name;
        EXPECT_EQ(answer.count, 1) << c.name;
        EXPECT_EQ(answer.ok, c.ok) << c.name;
        EXPECT_EQ(answer.value, c.value) << c.name;
    }
}

TEST(Responder, CopiesShareTheOneAnswer) {
    int count = 0;
    shell::Responder original([&](bool, shell::Json) { ++count; });
    // The copy shares the original's state, so the reject through the original finds it already
    // answered.
    shell::Responder copy = original;
    copy.resolve(1);
    original.reject("again");
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(original.answered());
}

TEST(Responder, RacingThreadsAnswerOnce) {
    std::atomic<int> count{0};
    shell::Responder responder([&](bool, shell::Json) { count.fetch_add(1); });
    std::vector<std::thread> threads;
    // Each thread captures its own copy of the responder, and all of them race on the one shared
    // atomic flag.
    for (int i = 0; i < 8; ++i) threads.emplace_back([responder, i] { responder.resolve(i); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(count.load(), 1);
}

}  // namespace
