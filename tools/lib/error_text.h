// The library's error codes as words for the tool's messages.
#pragma once

#include <string>

namespace tovu::tool {

// What a negated library code means, e.g. "blob truncated".
std::string error_text(int err);

}  // namespace tovu::tool
