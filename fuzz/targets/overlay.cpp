// A fuzzed overlay applied to a corpus base: the base (some given a
// "__symbols__" node with the labels the sample overlays ask for) is
// opened into a guarded buffer with a fuzzed amount of room, the overlay
// is the input's blob in a guarded buffer of its totalsize.
#include <stdio.h>

#include <memory>

#include "support/harness.h"
#include "support/overlay_kit.h"
#include "tovu_fdt.h"

namespace {

std::vector<fuzz::Blob> make_bases() {
    std::vector<fuzz::Blob> bases = fuzz::load_corpus(".dtb");
    std::vector<std::string> labels = {"l0", "l1", "backlight"};
    for (const fuzz::Blob &o : fuzz::load_corpus(".dtbo"))
        for (const std::string &l : fuzz::fixup_labels(o)) labels.push_back(l);
    size_t n = bases.size();
    for (size_t i = 0; i < n; ++i) {
        fuzz::Blob b = fuzz::with_symbols(bases[i], labels);
        if (!b.empty()) bases.push_back(std::move(b));
    }
    if (bases.empty()) {
        fprintf(stderr, "no corpus blobs: set TOVU_FUZZ_CORPUS\n");
        abort();
    }
    return bases;
}

const std::vector<fuzz::Blob> &bases() {
    static const std::vector<fuzz::Blob> b = make_bases();
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Split in = fuzz::split_input(data, size);
    fuzz::Script &s = in.script;
    const fuzz::Blob &base = bases()[s.u8() % bases().size()];
    size_t room = (s.u8() & 0x80) ? s.u16() % 16384 : s.u8() * 8u;
    bool align_end = s.u8() & 1;
    fuzz::GuardedBuffer b(base.size() + room, align_end);
    if (fdt_open_into(base.data(), b.data(), static_cast<int>(b.size())) != 0) fuzz::fail("a corpus base did not open");
    auto ov = fuzz::reader_buffer(in.blob, in.blob_size, !align_end);
    fuzz::apply_overlay_checked(b, *ov, s);
    return 0;
}
