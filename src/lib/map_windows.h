#pragma once
// The map window ("map-window") and the layout editor ("layout-editor"): the command bodies that open and close
// them, the map's open flag with its event "map://state" {"open": bool}, and the window that gets the focus back
// when the map closes. Bodies answer null or the error text.
#include "common/result.h"
#include "shell/shell.h"

namespace lib {

inline constexpr const char* kMapRefused = "MAP_OPEN_REFUSED_GAME_NOT_FOCUSED";

// Records the map as open or closed; a real change emits "map://state" and reconciles the overlay.
void set_map_open(shell::App& app, bool open);

// Hides the map window when it is shown (by whatever path: its Shown and Hidden window events keep the record);
// asks the event loop nothing, so the game watcher's listener may call it on every report.
void close_map_window_if_shown(shell::App& app);

// Hides the map window (a failure is ignored: it may be gone) and records the map as closed.
void close_map_window(shell::App& app);

common::Result<shell::Json> open_map_window(shell::App& app);
common::Result<shell::Json> hide_map_window(shell::App& app);
common::Result<shell::Json> open_layout_editor_window(shell::App& app);
common::Result<shell::Json> close_layout_editor_window(shell::App& app);
common::Result<shell::Json> restore_game_focus();  // never fails

void remember_foreground_window();

// "overlay://open-layout-editor" (from the website): opens the layout editor; the result is dropped.
void listen_open_layout_editor(shell::App& app);
void handle_open_layout_editor_request(shell::App& app);

}  // namespace lib
