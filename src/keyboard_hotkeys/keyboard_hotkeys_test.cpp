#include <gtest/gtest.h>

#include <cstdlib>

#include "input_observer/event_recorder.h"
#include "keyboard_hotkeys/keyboard_observer.h"
#include "keyboard_hotkeys/x11_keyboard.h"

namespace keyboard_hotkeys {
namespace {

using namespace std::chrono_literals;
using input_observer::RecordedEvent;

RecordedEvent key(const char* name, const char* state) {
    return {kKeyboardEvent, {{"key", name}, {"state", state}}};
}

struct KeyboardFixture : ::testing::Test {
    input_observer::EventRecorder recorder;
    std::shared_ptr<MemoryKeyboardSource> source = std::make_shared<MemoryKeyboardSource>();
    std::shared_ptr<input_observer::MemoryKeyStateProbe> probe =
        std::make_shared<input_observer::MemoryKeyStateProbe>();
    std::shared_ptr<input_observer::ManualClock> clock = std::make_shared<input_observer::ManualClock>();
    KeyboardObserver observer{recorder.emit(), source, probe, clock};

    void SetUp() override {
        observer.start();
        ASSERT_TRUE(observer.wait_until_listening(input_observer::kWaitLimit));
        clock->wait_for_sleepers(1);
    }
    // Feeds records and answers everything emitted once the last expected event arrived.
    std::vector<RecordedEvent> feed(const std::vector<KeyRecord>& records, std::size_t expected) {
        for (const auto& r : records) source->push(r);
        recorder.wait_for(expected);
        std::this_thread::sleep_for(20ms);  // anything beyond the expected count shows up too
        return recorder.events();
    }
};

TEST(KeyName, DecimalCodeWithoutPadding) {
    EXPECT_EQ(key_name(65), "VK_65");
    EXPECT_EQ(key_name(0), "VK_0");
    EXPECT_EQ(key_name(255), "VK_255");
    EXPECT_EQ(key_name(65535), "VK_65535");
}

TEST_F(KeyboardFixture, RecordSequences) {
    struct Case {
        const char* what;
        std::vector<KeyRecord> records;
        std::vector<RecordedEvent> events;
    };
    const std::vector<Case> cases = {
        {"press, repeats, release", {{86, false}, {86, false}, {86, false}, {86, true}},
         {key("VK_86", "pressed"), key("VK_86", "released")}},
        {"release of a key pressed before the start", {{66, true}}, {}},
        {"two keys with one code are one key", {{16, false}, {16, false}, {16, true}, {16, true}},
         {key("VK_16", "pressed"), key("VK_16", "released")}},
        {"codes 0 and 255", {{0, false}, {255, false}, {0, true}, {255, true}},
         {key("VK_0", "pressed"), key("VK_255", "pressed"), key("VK_0", "released"), key("VK_255", "released")}},
        {"interleaved keys keep their order", {{87, false}, {65, false}, {87, true}, {65, true}},
         {key("VK_87", "pressed"), key("VK_65", "pressed"), key("VK_87", "released"), key("VK_65", "released")}},
    };
    for (const auto& c : cases) {
        recorder.clear();
        EXPECT_EQ(feed(c.records, c.events.size()), c.events) << c.what;
    }
}

TEST_F(KeyboardFixture, HeldKeyHeartbeatsThenMissedReleaseIsMadeUp) {
    probe->set_down(77, true);
    feed({{77, false}}, 1);
    for (int i = 0; i < 3; ++i) clock->advance(5s);
    auto heartbeats = recorder.wait_for(3, input_observer::kWaitLimit, [](const RecordedEvent& e) { return e.event == "ptt://heartbeat"; });
    ASSERT_EQ(heartbeats.size(), 3u);
    EXPECT_EQ(heartbeats[0].payload.dump(), R"({"id":"VK_77"})");

    probe->set_down(77, false);
    clock->advance(5s);
    auto events = recorder.wait_for(5);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events.back(), key("VK_77", "released"));

    // The late release record finds the key up already: nothing more.
    EXPECT_EQ(feed({{77, true}}, 5).size(), 5u);
}

TEST(KeyboardObserverStart, NoDisplayIsOneFailedStartAndSecondCallDoesNothing) {
    static bool ran = false;  // the production start works once per process; a repeated run has nothing to see
    if (ran) GTEST_SKIP() << "the keyboard observer starts once per process";
    ran = true;
    unsetenv("DISPLAY");
    input_observer::EventRecorder recorder;
    start_keyboard_observer(recorder.emit());
    start_keyboard_observer(recorder.emit());
    auto events = recorder.wait_for(1);
    std::this_thread::sleep_for(100ms);
    events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "ptt://native-error");
    EXPECT_EQ(events[0].payload.dump(), "\"KEYBOARD_OBSERVER_START_FAILED\"");
}

TEST(KeyMap, StandardKeyboardByPosition) {
    struct Case {
        unsigned x_keycode;
        std::uint16_t virtual_key;
        const char* key;
    };
    const Case cases[] = {
        {9, 27, "Esc"},         {10, 49, "1"},           {19, 48, "0"},           {38, 65, "A"},
        {55, 86, "V"},          {56, 66, "B"},           {58, 77, "M"},           {65, 32, "Space"},
        {50, 16, "LeftShift"},  {62, 16, "RightShift"},  {37, 17, "LeftCtrl"},    {105, 17, "RightCtrl"},
        {64, 18, "LeftAlt"},    {108, 18, "RightAlt"},   {133, 91, "LeftWin"},    {134, 92, "RightWin"},
        {135, 93, "Apps"},      {67, 112, "F1"},         {95, 122, "F11"},        {96, 123, "F12"},
        {191, 124, "F13"},      {36, 13, "Enter"},       {104, 13, "NumEnter"},   {22, 8, "Backspace"},
        {23, 9, "Tab"},         {66, 20, "CapsLock"},    {110, 36, "Home"},       {111, 38, "Up"},
        {113, 37, "Left"},      {116, 40, "Down"},       {118, 45, "Insert"},     {119, 46, "Delete"},
        {90, 96, "Num0"},       {87, 97, "Num1"},        {79, 103, "Num7"},       {63, 106, "Num*"},
        {86, 107, "Num+"},      {82, 109, "Num-"},       {91, 110, "Num."},       {106, 111, "Num/"},
        {77, 144, "NumLock"},   {78, 145, "ScrollLock"}, {127, 19, "Pause"},      {107, 44, "PrintScreen"},
        {47, 186, ";"},         {21, 187, "="},          {59, 188, ","},          {20, 189, "-"},
        {60, 190, "."},         {61, 191, "/"},          {49, 192, "`"},          {34, 219, "["},
        {51, 220, "\\"},        {35, 221, "]"},          {48, 222, "'"},          {94, 226, "<>"},
        {93, 256 + 93, "unknown key code"},              {255, 256 + 255, "highest key code"},
    };
    for (const auto& c : cases) EXPECT_EQ(virtual_key_for_x_keycode(c.x_keycode), c.virtual_key) << c.key;
    EXPECT_EQ(x_keycodes_for_virtual_key(16), (std::vector<unsigned>{50, 62}));
    EXPECT_EQ(x_keycodes_for_virtual_key(13), (std::vector<unsigned>{36, 104}));
    EXPECT_EQ(x_keycodes_for_virtual_key(349), (std::vector<unsigned>{93}));
}

}  // namespace
}  // namespace keyboard_hotkeys
