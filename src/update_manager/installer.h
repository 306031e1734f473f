#pragma once
// Installers: what kind the downloaded bytes are, how a ZIP is unpacked, which program is started with which
// arguments, and the OS service that starts it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace update_manager {

enum class InstallerKind { Zip, Nsis, Msi };
enum class InstallMode { Passive, Quiet, BasicUi };

inline constexpr std::string_view kInvalidBinaryFormat = "invalid updater binary format";
inline constexpr std::string_view kBinaryNotFound = "binary for the current target not found in the archive";

// From the content, never from a name: "PK\3\4"/"PK\5\6"/"PK\7\8", "MZ", or the compound-file signature.
std::optional<InstallerKind> detect_installer_kind(std::string_view bytes);

struct ZipLimits {
    std::uint64_t max_entries = 10000;
    std::uint64_t max_unpacked_bytes = 1ull << 30;  // 1 GiB
};

// Unpacks the whole archive into `folder` and answers the installer in it: the first top-level file (in archive
// order) whose extension is exactly "exe" (NSIS) or "msi" (MSI). Entries with absolute names, "..", backslashes or
// drive letters, and symbolic links, are refused. Errors: "invalid Zip archive: ..." or "unsupported Zip archive:
// ..." with the reason, the OS's text, or kBinaryNotFound.
struct FoundInstaller {
    std::filesystem::path path;
    InstallerKind kind;
};
common::Result<FoundInstaller> unpack_zip_installer(std::string_view bytes, const std::filesystem::path& folder,
                                                    const ZipLimits& limits = {});

// Where an archive is unpacked: a folder on disk, or memory (for tests and fuzzing, which then reach every check of
// the archive without the file system). Names are the entries' own, already found safe; a folder's parents are
// made with it, and so are a file's. Each failure is the error text the unpacking ends with.
class UnpackTarget {
public:
    virtual ~UnpackTarget() = default;
    virtual common::Status make_folder(const std::string& name) = 0;
    // A new file; refuses a name that exists already (file or folder) with "invalid Zip archive: duplicate entry
    // name `{name}`".
    virtual common::Status begin_file(const std::string& name) = 0;
    virtual common::Status write(std::string_view bytes) = 0;
    virtual common::Status end_file() = 0;
};

// The archive unpacked into memory: every file with its content, every folder.
class MemoryUnpackTarget : public UnpackTarget {
public:
    common::Status make_folder(const std::string& name) override;
    common::Status begin_file(const std::string& name) override;
    common::Status write(std::string_view bytes) override;
    common::Status end_file() override;

    std::map<std::string, std::string> files;
    std::set<std::string> folders;  // without their trailing "/"

private:
    std::string* open_ = nullptr;
};

// Unpacks the whole archive into `target` and answers the installer's entry name and kind, as unpack_zip_installer
// does.
struct FoundEntry {
    std::string name;
    InstallerKind kind;
};
common::Result<FoundEntry> unpack_zip(std::string_view bytes, UnpackTarget& target, const ZipLimits& limits = {});

// What the OS is asked to start. `arguments` is the argument list the installer receives; `windows_parameters`
// is the same list as one command-line text for ShellExecuteW.
struct InstallerCommand {
    std::string file;
    std::vector<std::string> arguments;
    std::string windows_parameters;
};

struct InstallerArgsInput {
    InstallerKind kind;  // Nsis or Msi
    std::string installer_path;
    InstallMode mode = InstallMode::Passive;
    bool restart_after_install = true;
    std::vector<std::string> own_arguments;        // the running program's arguments after its path
    std::vector<std::string> installer_arguments;  // configured extra installer arguments
    std::optional<std::string> system_root;        // value of SYSTEMROOT, for msiexec
};
InstallerCommand build_installer_command(const InstallerArgsInput& input);

// One argument of a Windows command line: quoted when empty or holding a space, a tab or "/"; a backslash before
// every double quote and before each backslash that precedes one; trailing backslashes doubled inside quotes.
std::string quote_windows_argument(std::string_view arg);
// One argument inside a double-quoted MSI property value: double quotes are doubled.
std::string escape_msi_property(std::string_view arg);

// The OS service that starts an installer (never through a shell).
class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    virtual common::Status start(const InstallerCommand& command) = 0;
};

// Starts the file with the argument list as every program the companion starts is started (common::start_program):
// in a session of its own so that it outlives us, with the user's environment as the companion was started with
// it, standard input from /dev/null and none of our other descriptors.
class PosixSpawnLauncher : public InstallerLauncher {
public:
    common::Status start(const InstallerCommand& command) override;
};

// In-memory twin: records every start, and fails when told to.
class RecordingLauncher : public InstallerLauncher {
public:
    std::vector<InstallerCommand> started;
    std::optional<std::string> fail_with;
    common::Status start(const InstallerCommand& command) override;
};

}  // namespace update_manager
