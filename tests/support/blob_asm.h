// A test-side blob assembler, independent of the library's writers: it
// lays out a header, a reservation list, a token stream and a strings
// block by hand, so malformed and old-version blobs take a few lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testblob {

using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, uint32_t v);
void put64(Bytes &b, uint64_t v);
void poke32(Bytes &b, size_t at, uint32_t v);
uint32_t peek32(const Bytes &b, size_t at);
Bytes be32(uint32_t v);
Bytes str_bytes(const std::string &s);  // the string with its NUL

struct Asm {
    uint32_t version = 17;
    uint32_t last_comp_version = 16;
    uint32_t boot_cpuid_phys = 0;
    std::vector<std::pair<uint64_t, uint64_t>> reservations;
    bool terminate_reservations = true;
    Bytes structure;
    std::string strings;

    // Header overrides: when set, written instead of the computed value.
    std::optional<uint32_t> magic, totalsize, off_dt_struct, off_dt_strings, off_mem_rsvmap,
        size_dt_strings, size_dt_struct;
    uint32_t blocks_start = 40;  // where the reservation block is laid
    uint32_t tail_padding = 0;   // zero bytes after the strings block

    explicit Asm(uint32_t v = 17) : version(v), last_comp_version(v >= 17 ? 16 : v) {}

    // Returns the offset of name in the strings block, adding it if new.
    uint32_t name(const std::string &n);

    // Nodes: begin() stores the own name from version 16 on and the full
    // path before; begin_raw() stores the given bytes as they are.
    Asm &begin(const std::string &node_name);
    Asm &begin_raw(const std::string &stored);
    Asm &end_node();
    Asm &nop();
    Asm &end();
    Asm &word(uint32_t w);

    // Properties, with the old-version value gap applied automatically.
    Asm &prop(const std::string &pname, const Bytes &value);
    Asm &prop_nameoff(uint32_t nameoff, const Bytes &value);
    Asm &prop_u32(const std::string &pname, uint32_t v) { return prop(pname, be32(v)); }
    Asm &prop_str(const std::string &pname, const std::string &v) {
        return prop(pname, str_bytes(v));
    }
    // Several NUL-terminated strings end to end.
    Asm &prop_strs(const std::string &pname, const std::vector<std::string> &list);

    uint32_t offset() const { return static_cast<uint32_t>(structure.size()); }
    Bytes build() const;

  private:
    std::vector<std::string> path_;
};

}  // namespace testblob
