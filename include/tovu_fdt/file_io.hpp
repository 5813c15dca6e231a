/**
 * @file tovu_fdt/file_io.hpp
 * @brief File input and output: reading blob files and writing them atomically.
 *
 * The one header of the C++ interface that uses the operating system's
 * file calls (<fcntl.h>, <sys/stat.h>, <unistd.h>). It also defines
 * Tree::load() and Tree::save().
 *
 * Part of the tovu_fdt C++ interface (include tovu_fdt.hpp for all of it).
 */
#ifndef TOVU_FDT_FILE_IO_HPP
#define TOVU_FDT_FILE_IO_HPP

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tovu_fdt/tree.hpp"

namespace tovu::fdt {

namespace detail {

/// Reads a whole file; the error says why it could not (errno's code).
inline Result<std::vector<std::byte>> read_file(const std::filesystem::path &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    auto fail = [fd](int err) {
        ::close(fd);
        return Result<std::vector<std::byte>>(std::error_code(err, std::generic_category()));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    std::vector<std::byte> out;
    std::byte chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_blob_size) return fail(EFBIG);
        out.insert(out.end(), chunk, chunk + n);
    }
    ::close(fd);
    return out;
}

/// Writes bytes to path atomically: a temporary file in the same folder,
/// written, flushed and synced, then renamed over path. On failure path is
/// untouched and the temporary removed.
inline Status write_file_atomically(const std::filesystem::path &path, std::span<const std::byte> bytes) {
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Appended piece by piece: GCC 12 at -O3 sees a false overlap in "." + name.
    std::string hidden(".");
    hidden.append(path.filename().string()).append(".XXXXXX");
    std::string tmpl = (dir / hidden).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::error_code(errno, std::generic_category());
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return Status(std::error_code(err, std::generic_category()));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // mkstemp makes 0600: keep the mode of the file being replaced, else 0644.
    struct stat old {};
    ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        return std::error_code(err, std::generic_category());
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        return std::error_code(err, std::generic_category());
    }
    // Make the rename itself durable; a folder that cannot be synced does not fail the save.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace detail

inline Result<Tree> Tree::load(const std::filesystem::path &path) {
    auto bytes = detail::read_file(path);
    if (!bytes) return bytes.error();
    return from_bytes(*bytes);
}

inline Status Tree::save(const std::filesystem::path &path) const {
    return detail::write_file_atomically(path, packed_bytes());
}

}  // namespace tovu::fdt

#endif  // TOVU_FDT_FILE_IO_HPP
