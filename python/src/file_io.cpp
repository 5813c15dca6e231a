#include "file_io.h"

#include <optional>
#include <vector>

#include "blob_state.h"
#include "convert.h"
#include "errors.h"
#include "text.h"
#include "views.h"

namespace tovu::python {

namespace {

// A file's blob bytes, read with the GIL released by the C++ API's one
// bounded reading routine (header first, then exactly totalsize bytes, no
// more than max_size). OSError naming the file when it cannot be read.
std::vector<std::byte> read_file(const FileName &file, std::size_t max_size) {
    std::optional<fdt::Result<std::vector<std::byte>, fdt::ReadError>> bytes;
    {
        py::gil_scoped_release unlocked;
        bytes.emplace(fdt::read_blob(file.path, max_size));
    }
    if (!*bytes) {
        const fdt::ReadError e = bytes->error();
        if (e.code.category() != fdt::error_category()) raise_os_error(e.code, file.object);
        raise_error(e.code, text_of(file.object).view(), e.message());
    }
    return std::move(**bytes);
}

}  // namespace

py::object load_blob(py::handle path, std::size_t max_size) {
    const FileName file = file_name(path);
    const std::vector<std::byte> bytes = read_file(file, max_size);
    // Held as an immutable bytes object, so that the check and every value
    // view need no copy of their own.
    py::bytes held(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    BlobRef state = BlobState::from_buffer(held);
    state->set_file(std::string(text_of(file.object).view()));
    check_full(*state);
    return make_blob(std::move(state));
}

fdt::Tree load_tree(py::handle path, std::size_t max_size) {
    const FileName file = file_name(path);
    const std::vector<std::byte> bytes = read_file(file, max_size);
    std::optional<fdt::Result<fdt::Tree>> tree;
    {
        py::gil_scoped_release unlocked;
        tree.emplace(fdt::Tree::from_bytes(bytes));
    }
    if (!*tree) raise_error(tree->error(), std::string(text_of(file.object).view()));
    return std::move(**tree);
}

void save_tree(const fdt::Tree &tree, py::handle path) {
    const FileName file = file_name(path);
    // A copy taken under the GIL, so that no other thread's edit meets the write.
    const fdt::Tree copy = tree;
    fdt::Status saved;
    {
        py::gil_scoped_release unlocked;
        saved = copy.save(file.path);
    }
    if (!saved) raise_os_error(saved.error(), file.object);
}

}  // namespace tovu::python
