// Runs the tovu-fdt executable as a user would: arguments, standard input
// from a file, standard output and error captured, the exit status, and
// optionally a file size limit (ulimit -f) or an unprivileged user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tooltest {

struct RunResult {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out, err;
    long peak_rss_kib = 0;  // the child's peak resident size (wait4's ru_maxrss, KiB)
};

struct RunOptions {
    std::string stdin_file;                 // empty: /dev/null
    std::optional<std::vector<uint8_t>> stdin_pipe;  // bytes fed through a pipe instead
    std::optional<uint64_t> file_size_limit;  // bytes, as ulimit -f sets it
    bool unprivileged = false;              // run as "nobody" when started as root
    std::string cwd;                        // working directory; empty: the test's
    std::string stdout_file;                // standard output to this file (e.g. /dev/full); empty: captured
};

RunResult run_tool(const std::vector<std::string> &args, const RunOptions &opt = {});

// A temporary folder, removed with everything in it at the end of a test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }
    // Writes bytes into a new file and returns its path.
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const;
    // Every file under the folder with its content, to show nothing changed.
    std::map<std::string, std::vector<uint8_t>> snapshot() const;

  private:
    std::filesystem::path path_;
};

std::vector<uint8_t> read_bytes(const std::string &path);

// Number of lines in s (a last line without newline counts).
size_t line_count(const std::string &s);

}  // namespace tooltest
