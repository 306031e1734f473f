/*
 * Runs one pass of the game window search and the watcher thread that repeats it. read_game_state
 * reads this process's id and the foreground window once, then hands one GameWindowSearch to
 * test_game_window for every top-level window. A match overwrites both the found window and its
 * rectangle, so the last match in enumeration order decides the result, and focus is judged only
 * against that window. GameWindowWatcher runs that pass on its own thread and emits the ordered
 * JSON payload after each pass, sleeping through an injected Sleeper whose interrupt ends the
 * loop. MemoryWindowSource answers from plain containers by linear search, giving 0, "" or none
 * for an unknown window.
 */
#include "game_window/game_window.h"

#include <limits>
#include <mutex>

#include "common/utf8.h"
#include "game_window/x11_window_source.h"

namespace game_window {

bool executable_name_matches(std::string_view path) {
    // Both separators are searched, so a Windows path and a POSIX path both give the last part:
    // "C:\\Games\\a.exe" gives "a.exe". A path with no separator is taken whole as the name.
    const std::size_t slash = path.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The text looked for is ASCII, and no non-ASCII capital lower-cases to a lone one of its letters, so folding
    // ASCII letters finds exactly the names that full Unicode lower-casing would.
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // The text may sit anywhere in the name. "aVizizoderazozerB" folds to lower case and matches,
    // but "/vizizoderazozer/client" does not, because only "client" is searched.
    return lower.find(kGameExecutableText) != std::string::npos;
}

// Only the white space around the title is trimmed. The comparison is exact and case-sensitive, so
// "themorrin" and "TheMorrin 2" both fail.
bool title_matches(std::string_view title) { return common::trim_unicode_white_space(title) == kGameWindowTitle; }

std::optional<GameClientRect> usable_client_rect(const ClientCorners& corners) {
    // The subtraction is done in 64 bits, so the widest span cannot overflow. For INT32_MIN to
    // INT32_MAX it gives 4294967295.
    const std::int64_t width = static_cast<std::int64_t>(corners.right) - corners.left;
    const std::int64_t height = static_cast<std::int64_t>(corners.bottom) - corners.top;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    // A width or height of 0 or less means an empty or inverted area. A side above INT32_MAX is
    // also refused, so {INT32_MIN, 0, INT32_MAX, 10} gives none, while {100, 50, 900, 650} gives
    // 800 by 600 at (100, 50).
    if (width <= 0 || height <= 0 || width > kMax || height > kMax) return std::nullopt;
    return GameClientRect{corners.left, corners.top, static_cast<std::uint32_t>(width),
                          static_cast<std::uint32_t>(height)};
}

bool is_focused(WindowSource& source, WindowId foreground, std::optional<WindowId> found) {
    if (!found || foreground == 0) return false;
    WindowId window = foreground;
    // Counting from 0 through kMaxOwnerSteps makes up to 65 comparisons. A window with no owner
    // (0), or one the source no longer knows, ends the walk early with false.
    for (int step = 0; step <= kMaxOwnerSteps; ++step) {
        if (window == *found) return true;
        window = source.owner(window);
        if (window == 0) return false;
    }
    return false;
}

// The window's owner and title are read before the executable check but tested only after it. The
// cheap visibility, minimised and process checks run first.
void test_game_window(WindowSource& source, WindowId window, GameWindowSearch& search) {
    if (!source.is_visible(window)) return;
    if (source.is_minimised(window)) return;
    const std::uint32_t pid = source.process_id(window);
    if (pid == 0 || pid == search.own_process_id) return;
    const WindowId owner = source.owner(window);
    const std::string title = source.title(window);
    const std::optional<std::string> path = source.executable_path(pid);
    if (!path || !executable_name_matches(*path)) return;
    if (owner != 0) return;
    if (!title_matches(title)) return;

    search.found_window = window;
    const std::optional<ClientCorners> corners = source.client_corners(window);
    // The rectangle is assigned even when it is none. A later match with an unusable or unreadable
    // area therefore clears the rectangle of an earlier match.
    search.client_rect = corners ? usable_client_rect(*corners) : std::nullopt;
}

GameState read_game_state(WindowSource& source) {
    GameWindowSearch search;
    search.own_process_id = source.own_process_id();
    // The foreground window is read once, before the enumeration, and is not read again during the
    // pass.
    const WindowId foreground = source.foreground_window();
    for (WindowId window : source.top_level_windows()) test_game_window(source, window, search);

    GameState state;
    state.running = search.found_window.has_value();
    state.focused = is_focused(source, foreground, search.found_window);
    state.rect = search.client_rect;
    return state;
}

GameWindowWatcher::GameWindowWatcher(Emit emit, std::shared_ptr<WindowSource> source,
                                     std::shared_ptr<input_observer::Sleeper> sleeper, input_observer::Millis period)
    : emit_(std::move(emit)), source_(std::move(source)), sleeper_(std::move(sleeper)), period_(period) {}

GameWindowWatcher::~GameWindowWatcher() { stop(); }

void GameWindowWatcher::start() {
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { run(); });
}

// Interrupting makes the sleeper's wait return false, which ends run's loop so the join can
// return. After the join the thread is no longer joinable, so the destructor's call only
// interrupts again.
void GameWindowWatcher::stop() {
    sleeper_->interrupt();
    if (thread_.joinable()) thread_.join();
}

void GameWindowWatcher::run() {
    input_observer::name_this_thread("game-watcher");
    // The do-while emits the first pass before any sleep. The loop then continues only while
    // sleep_for returns true.
    do {
        const GameState state = read_game_state(*source_);
        // A failed emit is ignored: the next pass emits again. Nothing thrown may leave this thread.
        try {
            emit_(kGameStateEvent, game_state_json(state));
        } catch (...) {
        }
    } while (sleeper_->sleep_for(period_));
}

void start_game_window_watcher(Emit emit) {
    // Kept for the life of the process, never stopped.
    auto* watcher = new GameWindowWatcher(std::move(emit), std::make_shared<X11WindowSource>(),
                                          std::make_shared<input_observer::SteadySleeper>());
    watcher->start();
}

// Returns the first window with that id, or null, which each query below turns into 0, "", false
// or none.
const MemoryWindowSource::Window* MemoryWindowSource::find(WindowId id) const {
    for (const auto& w : windows) {
        if (w.id == id) return &w;
    }
    return nullptr;
}

std::vector<WindowId> MemoryWindowSource::top_level_windows() {
    std::vector<WindowId> ids;
    for (const auto& w : windows) ids.push_back(w.id);
    return ids;
}
bool MemoryWindowSource::is_visible(WindowId window) {
    const Window* w = find(window);
    return w && w->visible;
}
bool MemoryWindowSource::is_minimised(WindowId window) {
    const Window* w = find(window);
    return w && w->minimised;
}
std::uint32_t MemoryWindowSource::process_id(WindowId window) {
    const Window* w = find(window);
    return w ? w->process_id : 0;
}
WindowId MemoryWindowSource::owner(WindowId window) {
    const Window* w = find(window);
    return w ? w->owner : 0;
}
std::string MemoryWindowSource::title(WindowId window) {
    const Window* w = find(window);
    return w ? w->title : std::string();
}
std::optional<std::string> MemoryWindowSource::executable_path(std::uint32_t process_id) {
    auto it = executables.find(process_id);
    if (it == executables.end()) return std::nullopt;
    return it->second;
}
std::optional<ClientCorners> MemoryWindowSource::client_corners(WindowId window) {
    const Window* w = find(window);
    return w ? w->corners : std::nullopt;
}

}  // namespace game_window
