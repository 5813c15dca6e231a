/*
 * Loads a 32-bit little-endian ARM relocatable object into executable memory and makes its exports
 * callable by name. Module::load hands the file image to a Loader, which validates the ELF headers
 * and module information, places the allocatable sections in one block, resolves symbols, patches
 * relocations and finally publishes the export table. Each step uses tables filled by the steps
 * before it, so their order is fixed. A refusal is thrown as LoadError from wherever it arises and
 * becomes a null result with a message in Module::load. The finished Module owns its memory, and
 * later modules resolve their undefined names through its lookup.
 */
#include "ko_loader.h"

#include <elf.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace koload {

namespace {

// Layout of the module record in ".gnu.linkonce.this_module" (32-bit):
// state, two list words, the name (60 bytes), then the initialisation
// and exit routine slots.
constexpr size_t kRecordNameOffset = 12;
constexpr size_t kRecordNameLen = 60;
// With the values above the slots lie at 12 + 60 = 72 and 76, so a record needs at least 80 bytes.
constexpr size_t kRecordInitOffset = kRecordNameOffset + kRecordNameLen;
constexpr size_t kRecordExitOffset = kRecordInitOffset + 4;
constexpr size_t kRecordSize = kRecordExitOffset + 4;

// A type of its own, so that Module::load turns only refusals into a message; other exceptions,
// such as a failed allocation, pass through to the caller.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string &why) { throw LoadError(why); }

// Copies bytes instead of dereferencing, because the address need not be aligned for a uint32_t.
uint32_t read32(const void *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);  // the module and this machine are both little-endian
    return v;
}
void write32(void *p, uint32_t v) { std::memcpy(p, &v, 4); }

// Flips the sign bit, then subtracts its weight. With 16 bits, 0xfffc becomes 0x7ffc, and minus
// 0x8000 that is -4. Bits of v above the field must be zero.
int32_t sign_extend(uint32_t v, unsigned bits) {
    const uint32_t m = 1u << (bits - 1);
    return static_cast<int32_t>((v ^ m) - m);
}

}  // namespace

// The macro makes the case label and the returned text from the same token, so a constant and its
// name cannot drift apart.
std::string arm_reloc_name(unsigned type) {
    switch (type) {
#define N(x) \
    case x:  \
        return #x;
        N(R_ARM_NONE) N(R_ARM_PC24) N(R_ARM_ABS32) N(R_ARM_REL32) N(R_ARM_ABS16) N(R_ARM_ABS12)
        N(R_ARM_THM_ABS5) N(R_ARM_ABS8) N(R_ARM_SBREL32) N(R_ARM_THM_PC22) N(R_ARM_THM_PC8)
        N(R_ARM_TLS_DESC) N(R_ARM_TLS_DTPMOD32) N(R_ARM_TLS_DTPOFF32) N(R_ARM_TLS_TPOFF32)
        N(R_ARM_COPY) N(R_ARM_GLOB_DAT) N(R_ARM_JUMP_SLOT) N(R_ARM_RELATIVE) N(R_ARM_GOTOFF)
        N(R_ARM_GOTPC) N(R_ARM_GOT32) N(R_ARM_PLT32) N(R_ARM_CALL) N(R_ARM_JUMP24)
        N(R_ARM_THM_JUMP24) N(R_ARM_BASE_ABS) N(R_ARM_TARGET1) N(R_ARM_V4BX) N(R_ARM_TARGET2)
        N(R_ARM_PREL31) N(R_ARM_MOVW_ABS_NC) N(R_ARM_MOVT_ABS) N(R_ARM_MOVW_PREL_NC)
        N(R_ARM_MOVT_PREL) N(R_ARM_THM_MOVW_ABS_NC) N(R_ARM_THM_MOVT_ABS)
        N(R_ARM_THM_MOVW_PREL_NC) N(R_ARM_THM_MOVT_PREL) N(R_ARM_THM_JUMP19) N(R_ARM_GOT_PREL)
        N(R_ARM_TLS_GD32) N(R_ARM_TLS_LDM32) N(R_ARM_TLS_LDO32) N(R_ARM_TLS_IE32)
        N(R_ARM_TLS_LE32) N(R_ARM_THM_PC11) N(R_ARM_THM_PC9)
#undef N
    default:
        // Refusal messages use this name, so an unlisted type still shows its number.
        return "type " + std::to_string(type);
    }
}

// Builds one Module from one image. It keeps references to the image and options, so both must
// outlive run(), and it serves for a single run because the result is moved out.
class Loader {
public:
    Loader(const std::vector<unsigned char> &image, const LoadOptions &options)
        : img_(image), opt_(options) {}

    // Module information is checked before memory is mapped. The record and the export table are
    // read only after relocation, because their address words get their final values there.
    std::unique_ptr<Module> run() {
        mod_.reset(new Module());
        check_header();
        read_sections();
        check_modinfo();
        layout_and_copy();
        resolve_symbols();
        apply_relocations();
        check_record();
        publish_exports();
        // The code was written as data, so the instruction cache may hold stale contents for these
        // addresses. This must follow the last write to the code and precede the first call.
        __builtin___clear_cache(static_cast<char *>(mod_->map_),
                                static_cast<char *>(mod_->map_) + mod_->map_size_);
        // A member is not moved implicitly on return, hence the explicit move.
        return std::move(mod_);
    }

private:
    const std::vector<unsigned char> &img_;
    const LoadOptions &opt_;
    // If a step throws, this half-built module is destroyed with the loader and releases what was
    // mapped so far.
    std::unique_ptr<Module> mod_;
    Elf32_Ehdr eh_{};
    std::vector<Elf32_Shdr> sh_;
    std::vector<uintptr_t> addr_;  // loaded address of each allocatable section
    // Points into img_; names are bounded by shstr_size_, since the table need not end in a NUL.
    const char *shstr_ = nullptr;
    size_t shstr_size_ = 0;
    // Zero means not found yet, as section 0 is never a real section.
    unsigned symtab_ = 0;
    std::vector<Elf32_Sym> syms_;
    // Parallel to syms_, indexed by ELF symbol number; entry 0, the null symbol, stays 0.
    std::vector<uintptr_t> symval_;

    // Bounds check for reads from the file. Comparing len with the remaining bytes avoids a 32-bit
    // wrap of off + len: in a 1000-byte image, offset 900 allows 100 bytes and refuses 101.
    const unsigned char *at(uint32_t off, uint32_t len) const {
        if (off > img_.size() || len > img_.size() - off) fail("truncated ELF file");
        return img_.data() + off;
    }

    std::string section_name(unsigned i) const {
        const uint32_t n = sh_[i].sh_name;
        if (n >= shstr_size_) fail("bad section name offset");
        const void *end = std::memchr(shstr_ + n, 0, shstr_size_ - n);
        if (!end) fail("unterminated section name");
        return shstr_ + n;
    }

    // Gives the first section of that name, or -1. Every name passed on the way is validated, so a
    // bad one refuses the module.
    int find_section(const char *name) const {
        for (unsigned i = 1; i < sh_.size(); ++i)
            if (section_name(i) == name) return static_cast<int>(i);
        return -1;
    }

    // The length is tested before the header is copied, and class and byte order before the wider
    // fields, which have their expected meaning only in that format. The entry size must match
    // because read_sections copies the headers as an array.
    void check_header() {
        if (img_.size() < sizeof(Elf32_Ehdr)) fail("not an ELF file: too short");
        std::memcpy(&eh_, img_.data(), sizeof eh_);
        if (std::memcmp(eh_.e_ident, ELFMAG, SELFMAG) != 0) fail("not an ELF file: bad magic");
        if (eh_.e_ident[EI_CLASS] != ELFCLASS32) fail("not ELF32");
        if (eh_.e_ident[EI_DATA] != ELFDATA2LSB) fail("not little-endian");
        if (eh_.e_type != ET_REL) fail("not a relocatable object");
        if (eh_.e_machine != EM_ARM) fail("not an ARM object");
        if (eh_.e_shentsize != sizeof(Elf32_Shdr)) fail("bad section header size");
    }

    void read_sections() {
        // The count has 16 bits, so the product is at most 65535 * 40 = 2621400 and fits. A count
        // of zero is refused by the name table check below.
        const unsigned char *p = at(eh_.e_shoff, uint32_t{eh_.e_shnum} * sizeof(Elf32_Shdr));
        sh_.resize(eh_.e_shnum);
        std::memcpy(sh_.data(), p, sh_.size() * sizeof(Elf32_Shdr));
        if (eh_.e_shstrndx == 0 || eh_.e_shstrndx >= sh_.size()) fail("no section name table");
        // Checks all file extents up front. SHT_NOBITS sections occupy no file space, so their
        // sizes say nothing about the file.
        for (const Elf32_Shdr &s : sh_)
            if (s.sh_type != SHT_NOBITS && s.sh_type != SHT_NULL) at(s.sh_offset, s.sh_size);
        const Elf32_Shdr &names = sh_[eh_.e_shstrndx];
        shstr_ = reinterpret_cast<const char *>(at(names.sh_offset, names.sh_size));
        shstr_size_ = names.sh_size;
        // Runs after shstr_ is set, because the refusal message needs section_name.
        for (unsigned i = 1; i < sh_.size(); ++i) {
            // relocate() takes the addend from the patched word itself, while RELA entries carry
            // it separately.
            if (sh_[i].sh_type == SHT_RELA)
                fail("RELA relocations are not supported (section " + section_name(i) + ")");
            if (sh_[i].sh_type != SHT_SYMTAB) continue;
            if (symtab_) fail("more than one symbol table");
            symtab_ = i;
        }
        if (!symtab_) fail("no symbol table");
        const Elf32_Shdr &st = sh_[symtab_];
        // sh_link names the symbol table's string table; 0 would mean that there is none.
        if (st.sh_entsize != sizeof(Elf32_Sym) || st.sh_link == 0 || st.sh_link >= sh_.size())
            fail("bad symbol table");
        syms_.resize(st.sh_size / sizeof(Elf32_Sym));
        std::memcpy(syms_.data(), at(st.sh_offset, st.sh_size), syms_.size() * sizeof(Elf32_Sym));
    }

    // Splits the section at NUL bytes into key=value entries and drops empty ones, so padding
    // between entries does no harm.
    void check_modinfo() {
        const int i = find_section(".modinfo");
        if (i < 0) fail("no module information (.modinfo)");
        const Elf32_Shdr &s = sh_[i];
        const char *p = reinterpret_cast<const char *>(at(s.sh_offset, s.sh_size));
        std::string entry;
        for (uint32_t k = 0; k < s.sh_size; ++k) {
            if (p[k] != '\0') {
                entry += p[k];
                continue;
            }
            if (!entry.empty()) mod_->modinfo_.push_back(entry);
            entry.clear();
        }
        // Text left over here means that the last entry had no closing NUL.
        if (!entry.empty()) fail("unterminated module information entry");
        const char *vermagic = nullptr;
        // With several entries the last one counts. The pointer stays valid because modinfo_ no
        // longer changes.
        for (const std::string &e : mod_->modinfo_)
            if (e.rfind("vermagic=", 0) == 0) vermagic = e.c_str() + 9;
        if (!vermagic) fail("no version magic");
        if (std::strcmp(vermagic, kExpectedVermagic) != 0)
            fail(std::string("version magic '") + vermagic + "' should be '" + kExpectedVermagic +
                 "'");
        check_depends();
    }

    // A module may be loaded only after every module its depends= names
    // (comma-separated; empty for none).
    void check_depends() {
        for (const std::string &e : mod_->modinfo_) {
            if (e.rfind("depends=", 0) != 0) continue;
            // For "depends=a,b" the loop takes "a" from 0 to 1, then "b" from 2 to 3, and stops at
            // start 4. An empty list runs once and adds nothing.
            std::string names = e.substr(8);
            for (size_t start = 0; start <= names.size();) {
                size_t end = names.find(',', start);
                if (end == std::string::npos) end = names.size();
                if (end > start) mod_->depends_.push_back(names.substr(start, end - start));
                start = end + 1;
            }
        }
        for (const std::string &d : mod_->depends_)
            if (!loaded_module(d)) fail("depends on " + d + ", which is not loaded");
    }

    const Module *loaded_module(const std::string &name) const {
        for (const Module *m : opt_.loaded)
            if (m->name() == name) return m;
        return nullptr;
    }

    // The module's name from its record as it lies in the file (the name
    // is not relocated), for messages made before the record is checked.
    std::string file_name() const {
        const int i = find_section(".gnu.linkonce.this_module");
        // Gives "?" in place of a refusal, since the caller is already composing one that this
        // would hide.
        if (i < 0 || sh_[i].sh_type == SHT_NOBITS || sh_[i].sh_size < kRecordSize) return "?";
        const char *rec = reinterpret_cast<const char *>(at(sh_[i].sh_offset, sh_[i].sh_size));
        if (!std::memchr(rec + kRecordNameOffset, 0, kRecordNameLen)) return "?";
        return rec + kRecordNameOffset;
    }

    // Works in two passes: the first assigns offsets and sums the size, the second copies once the
    // block's address is known. Sections keep their file order.
    void layout_and_copy() {
        addr_.assign(sh_.size(), 0);
        std::vector<size_t> offset(sh_.size(), 0);
        size_t size = 0;
        for (unsigned i = 1; i < sh_.size(); ++i) {
            const Elf32_Shdr &s = sh_[i];
            if (!(s.sh_flags & SHF_ALLOC)) continue;
            const size_t align = s.sh_addralign ? s.sh_addralign : 1;
            if (align & (align - 1)) fail("bad alignment of section " + section_name(i));
            // Rounds up to the next multiple of a power of two: size 10 with alignment 4 gives 13
            // & ~3 = 12.
            size = (size + align - 1) & ~(align - 1);
            offset[i] = size;
            size += s.sh_size;
            if (s.sh_flags & SHF_EXECINSTR) mod_->code_size_ += s.sh_size;
        }
        if (size == 0) fail("no allocatable sections");
        void *m = nullptr;
        if (opt_.area) {
            m = opt_.area->map(size, opt_.offset);
            if (!m) fail("no room for the module in the module area");
            // Set only once the area has provided memory; it tells the destructor to give the
            // block back there instead of calling munmap.
            mod_->area_ = opt_.area;
        } else {
            // One block holds code and data, so it must be writable for copying and patching and
            // executable for the calls.
            m = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (m == MAP_FAILED) fail("cannot map module memory");
        }
        // Recorded before anything else can fail, so that the destructor releases the block on a
        // later refusal.
        mod_->map_ = m;
        mod_->map_size_ = size;
        for (unsigned i = 1; i < sh_.size(); ++i) {
            const Elf32_Shdr &s = sh_[i];
            if (!(s.sh_flags & SHF_ALLOC)) continue;
            addr_[i] = reinterpret_cast<uintptr_t>(m) + offset[i];
            // Fresh anonymous memory is zero, which is what SHT_NOBITS needs.
            if (s.sh_type != SHT_NOBITS)
                std::memcpy(reinterpret_cast<void *>(addr_[i]), at(s.sh_offset, s.sh_size),
                            s.sh_size);
        }
    }

    // Gives each symbol its final address. Each pass of the loop adds exactly one entry or throws,
    // and the null symbol is skipped, so ELF symbol i is symbols_[i - 1]; relocate() relies on
    // this.
    void resolve_symbols() {
        const Elf32_Shdr &strs = sh_[sh_[symtab_].sh_link];
        const char *str = reinterpret_cast<const char *>(at(strs.sh_offset, strs.sh_size));
        symval_.assign(syms_.size(), 0);
        for (size_t i = 1; i < syms_.size(); ++i) {
            const Elf32_Sym &s = syms_[i];
            if (s.st_name >= strs.sh_size || !std::memchr(str + s.st_name, 0, strs.sh_size - s.st_name))
                fail("bad symbol name");
            Symbol out;
            out.name = str + s.st_name;
            out.type = ELF32_ST_TYPE(s.st_info);
            out.bind = ELF32_ST_BIND(s.st_info);
            if (s.st_shndx == SHN_UNDEF) {
                symval_[i] = resolve(out.name);
            } else if (s.st_shndx == SHN_COMMON) {
                // A common symbol has no section holding its storage, and the layout reserves none
                // for it.
                fail("common symbol " + out.name + " (build with -fno-common)");
            } else if (s.st_shndx == SHN_ABS) {
                // An absolute value does not move with the module, so no section address is added.
                symval_[i] = s.st_value;
                out.defined = true;
            } else if (s.st_shndx < sh_.size() && s.st_shndx < SHN_LORESERVE) {
                // Symbols of sections that are not loaded keep a zero address.
                if (addr_[s.st_shndx]) symval_[i] = addr_[s.st_shndx] + s.st_value;
                out.defined = true;
            } else {
                fail("symbol " + out.name + " in an unknown section");
            }
            out.address = symval_[i];
            mod_->symbols_.push_back(out);
        }
    }

    // An undefined name: one of the kernel routines, or an export of a
    // module loaded before this one; nothing else.
    uintptr_t resolve(const std::string &name) const {
        // Kernel routines come first, so an export of the same name does not replace one. Among
        // loaded modules the first in the list that exports the name wins.
        if (void *r = kernel_routine(name.c_str())) return reinterpret_cast<uintptr_t>(r);
        for (const Module *m : opt_.loaded)
            if (void *f = m->lookup(name.c_str())) return reinterpret_cast<uintptr_t>(f);
        // Reached only when the lookup has failed; this pass just selects the more precise
        // message.
        for (const Module *m : opt_.loaded)
            if (m->defines(name))
                fail("unknown symbol " + name + ": " + m->name() + " has it but does not export it");
        fail("unknown symbol " + name + ": no loaded module exports it");
    }

    // Walks the relocation sections in file order; sh_info names the section to patch and sh_link
    // the symbol table used.
    void apply_relocations() {
        for (unsigned i = 1; i < sh_.size(); ++i) {
            const Elf32_Shdr &rs = sh_[i];
            if (rs.sh_type != SHT_REL) continue;
            if (rs.sh_info == 0 || rs.sh_info >= sh_.size()) fail("bad relocation section");
            // Relocations of sections that are not loaded (debug data) have no effect.
            if (!(sh_[rs.sh_info].sh_flags & SHF_ALLOC)) continue;
            if (rs.sh_link != symtab_) fail("relocations against another symbol table");
            if (rs.sh_entsize != sizeof(Elf32_Rel)) fail("bad relocation entry size");
            const unsigned char *p = at(rs.sh_offset, rs.sh_size);
            for (uint32_t k = 0; k + sizeof(Elf32_Rel) <= rs.sh_size; k += sizeof(Elf32_Rel)) {
                Elf32_Rel r;
                std::memcpy(&r, p + k, sizeof r);
                // The index counts entries of 8 bytes, so k = 16 is entry 2, the number shown in
                // an out-of-range message.
                relocate(i, k / sizeof(Elf32_Rel), r);
            }
        }
    }

    // The refusal of a Linux 4.9 ARM kernel for a branch out of reach:
    // "<module>: section <relocation section> reloc <index> sym '<name>':
    // relocation <type> out of range (<place> -> <target>)", here with the
    // type's name added.
    [[noreturn]] void out_of_range(unsigned relsec, uint32_t index, unsigned symi, unsigned type, uint32_t P,
                                   uint32_t S) const {
        char where[64];
        std::snprintf(where, sizeof where, " out of range (%#lx -> %#x)", static_cast<unsigned long>(P),
                      static_cast<unsigned>(S));
        fail(file_name() + ": section " + std::to_string(relsec) + " reloc " + std::to_string(index) + " sym '" +
             mod_->symbols_[symi - 1].name + "': relocation " + std::to_string(type) + " (" +
             arm_reloc_name(type) + ")" + where);
    }

    // Patches one word. S is the symbol's address, P the address of the word, and the word's old
    // content supplies the addend, so applying an entry twice would add S twice.
    void relocate(unsigned relsec, uint32_t index, const Elf32_Rel &r) {
        const unsigned target = sh_[relsec].sh_info;
        const Elf32_Shdr &t = sh_[target];
        if (t.sh_type == SHT_NOBITS) fail("relocation in an empty section");
        // Subtracting first avoids a wrap of r_offset + 4. In a 16-byte section offset 12 is the
        // last one accepted.
        if (r.r_offset > t.sh_size || t.sh_size - r.r_offset < 4)
            fail("relocation outside section " + section_name(target));
        const unsigned symi = ELF32_R_SYM(r.r_info);
        const unsigned type = ELF32_R_TYPE(r.r_info);
        if (symi >= syms_.size()) fail("relocation against a bad symbol");
        // Recorded before the type is examined, so entries that change nothing are counted too.
        // Symbol 0 is recorded with an empty name.
        mod_->relocations_.push_back({type, symi ? mod_->symbols_[symi - 1].name : std::string()});
        const uint32_t S = static_cast<uint32_t>(symval_[symi]);
        unsigned char *where = reinterpret_cast<unsigned char *>(addr_[target] + r.r_offset);
        const uint32_t P = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(where));
        const uint32_t insn = read32(where);
        switch (type) {
        case R_ARM_NONE:
        case R_ARM_V4BX:  // ARMv7 needs no ARMv4 "bx" fix-up
            return;
        case R_ARM_ABS32:
        case R_ARM_TARGET1:
            // Unsigned arithmetic wraps modulo 2^32, so a negative addend works as well.
            write32(where, insn + S);
            return;
        case R_ARM_REL32:
            write32(where, insn + S - P);
            return;
        case R_ARM_PC24:
        case R_ARM_CALL:
        case R_ARM_JUMP24: {
            // Bit 0 of a code address marks Thumb, and these branches are patched without changing
            // the instruction set.
            if (S & 1) fail(arm_reloc_name(type) + " to Thumb code is not supported");
            // The 24-bit field counts words, so shifting by 2 gives a signed 26-bit byte offset.
            // In 0xebfffffe it is -8, which makes up for the ARM program counter reading 8 bytes
            // ahead.
            const int32_t A = sign_extend((insn & 0x00ffffffu) << 2, 26);
            // With S = 0x1000, P = 0x800 and A = -8, X is 0x7f8 and the stored field is 0x1fe. The
            // distance must stay within 32 MiB either way.
            const int32_t X = static_cast<int32_t>(S + static_cast<uint32_t>(A) - P);
            // The kernel's bounds, both ends excluded; no veneer is made
            // (a 4.9 kernel makes one only with CONFIG_ARM_MODULE_PLTS).
            if (X <= -(1 << 25) || X >= (1 << 25)) out_of_range(relsec, index, symi, type, P, S);
            // The shift below would silently drop these two bits and branch to another address.
            if (X & 3) fail(arm_reloc_name(type) + " to a misaligned target");
            // The top byte, holding condition and opcode, is kept.
            write32(where, (insn & 0xff000000u) | ((static_cast<uint32_t>(X) >> 2) & 0x00ffffffu));
            return;
        }
        // Only the low 31 bits form the relative offset; bit 31 belongs to the surrounding data
        // and is preserved.
        case R_ARM_PREL31: {
            const int32_t A = sign_extend(insn & 0x7fffffffu, 31);
            const uint32_t X = S + static_cast<uint32_t>(A) - P;
            write32(where, (insn & 0x80000000u) | (X & 0x7fffffffu));
            return;
        }
        case R_ARM_MOVW_ABS_NC:
        case R_ARM_MOVT_ABS:
        case R_ARM_MOVW_PREL_NC:
        case R_ARM_MOVT_PREL: {
            // The 16-bit immediate is split in the instruction: its top four bits sit in bits 16
            // to 19, the rest in bits 0 to 11.
            const uint32_t imm = ((insn >> 4) & 0xf000u) | (insn & 0x0fffu);
            uint32_t X = S + static_cast<uint32_t>(sign_extend(imm, 16));
            if (type == R_ARM_MOVW_PREL_NC || type == R_ARM_MOVT_PREL) X -= P;
            // The shift comes after the addition so that a carry reaches the upper half: S =
            // 0x1fffc with addend 8 gives 0x20004, and MOVT stores 2.
            if (type == R_ARM_MOVT_ABS || type == R_ARM_MOVT_PREL) X >>= 16;
            write32(where, (insn & 0xfff0f000u) | ((X & 0xf000u) << 4) | (X & 0x0fffu));
            return;
        }
        default:
            // Refuses the module, as an unpatched word would leave code or data with a wrong
            // address.
            fail("unknown relocation " + arm_reloc_name(type));
        }
    }

    // Accepts only modules without start or exit code. It reads the loaded copy because relocation
    // fills in the routine slots, so a nonzero word there means a routine exists.
    void check_record() {
        const int i = find_section(".gnu.linkonce.this_module");
        if (i < 0) fail("no module record (.gnu.linkonce.this_module)");
        if (sh_[i].sh_size < kRecordSize || sh_[i].sh_type == SHT_NOBITS)
            fail("module record too small");
        const char *rec = reinterpret_cast<const char *>(addr_[i]);
        if (!std::memchr(rec + kRecordNameOffset, 0, kRecordNameLen)) fail("unterminated module name");
        mod_->name_ = rec + kRecordNameOffset;
        if (read32(rec + kRecordInitOffset) != 0) fail("module has an initialisation routine");
        if (read32(rec + kRecordExitOffset) != 0) fail("module has an exit routine");
        // Catches such a routine even when the record's slots do not refer to it.
        for (const Symbol &s : mod_->symbols_)
            if (s.defined && (s.name == "init_module" || s.name == "cleanup_module"))
                fail("module defines " + s.name);
    }

    // Tests that len bytes from a lie in the block, by subtraction so that no sum can wrap. In a
    // 100-byte block, offset 96 with 4 bytes passes and offset 97 does not.
    bool inside_module(uintptr_t a, size_t len) const {
        const uintptr_t base = reinterpret_cast<uintptr_t>(mod_->map_);
        return a >= base && a - base <= mod_->map_size_ && len <= mod_->map_size_ - (a - base);
    }

    // Each entry is two 32-bit words, the function's address and the address of its name, both
    // already relocated.
    void publish_exports() {
        const int i = find_section("__ksymtab");
        if (i < 0) return;  // a module may export nothing
        if (sh_[i].sh_size % 8) fail("export table size is not a whole number of entries");
        const unsigned char *tab = reinterpret_cast<const unsigned char *>(addr_[i]);
        for (uint32_t k = 0; k < sh_[i].sh_size; k += 8) {
            const uintptr_t fn = read32(tab + k);
            const uintptr_t nm = read32(tab + k + 4);
            if (!inside_module(nm, 1)) fail("export name outside the module");
            const size_t room = mod_->map_size_ - (nm - reinterpret_cast<uintptr_t>(mod_->map_));
            if (!std::memchr(reinterpret_cast<const void *>(nm), 0, room))
                fail("unterminated export name");
            const char *name = reinterpret_cast<const char *>(nm);
            // Bit 0 may mark a Thumb function, so it is masked for the range test only; the
            // published address keeps it.
            if (!inside_module(fn & ~uintptr_t{1}, 4)) fail(std::string("export ") + name + " outside the module");
            // lookup() searches by halving and depends on this order. Equal names are refused too.
            if (!mod_->exports_.empty() && std::strcmp(mod_->exports_.back().name, name) >= 0)
                fail(std::string("export table not in ascending name order at ") + name);
            // The name is not copied: it points into the module's memory and is valid only while
            // the Module lives.
            mod_->exports_.push_back({name, fn});
        }
    }
};

// Loads with default options. The temporary lives until the call returns, which is as long as the
// Loader needs it.
std::unique_ptr<Module> Module::load(const std::vector<unsigned char> &image, std::string *error) {
    return load(image, LoadOptions{}, error);
}

// Returns null on refusal and writes the reason when error is not null; on success error is left
// untouched.
std::unique_ptr<Module> Module::load(const std::vector<unsigned char> &image, const LoadOptions &options,
                                     std::string *error) {
    try {
        return Loader(image, options).run();
    } catch (const LoadError &e) {
        if (error) *error = e.what();
        return nullptr;
    }
}

// Memory goes back to where it came from. A module area must therefore outlive its modules, and
// addresses obtained from lookup() end here. A module refused before mapping has nothing to
// release.
Module::~Module() {
    if (map_ && area_)
        area_->unmap(map_);
    else if (map_)
        munmap(map_, map_size_);
}

// Looks through the symbol table, not the exports, so it also finds global names that the module
// does not export; resolve() uses that for its message.
bool Module::defines(const std::string &name) const {
    for (const Symbol &s : symbols_)
        if (s.defined && s.bind != STB_LOCAL && s.name == name) return true;
    return false;
}

// Finds a non-local function whether exported or not, and returns null when there is none.
void *Module::defined_function(const char *name) const {
    for (const Symbol &s : symbols_)
        if (s.defined && s.bind != STB_LOCAL && s.type == STT_FUNC && s.name == name)
            return reinterpret_cast<void *>(s.address);
    return nullptr;
}

// Binary search over the half-open range lo to hi, using the order publish_exports() enforces.
// With three exports it tries entry 1, then 0 or 2. An empty table gives null.
void *Module::lookup(const char *name) const {
    size_t lo = 0, hi = exports_.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int c = std::strcmp(name, exports_[mid].name);
        if (c == 0) return reinterpret_cast<void *>(exports_[mid].address);
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// Throws std::runtime_error when the file cannot be opened, so callers must catch it apart from a
// load refusal. An empty file gives an empty vector, which check_header() refuses as too short.
std::vector<unsigned char> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace koload
