/*
 * Tests the reader against a table of accepted and refused texts. It checks that the writer's
 * output is exact and reads back, and runs load and save in a fresh folder under the system
 * temporary directory. The last test depends on the order of its steps. Reading before any save
 * must create nothing. Two saves must leave one entry in the folder. A truncated file written
 * afterwards must load as on.
 */
#include "overlay_preferences/overlay_preferences.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace overlay_preferences {
namespace {

namespace fs = std::filesystem;

TEST(OverlayPreferences, ReaderAcceptsOnlyTheStrictForms) {
    struct Case {
        std::string text;
        std::optional<bool> parsed;
    };
    // Each case pairs a text with the expected result, where none means refused. The cases cover
    // white space, extra and nested members, repeats, a byte order mark, trailing text, comments,
    // bytes that are not UTF-8 and a form feed.
    std::vector<Case> cases = {
        {R"({"overlay_enabled":false})", false},
        {R"({"overlay_enabled":true})", true},
        {R"({"overlay_enabled":false,"extra":1})", false},
        {R"({"extra":{"overlay_enabled":true},"overlay_enabled":false})", false},  // nested member is just "other"
        {" \t\r\n{ \"overlay_enabled\" : false } \n", false},
        {"[false]", false},
        {"[true]", true},
        {"[false,true]", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
        {R"({"overlay_enabled":"false"})", std::nullopt},
        {R"({"overlay_enabled":0})", std::nullopt},
        {R"({"overlay_enabled":null})", std::nullopt},
        {R"({"overlay_enabled":false,"overlay_enabled":false})", std::nullopt},  // the member twice
        {"\xEF\xBB\xBF{\"overlay_enabled\":false}", std::nullopt},                // byte order mark
        {R"({"overlay_enabled":false} x)", std::nullopt},                         // text after the value
        {R"({"overlay_enabled":false}{})", std::nullopt},
        {R"({"overlay_enabled":false /* c */})", std::nullopt},
        {"false", std::nullopt},
        {"", std::nullopt},
        {"{\"overlay_enabled\":false,\"bad\":\"\xff\"}", std::nullopt},  // not UTF-8
        {"\f{\"overlay_enabled\":false}", std::nullopt},                  // form feed is not JSON white space
    };
    // Streaming the text into the failure message names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(parse_overlay_preferences(c.text), c.parsed) << c.text;
}

TEST(OverlayPreferences, WriterIsCompactAndRoundTrips) {
    EXPECT_EQ(serialize_overlay_preferences(true), R"({"overlay_enabled":true})");
    EXPECT_EQ(serialize_overlay_preferences(false), R"({"overlay_enabled":false})");
    // Whatever the writer produces must be accepted by the reader with the same value.
    for (bool value : {true, false}) EXPECT_EQ(parse_overlay_preferences(serialize_overlay_preferences(value)), value);
}

TEST(OverlayPreferences, LoadFallsBackToOnAndSaveCreatesFoldersAndReplacesWhole) {
    // A random number in the folder name keeps repeated or parallel runs from sharing a folder,
    // though it does not rule this out.
    auto dir = fs::temp_directory_path() / ("prefs-test-" + std::to_string(std::random_device()()));
    // None of these folders exist yet, so the first save must create them.
    auto path = preferences_path(dir / "nested" / "zov.erivediziziva.vired");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "overlay-preferences.json");
    EXPECT_EQ(preferences_path(std::nullopt), std::nullopt);
    EXPECT_TRUE(load_overlay_preferences(std::nullopt));
    EXPECT_TRUE(load_overlay_preferences(*path));  // no file yet
    EXPECT_FALSE(fs::exists(*path));               // and none made by reading

    ASSERT_TRUE(save_overlay_preferences(*path, false).ok());
    EXPECT_FALSE(load_overlay_preferences(*path));
    std::ifstream file(*path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), R"({"overlay_enabled":false})");
    ASSERT_TRUE(save_overlay_preferences(*path, true).ok());
    EXPECT_TRUE(load_overlay_preferences(*path));
    size_t entries = 0;
    // Only the preferences file should remain. A leftover temporary from the atomic write would
    // make the count 2.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path->parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind

    // The stream truncates the file and writes an unclosed object. The parse fails, so load
    // answers true even though the text says false.
    std::ofstream(*path) << "{\"overlay_enabled\":false";  // cut short, as by a crash in an older writer
    EXPECT_TRUE(load_overlay_preferences(*path));
    // Removes the whole test folder, including the nested folders the save created.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace overlay_preferences
