// tovu-fdt: the command-line tool; the work is done in tovu_fdt_tool.
#include "cli.h"
#include "file_io.h"

int main(int argc, char **argv) {
    tovu::tool::ignore_file_size_signal();
    return tovu::tool::run(argc, argv);
}
