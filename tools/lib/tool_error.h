// Failures of a subcommand: the exit status the tool ends with and the
// one-line message it prints as "tovu-fdt: FILE: message".
#pragma once

#include <stdexcept>
#include <string>

namespace tovu::tool {

// Exit statuses, the same for every subcommand.
enum Status : int {
    kOk = 0,
    kNotFound = 1,   // a path, property or match not found; blobs differ; lint findings
    kUsage = 2,      // bad arguments or values, files that cannot be read or written
    kBadBlob = 3,    // a blob that fails its checks
};

class ToolError : public std::runtime_error {
  public:
    ToolError(int status, std::string file, const std::string &message)
        : std::runtime_error(message), status_(status), file_(std::move(file)) {}
    int status() const { return status_; }
    // The file the message is about; empty for messages about the command line.
    const std::string &file() const { return file_; }

  private:
    int status_;
    std::string file_;
};

}  // namespace tovu::tool
