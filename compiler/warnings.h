// Warnings about the compiled tree, at the source positions of what they
// are about.
#pragma once

#include "diagnostics.h"

namespace tovu::dts::detail {

void add_warnings(const Tree &tree, Reporter &report);

}  // namespace tovu::dts::detail
