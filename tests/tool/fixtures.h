// Small hand-made blobs for the tool's tests, assembled with the
// test-side assembler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tooltest {

// A small board: reservations, nested nodes, labels in /__symbols__, an
// alias, strings, string lists, cells, odd-length bytes, an empty
// property and a string needing escapes.
std::vector<uint8_t> tiny_board();

// The tiny board with one problem of every kind the lint looks for.
std::vector<uint8_t> lint_board();

// A base carrying the labels the corpus panel overlay refers to
// ("backlight", "lvds0") and a port@1 for its merge to land in.
std::vector<uint8_t> panel_base();

// Deterministic bytes that are no blob.
std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed);

}  // namespace tooltest
