// Overlays end to end through the library: a base compiled with symbols,
// an overlay compiled from source and applied to it give the tree of the
// base source with the overlay's changes written into it.
#include <map>

#include "compile_support.h"
#include "overlay_sources.h"
#include "tovu_fdt.hpp"

using namespace ctest;

namespace {

TEST(Overlay, AppliedGivesTheTreeOfTheMergedSource) {
    tovu::dts::Options symbols;
    symbols.symbols = true;
    const Bytes base = blob_of(kBaseSource, symbols);
    const Bytes overlay = blob_of(kOverlaySource, symbols);
    const Bytes direct = blob_of(kMergedSource, symbols);
    auto tree = tovu::fdt::Tree::from_bytes(std::as_bytes(std::span(base)));
    ASSERT_TRUE(tree);
    const auto applied = tree->apply_overlay(std::as_bytes(std::span(overlay)));
    ASSERT_TRUE(applied) << applied.error().to_system_error().what();
    const auto bytes = tree->packed_bytes();
    const auto *d = reinterpret_cast<const std::uint8_t *>(bytes.data());
    EXPECT_EQ(sorted_tree_text(Bytes(d, d + bytes.size())), sorted_tree_text(direct));
}

}  // namespace
