/*
 * Moves blobs between memory and files or standard streams, turning failures into ToolErrors that
 * carry a path. Reading sorts the library's error into a bad blob, a size limit or a system
 * failure; writing words it by the step that failed.
 */
#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "error_text.h"
#include "tool_error.h"
#include "tovu_fdt.hpp"

namespace tovu::tool {
namespace {

[[noreturn]] void fail_errno(const std::string &path, const char *what, int err) {
    throw ToolError(kUsage, path, std::string(what) + ": " + strerror(err));
}

// The tool's words for the step of a file write that failed.
const char *failed_step(fdt::WriteStep step) {
    switch (step) {
    case fdt::WriteStep::create: return "cannot create a file beside it";
    case fdt::WriteStep::permissions: return "cannot set permissions";
    case fdt::WriteStep::replace: return "cannot replace";
    // Both share the general wording below.
    case fdt::WriteStep::open:
    case fdt::WriteStep::write: break;
    }
    return "cannot write";
}

}  // namespace

Bytes read_blob_input(const std::string &path, std::uint64_t max_size) {
    const bool standard_input = path == "-";
    const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_errno(path, "cannot open", errno);
    // Capping at SIZE_MAX keeps a 64-bit limit from wrapping where size_t is narrower.
    auto read = fdt::read_blob_from<Bytes>(fd, static_cast<std::size_t>(std::min<std::uint64_t>(max_size, SIZE_MAX)));
    // Standard input was not opened here, so it stays open.
    if (!standard_input) close(fd);
    if (read) return std::move(*read);
    const fdt::ReadError &e = read.error();
    // Tested before the general too_large case: above max_read_limit a larger --max-size would not
    // help, so the blob is at fault.
    if (e.code == fdt::errc::too_large && e.declared_size > fdt::max_read_limit)
        throw ToolError(kBadBlob, path, "the header gives a size of " + std::to_string(e.declared_size) +
                                            " bytes, more than a blob can hold (" +
                                            std::to_string(fdt::max_read_limit) + ")");
    if (e.code == fdt::errc::too_large) throw ToolError(kUsage, path, e.message() + " (see --max-size)");
    // Codes outside the library's category are taken as errno values below.
    if (e.code.category() == fdt::error_category()) throw ToolError(kBadBlob, path, error_text(e.code));
    fail_errno(path, "cannot read", e.code.value());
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

// By default SIGXFSZ ends the process; ignored, a write past the file size limit fails with an
// error that can be reported.
void ignore_file_size_signal() { signal(SIGXFSZ, SIG_IGN); }

}  // namespace tovu::tool
