// A client module loaded after tovu_fdt.ko, as a kernel loads a module
// that calls it by name: its module information, its linkage to the
// export table, its results against direct calls through the table on
// every corpus blob, the reach of its plain branches, and the refusals.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>

#include "client_stage.h"
#include "module_fixture.h"
#include "support/corpus.h"
#include "tovu_fdt.h"

namespace {

using koload::Module;
using kotest::loaded_module;

constexpr size_t kMiB = size_t{1} << 20;

// The two clients that load: plain branches (bl, b) and long calls.
const char *const kClients[] = {"tovu_client", "tovu_client_longcalls"};

struct Load {
    std::unique_ptr<Module> module;
    std::string error;
};

// Loads a client into the module area at offset (0: right behind
// tovu_fdt), after tovu_fdt unless told otherwise.
Load load_client(const std::string &name, size_t offset = 0, bool after_tovu_fdt = true) {
    Load l;
    koload::LoadOptions options;
    if (after_tovu_fdt) options.loaded = {&loaded_module()};
    options.area = &kotest::module_area();
    options.offset = offset;
    l.module = Module::load(kotest::client_image(name), options, &l.error);
    return l;
}

const Module &expect_loaded(const Load &l, const std::string &name) {
    if (!l.module) throw std::runtime_error(name + " refused: " + l.error);
    return *l.module;
}

// How far a client lies from tovu_fdt.
long long distance(const Module &client) {
    return static_cast<long long>(client.base()) - static_cast<long long>(loaded_module().base());
}

TEST(KoClient, ModuleInformationNamesTovuFdtAndItsArmStateVersionMagic) {
    const std::string tovu_magic = loaded_module().modinfo().at(1);
    for (const char *name : kClients) {
        const Load l = load_client(name);
        const Module &c = expect_loaded(l, name);
        EXPECT_EQ(c.name(), "tovu_client") << name;
        EXPECT_EQ(c.modinfo(), (std::vector<std::string>{"name=tovu_client", "depends=tovu_fdt", tovu_magic})) << name;
        EXPECT_EQ(c.depends(), std::vector<std::string>{"tovu_fdt"}) << name;
        EXPECT_EQ(tovu_magic.find("thumb2"), std::string::npos);
    }
}

TEST(KoClient, CodeIsArmState) {
    for (const char *name : kClients) {
        const Load l = load_client(name);
        const Module &c = expect_loaded(l, name);
        int functions = 0;
        for (const koload::Symbol &s : c.symbols()) {
            if (!s.defined || s.type != STT_FUNC) continue;
            ++functions;
            EXPECT_EQ(s.address & 1, 0u) << name << ": " << s.name << " is Thumb code";
        }
        EXPECT_GE(functions, 2) << name;
        EXPECT_NE(c.defined_function(TOVU_CLIENT_ENTRY), nullptr) << name;
        EXPECT_NE(c.defined_function(TOVU_CLIENT_ERROR_TEXT), nullptr) << name;
    }
}

// Every undefined name is a published function, bound to tovu_fdt's
// export entry for it; no kernel routine or other module is involved.
TEST(KoClient, UndefinedNamesResolveToTovuFdtExportEntries) {
    const std::vector<std::string> published = kotest::published_names();
    for (const char *name : kClients) {
        const Load l = load_client(name);
        const Module &c = expect_loaded(l, name);
        std::set<std::string> undefined;
        for (const koload::Symbol &s : c.symbols()) {
            if (s.defined || s.name.empty()) continue;
            undefined.insert(s.name);
            EXPECT_NE(std::find(published.begin(), published.end(), s.name), published.end()) << name << ": " << s.name;
            EXPECT_EQ(reinterpret_cast<void *>(s.address), loaded_module().lookup(s.name.c_str()))
                << name << ": " << s.name;
        }
        EXPECT_EQ(undefined, (std::set<std::string>{"fdt_check_full", "fdt_check_header", "fdt_get_alias",
                                                    "fdt_getprop", "fdt_node_check_compatible", "fdt_path_offset",
                                                    "fdt_setprop_inplace_u32", "fdt_strerror",
                                                    "fdt_stringlist_count", "fdt_stringlist_get",
                                                    "fdt_stringlist_search"}))
            << name;
    }
}

// How each client reaches tovu_fdt: R_ARM_CALL (bl) and R_ARM_JUMP24 (b)
// built with plain branches; a full address (movw/movt) with long calls.
TEST(KoClient, PlainBranchesAndLongCallsByRelocation) {
    struct Case {
        const char *client;
        std::set<unsigned> calls_by;
    } cases[] = {{"tovu_client", {R_ARM_CALL, R_ARM_JUMP24}},
                 {"tovu_client_longcalls", {R_ARM_MOVW_ABS_NC, R_ARM_MOVT_ABS}}};
    for (const Case &k : cases) {
        const Load l = load_client(k.client);
        const Module &c = expect_loaded(l, k.client);
        std::set<unsigned> types;
        for (const koload::Relocation &r : c.relocations())
            if (r.symbol.rfind("fdt_", 0) == 0) types.insert(r.type);
        EXPECT_EQ(types, k.calls_by) << k.client;
    }
}

// The requests each client runs on every blob: the usual one, one whose
// lookups all fail, and one reading deeper nodes.
std::vector<tovu_client_request> requests() {
    tovu_client_request missing = koload::default_client_request();
    missing.path = "/no/such/node";
    missing.alias = "no-such-alias";
    tovu_client_request deeper = {"/cpus", "#size-cells", "#address-cells", 0x12345678u, "/cpus/cpu@0",
                                  "compatible"};
    tovu_client_request odd = {"/", "compatible", "model", 7, "/aliases", "serial0"};
    return {koload::default_client_request(), missing, deeper, odd};
}

TEST(KoClient, ResultsEqualDirectCallsOnEveryCorpusBlob) {
    const std::vector<std::string> blobs = testblob::corpus_blobs();
    ASSERT_FALSE(blobs.empty());
    for (const char *name : kClients) {
        const Load l = load_client(name);
        const Module &c = expect_loaded(l, name);
        for (const std::string &blob : blobs) {
            const std::vector<tovu_client_request> qs = requests();
            for (size_t q = 0; q < qs.size(); ++q) {
                const koload::ClientCheck k = koload::check_client(c, loaded_module(), testblob::corpus_blob(blob), qs[q]);
                std::string diff;
                for (const std::string &d : k.differences) diff += " " + d;
                EXPECT_TRUE(k.differences.empty()) << name << " on " << blob << ", request " << q << ":" << diff;
                EXPECT_EQ(k.client.check_header, 0) << name << " on " << blob;
                EXPECT_GT(k.client.calls, 4) << name << " on " << blob;
            }
        }
    }
}

// What the client read from the shipped blob, checked against the blob.
TEST(KoClient, ReadsAndWritesTheShippedBlob) {
    const std::vector<unsigned char> blob = testblob::corpus_blob("vexpress-v2p-ca9.dtb");
    const auto text = [&blob](int32_t at) { return std::string(reinterpret_cast<const char *>(blob.data() + at)); };
    for (const char *name : kClients) {
        const Load l = load_client(name);
        const koload::ClientCheck k =
            koload::check_client(expect_loaded(l, name), loaded_module(), blob, koload::default_client_request());
        const tovu_client_results &r = k.client;
        EXPECT_TRUE(k.differences.empty()) << name;
        EXPECT_EQ(r.check_full, 0);
        EXPECT_EQ(r.path_node, 0);
        EXPECT_EQ(text(r.property_at), "V2P-CA9");
        EXPECT_EQ(r.property_len, 8);
        EXPECT_EQ(text(r.alias_at), "/bus@40000000/motherboard-bus@40000000/iofpga@7,00000000/uart@9000");
        EXPECT_GT(r.alias_node, 0);
        EXPECT_EQ(r.string_count, 2);
        EXPECT_EQ(text(r.string_at[0]), "arm,pl011");
        EXPECT_EQ(text(r.string_at[1]), "arm,primecell");
        EXPECT_EQ(r.string_len[1], 13);
        EXPECT_EQ(r.string_at[2], TOVU_CLIENT_NOT_RUN);
        EXPECT_EQ(r.string_search, 1);
        EXPECT_EQ(r.compatible, 0);
        EXPECT_EQ(r.cell_before, 1u);
        EXPECT_EQ(r.write, 0);
        EXPECT_EQ(r.cell_after, 2u);
        EXPECT_EQ(r.first_error, 0);
        EXPECT_EQ(r.calls, 15);
        // The write landed in the client's copy and nowhere else.
        size_t changed = 0;
        for (size_t i = 0; i < blob.size(); ++i) changed += blob[i] != k.client_blob[i];
        EXPECT_EQ(changed, 1u) << name;
    }
}

TEST(KoClient, DamagedBlobsGiveTheSameErrors) {
    std::vector<unsigned char> bad_magic = testblob::corpus_blob("vexpress-v2p-ca9.dtb");
    bad_magic[0] ^= 0xff;
    std::vector<unsigned char> short_buffer = testblob::corpus_blob("vexpress-v2p-ca9.dtb");
    short_buffer.resize(short_buffer.size() - 64);  // check_full sees the buffer is too small
    for (const char *name : kClients) {
        const Load l = load_client(name);
        const Module &c = expect_loaded(l, name);
        const koload::ClientCheck magic = koload::check_client(c, loaded_module(), bad_magic, koload::default_client_request());
        EXPECT_TRUE(magic.differences.empty()) << name;
        EXPECT_EQ(magic.client.check_header, -FDT_ERR_BADMAGIC);
        EXPECT_EQ(magic.client.path_node, TOVU_CLIENT_NOT_RUN);
        EXPECT_STREQ(magic.client.error_text, "FDT_ERR_BADMAGIC");
        const koload::ClientCheck cut = koload::check_client(c, loaded_module(), short_buffer, koload::default_client_request());
        EXPECT_TRUE(cut.differences.empty()) << name;
        EXPECT_LT(cut.client.check_full, 0) << name;
    }
}

// ---- Reach of plain branches --------------------------------------------

// A Linux 4.9 ARM kernel without module PLTs makes no veneer: a plain
// branch whose target is 32 MiB or more away is refused by name.
TEST(KoClient, PlainBranchClientBeyondReachIsRefusedByName) {
    const Load far = load_client("tovu_client", 33 * kMiB);
    ASSERT_EQ(far.module, nullptr);
    const std::regex refusal(
        "tovu_client: section [0-9]+ reloc [0-9]+ sym 'fdt_[a-z0-9_]+': relocation (28 \\(R_ARM_CALL\\)|29 "
        "\\(R_ARM_JUMP24\\)) out of range \\(0x[0-9a-f]+ -> 0x[0-9a-f]+\\)");
    EXPECT_TRUE(std::regex_match(far.error, refusal)) << far.error;
    // Its place in the module area was given back.
    const Load near = load_client("tovu_client");
    const Module &c = expect_loaded(near, "tovu_client");
    EXPECT_LT(distance(c), 1 * static_cast<long long>(kMiB));
}

TEST(KoClient, PlainBranchClientWithinReachLoadsAndRuns) {
    for (size_t offset : {size_t{0}, 31 * kMiB}) {
        const Load l = load_client("tovu_client", offset);
        const Module &c = expect_loaded(l, "tovu_client at +" + std::to_string(offset >> 20) + " MiB");
        EXPECT_LT(distance(c), 32 * static_cast<long long>(kMiB));
        EXPECT_GE(distance(c), static_cast<long long>(offset));
        const koload::ClientCheck k = koload::check_client(c, loaded_module(), testblob::corpus_blob("bamboo.dtb"),
                                                           koload::default_client_request());
        EXPECT_TRUE(k.differences.empty());
    }
}

// Long calls carry a full address, so distance does not matter.
TEST(KoClient, LongCallClientBeyondReachLoadsAndRuns) {
    const Load l = load_client("tovu_client_longcalls", 48 * kMiB);
    const Module &c = expect_loaded(l, "tovu_client_longcalls at +48 MiB");
    EXPECT_GE(distance(c), 48 * static_cast<long long>(kMiB));
    const koload::ClientCheck k = koload::check_client(c, loaded_module(), testblob::corpus_blob("vexpress-v2p-ca9.dtb"),
                                                       koload::default_client_request());
    EXPECT_TRUE(k.differences.empty());
    EXPECT_EQ(k.client.cell_after, 2u);
}

// ---- Refusals -------------------------------------------------------------

TEST(KoClientRefuses, EachFaultyClientWithItsReason) {
    struct Case {
        const char *client;
        bool after_tovu_fdt;
        const char *reason;
    } cases[] = {
        {"tovu_client_unpublished", true, "unknown symbol fdt_open_into: tovu_fdt has it but does not export it"},
        {"tovu_client_unknown", true, "unknown symbol fdt_node_offset_by_label: no loaded module exports it"},
        {"tovu_client_thumb2", true,
         "version magic '4.9.118 SMP mod_unload ARMv7 thumb2 ' should be '4.9.118 SMP mod_unload ARMv7 '"},
        {"tovu_client_depends", true, "depends on tovu_gpio, which is not loaded"},
        {"tovu_client", false, "depends on tovu_fdt, which is not loaded"},
        {"tovu_client_longcalls", false, "depends on tovu_fdt, which is not loaded"},
    };
    for (const Case &k : cases) {
        const Load l = load_client(k.client, 0, k.after_tovu_fdt);
        EXPECT_EQ(l.module, nullptr) << k.client;
        EXPECT_EQ(l.error, k.reason) << k.client;
    }
}

// A copy of a module file in which the undefined symbol `from` is named
// `to`: the string table is copied to the file's end with the new name
// appended, and the symbol pointed at it.
std::vector<unsigned char> renamed_symbol(std::vector<unsigned char> f, const std::string &from, const std::string &to) {
    const auto header = [&f] { return reinterpret_cast<Elf32_Ehdr *>(f.data()); };
    const auto section = [&f, &header](unsigned i) {
        return reinterpret_cast<Elf32_Shdr *>(f.data() + header()->e_shoff) + i;
    };
    unsigned symtab = 0;
    for (unsigned i = 1; i < header()->e_shnum; ++i)
        if (section(i)->sh_type == SHT_SYMTAB) symtab = i;
    if (!symtab) throw std::runtime_error("no symbol table");
    const unsigned strtab = section(symtab)->sh_link;
    const uint32_t old_offset = section(strtab)->sh_offset, old_size = section(strtab)->sh_size;
    std::vector<unsigned char> names(f.begin() + old_offset, f.begin() + old_offset + old_size);
    names.insert(names.end(), to.begin(), to.end());
    names.push_back(0);
    Elf32_Sym *sym = nullptr;
    for (uint32_t k = sizeof(Elf32_Sym); k < section(symtab)->sh_size; k += sizeof(Elf32_Sym)) {
        auto *s = reinterpret_cast<Elf32_Sym *>(f.data() + section(symtab)->sh_offset + k);
        if (s->st_shndx == SHN_UNDEF && from == reinterpret_cast<const char *>(names.data() + s->st_name)) sym = s;
    }
    if (!sym) throw std::runtime_error("no undefined symbol " + from);
    sym->st_name = old_size;
    const uint32_t new_offset = static_cast<uint32_t>(f.size());
    f.insert(f.end(), names.begin(), names.end());
    section(strtab)->sh_offset = new_offset;
    section(strtab)->sh_size = static_cast<uint32_t>(names.size());
    return f;
}

// Each of the 31 unpublished functions, referenced by a client, is
// refused by name: the faulty client's fdt_open_into renamed to each.
TEST(KoClientRefuses, EveryUnpublishedName) {
    const std::vector<unsigned char> image = kotest::client_image("tovu_client_unpublished");
    const std::vector<std::string> unpublished = kotest::unpublished_names();
    ASSERT_EQ(unpublished.size(), 31u);
    koload::LoadOptions options;
    options.loaded = {&loaded_module()};
    options.area = &kotest::module_area();
    for (const std::string &name : unpublished) {
        std::string error;
        EXPECT_EQ(Module::load(renamed_symbol(image, "fdt_open_into", name), options, &error), nullptr) << name;
        EXPECT_EQ(error, "unknown symbol " + name + ": tovu_fdt has it but does not export it");
    }
    // The same renaming to a published name loads: only the name decides.
    std::string error;
    EXPECT_NE(Module::load(renamed_symbol(image, "fdt_open_into", "fdt_move"), options, &error), nullptr) << error;
}

// A client's other undefined names resolve against the ten kernel
// routines and nothing else of the kernel's.
TEST(KoClientRefuses, KernelNamesOtherThanTheTenRoutines) {
    const std::vector<unsigned char> image = kotest::client_image("tovu_client_unpublished");
    koload::LoadOptions options;
    options.loaded = {&loaded_module()};
    options.area = &kotest::module_area();
    for (const std::string &routine : kotest::kernel_routines()) {
        std::string error;
        const std::unique_ptr<Module> m = Module::load(renamed_symbol(image, "fdt_open_into", routine), options, &error);
        ASSERT_NE(m, nullptr) << routine << ": " << error;
        int found = 0;
        for (const koload::Symbol &s : m->symbols()) {
            if (s.name != routine) continue;
            ++found;
            EXPECT_EQ(reinterpret_cast<void *>(s.address), koload::kernel_routine(routine.c_str()));
        }
        EXPECT_EQ(found, 1) << routine;
    }
    for (const char *name : {"memset", "printk", "kmalloc", "__aeabi_uidiv"}) {
        std::string error;
        EXPECT_EQ(Module::load(renamed_symbol(image, "fdt_open_into", name), options, &error), nullptr) << name;
        EXPECT_EQ(error, std::string("unknown symbol ") + name + ": no loaded module exports it");
    }
}

}  // namespace
