// Rearranging a finished blob's blocks by hand, for sources that the
// editor must open before it can edit them.
#pragma once

#include "support/blob_asm.h"

namespace testblob {

// The blob with its strings block moved in front of its structure block
// (aligned to 4), followed by tail zero bytes; totalsize follows.
Bytes strings_first(const Bytes &b, uint32_t tail = 0);

}  // namespace testblob
