/*
 * Recognises installer kinds from their leading bytes, unpacks Zip-packaged installers within
 * limits, builds the installer's command line and starts it. unpack_zip walks the archive with
 * libzip and checks each entry's name, encryption and link type. It then drives an UnpackTarget
 * through make_folder, or through begin_file, repeated write and end_file. DiskUnpackTarget writes
 * into a real folder, and MemoryUnpackTarget keeps maps of files and folders.
 * build_installer_command produces an argument vector and a matching Windows parameter string side
 * by side.
 */
#include "update_manager/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "common/detached_process.h"

namespace update_manager {

namespace {

// Produces, for example, "No such file or directory (os error 2)".
std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Codes for compression, encryption, operations or passwords that cannot be handled become
// "unsupported"; every other code, including a damaged archive, becomes "invalid".
common::Error zip_failure(int code, const std::string& detail) {
    switch (code) {
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_OPNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return common::error("unsupported Zip archive: " + detail);
        default:
            return common::error("invalid Zip archive: " + detail);
    }
}

std::string zip_error_text(zip_error_t* err) { return zip_error_strerror(err); }

// A name that stays inside the folder: relative, forward slashes only, no "." or ".." segment, no empty segment
// except a trailing "/" of a folder entry.
bool is_safe_entry_name(std::string_view name) {
    // Besides the segment rules, the name must not start with '/' and must contain no backslash,
    // colon or NUL.
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    // Walks the name segment by segment. "a/b/" gives "a" and "b" and then stops at the end, so it
    // passes; "a//b", "./a" and "a/../b" each contain an empty, "." or ".." segment and fail.
    while (start < name.size()) {
        auto slash = name.find('/', start);
        auto seg = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// zip_discard closes the archive without writing anything back, which fits its read-only use.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

}  // namespace

// Tests the leading bytes in order: 'P','K' followed by one of three byte pairs means Zip, "MZ"
// means Nsis, and the eight bytes of kCompound mean Msi. Input too short for a test never matches
// it.
std::optional<InstallerKind> detect_installer_kind(std::string_view b) {
    if (b.size() >= 4 && b[0] == 'P' && b[1] == 'K' &&
        ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8)))
        return InstallerKind::Zip;
    if (b.size() >= 2 && b[0] == 'M' && b[1] == 'Z') return InstallerKind::Nsis;
    static constexpr unsigned char kCompound[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (b.size() >= sizeof kCompound && std::memcmp(b.data(), kCompound, sizeof kCompound) == 0)
        return InstallerKind::Msi;
    return std::nullopt;
}

namespace {

std::string duplicate_entry(const std::string& name) { return "invalid Zip archive: duplicate entry name `" + name + "`"; }

common::Error filesystem_error(const std::error_code& ec) {
    return common::error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

// A folder on disk. Files are created new (never through a link, never over an existing name).
class DiskUnpackTarget : public UnpackTarget {
public:
    explicit DiskUnpackTarget(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // Closes a file left open when unpacking stopped between begin_file and end_file.
    ~DiskUnpackTarget() override {
        if (fd_ >= 0) ::close(fd_);
    }

    common::Status make_folder(const std::string& name) override {
        std::error_code ec;
        // create_directories also succeeds when the folder already exists, so a folder listed
        // again, or already made for a file, passes.
        std::filesystem::create_directories(folder_ / name, ec);
        if (ec) return filesystem_error(ec);
        return {};
    }

    common::Status begin_file(const std::string& name) override {
        const auto target = folder_ / name;
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return filesystem_error(ec);
        // With O_EXCL an existing name fails with EEXIST, which is reported below as a duplicate
        // entry; O_NOFOLLOW refuses a symbolic link as the final path component.
        fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            const int e = errno;
            if (e == EEXIST) return common::error(duplicate_entry(name));
            return common::error(os_error(e));
        }
        return {};
    }

    common::Status write(std::string_view bytes) override {
        for (std::size_t done = 0; done < bytes.size();) {
            // Loops because write may accept fewer bytes than asked for, and retries when
            // interrupted by a signal.
            const ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return common::error(os_error(errno));
            done += std::size_t(w);
        }
        return {};
    }

    common::Status end_file() override {
        // fd_ is cleared before close, so the destructor never closes the descriptor a second
        // time, even when close fails.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return common::error(os_error(errno));
        return {};
    }

private:
    std::filesystem::path folder_;
    int fd_ = -1;
};

}  // namespace

// Mimics the disk target's errors: a file at the last component gives the EEXIST text, and a file
// at a parent gives the ENOTDIR text. For example, "a/b/" records "a" and then "a/b", and stops at
// the trailing slash.
common::Status MemoryUnpackTarget::make_folder(const std::string& name) {
    // Each parent in turn, as create_directories does; a file in the way fails as it does on disk.
    for (std::size_t slash = name.find('/'); ; slash = name.find('/', slash + 1)) {
        const std::string folder = name.substr(0, slash);
        if (!folder.empty() && folder.back() != '/') {
            if (files.count(folder)) {
                const bool last = slash == std::string::npos || slash + 1 >= name.size();
                return common::error(last ? "File exists (os error 17)" : "Not a directory (os error 20)");
            }
            folders.insert(folder);
        }
        if (slash == std::string::npos || slash + 1 >= name.size()) break;
    }
    return {};
}

// Parent folders are made first, so a file standing in the path fails as it would on disk. A name
// already used by a file or a folder is a duplicate.
common::Status MemoryUnpackTarget::begin_file(const std::string& name) {
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) {
        if (auto made = make_folder(name.substr(0, slash)); !made) return made;
    }
    if (files.count(name) || folders.count(name)) return common::error(duplicate_entry(name));
    // open_ points into the map; std::map keeps element addresses stable when other names are
    // inserted later.
    open_ = &files[name];
    return {};
}

// Valid only between a successful begin_file and end_file; otherwise open_ is null.
common::Status MemoryUnpackTarget::write(std::string_view bytes) {
    open_->append(bytes);
    return {};
}

common::Status MemoryUnpackTarget::end_file() {
    open_ = nullptr;
    return {};
}

// Opens the archive from memory, refuses it when it has too many entries, and then handles the
// entries in archive order. Each folder entry is created; each file entry is streamed into the
// target, and the first failure ends unpacking with that error. The result names the first
// top-level .exe or .msi, or the call fails with kBinaryNotFound.
common::Result<FoundEntry> unpack_zip(std::string_view bytes, UnpackTarget& target, const ZipLimits& limits) {
    zip_error_t err;
    zip_error_init(&err);
    // With freep 0 the source does not own the bytes, so bytes must stay alive until the archive
    // is discarded.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!source) {
        auto e = zip_failure(zip_error_code_zip(&err), zip_error_text(&err));
        zip_error_fini(&err);
        return e;
    }
    // After a successful open the archive owns the source, which is why the source is freed by
    // hand only on failure.
    zip_t* raw = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!raw) {
        zip_source_free(source);
        auto e = zip_failure(zip_error_code_zip(&err), zip_error_text(&err));
        zip_error_fini(&err);
        return e;
    }
    zip_error_fini(&err);
    std::unique_ptr<zip_t, ZipCloser> archive(raw);

    // The entry count is checked before anything is written to the target.
    const zip_int64_t count = zip_get_num_entries(raw, 0);
    if (count < 0 || std::uint64_t(count) > limits.max_entries)
        return common::error("unsupported Zip archive: more than " + std::to_string(limits.max_entries) + " entries");

    std::uint64_t unpacked = 0;
    std::optional<FoundEntry> found;
    // One 64 KiB buffer is reused for every read of every entry.
    std::vector<char> buffer(64 * 1024);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(raw, zip_uint64_t(i), 0, &st) != 0)
            return zip_failure(zip_error_code_zip(zip_get_error(raw)), zip_strerror(raw));
        // A missing name becomes empty and is then refused as unsafe.
        const std::string name = st.name ? st.name : "";
        if (!is_safe_entry_name(name)) return common::error("invalid Zip archive: unsafe entry name `" + name + "`");
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return common::error("unsupported Zip archive: encrypted entry `" + name + "`");
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // For entries made on Unix, the file mode sits in the upper 16 bits of the external
        // attributes, and a link type there is refused.
        if (zip_file_get_external_attributes(raw, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK)
            return common::error("unsupported Zip archive: symbolic link entry `" + name + "`");

        // The name is non-empty here because is_safe_entry_name refuses empty names; a trailing
        // '/' marks a folder entry.
        if (name.back() == '/') {
            if (auto made = target.make_folder(name); !made) return common::error(made.error());
            continue;
        }
        zip_file_t* file = zip_fopen_index(raw, zip_uint64_t(i), 0);
        if (!file) return zip_failure(zip_error_code_zip(zip_get_error(raw)), zip_strerror(raw));
        common::Status status = target.begin_file(name);
        if (!status) {
            zip_fclose(file);
            return common::error(status.error());
        }
        while (status) {
            const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
            if (n < 0) {
                status = zip_failure(zip_error_code_zip(zip_file_get_error(file)), zip_file_strerror(file));
                break;
            }
            if (n == 0) break;
            // The count spans all entries, so the limit bounds the whole archive. For example,
            // with a limit of 100 and 80 bytes already read, a 30-byte chunk gives 110 and stops
            // unpacking before that chunk is written.
            unpacked += std::uint64_t(n);
            if (unpacked > limits.max_unpacked_bytes) {
                status = common::error("unsupported Zip archive: unpacked size exceeds " +
                                       std::to_string(limits.max_unpacked_bytes) + " bytes");
                break;
            }
            status = target.write(std::string_view(buffer.data(), std::size_t(n)));
        }
        zip_fclose(file);
        // end_file always runs so the target closes its file; its error is reported only when
        // nothing failed before it.
        if (auto ended = target.end_file(); !ended && status) status = ended;
        if (!status) return common::error(status.error());

        // Only top-level names qualify, the first in archive order wins, and extensions are
        // matched case-sensitively, so "Setup.EXE" is not found. Later entries are still unpacked.
        if (!found && name.find('/') == std::string::npos) {
            const auto dot = name.rfind('.');
            const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
            if (ext == "exe") found = FoundEntry{name, InstallerKind::Nsis};
            else if (ext == "msi") found = FoundEntry{name, InstallerKind::Msi};
        }
    }
    if (!found) return common::error(std::string(kBinaryNotFound));
    return *found;
}

common::Result<FoundInstaller> unpack_zip_installer(std::string_view bytes, const std::filesystem::path& folder,
                                                    const ZipLimits& limits) {
    DiskUnpackTarget target(folder);
    auto found = unpack_zip(bytes, target, limits);
    if (!found) return common::error(found.error());
    // The path is the folder joined with the entry name exactly as it appears in the archive.
    const auto path = folder / found->name;
    ::chmod(path.c_str(), 0700);  // it is started as a program
    return FoundInstaller{path, found->kind};
}

std::string quote_windows_argument(std::string_view arg) {
    const bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // n backslashes before a literal quote become 2n + 1: the n already copied plus n + 1
            // added here.
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out += c;
    }
    if (quote) {
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

// Doubles each double quote, so say "hi" becomes say ""hi"", ready to sit inside the quoted
// LAUNCHAPPARGS value.
std::string escape_msi_property(std::string_view arg) {
    std::string out;
    for (char c : arg) {
        if (c == '"') out += '"';
        out += c;
    }
    return out;
}

// add pushes the raw and the Windows form of each argument together, so both lists stay in the
// same order. installer_arguments are passed unchanged in both forms.
InstallerCommand build_installer_command(const InstallerArgsInput& in) {
    InstallerCommand cmd;
    std::vector<std::string> quoted;  // the same arguments as written on a Windows command line
    auto add = [&](std::string raw, std::string windows) {
        cmd.arguments.push_back(std::move(raw));
        quoted.push_back(std::move(windows));
    };
    if (in.kind == InstallerKind::Msi) {
        // With system_root the full System32 path is used; without it, msiexec.exe is named bare.
        cmd.file = in.system_root ? *in.system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
        add("/i", "/i");
        add(in.installer_path, quote_windows_argument(in.installer_path));
        // Quiet maps to "/quiet", BasicUi to "/qb+", and any other mode to "/passive".
        const char* mode = in.mode == InstallMode::Quiet ? "/quiet" : in.mode == InstallMode::BasicUi ? "/qb+" : "/passive";
        add(mode, mode);
        add("/promptrestart", "/promptrestart");
        for (const auto& a : in.installer_arguments) add(a, a);
        if (in.restart_after_install) {
            add("AUTOLAUNCHAPP=True", "AUTOLAUNCHAPP=True");
            std::string joined;
            // All own arguments are joined with spaces into one quoted property value instead of
            // being passed as separate arguments.
            for (std::size_t i = 0; i < in.own_arguments.size(); ++i)
                joined += (i ? " " : "") + escape_msi_property(in.own_arguments[i]);
            const std::string property = "LAUNCHAPPARGS=\"" + joined + "\"";
            add(property, property);
        }
    } else {
        cmd.file = in.installer_path;
        // BasicUi adds neither /P nor /S, and below it also gets no /R.
        if (in.mode == InstallMode::Passive) add("/P", "/P");
        if (in.mode == InstallMode::Quiet) add("/S", "/S");
        add("/UPDATE", "/UPDATE");
        if (in.restart_after_install) {
            if (in.mode != InstallMode::BasicUi) add("/R", "/R");
            add("/ARGS", "/ARGS");
            // Each own argument stays a separate argument after /ARGS, quoted on its own in the
            // Windows form.
            for (const auto& a : in.own_arguments) add(a, quote_windows_argument(a));
        }
        for (const auto& a : in.installer_arguments) add(a, a);
    }
    // The Windows form is the quoted arguments joined by single spaces.
    for (std::size_t i = 0; i < quoted.size(); ++i) cmd.windows_parameters += (i ? " " : "") + quoted[i];
    return cmd;
}

common::Status PosixSpawnLauncher::start(const InstallerCommand& command) {
    // argv starts with the program itself, followed by the arguments in order.
    std::vector<std::string> argv{command.file};
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    // Not reaped: the companion ends right after the installer has started.
    const common::StartedProgram started = common::start_program(argv, common::ProgramLookup::AsGiven);
    // A nonzero error is formatted with its number.
    if (started.error != 0) return common::error(os_error(started.error));
    return {};
}

common::Status RecordingLauncher::start(const InstallerCommand& command) {
    // When fail_with is set, the call fails and nothing is recorded.
    if (fail_with) return common::error(*fail_with);
    started.push_back(command);
    return {};
}

}  // namespace update_manager

