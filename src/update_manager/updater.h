#pragma once
// The updater: one per update operation. Checks the release feed, downloads and verifies the offered installer,
// and starts it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "update_manager/http_client.h"
#include "update_manager/installer.h"
#include "update_manager/release_feed.h"

namespace update_manager {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoExtractPath = "Failed to determine updater package extract path.";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoPublicKey = "Updater does not have a public key set.";
inline constexpr std::string_view kBadFeedStatus = "Could not fetch a valid release JSON from the remote";

// Platform of this build, for the feed's platform keys ("linux-x86_64-zip", then "linux-x86_64").
inline constexpr std::string_view kBuildTarget = "linux";
inline constexpr std::string_view kBuildArch = "x86_64";
inline constexpr std::string_view kBuildBundleType = "zip";

struct UpdaterSettings {
    std::string product_name;     // names the temporary folder and the unpacked installer
    std::string current_version;  // semantic version
    std::vector<std::string> endpoints;
    std::string public_key;       // Base64 of the minisign public-key file
    std::string target{kBuildTarget};
    std::string arch{kBuildArch};
    std::string bundle_type{kBuildBundleType};
    InstallMode mode = InstallMode::Passive;
    bool restart_after_install = true;
    std::vector<std::string> own_arguments;        // the program's arguments after its path
    std::vector<std::string> installer_arguments;  // none in this program
    std::function<void()> before_exit;             // the shell's clean-up; runs once the installer has started
    RequestLimits limits;
    std::uint64_t max_feed_bytes = 4ull << 20;
    std::uint64_t max_download_bytes = 512ull << 20;
    ZipLimits zip_limits;
};

// The OS and network services an updater uses; each has an in-memory twin for tests.
struct UpdaterServices {
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<InstallerLauncher> launcher;
    std::function<common::Result<std::filesystem::path>()> executable_path;  // the running program
    std::function<std::optional<std::string>(const std::string&)> environment;
    std::filesystem::path temp_dir;  // where install makes its folder

    // libcurl (system trust store, or `ca_bundle_path`), posix_spawn, /proc/self/exe, getenv, the system's
    // temporary folder.
    static UpdaterServices system(std::optional<std::string> ca_bundle_path = std::nullopt);
};

using ProgressCallback = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> total)>;

class Updater {
public:
    // None: no newer version. The platform entry is chosen (and may fail) whether or not the version is newer.
    common::Result<std::optional<UpdateOffer>> check() const;
    // The installer's bytes, verified against the offer's signature. The callback runs once per chunk, before the
    // chunk is kept.
    common::Result<std::string> download(const UpdateOffer& offer, const ProgressCallback& progress) const;
    // Unpacks or writes the installer into a new temporary folder and starts it; then runs the before-exit hook.
    // Success means the installer is running and the caller should end the process with exit code 0. A failure
    // leaves the program as it was (the hook has not run) and removes the temporary folder. Does not check the
    // signature: call verify first.
    common::Status install(const UpdateOffer& offer, std::string_view bytes) const;
    common::Status verify(std::string_view bytes, std::string_view signature) const;

    const UpdaterSettings& settings() const { return settings_; }
    const std::filesystem::path& extract_path() const { return extract_path_; }

private:
    friend class UpdaterBuilder;
    Updater(UpdaterSettings settings, UpdaterServices services, std::filesystem::path extract_path, SemVer current)
        : settings_(std::move(settings)), services_(std::move(services)), extract_path_(std::move(extract_path)),
          current_(std::move(current)) {}
    common::Result<std::optional<UpdateOffer>> check_endpoint(const std::string& endpoint) const;

    UpdaterSettings settings_;
    UpdaterServices services_;
    std::filesystem::path extract_path_;
    SemVer current_;
};

class UpdaterBuilder {
public:
    UpdaterBuilder(UpdaterSettings settings, UpdaterServices services);
    // Replaces the endpoint list; every endpoint must use https (error kInsecureEndpoint).
    common::Status endpoints(std::vector<std::string> endpoints);
    // Errors: kNoEndpoints, kNoPublicKey, an unparsable current version, the OS's text when the running program's
    // path is unknown, kNoExtractPath when that path has no parent folder.
    common::Result<Updater> build() &&;

private:
    UpdaterSettings settings_;
    UpdaterServices services_;
};

}  // namespace update_manager
