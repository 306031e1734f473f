#pragma once
// What the game window watcher publishes as "game://state" every 400 ms, and the strict reader that the shell's
// listener and tests apply to it. Writer: {"running":bool,"focused":bool,"rect":null|{"x","y","width","height"}},
// fields in that order: one writer, whose value is what the watcher emits and whose text is its compact dump.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace game_window {

// The game window's client area in screen pixels. The watcher only writes one whose width and height are above 0.
struct GameClientRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const GameClientRect&) const = default;
};

struct GameState {
    bool running = false;  // a game window was found in the latest pass
    bool focused = false;  // the foreground window is the game window or owned by it, directly or further up
    std::optional<GameClientRect> rect;  // present only when usable
    bool operator==(const GameState&) const = default;
};

inline constexpr const char* kGameStateEvent = "game://state";

// The payload of "game://state": an ordered JSON value, members in the order above.
nlohmann::ordered_json game_state_json(const GameState& state);
// Its exact compact text.
std::string write_game_state(const GameState& state);

// Reads a "game://state" payload text. Accepts the object form (keys in any order, "rect" absent or null allowed,
// unknown keys skipped) and the array form [running, focused, rect]; refuses a repeated key, a number with a
// fraction or an exponent, a value out of range, and any other shape. Error texts name what was expected:
// "struct GameState", "struct GameState with 3 elements", "struct GameClientRect",
// "struct GameClientRect with 4 elements".
common::Result<GameState> parse_game_state(std::string_view text);
// The same rules for a value already read (a repeated key cannot be seen any more), of either kind: the ordered
// one is what the watcher emits, so its native listeners read a report without copying it.
common::Result<GameState> game_state_from_json(const nlohmann::json& value);
common::Result<GameState> game_state_from_json(const nlohmann::ordered_json& value);

}  // namespace game_window
