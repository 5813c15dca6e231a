// Writes one file with the C++ interface, for the tests of
// cxx_write_file_test.cpp that run it as another user (through setpriv).
// Usage:
//   cxx_write_file_helper uid              prints the effective user ID
//   cxx_write_file_helper write PATH TEXT  fdt::write_file(PATH, TEXT)
//   cxx_write_file_helper save PATH        fdt::Tree::empty().save(PATH)
// Prints "ok" or the error's message; the exit status is 0 on success.
#include <unistd.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;

int main(int argc, char **argv) {
    const std::string_view what = argc > 1 ? argv[1] : "";
    if (what == "uid" && argc == 2) {
        std::printf("%u\n", static_cast<unsigned>(::geteuid()));
        return 0;
    }
    std::string failure;
    if (what == "write" && argc == 4) {
        const std::string_view text = argv[3];
        if (auto written = fdt::write_file(argv[2], std::as_bytes(std::span(text))); !written)
            failure = written.error().message();
    } else if (what == "save" && argc == 3) {
        if (auto saved = fdt::Tree::empty().save(argv[2]); !saved) failure = saved.error().message();
    } else {
        std::fprintf(stderr, "usage: cxx_write_file_helper uid | write PATH TEXT | save PATH\n");
        return 2;
    }
    std::printf("%s\n", failure.empty() ? "ok" : failure.c_str());
    return failure.empty() ? 0 : 1;
}
