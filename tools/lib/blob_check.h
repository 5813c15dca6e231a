// The full structural check of a blob as the tool reports it: the reason
// in words and, where a walk can find it, the offset of the record at
// fault.
#pragma once

#include <optional>
#include <string>

#include "value_text.h"

namespace tovu::tool {

// Nothing when the blob passes the full check, else what is wrong, e.g.
// "bad structure: ... (structure offset 0x48, file offset 0x80)".
std::optional<std::string> check_failure(Value blob);

}  // namespace tovu::tool
