// Python arguments as the C++ API takes them: numbers range-checked, any
// buffer viewed, file names through os.fspath.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tovu::python {

namespace py = pybind11;

// An int that fits `bits` unsigned bits; OverflowError (naming what) when
// it does not, TypeError when it is no int.
std::uint64_t to_unsigned(py::handle value, unsigned bits, const char *what);
// Every item of an iterable of ints, each fitting 32 bits.
std::vector<std::uint32_t> to_cells(py::handle values);
// Every item of an iterable of str (a lone str is refused: it would be
// taken one character at a time).
std::vector<std::string> to_strings(py::handle values);

// A held export of a buffer's bytes (any buffer), released on destruction.
class BufferBytes {
public:
    explicit BufferBytes(py::handle obj);
    ~BufferBytes() { PyBuffer_Release(&view_); }
    BufferBytes(const BufferBytes &) = delete;
    BufferBytes &operator=(const BufferBytes &) = delete;
    std::span<const std::byte> bytes() const {
        return {static_cast<const std::byte *>(view_.buf), static_cast<std::size_t>(view_.len)};
    }
    // True for a bytes object's buffer: nothing can change it while it is held.
    bool immutable() const { return view_.obj && PyBytes_CheckExact(view_.obj); }

private:
    Py_buffer view_{};
};

// A str, bytes or os.PathLike file name: the path, and the object for
// OSError's filename.
struct FileName {
    std::filesystem::path path;
    py::object object;
};
FileName file_name(py::handle path);

}  // namespace tovu::python
