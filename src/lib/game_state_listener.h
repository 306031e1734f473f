#pragma once
// The shell's own listener of the game window watcher's reports: it copies them into the overlay state, logs when
// the game window is found or lost or its rectangle changes, lays the overlay over the game's client area, hides the
// map when the game is gone and reconciles the overlay when anything changed.
#include <functional>
#include <optional>

#include "lib/shell_state.h"
#include "shell/shell.h"

namespace lib {

using GameStateReader = std::function<std::optional<GameReport>(const shell::Json& payload)>;

// Listens to "game://state" as the watcher emits it. Only the program's own emits count: a "game://state" sent by a
// page never moves the overlay or the map.
void listen_game_state(shell::App& app, GameStateReader read);

void handle_game_state(shell::App& app, const GameReport& report);

// Moves, then sizes, the window to the rectangle in physical pixels; nothing for a zero width or height.
void place_overlay_over_game(shell::App& app, const std::string& label, const GameClientRect& rect);

}  // namespace lib
