// The command line of tovu-fdt: subcommands, options and help (CLI11),
// and the one place where failures become "tovu-fdt: FILE: message" on
// standard error and an exit status.
#pragma once

namespace tovu::tool {

int run(int argc, char **argv);

}  // namespace tovu::tool
