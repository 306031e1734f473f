/*
 * Builds an updater from settings plus a bundle of OS and network services, then runs an update in
 * three calls: check, download and install. The builder refuses non-https endpoints, an empty
 * public key or an unparsable current version. It takes the extract path as the folder holding the
 * running program. check asks each endpoint in turn for the release feed and turns a newer version
 * for this platform into an offer. download streams the installer under a byte cap and checks its
 * signature; install writes or unpacks it into a fresh temporary folder, starts it, and only then
 * runs the before-exit hook.
 */
#include "update_manager/updater.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "update_manager/minisign.h"
#include "update_manager/url.h"

namespace update_manager {

namespace {

// Sent as the User-Agent of both the feed request and the installer download.
std::string user_agent() { return "morrin-halvane-companion-updater/1"; }

bool uses_https(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return scheme == "https";
}

// Formats an errno value as its system text followed by "(os error N)", the same shape the
// executable-path lambda below produces.
std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// mkdtemp replaces the trailing six X's in place, which is why the pattern is a writable
// std::string, and creates the folder. With root "/tmp" and stem "App-1.2.0-updater-" the result
// looks like "/tmp/App-1.2.0-updater-" plus six unique characters; on failure the errno text is
// returned.
common::Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& root, const std::string& stem) {
    std::string pattern = (root / (stem + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return common::error(os_error(errno));
    return std::filesystem::path(pattern);
}

}  // namespace

UpdaterServices UpdaterServices::system(std::optional<std::string> ca_bundle_path) {
    UpdaterServices s;
    s.http = std::make_shared<CurlHttpClient>(std::move(ca_bundle_path));
    s.launcher = std::make_shared<PosixSpawnLauncher>();
    // Resolved only when build() calls it; the /proc/self/exe link is Linux-specific, and a read
    // failure becomes the builder's error.
    s.executable_path = []() -> common::Result<std::filesystem::path> {
        std::error_code ec;
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return common::error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
        return path;
    };
    s.environment = [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    std::error_code ec;
    s.temp_dir = std::filesystem::temp_directory_path(ec);
    // Any error from the lookup falls back to /tmp rather than failing construction.
    if (ec) s.temp_dir = "/tmp";
    return s;
}

// ---- builder -----------------------------------------------------------------------------------------------------

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings, UpdaterServices services)
    : settings_(std::move(settings)), services_(std::move(services)) {}

// All or nothing: the move happens only after every entry passed, so one non-https entry leaves
// the previous list untouched.
common::Status UpdaterBuilder::endpoints(std::vector<std::string> endpoints) {
    for (const auto& e : endpoints)
        if (!uses_https(e)) return common::error(std::string(kInsecureEndpoint));
    settings_.endpoints = std::move(endpoints);
    return {};
}

// Rvalue-qualified because it moves the settings and services out, leaving the builder spent. The
// checks run in a fixed order, so with several problems the earliest one is reported. The https
// check is repeated because endpoints given in the constructor's settings never passed through
// endpoints().
common::Result<Updater> UpdaterBuilder::build() && {
    if (settings_.endpoints.empty()) return common::error(std::string(kNoEndpoints));
    for (const auto& e : settings_.endpoints)
        if (!uses_https(e)) return common::error(std::string(kInsecureEndpoint));
    if (settings_.public_key.empty()) return common::error(std::string(kNoPublicKey));
    auto current = parse_semver(settings_.current_version);
    if (!current) return common::error("invalid current version `" + settings_.current_version + "`: " + current.error());
    if (!services_.executable_path) return common::error(std::string(kNoExtractPath));
    auto exe = services_.executable_path();
    if (!exe) return common::error(exe.error());
    // A bare relative name such as "app" has no parent path, and "/" is its own parent; neither
    // gives a folder to extract into.
    if (!exe->has_parent_path() || exe->parent_path() == *exe) return common::error(std::string(kNoExtractPath));
    auto extract = exe->parent_path();
    return Updater(std::move(settings_), std::move(services_), std::move(extract), std::move(*current));
}

// ---- check -------------------------------------------------------------------------------------------------------

common::Result<std::optional<UpdateOffer>> Updater::check() const {
    // Stays kNoEndpoints only when the list is empty. Otherwise the first endpoint that answers
    // wins, even with no update. With three endpoints where the first fails and the second answers
    // 204, the result is none and the third is never asked. If every endpoint fails, the last
    // one's error is returned.
    common::Result<std::optional<UpdateOffer>> last = common::error(std::string(kNoEndpoints));
    for (const auto& endpoint : settings_.endpoints) {
        last = check_endpoint(endpoint);
        if (last) return last;
    }
    return last;
}

common::Result<std::optional<UpdateOffer>> Updater::check_endpoint(const std::string& endpoint) const {
    // Expanded with the parsed current version's text and the platform settings, then parsed as an
    // absolute URL.
    const std::string expanded = expand_endpoint(endpoint, current_.to_string(), settings_.target, settings_.arch,
                                                 settings_.bundle_type);
    auto url = parse_absolute_url(expanded);
    if (!url) return common::error(url.error());

    int status = 0;
    std::string body;
    const std::uint64_t cap = settings_.max_feed_bytes;
    auto st = services_.http->get(
        HttpRequest{url->text, "application/json", user_agent(), settings_.limits},
        [&](const HttpHead& head) -> common::Status {
            status = head.status;
            // Returning an error from the head callback aborts the transfer. The status is already
            // saved, so the checks below report kBadFeedStatus rather than this text.
            if (status < 200 || status > 299) return common::error("stop");  // the body is not needed
            return {};
        },
        [&](std::string_view chunk) -> common::Status {
            // Checked before appending, so the body never grows past the cap (4 MiB by default).
            if (body.size() + chunk.size() > cap)
                return common::error("the release feed is larger than " + std::to_string(cap) + " bytes");
            body.append(chunk);
            return {};
        });
    // 204 means no update regardless of how the transfer ended, and is tested before the 2xx rule
    // below.
    if (status == 204) return std::optional<UpdateOffer>();
    // A status of 0 means no response head arrived, so the transfer's own error is reported
    // instead.
    if (status != 0 && (status < 200 || status > 299)) return common::error(std::string(kBadFeedStatus));
    if (!st) return common::error(st.error());

    auto doc = parse_json_strict(body);
    if (!doc) return common::error(doc.error());
    auto feed = decode_release_feed(*doc);
    if (!feed) return common::error(feed.error());
    auto entry = choose_platform(*feed, platform_candidates(settings_.target, settings_.arch, settings_.bundle_type));
    if (!entry) return common::error(entry.error());
    // A feed version equal to or older than the current one gives none, e.g. feed 1.4.0 against
    // current 1.4.0.
    if (compare_semver(feed->version, current_) <= 0) return std::optional<UpdateOffer>();
    return std::optional<UpdateOffer>(UpdateOffer{feed->version.to_string(), feed->notes, feed->pub_date,
                                                  entry->url, entry->signature});
}

// ---- download ----------------------------------------------------------------------------------------------------

common::Result<std::string> Updater::download(const UpdateOffer& offer, const ProgressCallback& progress) const {
    // Stays empty when the response has no usable content-length; it is passed unchanged to every
    // progress call.
    std::optional<std::uint64_t> total;
    std::string bytes;
    const std::uint64_t cap = settings_.max_download_bytes;
    const std::string too_large = "the download is larger than the limit of " + std::to_string(cap) + " bytes";
    auto st = services_.http->get(
        HttpRequest{offer.download_url, "application/octet-stream", user_agent(), settings_.limits},
        [&](const HttpHead& head) -> common::Status {
            if (head.status < 200 || head.status > 299)
                return common::error("`Download request failed with status: " + std::to_string(head.status) + " " +
                                     reason_phrase(head.status) + "`");
            // A declared length over the cap is refused before any body arrives. Memory is
            // reserved only after that check, so the reservation never exceeds the cap (512 MiB by
            // default).
            total = parse_content_length(head.header("content-length"));
            if (total && *total > cap) return common::error(too_large);
            if (total) bytes.reserve(std::size_t(*total));
            return {};
        },
        [&](std::string_view chunk) -> common::Status {
            // The declared length is not relied on: the running size is checked again on every
            // chunk.
            if (bytes.size() + chunk.size() > cap) return common::error(too_large);
            if (progress) progress(chunk.size(), total);
            bytes.append(chunk);
            return {};
        });
    if (!st) return common::error(st.error());
    // The whole download is held in memory and checked against the offer's signature only after
    // the transfer ends; on a mismatch the bytes are discarded.
    if (auto v = verify(bytes, offer.signature); !v) return common::error(v.error());
    return bytes;
}

// Uses the public key from the settings, which build() has already required to be non-empty.
common::Status Updater::verify(std::string_view bytes, std::string_view signature) const {
    return verify_signature(bytes, signature, settings_.public_key);
}

// ---- install -----------------------------------------------------------------------------------------------------

common::Status Updater::install(const UpdateOffer& offer, std::string_view bytes) const {
    // The installer kind is judged from the bytes themselves; unrecognised content stops here,
    // before any folder is made.
    const auto kind = detect_installer_kind(bytes);
    if (!kind) return common::error(std::string(kInvalidBinaryFormat));
    // The offered version passed the strict version grammar, so it is safe inside a file name.
    auto folder = make_temp_folder(services_.temp_dir, settings_.product_name + "-" + offer.version + "-updater-");
    if (!folder) return common::error(folder.error());
    // Every refusal from here on (an archive past its cap, a full disk, a start that fails) removes the folder with
    // whatever was unpacked into it; only a started installer keeps it.
    struct RemovedUnlessKept {
        std::filesystem::path folder;
        bool keep = false;
        // Runs on every return path out of install. Errors while removing are ignored, so the
        // failure that caused the return is the one reported.
        ~RemovedUnlessKept() {
            std::error_code ignored;
            if (!keep) std::filesystem::remove_all(folder, ignored);
        }
    } temporary{*folder};

    FoundInstaller installer;
    // A zip is unpacked under zip_limits, and the unpacker reports which installer it found and of
    // what kind.
    if (*kind == InstallerKind::Zip) {
        auto found = unpack_zip_installer(bytes, *folder, settings_.zip_limits);
        if (!found) return common::error(found.error());
        installer = *found;
    } else {
        // MSI and executable installers are written directly, named for example
        // "App-1.2.0-installer.msi".
        const char* ext = *kind == InstallerKind::Msi ? ".msi" : ".exe";
        installer.kind = *kind;
        installer.path = *folder / (settings_.product_name + "-" + offer.version + "-installer" + ext);
        if (auto w = common::write_file_atomically(installer.path, bytes); !w) return common::error(w.error());
        // Replaces all permission bits with owner read, write and execute (0700), so the written
        // file can be launched.
        std::filesystem::permissions(installer.path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }

    InstallerArgsInput args;
    args.kind = installer.kind;
    args.installer_path = installer.path.string();
    args.mode = settings_.mode;
    args.restart_after_install = settings_.restart_after_install;
    args.own_arguments = settings_.own_arguments;
    args.installer_arguments = settings_.installer_arguments;
    // SYSTEMROOT is read only when an environment service is present; otherwise system_root is
    // left unset.
    if (services_.environment) args.system_root = services_.environment("SYSTEMROOT");
    const InstallerCommand command = build_installer_command(args);

    // Start first: a refused start leaves the program running and untouched. Only then clean up for the exit.
    if (auto started = services_.launcher->start(command); !started) return started;
    temporary.keep = true;  // the installer runs from it
    if (settings_.before_exit) settings_.before_exit();
    return {};
}

}  // namespace update_manager
