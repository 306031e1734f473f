/*
 * Tests that FairQueue serves pages in turns while keeping each page's own order, bounds each page
 * separately, and forgets a dropped page. drain calls take until it answers none.
 */
#include "shell/qt/fair_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::qt::FairQueue;

// Takes everything, as "page:item" in the order taken.
std::vector<std::string> drain(FairQueue<int>& queue) {
    std::vector<std::string> taken;
    while (auto next = queue.take()) taken.push_back(next->first + ":" + std::to_string(next->second));
    return taken;
}

TEST(FairQueue, TakesFromThePagesInTurnEachInItsOwnOrder) {
    FairQueue<int> queue;
    for (int i = 0; i < 4; ++i) queue.push("burst", i);
    queue.push("other", 100);
    queue.push("third", 200);
    queue.push("other", 101);
    // burst has the first turn because it pushed first. A page with items left goes to the back of
    // the turns, so the order is burst, other, third, burst, other, then burst alone.
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"burst:0", "other:100", "third:200", "burst:1", "other:101",
                                                       "burst:2", "burst:3"}));
    EXPECT_TRUE(queue.empty());
}

TEST(FairQueue, AnotherPagesCallWaitsForAtMostOneCallOfTheBurst) {
    FairQueue<int> queue;
    for (int i = 0; i < 1000; ++i) queue.push("burst", i);
    ASSERT_EQ(queue.take()->second, 0);
    ASSERT_EQ(queue.take()->second, 1);
    // Here the turns hold only burst, which was queued again after item 1; other joins behind it,
    // so item 2 comes first, then other.
    queue.push("other", 7);  // arrives while the burst is being served
    EXPECT_EQ(queue.take()->second, 2);
    EXPECT_EQ(queue.take()->first, "other");
    // 1000 pushed and 3 taken leave 997.
    EXPECT_EQ(queue.waiting("burst"), 997u);
}

TEST(FairQueue, RefusesPastItsBoundPerPageAndMakesRoomAsItemsAreTaken) {
    FairQueue<int> queue(3);
    EXPECT_TRUE(queue.push("a", 1));
    EXPECT_TRUE(queue.push("a", 2));
    EXPECT_TRUE(queue.push("a", 3));
    EXPECT_FALSE(queue.push("a", 4));
    EXPECT_TRUE(queue.push("b", 1));  // each page has its own bound
    // This take serves a's item 1, freeing a place for 5; b's turn now comes before a's requeued
    // turn.
    queue.take();
    EXPECT_TRUE(queue.push("a", 5));
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"b:1", "a:2", "a:3", "a:5"}));
}

TEST(FairQueue, ForgetsAPageThatIsGone) {
    FairQueue<int> queue;
    queue.push("gone", 1);
    queue.push("stays", 2);
    queue.push("gone", 3);
    queue.drop("gone");
    // Dropping a page that has nothing waiting does nothing.
    queue.drop("never there");
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"stays:2"}));
    EXPECT_EQ(shell::qt::busy_refusal(), "busy: a page may have at most 1024 calls waiting");
}

}  // namespace
