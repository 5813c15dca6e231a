// The library's error codes as words for the tool's messages.
#pragma once

#include <string>
#include <system_error>

namespace tovu::tool {

// What a negated library code means, in words.
std::string error_text(int err);
// The same for an error of the C++ interface.
std::string error_text(const std::error_code &ec);

}  // namespace tovu::tool
