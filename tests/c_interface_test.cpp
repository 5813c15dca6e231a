// The public header compiles as C99 and its functions are callable from C.
#include <gtest/gtest.h>

#include "support/corpus.h"
#include "tovu_fdt.h"

extern "C" int tovu_c_header_check(const void *fdt);

TEST(CInterface, CallableFromC) {
    testblob::Bytes b = testblob::corpus_blob("vexpress-v2p-ca9.dtb");
    int len = 0;
    ASSERT_NE(fdt_getprop(b.data(), 0, "compatible", &len), nullptr);
    EXPECT_EQ(tovu_c_header_check(b.data()), len);
}
