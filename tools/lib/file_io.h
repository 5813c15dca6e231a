// Reading inputs and writing outputs: "-" is standard input or output, and
// a named output file is written by the C++ interface's writer
// (fdt::write_file: temporary file in the same directory, write, fsync,
// rename), so a failure at any point leaves the old file as it was and no
// temporary behind.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace tovu::tool {

using Bytes = std::vector<std::uint8_t>;

// One blob from a file, or from standard input for "-", read by its header
// through the C++ interface's reading routine (fdt::read_blob_from): a bad
// magic word or version is refused after 40 bytes, a header giving more
// than max_size bytes before anything is allocated, and nothing past
// totalsize is read. An input shorter than a header comes back as it is,
// for the full check to refuse. Throws ToolError: kUsage when the input
// cannot be opened or read or is above max_size, kBadBlob when its header
// is refused.
Bytes read_blob_input(const std::string &path, std::uint64_t max_size);

// The same, into a buffer the calling thread keeps from call to call (a
// check --lint worker reads blob after blob): the bytes stay valid until
// the thread's next call.
std::span<const std::uint8_t> read_blob_input_reused(const std::string &path, std::uint64_t max_size);

// Writes data as the new content of path with fdt::write_file, or to
// standard_output for "-" (whose failures the caller notices at its end).
// A regular file is replaced only when the caller could open it for
// writing, and the replacement keeps its owner, group and mode as far as
// the caller may set them; a symbolic link is followed; a device or FIFO
// is written as it is. Throws ToolError(kUsage) on any failure, its
// message the failed step ("cannot write", "cannot create a file beside
// it", "cannot set permissions", "cannot replace") and the reason; the
// file is then unchanged.
void write_output(const std::string &path, std::span<const std::uint8_t> data, std::ostream &standard_output);

// A write of standard output past the file size limit is then a write
// error (EFBIG) rather than a kill by SIGXFSZ (fdt::write_file guards its
// own writes).
void ignore_file_size_signal();

}  // namespace tovu::tool
