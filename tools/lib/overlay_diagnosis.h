// Why an overlay does not apply to a base, in words: the library answers
// with an error code only ("not found" for a missing label as for a
// missing target), so this reads both trees the way the overlay
// application does, stage by stage, and names the first thing that
// stops it: a fixup entry that is not PATH:PROPERTY:OFFSET or that names
// no place in the overlay, a label that the base's /__symbols__ does not
// define (or a base without /__symbols__), a label naming a node without
// a phandle, a fragment whose target is missing from the base.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "tree_model.h"

namespace tovu::tool {

// The reason, or nothing when none of these is found. base_bytes is the
// base as this overlay meets it (after the overlays applied before it).
std::optional<std::string> overlay_failure_reason(std::span<const std::uint8_t> base_bytes, const Tree &base,
                                                  const Tree &overlay);

}  // namespace tovu::tool
