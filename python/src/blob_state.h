// The bytes a Python Blob views, shared by the Blob and every Node and
// Property taken from it, and the one place that decides whether they may
// still be read.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovu_fdt.hpp"

namespace tovu::python {

namespace py = pybind11;
namespace fdt = tovu::fdt;

struct TreeState;
class PathIndex;

// Where a Blob's bytes come from:
// - a caller's buffer (bytes, bytearray, memoryview, mmap...), held through
//   a buffer export for the Blob's lifetime, so that a bytearray refuses to
//   resize and an mmap refuses to close while it is viewed;
// - one generation of a Tree's bytes: stale after the tree's next edit.
class BlobState {
public:
    // Holds an export of obj's buffer (any C-contiguous buffer).
    static std::shared_ptr<BlobState> from_buffer(py::handle obj);
    // Views the tree's current bytes.
    static std::shared_ptr<BlobState> from_tree(std::shared_ptr<TreeState> tree);

    ~BlobState();
    BlobState(const BlobState &) = delete;
    BlobState &operator=(const BlobState &) = delete;

    // The bytes, after checking that they may be read: raises StaleViewError
    // for a closed Blob or a Tree edited since, BadBlobError when the
    // header's totalsize no longer fits the buffer (a writable buffer
    // rewritten underneath). Every read through the library starts here.
    std::span<const std::byte> bytes() const;
    // Why the bytes may not be read now (nullptr when they may).
    const char *problem() const noexcept;
    // The checked bytes as the C++ API's view.
    fdt::Blob blob() const { return fdt::Blob::unchecked(bytes()); }
    // The whole buffer, unchecked (for the full check, which is given its size).
    std::span<const std::byte> raw() const { return {data_, size_}; }

    // The buffer's exporting object (null for a tree's bytes).
    py::handle owner() const { return view_ ? py::handle(view_->obj) : py::handle(); }
    // True when the bytes are a bytes object's, which nothing can change:
    // only then may the GIL be released while the library reads them. A
    // read-only view may still show memory that something else writes (a
    // bytearray behind it, a shared mapping), and a tree's bytes move on
    // its next edit.
    bool immutable() const { return view_ && view_->obj && PyBytes_CheckExact(view_->obj); }
    // The file the bytes were read from, for messages ("" when none).
    const std::string &file() const { return file_; }
    void set_file(std::string file) { file_ = std::move(file); }

    // Releases the buffer export; later reads raise StaleViewError.
    // BufferError while memoryviews of values are alive (as mmap refuses to
    // close under its exports).
    void close();
    // Counts the exports of values (memoryview(prop)) that pin the buffer.
    void add_export() { ++exports_; }
    void remove_export() { --exports_; }
    bool closed() const { return closed_; }

    // A property name of these bytes as a str, made once per name: a walk
    // meets the same few dozen names thousands of times.
    py::object name(const char *text);

    // Lookups by path and phandle from hash tables, built on first use.
    const fdt::Index &index();
    // Counts direct lookups: bulk lookups get the index once they pay.
    bool wants_index() { return ++lookups_ > index_after_lookups; }

private:
    BlobState() = default;
    // Enough lookups to show a program looking up many nodes.
    static constexpr int index_after_lookups = 4;

    const std::byte *data_ = nullptr;
    std::size_t size_ = 0;
    std::unique_ptr<Py_buffer> view_;
    std::shared_ptr<TreeState> tree_;
    std::uint64_t generation_ = 0;
    std::string file_;
    std::optional<fdt::Index> index_;
    std::unordered_map<const char *, py::object> names_;
    int lookups_ = 0;
    int exports_ = 0;
    bool closed_ = false;
};

using BlobRef = std::shared_ptr<BlobState>;

}  // namespace tovu::python
