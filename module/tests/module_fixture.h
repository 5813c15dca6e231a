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

// The module area every test places modules in: tovu_fdt at its start,
// room behind it for clients near it and beyond a plain branch's reach.
koload::ModuleArea &module_area();
inline constexpr size_t kModuleAreaSize = size_t{64} << 20;

// The module loaded with the loader stand-in at the start of the module
// area (fails the test if refused).
const koload::Module &loaded_module();

// A client module file as built in module/client (NAME.ko).
std::vector<unsigned char> client_image(const std::string &name);

std::vector<std::string> published_names();    // 49, in ascending order
std::vector<std::string> unpublished_names();  // 31

// The ten kernel routines a module may call.
const std::vector<std::string> &kernel_routines();

}  // namespace kotest
