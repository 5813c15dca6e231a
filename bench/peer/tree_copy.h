// Copying a tree from a finished blob into one under sequential
// construction, through the public read side and the sequential writer.
// The peer benchmark uses it twice: as the rebuild it measures, and to
// make the synthetic blobs many times the size of a corpus blob.
#pragma once

#include <cstdint>
#include <vector>

namespace peerbench {

using Bytes = std::vector<uint8_t>;

// Writes the properties and the whole subtree of node (but not the node's
// own begin and end) into dst, which is under construction. A non-zero
// phandle_shift is added to every 4-byte "phandle" and "linux,phandle"
// value, so that copies of one tree keep their phandles distinct.
// Returns 0 or the first negative code met.
int copy_node_contents(const void *src, void *dst, int node, uint32_t phandle_shift = 0);

// Copies the memory reservations of src into dst and ends dst's
// reservation block. Returns 0 or the first negative code met.
int copy_reservations(const void *src, void *dst);

// The whole blob src rebuilt into buf (of bufsize bytes) with the
// sequential writer: reservations, then every node and property in
// document order, then finishing. Returns 0 or the first negative code.
int rebuild_blob(const void *src, void *buf, uint32_t bufsize);

// The largest phandle value held in src, 0 when there is none.
uint32_t max_phandle(const void *src);

// A bigger blob made of copies of orig: the root keeps its properties and
// children as they are (so "/chosen" and the other top-level paths stay),
// and copies - 1 more copies of the root's contents each sit under a new
// child of the root named "copy@N", with their phandles shifted.
Bytes repeated_tree_blob(const Bytes &orig, int copies);

}  // namespace peerbench
