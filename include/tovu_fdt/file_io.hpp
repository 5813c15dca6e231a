/**
 * @file tovu_fdt/file_io.hpp
 * @brief File input and output: reading blobs from files and streams by their
 *        header, with a size limit, and writing them atomically.
 *
 * Every load of the C++ interface (Tree::load(), BlobFile,
 * Tree::apply_overlay_files()) and of the tools built on it goes through
 * one reading routine: read_blob() and read_blob_from(). It reads the
 * 40-byte header first, refuses a bad magic word or version at once, and
 * then reads exactly the totalsize bytes the header gives, up to a limit
 * of default_read_limit (256 MiB) that every load takes as a parameter and
 * that may be raised to the format's own max_read_limit (2 GiB - 1).
 *
 * The one header of the C++ interface that uses the operating system's
 * file calls (<fcntl.h>, <sys/stat.h>, <unistd.h>). It also defines
 * Tree::load(), Tree::apply_overlay_files() and Tree::save().
 *
 * Part of the tovu_fdt C++ interface (include tovu_fdt.hpp for all of it).
 */
#ifndef TOVU_FDT_FILE_IO_HPP
#define TOVU_FDT_FILE_IO_HPP

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <ranges>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tovu_fdt/tree.hpp"

namespace tovu::fdt {

/// The largest blob the readers take unless told otherwise: 256 MiB, far
/// above any real devicetree (the largest are a few hundred KiB). Pass a
/// larger max_size, up to max_read_limit, to read bigger ones.
inline constexpr std::size_t default_read_limit = std::size_t{256} << 20;
/// The format's own limit: a totalsize of 2 GiB - 1 at most.
inline constexpr std::size_t max_read_limit = 0x7fffffff;

/// Why a blob could not be read from a file or stream.
struct ReadError {
    /// What went wrong: errno's code (std::generic_category()) when the input cannot be opened or
    /// read, EISDIR for a folder; errc::badmagic or errc::badversion for a header that is not a usable
    /// blob's; errc::truncated for a header that contradicts itself or an input that ends before
    /// totalsize bytes; errc::too_large for a header giving more than the limit;
    /// std::errc::not_enough_memory when the bytes cannot be held.
    std::error_code code;
    std::uint64_t declared_size = 0;  ///< The header's totalsize, for errc::too_large.
    std::size_t limit = 0;            ///< The limit it exceeds, for errc::too_large.

    /// What went wrong, in words; for errc::too_large with both sizes.
    /// @return the code's message, or for errc::too_large "the header gives a size of N bytes, above
    ///   the reading limit of M bytes".
    std::string message() const {
        if (code != errc::too_large) return code.message();
        return "the header gives a size of " + std::to_string(declared_size) + " bytes, above the reading limit of " +
               std::to_string(limit) + " bytes";
    }
    /// The exception Result::value() throws for this error.
    /// @return an std::system_error holding the code (and, for errc::too_large, the sizes).
    std::system_error to_system_error() const {
        return code == errc::too_large ? std::system_error(code, message()) : std::system_error(code);
    }
};

namespace detail {

/// A container the readers can fill: contiguous bytes that can reserve and grow.
template <class B>
concept ByteBuffer = std::ranges::contiguous_range<B> && sizeof(std::ranges::range_value_t<B>) == 1 &&
                     requires(B &b, std::size_t n) {
                         b.reserve(n);
                         b.resize(n);
                     };

inline std::error_code last_error() noexcept { return {errno, std::generic_category()}; }

/// A file descriptor that closes itself.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

/// Reads up to size bytes into to, fewer only where the input ends.
/// @return the number of bytes read; errno's code on a read error.
inline Result<std::size_t> read_fully(int fd, void *to, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, static_cast<char *>(to) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

/// The one reading routine behind every blob load: the header first, then
/// exactly the totalsize bytes it gives, and nothing beyond them. A bad
/// magic word or version, a header that contradicts itself and a size above
/// the limit are refused before anything else is read or allocated. The
/// buffer's address space is reserved once (room bytes more, for a Tree to
/// grow into); its memory is touched only as the bytes arrive, so an input
/// that ends early costs what arrived, not what the header claimed, and a
/// whole blob costs its size (plus a step of 1 MiB), not twice it. An
/// input too short for a header is returned as it is: it is no blob, and
/// the full check says why. Files are read, not mapped, so one that shrinks
/// meanwhile is reported as truncated rather than faulting.
template <ByteBuffer Buffer>
Result<Buffer, ReadError> read_blob_bytes(int fd, std::size_t max_size, std::size_t room) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ReadError{last_error()};
    if (S_ISDIR(st.st_mode)) return ReadError{std::make_error_code(std::errc::is_a_directory)};
    std::byte head[40];  // the largest header, that of version 17
    const auto got = read_fully(fd, head, sizeof head);
    if (!got) return ReadError{got.error()};
    try {
        Buffer out;
        const auto append = [&out](const std::byte *from, std::size_t n) {
            const std::size_t at = out.size();
            out.resize(at + n);
            if (n) std::memcpy(std::ranges::data(out) + at, from, n);
        };
        if (*got < sizeof head) {
            append(head, *got);
            return out;
        }
        const int header = fdt_check_header(head);
        if (header == -FDT_ERR_BADMAGIC || header == -FDT_ERR_BADVERSION) return ReadError{from_c(header)};
        const std::uint64_t total = fdt_load_be32(head + 4);
        const std::size_t limit = std::min(max_size, max_read_limit);
        if (total > limit) return ReadError{make_error_code(errc::too_large), total, limit};
        if (header < 0) return ReadError{from_c(header)};
        try {
            out.reserve(static_cast<std::size_t>(total) + room);
        } catch (const std::bad_alloc &) {
            // No address space for the claim at once (a 32-bit process):
            // grow with the bytes instead; an allocation that fails then is reported.
        }
        append(head, std::min<std::size_t>(sizeof head, static_cast<std::size_t>(total)));
        constexpr std::size_t step = std::size_t{1} << 20;  // memory touched ahead of the bytes, at most
        while (out.size() < total) {
            const std::size_t at = out.size();
            const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(total) - at, step);
            out.resize(at + want);
            const auto n = read_fully(fd, std::ranges::data(out) + at, want);
            if (!n) return ReadError{n.error()};
            if (*n < want) return ReadError{make_error_code(errc::truncated)};
        }
        return out;
    } catch (const std::bad_alloc &) {
        return ReadError{std::make_error_code(std::errc::not_enough_memory)};
    }
}

/// Opens path for reading and runs the reading routine on it.
template <ByteBuffer Buffer>
Result<Buffer, ReadError> read_blob_file(const std::filesystem::path &path, std::size_t max_size, std::size_t room) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return ReadError{last_error()};
    return read_blob_bytes<Buffer>(fd.get(), max_size, room);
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

/// Reads one blob from a file by its header (see the reading routine in
/// this header): a bad magic word, version or header is refused after 40
/// bytes, a size above max_size before anything is allocated, and bytes
/// past totalsize are never read. The bytes are not checked beyond the
/// header: Blob::open() or BlobFile does that.
/// @tparam Buffer the container to fill: std::vector<std::byte> or any contiguous, resizable
///   container of one-byte elements (std::vector<std::uint8_t>, std::string)
/// @param path the file: a regular file, a device, a FIFO (anything that read() serves)
/// @param max_size the largest totalsize accepted; default_read_limit (256 MiB) unless raised, at
///   most max_read_limit (2 GiB - 1)
/// @return the blob's totalsize bytes (an input shorter than a 40-byte header: what it holds, for
///   the full check to refuse); else a ReadError.
template <class Buffer = std::vector<std::byte>>
    requires detail::ByteBuffer<Buffer>
Result<Buffer, ReadError> read_blob(const std::filesystem::path &path, std::size_t max_size = default_read_limit) {
    return detail::read_blob_file<Buffer>(path, max_size, 0);
}

/// Reads one blob from an open file descriptor (standard input, a pipe, a
/// socket), from where it stands, as read_blob() does: exactly totalsize
/// bytes are consumed, so blobs that follow each other can be read one by
/// one. The descriptor stays open.
/// @tparam Buffer as for read_blob()
/// @param fd a descriptor open for reading
/// @param max_size as for read_blob()
/// @return as read_blob().
template <class Buffer = std::vector<std::byte>>
    requires detail::ByteBuffer<Buffer>
Result<Buffer, ReadError> read_blob_from(int fd, std::size_t max_size = default_read_limit) {
    return detail::read_blob_bytes<Buffer>(fd, max_size, 0);
}

/// A blob read from a file and checked in full, owning its bytes: for
/// reading without a Tree (the overlays of Tree::apply_overlays() among
/// others). Copies and moves carry the bytes; blob() views this object's
/// own bytes, so take it again after a move.
class BlobFile {
public:
    /// Reads a file with read_blob() and runs the full check (Blob::open()).
    /// @param path the file
    /// @param max_size as for read_blob()
    /// @return the checked blob; a ReadError with the code of read_blob() or of Blob::open().
    static Result<BlobFile, ReadError> open(const std::filesystem::path &path,
                                            std::size_t max_size = default_read_limit) {
        return checked(read_blob(path, max_size));
    }
    /// Reads from an open file descriptor with read_blob_from() and runs the full check.
    /// @param fd a descriptor open for reading; it stays open
    /// @param max_size as for read_blob()
    /// @return as open().
    static Result<BlobFile, ReadError> read_from(int fd, std::size_t max_size = default_read_limit) {
        return checked(read_blob_from(fd, max_size));
    }

    /// A view of the checked blob; invalidated when this object is moved or destroyed.
    /// @return the blob (an empty view for a moved-from object).
    Blob blob() const noexcept {
        return bytes_.empty() ? Blob() : Blob::unchecked(std::span<const std::byte>(bytes_));
    }
    /// The blob's bytes, exactly totalsize of them.
    /// @return a view of the bytes (empty for a moved-from object).
    std::span<const std::byte> bytes() const noexcept { return bytes_; }

private:
    explicit BlobFile(std::vector<std::byte> bytes) noexcept : bytes_(std::move(bytes)) {}
    static Result<BlobFile, ReadError> checked(Result<std::vector<std::byte>, ReadError> read) {
        if (!read) return read.error();
        if (auto blob = Blob::open(*read); !blob) return ReadError{blob.error()};
        return BlobFile(std::move(*read));
    }
    std::vector<std::byte> bytes_;
};

inline Result<Tree> Tree::load(const std::filesystem::path &path) { return load(path, default_read_limit); }

inline Result<Tree> Tree::load(const std::filesystem::path &path, std::size_t max_size) {
    // Read with the tree's first room reserved, so that it opens in place.
    auto bytes = detail::read_blob_file<std::vector<std::byte>>(path, max_size, initial_room);
    if (!bytes) return bytes.error().code;
    return detail::guard_alloc([&] { return adopt(std::move(*bytes)); });
}

inline Result<void, OverlayError> Tree::apply_overlay_files(std::span<const std::filesystem::path> paths) {
    return apply_overlay_files(paths, default_read_limit);
}

inline Result<void, OverlayError> Tree::apply_overlay_files(std::span<const std::filesystem::path> paths,
                                                            std::size_t max_size) {
    if (buf_.empty()) return OverlayError{0, make_error_code(errc::badstate)};
    std::size_t i = 0;
    try {
        std::vector<std::vector<std::byte>> overlays;
        overlays.reserve(paths.size());
        for (; i < paths.size(); ++i) {
            auto bytes = read_blob(paths[i], max_size);
            if (!bytes) return OverlayError{i, bytes.error().code};
            overlays.push_back(std::move(*bytes));
        }
        const std::vector<std::span<const std::byte>> views(overlays.begin(), overlays.end());
        return apply_overlays(views);
    } catch (const std::bad_alloc &) {
        return OverlayError{i, std::make_error_code(std::errc::not_enough_memory)};
    }
}

inline Status Tree::save(const std::filesystem::path &path) const {
    if (buf_.empty()) return errc::badstate;
    return detail::guard_alloc([&] { return detail::write_file_atomically(path, packed_bytes()); });
}

}  // namespace tovu::fdt

#endif  // TOVU_FDT_FILE_IO_HPP
