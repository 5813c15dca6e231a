// A test-side reader of the source text that tovu-fdt dump prints: it
// parses the text (reservations, nodes, labels, "strings", <cells> with
// &label and &{/path} references as dump --refs prints them, [bytes]
// with every escape) and rebuilds the blob with the library's
// sequential writer, so a test can compare the rebuilt tree with the
// original node by node and byte by byte.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tooltest {

struct ReadBack {
    std::vector<uint8_t> blob;                        // rebuilt, finished blob
    std::map<std::string, std::vector<std::string>> labels;  // node path to its labels
};

// Throws std::runtime_error with the line number on text it cannot read.
ReadBack read_source(const std::string &text);

}  // namespace tooltest
