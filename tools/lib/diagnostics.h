// Messages on standard error, in the tool's one style:
// "tovu-fdt: FILE: message", "tovu-fdt: message" for the command line,
// and "tovu-fdt: FILE: warning: message". Standard output is flushed
// first, so that both streams read in order on a terminal.
#pragma once

#include <ostream>
#include <string>

#include "tool_error.h"

namespace tovu::tool {

// Prints the error and returns its exit status.
int print_error(std::ostream &out, const ToolError &e);
void print_warning(std::ostream &out, const std::string &file, const std::string &message);

}  // namespace tovu::tool
