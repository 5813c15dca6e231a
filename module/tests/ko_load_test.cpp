// tovu_fdt.ko as the loader stand-in sees it: identity, export table,
// linkage, and the refusals of malformed modules.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "module_fixture.h"

namespace {

using koload::Module;
using kotest::loaded_module;
using kotest::module_image;

// Skips undefined entries, so a hit is a symbol the module itself defines. The pointer leads into
// the module's own symbol vector and lives no longer than the module.
const koload::Symbol *find_symbol(const Module &m, const std::string &name) {
    for (const koload::Symbol &s : m.symbols())
        if (s.name == name && s.defined) return &s;
    return nullptr;
}

TEST(KoLoad, NameAndModuleInformation) {
    const Module &m = loaded_module();
    EXPECT_EQ(m.name(), "tovu_fdt");
    // The order counts as well as the content: the client tests take entry 1 as the version magic.
    EXPECT_EQ(m.modinfo(), (std::vector<std::string>{"depends=", "vermagic=4.9.118 SMP mod_unload ARMv7 "}));
    EXPECT_GT(m.code_size(), 0u);
}

TEST(KoLoad, ExportTableIsThePublishedSetInNameOrder) {
    std::vector<std::string> names;
    for (const koload::Export &e : loaded_module().exports()) names.push_back(e.name);
    EXPECT_EQ(names, kotest::published_names());
    EXPECT_EQ(names.size(), 49u);
    // Lookup is a binary search, so the order is checked directly with strcmp instead of trusting
    // the expected list to be sorted.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                               [](const std::string &a, const std::string &b) {
                                   return std::strcmp(a.c_str(), b.c_str()) < 0;
                               }));
}

// Ties three views of a function together: its export entry, its symbol-table entry and the result
// of lookup must agree on one address.
TEST(KoLoad, EveryEntryIsAFunctionOfItsNameAndResolves) {
    const Module &m = loaded_module();
    for (const koload::Export &e : m.exports()) {
        const koload::Symbol *s = find_symbol(m, e.name);
        ASSERT_NE(s, nullptr) << e.name;
        EXPECT_EQ(s->type, unsigned{STT_FUNC}) << e.name;
        EXPECT_EQ(s->address, e.address) << e.name;
        EXPECT_EQ(m.lookup(e.name), reinterpret_cast<void *>(e.address)) << e.name;
    }
}

// The functions are present and global, so lookup fails because the export table leaves them out,
// not because the code is missing.
TEST(KoLoad, UnpublishedFunctionsHaveLinkageButDoNotResolve) {
    const Module &m = loaded_module();
    for (const std::string &name : kotest::unpublished_names()) {
        EXPECT_EQ(m.lookup(name.c_str()), nullptr) << name;
        const koload::Symbol *s = find_symbol(m, name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(s->bind, unsigned{STB_GLOBAL}) << name;
        EXPECT_EQ(s->type, unsigned{STT_FUNC}) << name;
    }
}

// Local binding does not prevent export: the table entry carries the address, so lookup by name
// still works.
TEST(KoLoad, NumberWrappersArePrivateCopies) {
    for (const char *name : {"fdt_setprop_inplace_u32", "fdt_setprop_inplace_u64", "fdt_setprop_inplace_cell"}) {
        const koload::Symbol *s = find_symbol(loaded_module(), name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(s->bind, unsigned{STB_LOCAL}) << name;
        EXPECT_NE(loaded_module().lookup(name), nullptr) << name;
    }
}

TEST(KoLoad, OnlyLibraryFunctionsAreGlobal) {
    std::set<std::string> want;
    for (const std::string &n : kotest::published_names()) want.insert(n);
    for (const std::string &n : kotest::unpublished_names()) want.insert(n);
    // The wrappers are published but bound locally (see NumberWrappersArePrivateCopies), so they
    // cannot appear among the globals.
    for (const char *n : {"fdt_setprop_inplace_u32", "fdt_setprop_inplace_u64", "fdt_setprop_inplace_cell"})
        want.erase(n);
    want.insert("__this_module");
    std::set<std::string> globals, undefined;
    for (const koload::Symbol &s : loaded_module().symbols()) {
        if (s.bind == STB_LOCAL) continue;
        (s.defined ? globals : undefined).insert(s.name);
    }
    EXPECT_EQ(globals, want);
    // Checks one direction only: each undefined name must be a kernel routine, but the module need
    // not use all of the routines.
    for (const std::string &u : undefined)
        EXPECT_NE(std::find(kotest::kernel_routines().begin(), kotest::kernel_routines().end(), u),
                  kotest::kernel_routines().end())
            << "undefined " << u;
}

TEST(KoLoad, LookupFindsOnlyExactNames) {
    const Module &m = loaded_module();
    // Near misses in length, case and trailing characters. "fdt_address_cell" sorts just before
    // the first entry and "fdt_supernode_atdepth_offset_" just after the last, which drives the
    // search off both ends; "fdt_setprop" is a prefix of published names.
    for (const char *name : {"", "fdt", "fdt_getpro", "fdt_getprop_", "FDT_GETPROP", "fdt_getprop ",
                             "fdt_address_cell", "fdt_supernode_atdepth_offset_", "zzz", "fdt_setprop"})
        EXPECT_EQ(m.lookup(name), nullptr) << '"' << name << '"';
    EXPECT_NE(m.lookup("fdt_address_cells"), nullptr);             // first entry
    EXPECT_NE(m.lookup("fdt_supernode_atdepth_offset"), nullptr);  // last entry
}

// ---- Refusals ---------------------------------------------------------------

// Minimal view of the module file for making broken copies.
struct Elf {
    // Each Elf owns a fresh copy of the image, so damage done in one case does not reach the next.
    // The references and pointers the methods return lead into this vector and dangle once it is
    // resized.
    std::vector<unsigned char> bytes = module_image();

    Elf32_Ehdr &header() { return *reinterpret_cast<Elf32_Ehdr *>(bytes.data()); }
    Elf32_Shdr &section(unsigned i) {
        return reinterpret_cast<Elf32_Shdr *>(bytes.data() + header().e_shoff)[i];
    }
    Elf32_Shdr &section(const char *name) {
        const char *names = reinterpret_cast<const char *>(bytes.data() + section(header().e_shstrndx).sh_offset);
        // Section 0 is the reserved null entry of an ELF section table, so the search starts at 1.
        for (unsigned i = 1; i < header().e_shnum; ++i)
            if (std::strcmp(names + section(i).sh_name, name) == 0) return section(i);
        throw std::runtime_error(std::string("no section ") + name);
    }
    unsigned char *data(Elf32_Shdr &s) { return bytes.data() + s.sh_offset; }
    // The symbol-name string of a symbol, writable.
    char *symbol_name(const std::string &name) {
        // The symbol table's sh_link gives the index of its string table. The caller edits the
        // name in place, so a new name must not be longer than the old one, or it would run into
        // the next string.
        Elf32_Shdr &symtab = section(".symtab");
        Elf32_Shdr &strtab = section(symtab.sh_link);
        auto *syms = reinterpret_cast<Elf32_Sym *>(data(symtab));
        for (size_t i = 1; i < symtab.sh_size / sizeof(Elf32_Sym); ++i) {
            char *n = reinterpret_cast<char *>(data(strtab)) + syms[i].st_name;
            if (name == n) return n;
        }
        throw std::runtime_error("no symbol " + name);
    }
    std::string load_error() {
        std::string error;
        // A load that succeeds is reported here but does not stop the test; the caller then
        // compares an empty reason and fails too.
        EXPECT_EQ(Module::load(bytes, &error), nullptr);
        return error;
    }
};

// An undefined symbol of the module (one of the kernel routines).
std::string some_undefined_symbol() {
    // The name test passes over the nameless undefined entry with which every ELF symbol table
    // begins.
    for (const koload::Symbol &s : loaded_module().symbols())
        if (!s.defined && !s.name.empty()) return s.name;
    return {};
}

TEST(KoLoadRefuses, FilesThatAreNotArmRelocatables) {
    {
        Elf e;
        // An ELF32 header takes 52 bytes, so 20 cannot hold one.
        e.bytes.resize(20);
        EXPECT_EQ(e.load_error(), "not an ELF file: too short");
    }
    {
        Elf e;
        // Byte 1 is the 'E' of the magic.
        e.bytes[1] = 'X';
        EXPECT_EQ(e.load_error(), "not an ELF file: bad magic");
    }
    {
        Elf e;
        e.header().e_ident[EI_CLASS] = ELFCLASS64;
        EXPECT_EQ(e.load_error(), "not ELF32");
    }
    {
        Elf e;
        e.header().e_type = ET_DYN;
        EXPECT_EQ(e.load_error(), "not a relocatable object");
    }
    {
        Elf e;
        e.header().e_machine = EM_386;
        EXPECT_EQ(e.load_error(), "not an ARM object");
    }
    {
        Elf e;
        // Leaves the file header whole but ends the file 8 bytes into the first 40-byte section
        // header, so only the bounds of the section table are wrong.
        e.bytes.resize(e.header().e_shoff + 8);
        EXPECT_EQ(e.load_error(), "truncated ELF file");
    }
}

TEST(KoLoadRefuses, AnotherVersionMagic) {
    Elf e;
    unsigned char *info = e.data(e.section(".modinfo"));
    char *magic = reinterpret_cast<char *>(std::search(info, info + e.section(".modinfo").sh_size,
                                                       "4.9.118", "4.9.118" + 7));
    // Index 6 is the final 8 of "4.9.118". Replacing one digit keeps the length, so nothing else
    // in the section moves.
    magic[6] = '9';
    EXPECT_EQ(e.load_error(),
              "version magic '4.9.119 SMP mod_unload ARMv7 ' should be '4.9.118 SMP mod_unload ARMv7 '");
}

TEST(KoLoadRefuses, MissingVersionMagic) {
    Elf e;
    unsigned char *info = e.data(e.section(".modinfo"));
    // The section keeps its place and size but holds only empty strings, so it is the entry that
    // is missing, not the section.
    std::memset(info, 0, e.section(".modinfo").sh_size);
    EXPECT_EQ(e.load_error(), "no version magic");
}

TEST(KoLoadRefuses, AnUndefinedSymbolThatIsNoKernelRoutine) {
    const std::string routine = some_undefined_symbol();
    ASSERT_FALSE(routine.empty());
    Elf e;
    char *name = e.symbol_name(routine);
    // Changing the last letter keeps the length and leaves the other string offsets valid;
    // "__memzero", for example, would become "__memzerQ".
    name[routine.size() - 1] = 'Q';
    std::string renamed = routine;
    renamed.back() = 'Q';
    EXPECT_EQ(e.load_error(), "unknown symbol " + renamed + ": no loaded module exports it");
}

TEST(KoLoadRefuses, AnUnknownRelocationTypeByName) {
    Elf e;
    auto *rel = reinterpret_cast<Elf32_Rel *>(e.data(e.section(".rel.text")));
    // r_info packs the symbol index above an 8-bit type. Keeping the symbol means the type alone
    // can cause the refusal.
    rel[0].r_info = ELF32_R_INFO(ELF32_R_SYM(rel[0].r_info), R_ARM_THM_PC22);
    EXPECT_EQ(e.load_error(), "unknown relocation R_ARM_THM_PC22");
}

TEST(KoLoadRefuses, InitialisationOrExitRoutine) {
    // Offsets within the module record: a nonzero byte at 72 makes the initialisation pointer
    // non-null, one at 76 the exit pointer.
    for (size_t slot : {72u, 76u}) {
        Elf e;
        unsigned char *rec = e.data(e.section(".gnu.linkonce.this_module"));
        rec[slot] = 1;
        EXPECT_EQ(e.load_error(),
                  slot == 72 ? "module has an initialisation routine" : "module has an exit routine");
    }
    Elf e;
    // A defined function renamed init_module (the old name is longer).
    char *name = e.symbol_name("fdt_supernode_atdepth_offset");
    // The 11 letters and their terminator fit within the 28 letters of the old name; what remains
    // behind the terminator is no longer part of it.
    std::strcpy(name, "init_module");
    EXPECT_EQ(e.load_error(), "module defines init_module");
}

TEST(KoLoadRefuses, AnExportTableOutOfOrder) {
    Elf e;
    // Swap the name words of the first two entries: the symbol each
    // relocation names and the addend kept in the word itself.
    auto *rel = reinterpret_cast<Elf32_Rel *>(e.data(e.section(".rel__ksymtab")));
    const size_t n = e.section(".rel__ksymtab").sh_size / sizeof(Elf32_Rel);
    Elf32_Rel *first = nullptr, *second = nullptr;
    // An entry is 8 bytes, the address word followed by the name word, so the first two name words
    // lie at offsets 4 and 12. The relocations are found by offset because their order in the
    // section is not assumed.
    for (size_t i = 0; i < n; ++i) {
        if (rel[i].r_offset == 4) first = &rel[i];
        if (rel[i].r_offset == 12) second = &rel[i];
    }
    ASSERT_TRUE(first && second);
    std::swap(first->r_info, second->r_info);
    unsigned char *table = e.data(e.section("__ksymtab"));
    // Exchanges bytes 4 to 7 with bytes 12 to 15. The address words stay put, so entry 0 now
    // carries the name of entry 1 and the order is broken.
    std::swap_ranges(table + 4, table + 8, table + 12);
    // rfind from position 0 returns 0 only when the message starts with this text; the name that
    // follows is left open.
    EXPECT_EQ(e.load_error().rfind("export table not in ascending name order at ", 0), 0u);
}

TEST(KoLoadRefuses, NoModuleRecord) {
    Elf e;
    // Rename the section so it is no longer found.
    const char *names = reinterpret_cast<const char *>(e.data(e.section(e.header().e_shstrndx)));
    char *rec = const_cast<char *>(names) + e.section(".gnu.linkonce.this_module").sh_name;
    // Index 1 is the letter after the leading dot, so the name keeps its length and differs only
    // in case.
    rec[1] = 'G';
    EXPECT_EQ(e.load_error(), "no module record (.gnu.linkonce.this_module)");
}

TEST(KoLoad, KernelRoutinesAreTheTenWithKernelSemantics) {
    for (const std::string &name : kotest::kernel_routines())
        EXPECT_NE(koload::kernel_routine(name.c_str()), nullptr) << name;
    for (const char *name : {"memset", "__aeabi_uidiv", "printk", ""})
        EXPECT_EQ(koload::kernel_routine(name), nullptr) << name;

    using Strtoul = unsigned long (*)(const char *, char **, unsigned int);
    auto strtoul_ = reinterpret_cast<Strtoul>(koload::kernel_routine("simple_strtoul"));
    // consumed is how far the end pointer moved. "123:4" stops at the colon after 3 characters. A
    // leading blank or minus sign is not skipped, unlike in the C library's strtoul, so " 7" and
    // "-7" give 0 with nothing consumed. Base 0 picks the base from the prefix: "017" is octal, 1
    // * 8 + 7 = 15. The last case is the largest 32-bit value.
    struct Case {
        const char *text;
        unsigned base;
        unsigned long value;
        size_t consumed;
    } cases[] = {{"123:4", 10, 123, 3}, {"0", 10, 0, 1},     {"x", 10, 0, 0},     {" 7", 10, 0, 0},
                 {"-7", 10, 0, 0},      {"0x1f", 16, 31, 4}, {"0x1f", 0, 31, 4},  {"017", 0, 15, 3},
                 {"19a", 10, 19, 2},    {"4294967295", 10, 4294967295ul, 10}};
    for (const Case &c : cases) {
        char *end = nullptr;
        EXPECT_EQ(strtoul_(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    }
    using Memzero = void (*)(void *, size_t);
    unsigned char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Clears indexes 2 to 6; the untouched 2 before and 8 after show that neither end is overrun.
    reinterpret_cast<Memzero>(koload::kernel_routine("__memzero"))(buf + 2, 5);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 8), (std::vector<unsigned char>{1, 2, 0, 0, 0, 0, 0, 8}));
}

TEST(KoLoad, RelocationNamesForMessages) {
    EXPECT_EQ(koload::arm_reloc_name(R_ARM_ABS32), "R_ARM_ABS32");
    EXPECT_EQ(koload::arm_reloc_name(R_ARM_CALL), "R_ARM_CALL");
    // A number without a name falls back to "type N".
    EXPECT_EQ(koload::arm_reloc_name(250), "type 250");
}

}  // namespace
