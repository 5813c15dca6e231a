// fdt_check_full as the gate for untrusted bytes: it reads nothing at or
// beyond the size it is given, and once it accepts a blob every read-only
// call on those same bytes stays inside them.
#include "support/harness.h"
#include "tovu_fdt.h"

#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Split in = fuzz::split_input(data, size);
    fuzz::GuardedBuffer buf(in.blob_size, size & 1);
    if (in.blob_size) memcpy(buf.data(), in.blob, in.blob_size);
    if (fdt_check_full(buf.data(), static_cast<uint32_t>(in.blob_size)) != 0) return 0;
    fuzz::Offsets offs = fuzz::collect_offsets(buf.data());
    fuzz::run_read_script(buf.data(), buf.size(), in.script, offs);
    buf.check_guards();
    return 0;
}
