/*
 * Buffers output for a file descriptor and stops for good at the first write error. overflow,
 * xsputn and sync all empty the buffer through drain, which calls write_out, where the errno is
 * kept. No destructor flushes, so the owner must flush the stream before it goes away or error()
 * is read for the last time.
 */
#include "output.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace tovu::tool {

FdOutput::FdOutput(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

bool FdOutput::write_out(const char *data, std::size_t size) {
    // Loops because write may take only part of the data or be interrupted by a signal.
    while (size > 0 && error_ == 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
        } else {
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    return error_ == 0;
}

bool FdOutput::drain() {
    const bool ok = write_out(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    // The buffer is emptied even after a failure, so those bytes are dropped.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return ok;
}

FdOutput::int_type FdOutput::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize FdOutput::xsputn(const char *s, std::streamsize n) {
    const auto size = static_cast<std::size_t>(n);
    if (size <= static_cast<std::size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), s, size);
        pbump(static_cast<int>(n));
        return n;
    }
    // Too big for what is left: what is buffered goes first, then this
    // directly when it would fill the buffer again.
    if (!drain()) return 0;
    if (size >= buffer_.size()) return write_out(s, size) ? n : 0;
    std::memcpy(pptr(), s, size);
    pbump(static_cast<int>(n));
    return n;
}

int FdOutput::sync() { return drain() ? 0 : -1; }

}  // namespace tovu::tool
