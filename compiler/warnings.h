// Warnings about the compiled tree: the lint's findings, each at the
// source position of the property or node it is about.
#pragma once

#include "diagnostics.h"

namespace tovu::dts::detail {

void add_warnings(const Tree &tree, Reporter &report, const Options &options);

}  // namespace tovu::dts::detail
