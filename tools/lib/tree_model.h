// A blob's tree held in ordinary containers: the tree model of the
// devicetree source layer (include/tovu_fdt/tree_model.hpp), which the
// compiler builds and the read-side subcommands (dump, ls, find, lint,
// diff) work on, under the tool's own names.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "file_io.h"
#include "tovu_fdt/tree_model.hpp"

namespace tovu::tool {

using dts::child_path;
using dts::Node;
using dts::Property;
using dts::Reservation;
using dts::Tree;

// The tree of a blob that passed the full structural check. Throws
// ToolError(kBadBlob) when the blob holds no node.
Tree load_tree(std::span<const std::uint8_t> blob);

}  // namespace tovu::tool
