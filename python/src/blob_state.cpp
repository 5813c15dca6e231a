#include "blob_state.h"

#include "errors.h"
#include "text.h"
#include "tree_state.h"

namespace tovu::python {

namespace {

// A Blob needs at least the header's first words to know its own size.
constexpr std::size_t min_header = 40;

std::uint32_t total_size(const std::byte *data) { return fdt_load_be32(data + 4); }

}  // namespace

std::shared_ptr<BlobState> BlobState::from_buffer(py::handle obj) {
    auto view = std::make_unique<Py_buffer>();
    if (PyObject_GetBuffer(obj.ptr(), view.get(), PyBUF_SIMPLE) != 0) throw py::error_already_set();
    std::shared_ptr<BlobState> state(new BlobState());
    state->data_ = static_cast<const std::byte *>(view->buf);
    state->size_ = static_cast<std::size_t>(view->len);
    state->view_ = std::move(view);
    return state;
}

std::shared_ptr<BlobState> BlobState::from_tree(std::shared_ptr<TreeState> tree) {
    if (auto current = tree->current.lock()) {
        if (current->data_ == tree->tree.bytes().data() && current->generation_ == tree->tree.generation())
            return current;
    }
    std::shared_ptr<BlobState> state(new BlobState());
    const std::span<const std::byte> bytes = tree->tree.bytes();
    state->data_ = bytes.data();
    state->size_ = bytes.size();
    state->generation_ = tree->tree.generation();
    state->tree_ = tree;
    tree->current = state;
    return state;
}

BlobState::~BlobState() {
    if ((view_ && !closed_) || !names_.empty()) {
        py::gil_scoped_acquire gil;
        names_.clear();
        if (view_ && !closed_) PyBuffer_Release(view_.get());
    }
}

py::object BlobState::name(const char *text) {
    auto [it, added] = names_.try_emplace(text);
    if (added) it->second = decode(text);
    return it->second;
}

void BlobState::close() {
    if (closed_) return;
    if (exports_ > 0) {
        PyErr_SetString(PyExc_BufferError, "cannot close the Blob: memoryviews of its values still exist");
        throw py::error_already_set();
    }
    closed_ = true;
    index_.reset();
    names_.clear();
    if (view_) PyBuffer_Release(view_.get());
}

const char *BlobState::problem() const noexcept {
    if (closed_) return "the Blob was closed";
    if (tree_) {
        // A tree's edit may move its bytes even when it fails, so the
        // buffer's place is compared as well as the generation.
        const std::span<const std::byte> now = tree_->tree.bytes();
        if (tree_->tree.generation() != generation_ || now.data() != data_ || now.size() != size_)
            return "the tree was edited after this view was taken; read it again from tree.blob";
        return nullptr;
    }
    // The library trusts the header's totalsize as the buffer's size: a
    // writable buffer rewritten underneath must not make it read beyond.
    if (size_ < min_header || total_size(data_) > size_ || total_size(data_) < min_header)
        return "the buffer under the Blob was rewritten: its totalsize no longer fits the buffer";
    return nullptr;
}

std::span<const std::byte> BlobState::bytes() const {
    if (const char *why = problem()) {
        if (closed_ || tree_) raise_stale(why);
        raise_error(fdt::errc::truncated, why);
    }
    return {data_, tree_ ? size_ : total_size(data_)};
}

const fdt::Index &BlobState::index() {
    if (!index_) index_ = fdt::Index::build(blob());
    return *index_;
}

}  // namespace tovu::python
