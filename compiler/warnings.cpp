// Warnings about the compiled tree.
#include "warnings.h"

namespace tovu::dts {

const std::vector<std::string> &warning_names() {
    static const std::vector<std::string> names;
    return names;
}

namespace detail {

void add_warnings(const Tree &tree, Reporter &report) {
    (void)tree;
    (void)report;
}

}  // namespace detail
}  // namespace tovu::dts
