/*
 * Negates a library code back into fdt::errc, then takes its error category's message.
 */
#include "error_text.h"

#include "tovu_fdt.hpp"

namespace tovu::tool {

std::string error_text(int err) { return error_text(make_error_code(static_cast<fdt::errc>(-err))); }

std::string error_text(const std::error_code &ec) { return ec.message(); }

}  // namespace tovu::tool
