// Small trees written as nested initializers, assembled with the test
// assembler, and the reads the overlay tests make on the results.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/blob_asm.h"
#include "tovu_fdt.h"

namespace ovtest {

using testblob::Bytes;

struct P {
    std::string name;
    Bytes value;
};
struct N {
    std::string name;
    std::vector<P> props;
    std::vector<N> kids;
};

inline Bytes cells(std::initializer_list<uint32_t> cs) {
    Bytes b;
    for (uint32_t c : cs) testblob::put32(b, c);
    return b;
}
inline Bytes str(const std::string &s) { return testblob::str_bytes(s); }
inline Bytes raw(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline void emit(testblob::Asm &a, const N &n) {
    a.begin(n.name);
    for (const P &p : n.props) a.prop(p.name, p.value);
    for (const N &k : n.kids) emit(a, k);
    a.end_node();
}

inline Bytes assemble(const N &root, uint32_t version = 17) {
    testblob::Asm a(version);
    emit(a, root);
    a.end();
    return a.build();
}

// The blob opened for editing into a buffer with extra bytes of room.
inline Bytes opened(const Bytes &blob, size_t extra = 4096) {
    Bytes buf(blob.size() + extra);
    const int err = fdt_open_into(blob.data(), buf.data(), int(buf.size()));
    EXPECT_EQ(err, 0);
    return buf;
}

inline uint32_t magic(const Bytes &b) { return testblob::peek32(b, 0); }

// A readable copy of a blob whose magic was overwritten.
inline Bytes revalidated(Bytes b) {
    testblob::poke32(b, 0, FDT_BLOB_MAGIC);
    return b;
}

inline int node(const Bytes &b, const std::string &path) {
    return fdt_path_offset(b.data(), path.c_str());
}

// The property's value, or a marker text when it is missing.
inline Bytes value(const Bytes &b, const std::string &path, const std::string &prop) {
    const int n = node(b, path);
    if (n < 0) return raw("<no node " + path + ">");
    int len = 0;
    const void *v = fdt_getprop(b.data(), n, prop.c_str(), &len);
    if (!v) return raw("<no property " + prop + ">");
    const uint8_t *p = static_cast<const uint8_t *>(v);
    return Bytes(p, p + len);
}

inline uint32_t u32(const Bytes &b, const std::string &path, const std::string &prop) {
    const Bytes v = value(b, path, prop);
    EXPECT_EQ(v.size(), 4u) << path << " " << prop;
    return v.size() == 4 ? testblob::peek32(v, 0) : 0xdeadbeef;
}

inline std::string text(const Bytes &b, const std::string &path, const std::string &prop) {
    const Bytes v = value(b, path, prop);
    std::string s(v.begin(), v.end());
    if (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Names of a node's children in document order.
inline std::vector<std::string> children(const Bytes &b, const std::string &path) {
    std::vector<std::string> out;
    const int parent = node(b, path);
    for (int c = fdt_first_subnode(b.data(), parent); c >= 0; c = fdt_next_subnode(b.data(), c))
        out.push_back(fdt_get_name(b.data(), c, nullptr));
    return out;
}

inline std::string path_of(const Bytes &b, int offset) {
    char buf[512];
    if (fdt_get_path(b.data(), offset, buf, sizeof buf) != 0) return "<no path>";
    return buf;
}

// The base the panel overlay needs: the labels its __fixups__ name
// ("backlight", "lvds0"), nodes carrying phandles, and a port@1 under
// the LVDS encoder for the merge to land in.
inline N panel_base() {
    return N{"",
             {{"model", str("assembled salvator base")}},
             {N{"backlight", {{"compatible", str("pwm-backlight")}, {"phandle", cells({5})}}, {}},
              N{"soc",
                {},
                {N{"lvds@feb90000",
                   {{"status", str("disabled")}, {"phandle", cells({6})}},
                   {N{"ports",
                      {},
                      {N{"port@0", {}, {N{"endpoint", {{"phandle", cells({7})}}, {}}}},
                       N{"port@1", {{"reg", cells({1})}}, {}}}}}}}},
              N{"__symbols__",
                {{"backlight", str("/backlight")}, {"lvds0", str("/soc/lvds@feb90000")}},
                {}}}};
}

}  // namespace ovtest
