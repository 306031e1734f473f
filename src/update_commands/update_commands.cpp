/*
 * Implements the update commands and the start-up install of a downloaded update. update_check and
 * update_download each build an updater with request limits bound to a deadline, honouring an
 * endpoint override read from a settings file in the config folder. A download runs behind a
 * process-wide mutex, emits progress events, and stores the installer in a pending folder next to
 * a JSON marker naming its version and file. At the next start, process_pending_update_marker
 * reads and deletes the marker, checks that the server still offers the same version, verifies the
 * signature and installs. Success calls the exit callback with 0; a failed apply deletes the
 * pending installer.
 */
#include "update_commands/update_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>

#include "common/atomic_file.h"
#include "common/utf8.h"
#include "update_manager/minisign.h"
#include "update_manager/url.h"

namespace update_commands {

namespace um = update_manager;
using Json = nlohmann::json;

namespace {

// Formats the errno text followed by its number in parentheses; used for directory-creation
// failures.
std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Empty when the environment has no config-dir callback or the callback yields none; otherwise the
// named entry inside that folder.
std::optional<std::filesystem::path> in_config_dir(const UpdateEnvironment& env, std::string_view name) {
    if (!env.config_dir) return std::nullopt;
    auto dir = env.config_dir();
    if (!dir) return std::nullopt;
    return *dir / std::string(name);
}

// Reads a whole file; none when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor out of any program the process later execs.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried; any other error discards everything read so
        // far.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buf, std::size_t(n));
    }
    ::close(fd);
    return bytes;
}

// Zero-pads to two digits, so 7 becomes "07"; values of 100 or more print in full.
std::string two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// A failed emit never stops a download.
void emit_ignoring_failure(const UpdateEnvironment& env, const std::string& event, const Json& payload) {
    // With no emit callback no events are sent, and any exception the callback throws is swallowed
    // here.
    if (!env.emit) return;
    try {
        env.emit(event, payload);
    } catch (...) {
    }
}

// A single function-local mutex for the whole process, built on first use, so only one
// update_download runs at a time across all threads.
std::mutex& download_mutex() {
    static std::mutex m;
    return m;
}

using SteadyClock = std::chrono::steady_clock;

// The limits of one command: the environment's, ending at the command's deadline.
um::RequestLimits limits_until(const UpdateEnvironment& env, SteadyClock::time_point deadline) {
    // Copies every limit from the environment and replaces only the deadline.
    um::RequestLimits limits = env.limits;
    limits.deadline = deadline;
    return limits;
}

// A request that the deadline cut off, or a failure after it, is the time limit's doing.
std::string cause_of(const std::string& failure, SteadyClock::time_point deadline, std::string_view command,
                     std::chrono::milliseconds limit) {
    // This is true when the updater reported the deadline itself or the clock has passed it. For
    // example, a connection error arriving after the deadline is reported as the time limit, not
    // as the connection error.
    const bool ran_out = failure == um::kDeadlineReached || SteadyClock::now() >= deadline;
    return ran_out ? time_limit_text(command, limit) : failure;
}

}  // namespace

std::string time_limit_text(std::string_view command, std::chrono::milliseconds limit) {
    // Whole seconds print in s and anything else in ms, so 30000 gives "30 s" and 1500 gives "1500
    // ms".
    const std::string amount = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                                          : std::to_string(limit.count()) + " ms";
    return std::string(command) + " did not finish within " + amount;
}

UpdateEnvironment make_update_environment(const context::AppContext& context, ConfigDirFn config_dir,
                                          std::vector<std::string> program_arguments, EmitFn emit,
                                          std::function<void()> before_exit) {
    UpdateEnvironment env;
    env.product_name = context.product.name;
    env.current_version = context.product.version;
    env.endpoints = context.updater.endpoints;
    env.public_key = context.updater.pubkey;
    env.config_dir = std::move(config_dir);
    env.program_arguments = std::move(program_arguments);
    env.emit = std::move(emit);
    env.before_exit = std::move(before_exit);
    // Builds made for end-to-end tests may trust the certificate of a loopback update server named by
    // CURL_CA_BUNDLE; release builds always use the system's trust store.
    if constexpr (COMPANION_UPDATER_CA_FROM_ENV != 0) {
        // An empty CURL_CA_BUNDLE counts as unset, leaving env.services as the default-constructed
        // environment has it.
        if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle)
            env.services = update_manager::UpdaterServices::system(std::string(bundle));
        // And a short time limit for the commands, so a test of it does not wait minutes.
        if (const char* limit = std::getenv("COMPANION_UPDATE_TIME_LIMIT_MS"); limit && *limit) {
            // strtol yields 0 for text that is not a number, and zero or negative values leave
            // both limits unchanged. One value sets the check and download limits alike.
            const long ms = std::strtol(limit, nullptr, 10);
            if (ms > 0) env.check_time_limit = env.download_time_limit = std::chrono::milliseconds(ms);
        }
    }
    return env;
}

// ---- settings and construction ---------------------------------------------------------------------------------

std::optional<std::filesystem::path> pending_marker_path(const UpdateEnvironment& env) {
    return in_config_dir(env, kMarkerFileName);
}

std::optional<std::filesystem::path> pending_installer_dir(const UpdateEnvironment& env) {
    return in_config_dir(env, kPendingDirName);
}

// Every failure quietly means no override: a missing file, bad UTF-8, text that is not a JSON
// object, or a missing, null or non-string field. So does a value that is blank after trimming or
// not an absolute http or https URL.
std::optional<std::string> load_update_endpoint_override(const UpdateEnvironment& env) {
    const auto path = in_config_dir(env, kSettingsFileName);
    if (!path) return std::nullopt;
    const auto text = read_whole_file(*path);
    if (!text || !um::is_valid_utf8(*text)) return std::nullopt;
    auto doc = um::parse_json_strict(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto it = doc->find("endpoint_override");
    if (it == doc->end() || it->is_null() || !it->is_string()) return std::nullopt;
    const auto trimmed = common::trim_unicode_white_space(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    auto url = um::parse_absolute_url(trimmed);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
    // Returns the parsed URL's text rather than the raw trimmed string.
    return url->text;
}

// Starts from the environment's settings with the caller's limits. A valid override replaces the
// endpoint list with that single URL; if the builder refuses it, the whole build fails.
common::Result<um::Updater> build_updater(const UpdateEnvironment& env, const um::RequestLimits& limits) {
    um::UpdaterSettings settings;
    settings.product_name = env.product_name;
    settings.current_version = env.current_version;
    settings.endpoints = env.endpoints;
    settings.public_key = env.public_key;
    settings.own_arguments = env.program_arguments;
    settings.before_exit = env.before_exit;
    settings.limits = limits;
    um::UpdaterBuilder builder(std::move(settings), env.services);
    if (auto override_url = load_update_endpoint_override(env)) {
        if (auto st = builder.endpoints({*override_url}); !st)
            return common::error("UPDATE_ENDPOINT_OVERRIDE_REJECTED: " + st.error());
    }
    auto updater = std::move(builder).build();
    if (!updater) return common::error("UPDATE_BUILDER_FAILED: " + updater.error());
    return updater;
}

// ---- commands ----------------------------------------------------------------------------------------------------

std::optional<std::string> format_update_date(const std::optional<um::DateTime>& date) {
    if (!date) return std::nullopt;
    const auto& d = *date;
    // Only years 0 to 9999 fit the four-digit field, and offsets with leftover seconds have no
    // hh:mm form, so either case makes the date absent.
    if (d.year < 0 || d.year > 9999 || d.offset_seconds % 60 != 0) return std::nullopt;
    char year[8];
    std::snprintf(year, sizeof year, "%04d", d.year);
    std::string out = std::string(year) + "-" + two(d.month) + "-" + two(d.day) + "T" + two(d.hour) + ":" +
                      two(d.minute) + ":" + two(d.second);
    // The fraction keeps nine digits with trailing zeros removed, so 500000000 ns becomes ".5" and
    // 1200 ns becomes ".0000012".
    if (d.nanosecond != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, "%09u", unsigned(d.nanosecond));
        std::string f = frac;
        while (!f.empty() && f.back() == '0') f.pop_back();
        out += "." + f;
    }
    // Example: an offset of -19800 gives abs 19800; 19800/3600 = 5 and 19800%3600/60 = 30, so the
    // suffix is "-05:30".
    if (d.offset_seconds == 0) {
        out += "Z";
    } else {
        const int abs = d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds;
        out += (d.offset_seconds < 0 ? "-" : "+") + two(abs / 3600) + ":" + two(abs % 3600 / 60);
    }
    return out;
}

// ordered_json fixes the member order: currentVersion first, then available. available is null
// without an offer, otherwise an object of version, notes and date, each absent value being null.
nlohmann::ordered_json update_check_result(const std::string& current_version,
                                           const std::optional<um::UpdateOffer>& offer) {
    using Ordered = nlohmann::ordered_json;
    Ordered result = Ordered::object();
    result["currentVersion"] = current_version;
    if (!offer) {
        result["available"] = nullptr;
        return result;
    }
    const auto date = format_update_date(offer->date);
    Ordered available = Ordered::object();
    available["version"] = offer->version;
    available["notes"] = offer->notes ? Ordered(*offer->notes) : Ordered(nullptr);
    available["date"] = date ? Ordered(*date) : Ordered(nullptr);
    result["available"] = std::move(available);
    return result;
}

common::Result<nlohmann::ordered_json> update_check(const UpdateEnvironment& env) {
    // The deadline is the call's start plus the check limit, and it covers building the updater as
    // well as checking.
    const auto deadline = SteadyClock::now() + env.check_time_limit;
    auto updater = build_updater(env, limits_until(env, deadline));
    if (!updater) return common::error(updater.error());
    // Passes the configured version through the semver parser, so the answer shows its canonical
    // text.
    const std::string current = um::parse_semver(env.current_version).value().to_string();
    auto offer = updater->check();
    if (!offer)
        return common::error("UPDATE_CHECK_FAILED: " +
                             cause_of(offer.error(), deadline, "update_check", env.check_time_limit));
    return update_check_result(current, *offer);
}

common::Result<nlohmann::ordered_json> update_download(const UpdateEnvironment& env) {
    // try_to_lock makes a second concurrent download fail at once instead of waiting for the
    // first.
    std::unique_lock lock(download_mutex(), std::try_to_lock);
    if (!lock.owns_lock()) return common::error("UPDATE_DOWNLOAD_IN_PROGRESS");

    const auto deadline = SteadyClock::now() + env.download_time_limit;
    auto updater = build_updater(env, limits_until(env, deadline));
    if (!updater) return common::error(updater.error());
    // The download runs its own check rather than relying on an earlier update_check. A failed
    // check is an error, and an empty offer is UPDATE_NONE_AVAILABLE.
    auto offer = updater->check();
    if (!offer)
        return common::error("UPDATE_CHECK_FAILED: " +
                             cause_of(offer.error(), deadline, "update_download", env.download_time_limit));
    if (!*offer) return common::error("UPDATE_NONE_AVAILABLE");

    // Forwards the callback's two values as downloadedBytes and totalBytes, sending an unknown
    // total as null.
    auto bytes = updater->download(**offer, [&env](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        emit_ignoring_failure(env, std::string(kProgressEvent),
                              Json{{"downloadedBytes", chunk}, {"totalBytes", total ? Json(*total) : Json(nullptr)}});
    });
    if (!bytes)
        return common::error("UPDATE_DOWNLOAD_FAILED: " +
                             cause_of(bytes.error(), deadline, "update_download", env.download_time_limit));

    // The ready event is emitted only after the installer and the marker are both written.
    if (auto st = store_pending_install(env, (*offer)->version, (*offer)->download_url, *bytes); !st)
        return common::error(st.error());
    emit_ignoring_failure(env, std::string(kReadyEvent), Json((*offer)->version));
    return nlohmann::ordered_json(nullptr);
}

// Lower-cases ASCII letters of the URL path before comparing its last four characters, so a path
// ending in /Setup.MSI gives "msi". An unparseable URL, a path shorter than four characters or any
// other ending gives "bin".
std::string installer_extension(std::string_view download_url) {
    auto url = um::parse_absolute_url(download_url);
    if (!url) return "bin";
    std::string path = url->path;
    for (auto& c : path)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (path.size() < 4) return "bin";
    const auto tail = path.substr(path.size() - 4);
    if (tail == ".msi") return "msi";
    if (tail == ".exe") return "exe";
    if (tail == ".zip") return "zip";
    return "bin";
}

common::Status store_pending_install(const UpdateEnvironment& env, const std::string& version,
                                     std::string_view download_url, std::string_view bytes) {
    const auto dir = pending_installer_dir(env);
    if (!dir) return common::error("UPDATE_NO_CONFIG_DIR");
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return common::error("UPDATE_PENDING_DIR_CREATE_FAILED: " + os_error(ec.value()));

    // Remove the files of earlier downloads; subfolders stay. Stops at the first entry that cannot be listed.
    {
        // unlink fails on subfolders, and that failure is ignored; ec is reused from
        // create_directories, which left it clear.
        std::filesystem::directory_iterator it(*dir, ec), end;
        while (!ec && it != end) {
            ::unlink(it->path().c_str());
            it.increment(ec);
        }
    }

    // Example: version 1.2.3 from a URL ending in .msi is stored as "1.2.3.msi".
    const std::string file_name = version + "." + installer_extension(download_url);
    if (auto st = common::write_file_atomically(*dir / file_name, bytes); !st)
        return common::error("UPDATE_PENDING_WRITE_FAILED: " + st.error());

    // The marker is written only after the installer write succeeded, so this call never leaves a
    // marker naming a file it failed to write.
    const auto marker = pending_marker_path(env);
    if (!marker) return common::error("UPDATE_NO_CONFIG_DIR");
    if (auto st = common::write_file_atomically(*marker, encode_pending_marker({version, file_name})); !st)
        return common::error("UPDATE_PENDING_MARKER_WRITE_FAILED: " + st.error());
    return {};
}

// ---- start-up install ----------------------------------------------------------------------------------------------

bool is_plain_file_name(std::string_view name) {
    // Rejects names that could leave the pending folder: empty names, "." and "..", any slash,
    // backslash or colon, and embedded NULs.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Both fields must be present strings and other members are ignored. The first missing or mistyped
// field ends decoding with a message naming it.
common::Result<PendingMarker> decode_pending_marker(std::string_view text) {
    auto doc = um::parse_json_strict(text);
    if (!doc) return common::error(doc.error());
    if (!doc->is_object()) return common::error("the pending-update marker is not a JSON object");
    PendingMarker marker;
    for (auto [key, field] : {std::pair{"version", &marker.version},
                              std::pair{"installer_file_name", &marker.installer_file_name}}) {
        auto it = doc->find(key);
        if (it == doc->end()) return common::error(std::string("missing field `") + key + "`");
        if (!it->is_string()) return common::error(std::string("invalid type for field `") + key + "`");
        *field = it->get<std::string>();
    }
    return marker;
}

// dump() without an indent gives compact JSON with version before installer_file_name.
std::string encode_pending_marker(const PendingMarker& marker) {
    nlohmann::ordered_json doc;
    doc["version"] = marker.version;
    doc["installer_file_name"] = marker.installer_file_name;
    return doc.dump();
}

// Does nothing for names that are not plain, so a marker cannot direct the unlink outside the
// pending folder.
void remove_pending_file(const UpdateEnvironment& env, std::string_view file_name) {
    const auto dir = pending_installer_dir(env);
    if (!dir || !is_plain_file_name(file_name)) return;
    ::unlink((*dir / std::string(file_name)).c_str());
}

common::Status apply_pending_update(const UpdateEnvironment& env, const PendingMarker& marker,
                                    std::string_view installer_bytes) {
    // At start-up the check is bounded by total_timeout instead of a command deadline.
    um::RequestLimits limits = env.limits;
    limits.total_timeout = env.startup_check_timeout;
    auto updater = build_updater(env, limits);
    if (!updater) return common::error(updater.error());
    auto offer = updater->check();
    if (!offer) return common::error("UPDATE_STARTUP_CHECK_FAILED: " + offer.error());
    // The server must still offer exactly the version that was downloaded; a different release, or
    // none, makes the stored installer stale.
    if (!*offer || (*offer)->version != marker.version) return common::error("UPDATE_STALE_PENDING_VERSION");
    // The signature comes from the fresh offer and is checked against the bytes read from disk.
    if (auto st = updater->verify(installer_bytes, (*offer)->signature); !st)
        return common::error("UPDATE_INSTALL_FAILED: " + st.error());
    if (auto st = updater->install(**offer, installer_bytes); !st)
        return common::error("UPDATE_INSTALL_FAILED: " + st.error());
    return {};
}

PendingInstallOutcome process_pending_update_marker(const UpdateEnvironment& env,
                                                    const std::function<void(int)>& exit, std::ostream& err) {
    const auto marker_path = pending_marker_path(env);
    if (!marker_path) return PendingInstallOutcome::NoPendingUpdate;
    std::error_code ec;
    // A failing exists() check also counts as no pending update.
    if (!std::filesystem::exists(*marker_path, ec)) return PendingInstallOutcome::NoPendingUpdate;
    const auto text = read_whole_file(*marker_path);
    // Markers that cannot be read or are not UTF-8 stay in place, because deletion happens only
    // after this check.
    if (!text || !um::is_valid_utf8(*text)) return PendingInstallOutcome::MarkerUnreadable;

    // Acted on at most once, whatever follows.
    ::unlink(marker_path->c_str());

    auto marker = decode_pending_marker(*text);
    // The marker is already deleted at this point, so an invalid marker or a missing installer is
    // not tried again at the next start.
    if (!marker || !is_plain_file_name(marker->installer_file_name)) return PendingInstallOutcome::MarkerInvalid;
    const auto dir = pending_installer_dir(env);
    if (!dir) return PendingInstallOutcome::InstallerUnreadable;
    const auto bytes = read_whole_file(*dir / marker->installer_file_name);
    if (!bytes) return PendingInstallOutcome::InstallerUnreadable;

    // On success the exit callback, when given, is called with 0, and the installer file is not
    // removed; InstallerStarted is returned only if that callback returns.
    if (auto st = apply_pending_update(env, *marker, *bytes); st) {
        if (exit) exit(0);
        return PendingInstallOutcome::InstallerStarted;
    } else {
        err << "[update] pending install not applied: " << st.error() << "\n";
        err.flush();
    }
    // Reached only when applying failed; the installer file is deleted so it is not kept around.
    remove_pending_file(env, marker->installer_file_name);
    return PendingInstallOutcome::NotApplied;
}

}  // namespace update_commands
