#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>

#include "error_text.h"
#include "tool_error.h"
#include "tovu_fdt.hpp"

namespace tovu::tool {
namespace {

[[noreturn]] void fail_errno(const std::string &path, const char *what, int err) {
    throw ToolError(kUsage, path, std::string(what) + ": " + strerror(err));
}

void write_all(int fd, std::span<const std::uint8_t> data, const std::string &path) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno(path, "cannot write", errno);
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
}

// An output through a symbolic link replaces the file the link names.
std::string resolved_target(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char buf[PATH_MAX];
        if (realpath(path.c_str(), buf)) return buf;
    }
    return path;
}

std::string directory_of(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a replacement takes the place of, when there is one.
std::optional<struct stat> existing(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// A file is replaced only when its caller may write it: permission to
// write in its directory is not enough (a mode-444 file, or another
// user's file in a world-writable directory without the sticky bit).
// Opening it for writing without truncation is the exact test and
// changes nothing.
void check_writable(const std::string &target, const std::string &shown) {
    const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail_errno(shown, "cannot write", errno);
    close(fd);
}

// The replacement keeps the owner, group and permissions of the file it
// replaces, as far as the caller may set them (an owner other than the
// caller only for root; a group only one the caller is in); a new file
// gets 0666 less the umask.
void take_attributes(int fd, const std::optional<struct stat> &old, const std::string &shown) {
    mode_t mode;
    if (old) {
        const bool kept = fchown(fd, old->st_uid, old->st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), old->st_gid) == 0;
        static_cast<void>(kept);  // else the file is the caller's, in the caller's group
        mode = old->st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // After fchown, which clears the set-user-ID and set-group-ID bits.
    if (fchmod(fd, mode) != 0) fail_errno(shown, "cannot set permissions", errno);
}

// A device, FIFO or socket cannot be replaced by a file: it is written
// as it is (/dev/null, /dev/stdout, a named pipe).
void write_in_place(const std::string &target, std::span<const std::uint8_t> data, const std::string &shown) {
    const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail_errno(shown, "cannot write", errno);
    try {
        write_all(fd, data, shown);
    } catch (...) {
        close(fd);
        throw;
    }
    if (close(fd) != 0) fail_errno(shown, "cannot write", errno);
}

// Removes the temporary file unless the write went through.
class TempFile {
  public:
    explicit TempFile(const std::string &target) : name_(target + ".tovu-XXXXXX") {
        fd_ = mkstemp(name_.data());
        if (fd_ < 0) fail_errno(target, "cannot create a file beside it", errno);
    }
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
        if (!committed_) unlink(name_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    int fd() const { return fd_; }
    const std::string &name() const { return name_; }
    void close_file(const std::string &target) {
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) fail_errno(target, "cannot write", errno);
    }
    void committed() { committed_ = true; }

  private:
    std::string name_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

Bytes read_blob_input(const std::string &path, std::uint64_t max_size) {
    const bool standard_input = path == "-";
    const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_errno(path, "cannot open", errno);
    auto read = fdt::read_blob_from<Bytes>(fd, static_cast<std::size_t>(std::min<std::uint64_t>(max_size, SIZE_MAX)));
    if (!standard_input) close(fd);
    if (read) return std::move(*read);
    const fdt::ReadError &e = read.error();
    if (e.code == fdt::errc::too_large && e.declared_size > fdt::max_read_limit)
        throw ToolError(kBadBlob, path, "the header gives a size of " + std::to_string(e.declared_size) +
                                            " bytes, more than a blob can hold (" +
                                            std::to_string(fdt::max_read_limit) + ")");
    if (e.code == fdt::errc::too_large) throw ToolError(kUsage, path, e.message() + " (see --max-size)");
    if (e.code.category() == fdt::error_category()) throw ToolError(kBadBlob, path, error_text(e.code));
    fail_errno(path, "cannot read", e.code.value());
}

void write_output(const std::string &path, std::span<const std::uint8_t> data, std::ostream &standard_output) {
    if (path == "-") {
        standard_output.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
        return;
    }
    const std::string target = resolved_target(path);
    const auto old = existing(target);
    if (old && !S_ISREG(old->st_mode)) return write_in_place(target, data, path);
    if (old) check_writable(target, path);
    TempFile tmp(target);
    write_all(tmp.fd(), data, path);
    take_attributes(tmp.fd(), old, path);
    if (fsync(tmp.fd()) != 0) fail_errno(path, "cannot write", errno);
    tmp.close_file(path);
    if (rename(tmp.name().c_str(), target.c_str()) != 0) fail_errno(path, "cannot replace", errno);
    tmp.committed();
    // The rename itself is made durable by syncing the directory; a failure
    // here no longer affects the file's content, so it is not reported.
    const int dir = open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

void ignore_file_size_signal() { signal(SIGXFSZ, SIG_IGN); }

}  // namespace tovu::tool
