// apply: the corpus panel overlay onto a base carrying its labels, and
// overlays that fail: then nothing is written, and the base and the
// overlays stay as they were.
#include "cli_support.h"
#include "support/corpus.h"
#include "tovu_fdt.h"

using namespace tooltest;

namespace {

using Bytes = std::vector<uint8_t>;

// Tests read this corpus file and hand the tool a copy of it in their own folder, not the corpus
// file itself.
const std::string kPanel = std::string(TOVU_CORPUS_DIR) + "/salvator-panel-aa104xd12.dtbo";

std::string text(const Bytes &b, const char *path, const char *prop) {
    int len = 0;
    const void *v = fdt_getprop(b.data(), fdt_path_offset(b.data(), path), prop, &len);
    return v ? std::string(static_cast<const char *>(v), size_t(len)) : "<none>";
}

// Both members hold the paths dir.write returned. They are set before each test body, once
// ToolTest's dir exists, because base class members are constructed first.
class Apply : public ToolTest {
  protected:
    std::string base = dir.write("base.dtb", panel_base());
    std::string panel = dir.write("panel.dtbo", testblob::read_file(kPanel));
};

TEST_F(Apply, PanelOverlayOnALabelledBase) {
    const RunResult r = tool({"apply", "base.dtb", "panel.dtbo", "-o", "out.dtb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const Bytes out = read_bytes(dir.file("out.dtb"));
    ASSERT_EQ(fdt_check_full(out.data(), uint32_t(out.size())), 0);
    // The explicit length keeps the NUL between the two strings, where a plain literal would stop:
    // 20 + 1 + 10 + 1 = 32 bytes.
    EXPECT_EQ(text(out, "/panel", "compatible"), std::string("mitsubishi,aa104xd12\0panel-lvds\0", 32));
    EXPECT_EQ(text(out, "/soc/lvds@feb90000", "status"), std::string("okay\0", 5));
    EXPECT_GE(fdt_path_offset(out.data(), "/soc/lvds@feb90000/ports/port@1/endpoint"), 0);
    // The inputs are as they were: the tool worked on copies.
    EXPECT_EQ(read_bytes(base), panel_base());
    EXPECT_EQ(read_bytes(panel), testblob::read_file(kPanel));
    // The result lints clean apart from what the base itself lacks.
    EXPECT_EQ(tool({"check", "out.dtb"}).status, 0);
}

TEST_F(Apply, OverOutputInPlaceOfTheBase) {
    ASSERT_EQ(tool({"apply", "base.dtb", "panel.dtbo", "-o", "base.dtb"}).status, 0);
    // The temporary vector lives until the end of the full expression, so data() stays valid
    // during the lookup.
    EXPECT_GE(fdt_path_offset(read_bytes(base).data(), "/panel"), 0);
}

// The overlays are given in the order they are applied. The expected text may stop after "cannot
// apply to base.dtb: ", leaving the reason that follows open.
struct BrokenCase {
    const char *what;
    std::vector<std::string> overlays;
    const char *err;
};

void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.what; }

class BrokenApply : public Apply, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenApply, NothingWrittenAndEveryFileUnchanged) {
    const Bytes ov = testblob::read_file(kPanel);
    dir.write("truncated.dtbo", Bytes(ov.begin(), ov.begin() + 300));
    // A fixup naming a label the base lacks: "backlight" becomes "backlighx".
    Bytes renamed = ov;
    const std::string from = "backlight";
    // Offset 12 of the header holds the offset of the strings block, where the fixup names are
    // stored as property names. Starting there leaves the structure block alone, and changing one
    // letter in place keeps every offset and size valid, so the blob stays well formed and only
    // the label lookup fails.
    for (size_t i = fdt_load_be32(ov.data() + 12); i + from.size() <= renamed.size(); ++i)
        if (std::equal(from.begin(), from.end(), renamed.begin() + long(i))) renamed[i + from.size() - 1] = 'x';
    dir.write("unknown-label.dtbo", renamed);
    dir.write("plain.dtb", tiny_board());
    // Taken after the extra inputs are written, so they are compared too.
    const auto before = dir.snapshot();
    std::vector<std::string> args = {"apply", "base.dtb"};
    args.insert(args.end(), GetParam().overlays.begin(), GetParam().overlays.end());
    args.insert(args.end(), {"-o", "out.dtb"});
    const RunResult r = tool(args);
    expect_failure(r, 3, GetParam().err);
    EXPECT_EQ(dir.snapshot(), before);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.dtb")));
}

// In the last case the first overlay can be applied and the second cannot, which shows that a
// partial result is not written either.
INSTANTIATE_TEST_SUITE_P(
    Overlays, BrokenApply,
    ::testing::Values(
        BrokenCase{"truncated overlay", {"truncated.dtbo"}, "truncated.dtbo: the blob is truncated"},
        BrokenCase{"label missing in the base", {"unknown-label.dtbo"},
                   "unknown-label.dtbo: cannot apply to base.dtb: "},
        BrokenCase{"second of two fails", {"panel.dtbo", "unknown-label.dtbo"},
                   "unknown-label.dtbo: cannot apply to base.dtb: "}));

// Here the overlay is the good one and the base is at fault, yet the message still starts with the
// overlay's name.
TEST_F(Apply, OntoABaseWithoutItsLabels) {
    dir.write("plain.dtb", tiny_board());
    const auto before = dir.snapshot();
    expect_failure(tool({"apply", "plain.dtb", "panel.dtbo", "-o", "out.dtb"}), 3,
                   "panel.dtbo: cannot apply to plain.dtb: ");
    EXPECT_EQ(dir.snapshot(), before);
}

}  // namespace
