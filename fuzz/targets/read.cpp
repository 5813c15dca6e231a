// Any blob (within the buffer guarantee the readers rely on) and a script
// of read-only calls: every call returns, reads only inside the buffer,
// and every pointer it returns points into it.
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Split in = fuzz::split_input(data, size);
    bool align_end = size & 1;
    auto buf = fuzz::reader_buffer(in.blob, in.blob_size, align_end);
    fuzz::Offsets offs = fuzz::collect_offsets(buf->data());
    fuzz::run_read_script(buf->data(), buf->size(), in.script, offs);
    buf->check_guards();
    return 0;
}
