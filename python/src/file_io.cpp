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

// The whole file, read with the GIL released; OSError naming it on failure.
std::vector<std::byte> read_file(const FileName &file) {
    std::optional<fdt::Result<std::vector<std::byte>>> bytes;
    {
        py::gil_scoped_release unlocked;
        bytes.emplace(fdt::detail::read_file(file.path));
    }
    if (!*bytes) raise_os_error(bytes->error(), file.object);
    return std::move(**bytes);
}

}  // namespace

py::object load_blob(py::handle path) {
    const FileName file = file_name(path);
    const std::vector<std::byte> bytes = read_file(file);
    // Held as an immutable bytes object, so that the check and every value
    // view need no copy of their own.
    py::bytes held(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    BlobRef state = BlobState::from_buffer(held);
    state->set_file(std::string(text_of(file.object).view()));
    check_full(*state);
    return make_blob(std::move(state));
}

fdt::Tree load_tree(py::handle path) {
    const FileName file = file_name(path);
    const std::vector<std::byte> bytes = read_file(file);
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
