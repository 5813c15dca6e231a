/*
 * Builds flattened device tree blobs byte by byte in big-endian order. Calls on Asm append tokens
 * to structure and names to strings, while path_ tracks the open nodes for versions whose nodes
 * store full paths. Nothing is laid out until build(), which joins reservations, structure and
 * strings behind a header and fills in offsets and sizes, so fields may be changed up to that
 * call. Token order and nesting are not checked, which lets malformed streams be made.
 */
#include "support/blob_asm.h"

namespace testblob {

void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void put64(Bytes &b, uint64_t v) {
    put32(b, static_cast<uint32_t>(v >> 32));
    put32(b, static_cast<uint32_t>(v));
}
void poke32(Bytes &b, size_t at, uint32_t v) {
    // at() throws std::out_of_range when the word would run past the end, so a poke never grows
    // the vector.
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t peek32(const Bytes &b, size_t at) {
    return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) |
           (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}
Bytes be32(uint32_t v) {
    Bytes b;
    put32(b, v);
    return b;
}
Bytes str_bytes(const std::string &s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

static void pad4(Bytes &b) {
    while (b.size() % 4) b.push_back(0);
}

uint32_t Asm::name(const std::string &n) {
    // Reuse an exact earlier string (not tails): tests that need a tail
    // use prop_nameoff.
    size_t pos = 0;
    while (pos < strings.size()) {
        size_t end = strings.find('\0', pos);
        // An unterminated tail, possible when strings was set by hand, ends the search; the name
        // is then appended behind it.
        if (end == std::string::npos) break;
        if (strings.compare(pos, end - pos, n) == 0 && end - pos == n.size())
            return static_cast<uint32_t>(pos);
        pos = end + 1;
    }
    const uint32_t at = static_cast<uint32_t>(strings.size());
    strings += n;
    strings.push_back('\0');
    return at;
}

Asm &Asm::begin(const std::string &node_name) {
    std::string stored = node_name;
    if (version < 16) {
        stored.clear();
        // Index 0 is the root, whose name stays out of the path: with path_ {"", "a"}, begin("b")
        // stores "/a/b", and the root itself stores "/".
        for (size_t i = 1; i < path_.size(); ++i) stored += "/" + path_[i];
        stored += path_.empty() ? "/" : "/" + node_name;
    }
    path_.push_back(node_name);
    return begin_raw(stored);
}

Asm &Asm::begin_raw(const std::string &stored) {
    put32(structure, 1);
    structure.insert(structure.end(), stored.begin(), stored.end());
    structure.push_back(0);
    pad4(structure);
    return *this;
}

Asm &Asm::end_node() {
    if (!path_.empty()) path_.pop_back();
    return word(2);
}
Asm &Asm::nop() { return word(4); }
Asm &Asm::end() { return word(9); }
Asm &Asm::word(uint32_t w) {
    put32(structure, w);
    return *this;
}

Asm &Asm::prop(const std::string &pname, const Bytes &value) {
    return prop_nameoff(name(pname), value);
}

Asm &Asm::prop_nameoff(uint32_t nameoff, const Bytes &value) {
    const uint32_t at = offset();
    put32(structure, 3);
    put32(structure, static_cast<uint32_t>(value.size()));
    put32(structure, nameoff);
    // Before version 16 a value of 8 bytes or more starts at a multiple of 8 in the structure.
    // pad4 keeps tokens 4-aligned, so one zero word is enough: with at 8, 8 + 12 = 20 leaves 4,
    // and the value moves to 24. The length word does not count this gap.
    if (version < 16 && value.size() >= 8 && (at + 12) % 8 != 0) put32(structure, 0);
    structure.insert(structure.end(), value.begin(), value.end());
    pad4(structure);
    return *this;
}

Asm &Asm::prop_strs(const std::string &pname, const std::vector<std::string> &list) {
    Bytes v;
    for (const auto &s : list) {
        v.insert(v.end(), s.begin(), s.end());
        v.push_back(0);
    }
    return prop(pname, v);
}

Bytes Asm::build() const {
    Bytes out(blocks_start, 0);
    const uint32_t rsv_at = static_cast<uint32_t>(out.size());
    for (const auto &[a, s] : reservations) put64(out, a), put64(out, s);
    if (terminate_reservations) put64(out, 0), put64(out, 0);
    const uint32_t struct_at = static_cast<uint32_t>(out.size());
    out.insert(out.end(), structure.begin(), structure.end());
    const uint32_t strings_at = static_cast<uint32_t>(out.size());
    out.insert(out.end(), strings.begin(), strings.end());
    out.resize(out.size() + tail_padding, 0);

    const uint32_t hsize = version <= 1 ? 28 : version == 2 ? 32 : version <= 16 ? 36 : 40;
    auto field = [&](size_t at, std::optional<uint32_t> over, uint32_t computed) {
        // A field past the header of this version is skipped unless overridden: at version 16
        // hsize is 36, so the word at 36 is written only when size_dt_struct is set.
        if (at + 4 <= hsize || over) poke32(out, at, over.value_or(computed));
    };
    field(0, magic, 0xd00dfeed);
    field(4, totalsize, static_cast<uint32_t>(out.size()));
    field(8, off_dt_struct, struct_at);
    field(12, off_dt_strings, strings_at);
    field(16, off_mem_rsvmap, rsv_at);
    field(20, std::nullopt, version);
    field(24, std::nullopt, last_comp_version);
    field(28, std::nullopt, boot_cpuid_phys);
    // The strings size is written for every version (version 2 blobs are
    // checked against the word at 32 all the same).
    poke32(out, 32, size_dt_strings.value_or(static_cast<uint32_t>(strings.size())));
    field(36, size_dt_struct, static_cast<uint32_t>(structure.size()));
    return out;
}

}  // namespace testblob
