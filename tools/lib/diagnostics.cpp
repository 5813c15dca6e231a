/*
 * Sends errors and warnings through one helper, which flushes the caller's stream and then writes
 * to stderr. An error also hands back its status for the exit.
 */
#include "diagnostics.h"

#include <cstdio>

namespace tovu::tool {
namespace {

void print_line(std::ostream &out, const std::string &file, const std::string &message) {
    out.flush();
    // An empty file name drops the FILE part.
    if (file.empty())
        std::fprintf(stderr, "tovu-fdt: %s\n", message.c_str());
    else
        std::fprintf(stderr, "tovu-fdt: %s: %s\n", file.c_str(), message.c_str());
}

}  // namespace

int print_error(std::ostream &out, const ToolError &e) {
    print_line(out, e.file(), e.what());
    return e.status();
}

void print_warning(std::ostream &out, const std::string &file, const std::string &message) {
    print_line(out, file, "warning: " + message);
}

}  // namespace tovu::tool
