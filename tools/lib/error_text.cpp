#include "error_text.h"

#include "tovu_fdt.h"

namespace tovu::tool {

std::string error_text(int err) { return fdt_strerror(err); }

}  // namespace tovu::tool
