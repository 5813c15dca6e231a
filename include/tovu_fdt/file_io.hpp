/**
 * @file tovu_fdt/file_io.hpp
 * @brief File input and output: reading blobs from files and streams by their
 *        header, with a size limit, and writing files atomically.
 *
 * Every load of the C++ interface (Tree::load(), BlobFile,
 * Tree::apply_overlay_files()) and of the tools built on it goes through
 * one reading routine: read_blob() and read_blob_from(). It reads the
 * 40-byte header first, refuses a bad magic word or version at once, and
 * then reads exactly the totalsize bytes the header gives, up to a limit
 * of default_read_limit (256 MiB) that every load takes as a parameter and
 * that may be raised to the format's own max_read_limit (2 GiB - 1).
 *
 * Every file the C++ interface writes (Tree::save()) and every output file
 * of the tools built on it goes through one writer: write_file(). It
 * replaces a regular file atomically (a temporary file in the same
 * folder, synced, renamed over it), refuses a file the caller could not
 * open for writing, keeps owner, group and mode where the caller may,
 * follows symbolic links, writes devices and FIFOs as they are, and
 * reports every failure as a WriteError: the step, errno's reason, the file.
 *
 * The one header of the C++ interface that uses the operating system's
 * file calls (<fcntl.h>, <sys/stat.h>, <unistd.h>, <signal.h>). It also
 * defines Tree::load(), Tree::apply_overlay_files() and Tree::save().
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
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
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

/// The step of write_file() that failed.
enum class WriteStep : unsigned char {
    /// Following the symbolic links at the end of the path, or opening the
    /// file there for writing: the caller may not write it (a mode-444
    /// file, another user's file in a world-writable folder) or cannot reach it.
    open,
    /// Creating the temporary file beside the file (a folder the caller may not write, one that does not exist).
    create,
    /// Writing, syncing or closing the bytes (a full filesystem, the file size limit, an I/O error).
    write,
    /// Giving the temporary file the mode of the file it replaces.
    permissions,
    /// Renaming the temporary file over the file.
    replace,
};

/// Why write_file() failed: the step, the reason and the file.
struct WriteError {
    WriteStep step = WriteStep::open;  ///< The step that failed.
    /// Why: errno's code (std::generic_category()); std::errc::not_enough_memory when the file's
    /// names cannot be held.
    std::error_code code;
    /// The file written: the path given, or the file its symbolic links name (empty when the names
    /// could not be held).
    std::filesystem::path target;

    /// What failed, in words.
    /// @return "cannot open for writing", "cannot create a temporary file beside it", "cannot write",
    ///   "cannot set permissions" or "cannot rename the temporary file over it".
    const char *failed_step() const noexcept {
        switch (step) {
        case WriteStep::open: return "cannot open for writing";
        case WriteStep::create: return "cannot create a temporary file beside it";
        case WriteStep::write: return "cannot write";
        case WriteStep::permissions: return "cannot set permissions";
        case WriteStep::replace: return "cannot rename the temporary file over it";
        }
        return "cannot write";
    }
    /// The failed step and the reason.
    /// @return for example "cannot open for writing: Permission denied".
    std::string message() const { return std::string(failed_step()) + ": " + code.message(); }
    /// The exception Result::value() throws for this error.
    /// @return an std::system_error holding the code, its text led by the failed step and the target.
    std::system_error to_system_error() const {
        return {code, std::string(failed_step()) + " " + target.string()};
    }
};

namespace detail {

inline WriteError write_error(WriteStep step, int err, const std::filesystem::path &target) {
    return {step, std::error_code(err, std::generic_category()), target};
}

/// Blocks SIGXFSZ and SIGPIPE in the calling thread while it writes, so
/// that a write past the file size limit (ulimit -f) or into a FIFO whose
/// reader has gone fails with EFBIG or EPIPE, as a value, instead of
/// killing the process. The signal that such a failed write raises is
/// taken back before the thread's own mask returns; one that was already
/// pending is the caller's and stays.
class WriteSignalGuard {
public:
    WriteSignalGuard() noexcept {
        sigemptyset(&ours_);
        sigaddset(&ours_, SIGXFSZ);
        sigaddset(&ours_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &ours_, &saved_);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        for (const int sig : {SIGXFSZ, SIGPIPE})
            if (sigismember(&pending, sig) == 1) sigdelset(&ours_, sig);
    }
    WriteSignalGuard(const WriteSignalGuard &) = delete;
    WriteSignalGuard &operator=(const WriteSignalGuard &) = delete;
    ~WriteSignalGuard() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

    /// Takes back the signal raised by a write that failed with err.
    void write_failed(int err) noexcept {
        const int sig = err == EFBIG ? SIGXFSZ : err == EPIPE ? SIGPIPE : 0;
        if (sig == 0 || sigismember(&ours_, sig) != 1) return;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        const timespec at_once{};
        while (sigtimedwait(&one, nullptr, &at_once) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t ours_{};
    sigset_t saved_{};
};

/// Writes all of bytes to fd.
/// @return 0, or errno's code.
inline int write_all(int fd, std::span<const std::byte> bytes) noexcept {
    WriteSignalGuard signals;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            signals.write_failed(err);
            return err;
        }
        if (n == 0) return EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

/// The file that path names once the symbolic links at its end are
/// followed, whether that file exists or not (a dangling link names the
/// file to create). Links in the folders above are left to the kernel, so
/// nothing is resolved by text alone.
inline Result<std::filesystem::path> link_target(std::filesystem::path path) {
    constexpr int max_links = 40;  // as the kernel follows
    std::string text;
    for (int links = 0; links <= max_links; ++links) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;  // to be created; a missing folder is reported by the create step
            return last_error();
        }
        if (!S_ISLNK(st.st_mode)) return path;
        text.resize(PATH_MAX);
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n < 0) return last_error();
        if (static_cast<std::size_t>(n) == text.size()) return std::make_error_code(std::errc::filename_too_long);
        text.resize(static_cast<std::size_t>(n));
        // A relative link is relative to the link's folder; an absolute one replaces the path.
        path = path.parent_path() / text;
    }
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

/// A file the kernel chose the bytes of: a character or block device, a
/// FIFO, a socket. It is written as it is, through the path (so that
/// /dev/null or a named pipe stay what they are); a FIFO is opened, as a
/// shell opens it, waiting for its reader. A block device is synced.
inline Result<void, WriteError> write_special_file(const std::filesystem::path &path, std::span<const std::byte> bytes) {
    // No O_TRUNC: it has no meaning here, and would cut a regular file put in its place meanwhile.
    const FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return write_error(WriteStep::open, errno, path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return write_error(WriteStep::open, errno, path);
    if (S_ISREG(st.st_mode)) return write_error(WriteStep::open, EAGAIN, path);  // replaced meanwhile
    if (const int err = write_all(fd.get(), bytes)) return write_error(WriteStep::write, err, path);
    if (S_ISBLK(st.st_mode) && ::fsync(fd.get()) != 0) return write_error(WriteStep::write, errno, path);
    return {};
}

/// The new file that replaces another, created beside it and removed
/// again unless kept: named ".NAME.tovu-XXXXXX" (the name shortened to
/// fit a folder entry), created with O_EXCL, so that it is never an
/// existing file or a link planted there.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!name_.empty() && !kept_) ::unlink(name_.c_str());
    }

    /// Creates the file in the folder of target with the permissions mode (less the umask).
    /// @return 0, or errno's code.
    int create_beside(const std::filesystem::path &target, mode_t mode) {
        constexpr std::size_t name_max = 255;  // a folder entry on every common filesystem
        constexpr std::string_view marker = ".tovu-";
        constexpr std::size_t random_chars = 6;
        const std::string file = target.filename().string();
        std::string hidden(".");
        hidden.append(file, 0, std::min(file.size(), name_max - 1 - marker.size() - random_chars));
        hidden.append(marker);
        const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
        for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
            name_ = (dir / (hidden + random_name(attempt, random_chars))).string();
            fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd_ >= 0) return 0;
            if (errno != EEXIST) break;
        }
        const int err = errno;
        name_.clear();
        return err;
    }
    int fd() const noexcept { return fd_; }
    const std::string &name() const noexcept { return name_; }
    /// Closes the file (its last errors are reported here).
    /// @return 0, or errno's code.
    int close() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }
    /// The file has taken the target's place: it stays.
    void keep() noexcept { kept_ = true; }

private:
    static std::string random_name(std::uint64_t attempt, std::size_t length) {
        std::uint64_t bits = 0;
        if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
            // No random bytes: the clock and the attempt make a name; O_EXCL keeps it safe either way.
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            bits = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                   (attempt * 0x9e3779b97f4a7c15u);
        }
        constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string out;
        for (std::size_t i = 0; i < length; ++i, bits /= alphabet.size()) out += alphabet[static_cast<std::size_t>(bits % alphabet.size())];
        return out;
    }

    std::string name_;
    int fd_ = -1;
    bool kept_ = false;
};

/// Gives the replacement the owner, group and mode of the file it
/// replaces, as far as the caller may: another owner only for a
/// privileged caller, another group only one the caller is in. A
/// set-user-ID or set-group-ID bit stays only with the owner or group it
/// was given for.
/// @return 0, or errno's code of the mode's change.
inline int keep_attributes(int fd, const struct stat &old) noexcept {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
        static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), old.st_gid));  // else the caller's group stays
    struct stat now {};
    if (::fstat(fd, &now) != 0) return errno;
    mode_t mode = old.st_mode & 07777;
    if (now.st_uid != old.st_uid) mode &= static_cast<mode_t>(~S_ISUID);
    if (now.st_gid != old.st_gid) mode &= static_cast<mode_t>(~S_ISGID);
    // After fchown, which clears the set-ID bits.
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

/// Syncs a folder, so that a rename in it lasts. A folder that cannot be
/// synced fails nothing: the file's content is in place by then.
inline void sync_folder(const std::filesystem::path &dir) noexcept {
    const FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) static_cast<void>(::fsync(fd.get()));
}

/// Writes bytes to a new file beside target and renames it over target:
/// written, given the old file's attributes (old, when there is one), synced, renamed, the folder synced.
inline Result<void, WriteError> replace_file(const std::filesystem::path &target, std::span<const std::byte> bytes,
                                             const struct stat *old) {
    TemporaryFile tmp;
    // A replacement is private until it has the old file's mode; a new file gets 0666 less the
    // umask (or the folder's default ACL), as any file a program creates.
    if (const int err = tmp.create_beside(target, old ? 0600 : 0666)) return write_error(WriteStep::create, err, target);
    if (const int err = write_all(tmp.fd(), bytes)) return write_error(WriteStep::write, err, target);
    if (old)
        if (const int err = keep_attributes(tmp.fd(), *old)) return write_error(WriteStep::permissions, err, target);
    if (::fsync(tmp.fd()) != 0) return write_error(WriteStep::write, errno, target);
    if (const int err = tmp.close()) return write_error(WriteStep::write, err, target);
    if (::rename(tmp.name().c_str(), target.c_str()) != 0) return write_error(WriteStep::replace, errno, target);
    tmp.keep();
    sync_folder(target.has_parent_path() ? target.parent_path() : ".");
    return {};
}

inline Result<void, WriteError> write_file_at(const std::filesystem::path &path, std::span<const std::byte> bytes) {
    if (!path.has_filename()) return write_error(WriteStep::open, path.empty() ? ENOENT : EISDIR, path);
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0) {
        if (errno != ENOENT) return write_error(WriteStep::open, errno, path);
        auto target = link_target(path);
        if (!target) return WriteError{WriteStep::open, target.error(), path};
        return replace_file(*target, bytes, nullptr);
    }
    if (!S_ISREG(old.st_mode)) return write_special_file(path, bytes);
    auto target = link_target(path);
    if (!target) return WriteError{WriteStep::open, target.error(), path};
    // Opening the file through the path for writing (neither creating nor truncating it) is the
    // exact test of what the caller may write: the kernel checks the file's permissions and its
    // policy for following links. Permission to write in the folder is not enough.
    const FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return write_error(WriteStep::open, errno, *target);
    struct stat there {};
    if (::fstat(fd.get(), &old) != 0 || ::stat(target->c_str(), &there) != 0)
        return write_error(WriteStep::open, errno, *target);
    // The file opened must be the one to be replaced (not swapped meanwhile).
    if (!S_ISREG(old.st_mode) || there.st_dev != old.st_dev || there.st_ino != old.st_ino)
        return write_error(WriteStep::open, EAGAIN, *target);
    return replace_file(*target, bytes, &old);
}

}  // namespace detail

/// Writes bytes as the new content of a file, atomically where the file
/// is a regular one: readers see the old content or the new, never a
/// part, and on any failure the file is as it was and no temporary file
/// is left behind.
///
/// - A file is replaced only when the caller could open it for writing:
///   permission to write in its folder is not enough (a mode-444 file,
///   another user's file in a world-writable folder without the sticky
///   bit are refused with EACCES, at WriteStep::open, and left as they are).
/// - The new content goes to a temporary file in the same folder
///   (".NAME.tovu-XXXXXX"), which is written, given the owner, group and
///   mode of the file it replaces as far as the caller may set them (an
///   owner other than oneself only for a privileged caller, a group only
///   one the caller is in; a set-user-ID or set-group-ID bit only with
///   its own owner or group), synced, and renamed over the file; then the
///   folder is synced. A new file gets 0666 less the umask.
/// - A symbolic link is followed (up to 40 in a row) and the file it
///   names is replaced, or created when the link dangles; the link stays.
/// - A device, FIFO or socket is written as it is, never replaced: a FIFO
///   is opened as a shell opens it, waiting for a reader.
/// - A write past the file size limit (ulimit -f) or into a FIFO whose
///   reader has gone is a write error (EFBIG, EPIPE), not a SIGXFSZ or
///   SIGPIPE that kills the process: both signals are blocked in the
///   calling thread while it writes.
///
/// What a replacement does not keep: hard links (the file's other names
/// keep the old content), access control lists beyond the mode, extended
/// attributes (security labels, file capabilities), and the owner and
/// group where the caller may not set them (the replacement is then the
/// caller's). Descriptors open on the old file go on reading the old content.
/// @param path the file to write; a relative path is taken from the working folder
/// @param bytes the new content
/// @return success; else a WriteError with the step that failed, errno's reason and the file.
inline Result<void, WriteError> write_file(const std::filesystem::path &path, std::span<const std::byte> bytes) {
    try {
        return detail::write_file_at(path, bytes);
    } catch (const std::bad_alloc &) {
        return WriteError{WriteStep::open, std::make_error_code(std::errc::not_enough_memory), {}};
    }
}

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
    return detail::guard_alloc([&]() -> Status {
        if (auto written = write_file(path, packed_bytes()); !written) return written.error().code;
        return {};
    });
}

}  // namespace tovu::fdt

#endif  // TOVU_FDT_FILE_IO_HPP
