// The built tovu_fdt.ko, loaded once for all tests, and the fixed name sets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ko_loader.h"

namespace kotest {

// The module file as built.
const std::vector<unsigned char> &module_image();

// The module loaded with the loader stand-in (fails the test if refused).
const koload::Module &loaded_module();

std::vector<std::string> published_names();    // 49, in ascending order
std::vector<std::string> unpublished_names();  // 31

// The ten kernel routines a module may call.
const std::vector<std::string> &kernel_routines();

}  // namespace kotest
