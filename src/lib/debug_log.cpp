/*
 * Builds debug events through named constructors that each set only their kind's fields on a
 * zeroed base, turns each event into fixed message text, prefixes a UTC timestamp from the process
 * clock, and sends the line to write_diagnostic and then to the process's DebugLogSink.
 * init_debug_log installs one sink per process through set_debug_log, and until then
 * write_debug_event drops every event. The sink serializes file writes under its own mutex. When
 * the file's current size plus the next line would pass the cap, it renames the file to the
 * rotated name and opens a fresh one that begins with a header.
 */
#include "lib/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/shell_state.h"

namespace lib {

namespace {

// The aggregate order is kind, reasons, seconds, width, height, flag, text, so every field starts
// empty or zero and each factory below overwrites only the fields its kind reports.
DebugEvent plain(DebugEventKind kind) { return DebugEvent{kind, {}, 0, 0, 0, false, {}}; }

// The separator goes only between elements: {"a", "b"} with ", " gives "a, b", one element gives
// itself, and an empty vector gives "".
std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) joined += separator;
        joined += parts[i];
    }
    return joined;
}

// A short write continues from the offset already reached, and EINTR is retried. Any other failure
// stops the loop, so part of the line may already be in the file.
void write_all(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a failed line is dropped; the next one is tried again
        written += static_cast<std::size_t>(n);
    }
}

// "<timestamp> morrin-halvane-companion debug log: <path>\n", the first line of every file the log opens; a failure
// is ignored.
void write_header(int fd, const std::filesystem::path& path) {
    // Reads the same services clock as the event lines, so a fixed clock in tests gives the header
    // and the lines identical timestamps.
    auto& services = process_state().services;
    write_all(fd, format_utc_timestamp(services.clock->system_now()) + " morrin-halvane-companion debug log: " +
                      path.string() + "\n");
}

// Floor division for the calendar arithmetic (the values can be negative before 1970).
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

DebugEvent DebugEvent::overlay_visibility(std::vector<std::string> reasons) {
    auto e = plain(DebugEventKind::OverlayVisibility);
    e.reasons = std::move(reasons);
    return e;
}
DebugEvent DebugEvent::lease_arrived(std::uint64_t seconds) {
    auto e = plain(DebugEventKind::LeaseArrived);
    e.seconds = seconds;
    return e;
}
DebugEvent DebugEvent::lease_renewed(std::uint64_t seconds) {
    auto e = plain(DebugEventKind::LeaseRenewed);
    e.seconds = seconds;
    return e;
}
DebugEvent DebugEvent::lease_expired() { return plain(DebugEventKind::LeaseExpired); }
DebugEvent DebugEvent::game_window_found() { return plain(DebugEventKind::GameWindowFound); }
DebugEvent DebugEvent::game_window_not_found() { return plain(DebugEventKind::GameWindowNotFound); }
DebugEvent DebugEvent::game_window_rect(std::uint32_t width, std::uint32_t height) {
    auto e = plain(DebugEventKind::GameWindowRect);
    e.width = width;
    e.height = height;
    return e;
}
DebugEvent DebugEvent::game_window_rect_unusable(std::uint32_t width, std::uint32_t height) {
    auto e = plain(DebugEventKind::GameWindowRectUnusable);
    e.width = width;
    e.height = height;
    return e;
}
DebugEvent DebugEvent::tray_toggle_flipped(bool enabled) {
    auto e = plain(DebugEventKind::TrayToggleFlipped);
    e.flag = enabled;
    return e;
}
DebugEvent DebugEvent::lease_poll(std::string outcome) {
    auto e = plain(DebugEventKind::LeasePoll);
    e.text = std::move(outcome);
    return e;
}
DebugEvent DebugEvent::declared_window(std::string label, bool present) {
    auto e = plain(DebugEventKind::DeclaredWindow);
    e.text = std::move(label);
    e.flag = present;
    return e;
}
DebugEvent DebugEvent::voice_overlay_missing() { return plain(DebugEventKind::VoiceOverlayMissing); }

// Every enumerator returns from the switch. The trailing "" is reached only for a kind value
// outside the enumeration, for example an integer cast to DebugEventKind.
std::string debug_event_message(const DebugEvent& event) {
    switch (event.kind) {
        case DebugEventKind::OverlayVisibility:
            // An empty reason list is what means visible. Any reason at all produces the hidden
            // form with the reasons joined by ", ".
            if (event.reasons.empty()) return "overlay visible";
            return "overlay hidden (" + join(event.reasons, ", ") + ")";
        case DebugEventKind::LeaseArrived:
            return "connection lease arrived, " + std::to_string(event.seconds) + "s remaining";
        case DebugEventKind::LeaseRenewed:
            return "connection lease renewed, " + std::to_string(event.seconds) + "s remaining";
        case DebugEventKind::LeaseExpired: return "connection lease expired";
        case DebugEventKind::GameWindowFound: return "game window found";
        case DebugEventKind::GameWindowNotFound: return "game window not found";
        case DebugEventKind::GameWindowRect:
            return "game window rect " + std::to_string(event.width) + "x" + std::to_string(event.height);
        case DebugEventKind::GameWindowRectUnusable:
            return "game window rect " + std::to_string(event.width) + "x" + std::to_string(event.height) +
                   " (unusable)";
        case DebugEventKind::TrayToggleFlipped:
            return std::string("tray toggle flipped: overlay ") + (event.flag ? "enabled" : "disabled");
        case DebugEventKind::LeasePoll: return "lease poll: " + event.text;
        case DebugEventKind::DeclaredWindow:
            return "declared window " + event.text + ": " + (event.flag ? "present" : "missing");
        case DebugEventKind::VoiceOverlayMissing:
            return "voice_overlay window does not exist: show and hide are no_ops";
    }
    return "";
}

std::string format_utc_timestamp(std::chrono::system_clock::time_point time) {
    // Whole seconds, truncated towards zero (also before 1970), then days-to-civil with years starting in March.
    const std::int64_t s = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    // Floor division keeps the second of day sod within 0..86399 for negative times: s = -1 gives
    // days = -1 and sod = 86399, that is 23:59:59 on 1969-12-31.
    const std::int64_t days = floor_div(s, 86400);
    const std::int64_t sod = s - days * 86400;
    // Shifts the day count so that day 0 is 0000-03-01, which is 719468 days before 1970-01-01. A
    // 400-year era of 146097 days then puts each leap day at the end of its year.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Year of era, 0..399, with corrections for leap days every 4, 100 and 400 years. For
    // 1970-01-01 this gives z=719468, era=4, doe=135080, yoe=369.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index from March = 0, using the 153-day five-month pattern. Continuing the example,
    // doy=306 gives mp=10 and day=1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp 10 and 11 are January and February, which belong to the next civil year. The example
    // therefore gives month 1 and year 369+1600+1 = 1970.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    // %04lld pads the year to at least four digits. Hours, minutes and seconds all come from sod.
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(sod / 3600),
                  static_cast<long long>((sod % 3600) / 60), static_cast<long long>(sod % 60));
    return text;
}

// The sink cannot be copied, so only one owner closes this descriptor.
DebugLogSink::~DebugLogSink() {
    if (fd_ >= 0) ::close(fd_);
}

// Locked because rotate can replace fd_ with -1 or with a new descriptor while another thread
// writes.
bool DebugLogSink::has_file() {
    std::lock_guard lock(file_mutex_);
    return fd_ >= 0;
}

void DebugLogSink::write_file_line(const std::string& line) {
    std::lock_guard lock(file_mutex_);
    if (fd_ < 0) return;
    // The file's own size, so that whatever else appended to it counts too.
    struct stat status {};
    // Rotates only with a known path, a non-zero cap, a successful fstat and a non-empty file. A
    // line larger than the cap still goes into an empty file instead of rotating on every line.
    // With cap = header + 4 lines of 42 bytes, a fifth line gives size + 42 > cap.
    if (!path_.empty() && max_file_bytes_ > 0 && ::fstat(fd_, &status) == 0 && status.st_size > 0 &&
        static_cast<std::uint64_t>(status.st_size) + line.size() > max_file_bytes_) {
        rotate();
        // A failed fresh open leaves fd_ at -1, so this line and every later one reach standard
        // error only, and has_file answers false.
        if (fd_ < 0) return;
    }
    write_all(fd_, line);
}

void DebugLogSink::rotate() {
    std::filesystem::path previous = path_;
    previous += kDebugLogRotatedSuffix;
    // Replaces the older one. A file removed meanwhile simply starts anew. Without a fresh file the log goes on on
    // standard error only, rather than growing the old one without end.
    const bool moved = ::rename(path_.c_str(), previous.c_str()) == 0 || errno == ENOENT;
    // Any rename failure other than ENOENT yields -1, and the old descriptor is still closed.
    const int fresh = moved ? ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    ::close(fd_);
    fd_ = fresh;
    // Each fresh file gets its header before the line that caused the rotation.
    if (fd_ >= 0) write_header(fd_, path_);
}

namespace {

// Sets the cell once; a second sink is dropped (its file closed with it).
void set_debug_log(std::unique_ptr<DebugLogSink> sink) {
    // The mutex serializes setters. The holder takes ownership before the pointer is published, so
    // write_debug_event, which loads the pointer without this mutex, never sees a sink that
    // nothing owns.
    auto& state = process_state();
    std::lock_guard lock(state.debug_log_set_mutex);
    if (state.debug_log.load()) return;
    state.debug_log_holder = std::move(sink);
    state.debug_log.store(state.debug_log_holder.get());
}

}  // namespace

// There are three outcomes. Without debug, a disabled sink and no path. Without a folder, an
// enabled sink with no file and no path. Otherwise the path, even when the descriptor stays -1.
std::optional<std::filesystem::path> init_debug_log(const shell::App& app, bool debug, std::uint64_t max_file_bytes) {
    if (!debug) {
        set_debug_log(std::make_unique<DebugLogSink>(false, -1));
        return std::nullopt;
    }
    auto folder = log_folder(app);
    if (!folder) {
        set_debug_log(std::make_unique<DebugLogSink>(true, -1));
        return std::nullopt;
    }
    auto path = *folder / kDebugLogFileName;
    int fd = -1;
    std::error_code error;
    // A folder that cannot be created leaves fd at -1, so the open is skipped.
    std::filesystem::create_directories(*folder, error);
    if (!error) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // The header goes through a duplicate of the handle, closed at once; a failure is ignored.
        int header_fd = ::dup(fd);
        if (header_fd >= 0) {
            write_header(header_fd, path);
            ::close(header_fd);
        }
    }
    // With fd -1 the sink keeps the path, but write_file_line returns before any rotation check.
    set_debug_log(std::make_unique<DebugLogSink>(true, fd, path, max_file_bytes));
    return path;
}

// A missing or disabled sink returns before the clock is read or any text is built. The line goes
// to write_diagnostic before the file, outside the file mutex.
void write_debug_event(DebugEvent event) {
    auto& state = process_state();
    DebugLogSink* sink = state.debug_log.load();
    if (!sink || !sink->enabled()) return;
    std::string line = format_utc_timestamp(state.services.clock->system_now()) + " " + debug_event_message(event) + "\n";
    write_diagnostic(line);
    sink->write_file_line(line);
}

}  // namespace lib
