// Reading inputs and writing outputs: "-" is standard input or output, and
// a named output file is replaced atomically (temporary file in the same
// directory, write, fsync, rename), so a failure at any point leaves the
// old file as it was and no temporary behind.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace tovu::tool {

using Bytes = std::vector<std::uint8_t>;

// The whole content of a file, or of standard input for "-". Throws
// ToolError(kUsage) when it cannot be read.
Bytes read_input(const std::string &path);

// Writes data as the new content of path, or to standard_output for "-"
// (whose failures the caller notices at its end). A regular file is
// replaced only when the caller could open it for writing, and the
// replacement keeps its owner, group and mode as far as the caller may
// set them; a device or FIFO is written as it is. Throws ToolError(kUsage)
// on any failure; the file is then unchanged.
void write_output(const std::string &path, std::span<const std::uint8_t> data, std::ostream &standard_output);

// A write past the file size limit is then a write error (EFBIG) rather
// than a kill by SIGXFSZ, so the temporary file can be removed.
void ignore_file_size_signal();

}  // namespace tovu::tool
