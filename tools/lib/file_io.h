// Reading inputs and writing outputs: "-" is standard input or output, and
// a named output file is replaced atomically (temporary file in the same
// directory, write, fsync, rename), so a failure at any point leaves the
// old file as it was and no temporary behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tovu::tool {

using Bytes = std::vector<std::uint8_t>;

// The whole content of a file, or of standard input for "-". Throws
// ToolError(kUsage) when it cannot be read.
Bytes read_input(const std::string &path);

// Writes data as the new content of path (standard output for "-").
// Throws ToolError(kUsage) on any failure; the file is then unchanged.
void write_output(const std::string &path, std::span<const std::uint8_t> data);

// A write past the file size limit is then a write error (EFBIG) rather
// than a kill by SIGXFSZ, so the temporary file can be removed.
void ignore_file_size_signal();

}  // namespace tovu::tool
