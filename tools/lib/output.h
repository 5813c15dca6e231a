// Standard output as the subcommands write it: a stream buffer over a
// file descriptor that remembers the first failed write, so that a full
// disk, /dev/full or a closed pipe ends the run with "cannot write"
// and status 2 instead of a cut-off result and status 0.
#pragma once

#include <array>
#include <streambuf>

namespace tovu::tool {

class FdOutput : public std::streambuf {
  public:
    explicit FdOutput(int fd);
    FdOutput(const FdOutput &) = delete;
    FdOutput &operator=(const FdOutput &) = delete;

    // The errno of the first write that failed, 0 while all went through.
    // Once a write has failed nothing more is written.
    int error() const { return error_; }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *s, std::streamsize n) override;
    int sync() override;

  private:
    bool write_out(const char *data, std::size_t size);
    bool drain();

    int fd_;
    int error_ = 0;
    std::array<char, 65536> buffer_;
};

}  // namespace tovu::tool
