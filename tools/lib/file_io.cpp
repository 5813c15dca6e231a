/*
 * Moves blobs between memory and files or the standard streams, and turns failures into ToolErrors
 * whose status separates a refused header from trouble with the input or output itself. Both read
 * functions go through one template and differ in the buffer it fills: a fresh vector the caller
 * owns, or one the thread keeps. Writing hands named files to fdt::write_file and words its error
 * by the step that failed.
 */
#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <ostream>
#include <utility>

#include "error_text.h"
#include "tool_error.h"
#include "tovu_fdt.hpp"

namespace tovu::tool {
namespace {

// The error number is passed in rather than read from errno here, since building the message could
// change errno.
[[noreturn]] void fail_errno(const std::string &path, const char *what, int err) {
    throw ToolError(kUsage, path, std::string(what) + ": " + strerror(err));
}

// The tool's words for the step of a file write that failed.
const char *failed_step(fdt::WriteStep step) {
    switch (step) {
    case fdt::WriteStep::create: return "cannot create a file beside it";
    case fdt::WriteStep::permissions: return "cannot set permissions";
    case fdt::WriteStep::replace: return "cannot replace";
    case fdt::WriteStep::open:
    case fdt::WriteStep::write: break;
    }
    return "cannot write";
}

}  // namespace

namespace {

// A growable byte buffer that a thread keeps: every ThreadBytes made on a
// thread is that thread's one buffer, emptied. Its pages stay mapped from
// blob to blob, and growing it leaves the bytes uninitialised, since the
// read overwrites them at once.
class ThreadBytes {
  public:
    using value_type = std::uint8_t;
    // The object holds just a pointer, so moving or destroying it leaves the bytes alone.
    // Constructing another on the same thread empties the buffer that earlier ones still point to.
    ThreadBytes() : v_(&storage()) { v_->clear(); }
    std::uint8_t *begin() noexcept { return v_->data(); }
    std::uint8_t *end() noexcept { return v_->data() + v_->size(); }
    const std::uint8_t *begin() const noexcept { return v_->data(); }
    const std::uint8_t *end() const noexcept { return v_->data() + v_->size(); }
    std::uint8_t *data() noexcept { return v_->data(); }
    const std::uint8_t *data() const noexcept { return v_->data(); }
    std::size_t size() const noexcept { return v_->size(); }
    void reserve(std::size_t n) { v_->reserve(n); }
    void resize(std::size_t n) { v_->resize(n); }

  private:
    // Default-initialising elements: resize() leaves new bytes as they are.
    struct NoClear : std::allocator<std::uint8_t> {
        // A container rebinds its allocator to its element type; naming NoClear here keeps it on
        // the construct functions below.
        template <class U>
        struct rebind {
            using other = NoClear;
        };
        // resize() comes here for new elements. Plain U leaves a byte uninitialised, where U()
        // would zero it.
        template <class U>
        void construct(U *p) noexcept {
            ::new (static_cast<void *>(p)) U;
        }
        template <class U, class... A>
        void construct(U *p, A &&...a) {
            ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
        }
    };
    static std::vector<std::uint8_t, NoClear> &storage() {
        thread_local std::vector<std::uint8_t, NoClear> bytes;
        return bytes;
    }
    std::vector<std::uint8_t, NoClear> *v_;
};

template <class Buffer>
Buffer read_input(const std::string &path, std::uint64_t max_size) {
    const bool standard_input = path == "-";
    const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_errno(path, "cannot open", errno);
    // The limit has 64 bits. Where size_t is narrower, the clamp keeps a large limit from wrapping
    // to a small one, as 2^32 would become 0 in 32 bits.
    auto read = fdt::read_blob_from<Buffer>(fd, static_cast<std::size_t>(std::min<std::uint64_t>(max_size, SIZE_MAX)));
    // Closed before the result is looked at, so that the return and the throws below leave no
    // descriptor open. Standard input was not opened here and stays open.
    if (!standard_input) close(fd);
    if (read) return std::move(*read);
    const fdt::ReadError &e = read.error();
    // Has to precede the general too_large case: no --max-size helps a header that claims more
    // than max_read_limit, so that is a bad blob, while a smaller claim above the caller's limit
    // is a usage error with the hint.
    if (e.code == fdt::errc::too_large && e.declared_size > fdt::max_read_limit)
        throw ToolError(kBadBlob, path, "the header gives a size of " + std::to_string(e.declared_size) +
                                            " bytes, more than a blob can hold (" +
                                            std::to_string(fdt::max_read_limit) + ")");
    if (e.code == fdt::errc::too_large) throw ToolError(kUsage, path, e.message() + " (see --max-size)");
    if (e.code.category() == fdt::error_category()) throw ToolError(kBadBlob, path, error_text(e.code));
    // Whatever is not a library code is taken as a system error number, which strerror can word.
    fail_errno(path, "cannot read", e.code.value());
}

}  // namespace

Bytes read_blob_input(const std::string &path, std::uint64_t max_size) { return read_input<Bytes>(path, max_size); }

std::span<const std::uint8_t> read_blob_input_reused(const std::string &path, std::uint64_t max_size) {
    // The local object ends at the return, but the bytes live in the thread's storage, so the span
    // stays usable.
    const ThreadBytes bytes = read_input<ThreadBytes>(path, max_size);
    return {bytes.data(), bytes.size()};
}

void write_output(const std::string &path, std::span<const std::uint8_t> data, std::ostream &standard_output) {
    if (path == "-") {
        standard_output.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
        return;
    }
    const auto written = fdt::write_file(path, std::as_bytes(data));
    if (written) return;
    const fdt::WriteError e = written.error();
    // The temporary file's folder is that of the file a link names.
    const std::string shown = e.step == fdt::WriteStep::create && !e.target.empty() ? e.target.string() : path;
    throw ToolError(kUsage, shown, std::string(failed_step(e.step)) + ": " + e.code.message());
}

// A signal's disposition belongs to the whole process, so one call covers all threads.
void ignore_file_size_signal() { signal(SIGXFSZ, SIG_IGN); }

}  // namespace tovu::tool
