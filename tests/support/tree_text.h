// A blob's tree as text, read through the library's public queries:
// reservations, then every node (indented by depth) with its properties
// in structure order. Two blobs hold the same tree when the texts match.
#pragma once

#include <string>

namespace testblob {

std::string tree_text(const void *fdt);

}  // namespace testblob
