// A fuzzed base with a fixed overlay (the corpus overlays and a sample
// that uses every overlay convention). The base is the input's blob,
// opened into a guarded buffer with a fuzzed amount of room, or used as
// it lies so that the editor's own checks meet it.
#include <stdio.h>
#include <string.h>

#include <memory>

#include "support/harness.h"
#include "support/overlay_kit.h"
#include "tovu_fdt.h"

namespace {

std::vector<fuzz::Blob> make_overlays() {
    std::vector<fuzz::Blob> o = fuzz::load_corpus(".dtbo");
    o.push_back(fuzz::sample_overlay());
    return o;
}

const std::vector<fuzz::Blob> &overlays() {
    static const std::vector<fuzz::Blob> o = make_overlays();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Split in = fuzz::split_input(data, size);
    fuzz::Script &s = in.script;
    const fuzz::Blob &overlay = overlays()[s.u8() % overlays().size()];
    bool open = s.u8() & 7;
    size_t room = (s.u8() & 0x80) ? s.u16() % 16384 : s.u8() * 8u;
    bool align_end = s.u8() & 1;
    auto src = fuzz::reader_buffer(in.blob, in.blob_size, align_end);
    std::unique_ptr<fuzz::GuardedBuffer> base;
    if (open) {
        base = std::make_unique<fuzz::GuardedBuffer>(src->size() + room, !align_end);
        if (fdt_open_into(src->data(), base->data(), static_cast<int>(base->size())) != 0) return 0;
    } else {
        base = std::move(src);
    }
    fuzz::GuardedBuffer ov(overlay.size(), align_end);
    memcpy(ov.data(), overlay.data(), overlay.size());
    fuzz::apply_overlay_checked(*base, ov, s);
    return 0;
}
