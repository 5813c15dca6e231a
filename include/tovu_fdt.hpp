/**
 * @file tovu_fdt.hpp
 * @brief C++20 interface to tovu_fdt: checked blob views, typed values, an
 *        editable tree, a builder, overlay transactions and a path index.
 *
 * Header-only and hosted; it is built on the plain C interface of
 * tovu_fdt.h alone, so it works with the static and the shared library.
 * This header includes the whole interface; each concern also has a header
 * of its own under tovu_fdt/, which compiles alone:
 * - tovu_fdt/error.hpp: errc, error_category(), Result, Status, OverlayError;
 * - tovu_fdt/values.hpp: Reservation, RegEntry, Cells, RegCells, RegRange,
 *   StringList, Property, the default cell counts;
 * - tovu_fdt/views.hpp: Blob, Node and the ranges;
 * - tovu_fdt/index.hpp: Index;
 * - tovu_fdt/tree.hpp: Tree, TreeNode, NodeRef;
 * - tovu_fdt/builder.hpp: Builder;
 * - tovu_fdt/rebuild.hpp: rebuild(), rebuild_bytes(), RebuildFilter, RebuildAction;
 * - tovu_fdt/file_io.hpp: file input and output: read_blob(),
 *   read_blob_from(), BlobFile, ReadError, the reading limits, write_file(),
 *   WriteError, Tree::load(), Tree::apply_overlay_files() and Tree::save();
 *   the only header that brings in the operating system's file calls.
 *
 * Lifetime rules, in one place:
 * - Blob, Node, Property and every range are views: they point into bytes
 *   that the caller (or a Tree) owns and must outlive them.
 * - A Tree owns its bytes. Any edit may move or reallocate them, so every
 *   view taken from Tree::blob() is invalidated by the next edit, like an
 *   iterator into a std::vector. Edits therefore name their node by path,
 *   or by a TreeNode handle that carries the tree's edit generation: a
 *   handle taken before a successful edit (pack() and overlay
 *   transactions included), or before the tree was assigned or moved, is
 *   refused with errc::stale_handle instead of touching whatever now lies
 *   at its offset. A moved-from tree is empty and refuses edits.
 * - A BlobFile owns its bytes; a Blob from BlobFile::blob() views them and
 *   is invalidated when the BlobFile is moved or destroyed.
 * - A Builder::NodeGuard refers to its Builder: do not move the Builder
 *   while a guard is alive.
 */
#ifndef TOVU_FDT_HPP
#define TOVU_FDT_HPP

#include "tovu_fdt/error.hpp"
#include "tovu_fdt/values.hpp"
#include "tovu_fdt/views.hpp"
#include "tovu_fdt/index.hpp"
#include "tovu_fdt/tree.hpp"
#include "tovu_fdt/builder.hpp"
#include "tovu_fdt/rebuild.hpp"
#include "tovu_fdt/file_io.hpp"

#endif  // TOVU_FDT_HPP
