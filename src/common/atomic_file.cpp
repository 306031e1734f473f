/*
 * Writes a file whole: the bytes go to a uniquely named temporary beside the target, are flushed
 * to disk, then renamed over it. On any failure the temporary is unlinked and the error names the
 * step and the system's message.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace common {

namespace {
std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }
}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return error("create folder " + path.parent_path().string() + ": " + ec.message());
    }
    std::random_device rd;
    // The temporary sits in the target's folder, so the rename stays on one file system.
    const auto temp = path.string() + ".tmp-" + std::to_string(rd());
    // O_EXCL makes open fail rather than reuse an existing file of that name.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return error(errno_text(("open " + temp).c_str(), errno));
    std::size_t written = 0;
    // write may take fewer bytes than asked, so loop until all are written; EINTR retries.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return error(errno_text(("write " + temp).c_str(), err));
        }
        written += static_cast<std::size_t>(n);
    }
    // Flushing before the rename means the new name never points at unwritten data.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return error(errno_text(("flush " + temp).c_str(), err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return error(errno_text(("rename to " + path.string()).c_str(), err));
    }
    return {};
}

}  // namespace common
