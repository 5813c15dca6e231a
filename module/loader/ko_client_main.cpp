// tovu_ko_client: loads tovu_fdt.ko, then a client module that calls it
// by name, with the loader stand-in; runs the client on a blob, prints
// what it read and compares every result with direct calls through
// tovu_fdt's export table.
//
//   tovu_ko_client [--client-offset=MIB] MODULE.ko CLIENT.ko BLOB.dtb [PATH [ALIAS]]
//
// Both modules are placed in one module area: tovu_fdt at its start, the
// client right behind it or MIB mebibytes from its start.
// Exit status 0 when both load and every result matches, 1 when a module
// is refused, the blob cannot be read or a result differs, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "client_stage.h"
#include "ko_loader.h"
#include "tovu_fdt.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

std::unique_ptr<koload::Module> load(const char *path, const koload::LoadOptions &options) {
    std::string error;
    std::unique_ptr<koload::Module> m;
    try {
        m = koload::Module::load(koload::read_file(path), options, &error);
    } catch (const std::exception &e) {
        error = e.what();
    }
    if (!m) std::fprintf(stderr, "%s: refused: %s\n", path, error.c_str());
    return m;
}

// Text of the blob at offset at, when it is one NUL-terminated string.
std::string text_at(const std::vector<unsigned char> &blob, int32_t at, int32_t len) {
    if (at < 0 || len < 0 || static_cast<size_t>(at) >= blob.size()) return "(none)";
    const char *s = reinterpret_cast<const char *>(blob.data() + at);
    const size_t room = blob.size() - static_cast<size_t>(at);
    const size_t n = len ? static_cast<size_t>(len) : ::strnlen(s, room);
    if (n > room) return "(none)";
    return "\"" + std::string(s, ::strnlen(s, n)) + "\"";
}

void print_linkage(const koload::Module &tovu, const koload::Module &client) {
    std::map<std::string, int> relocs;
    size_t resolved = 0;
    for (const koload::Relocation &r : client.relocations()) ++relocs[koload::arm_reloc_name(r.type)];
    for (const koload::Symbol &s : client.symbols())
        if (!s.defined && !s.name.empty() && tovu.lookup(s.name.c_str())) ++resolved;
    std::string depends;
    for (const std::string &d : client.depends()) depends += (depends.empty() ? "" : ",") + d;
    std::printf("loaded %s at %#lx, then %s at %#lx (depends=%s)\n", tovu.name().c_str(),
                static_cast<unsigned long>(tovu.base()), client.name().c_str(),
                static_cast<unsigned long>(client.base()), depends.c_str());
    std::printf("  %zu undefined names of %s resolved through %s's export table; relocations:", resolved,
                client.name().c_str(), tovu.name().c_str());
    for (const auto &[name, count] : relocs) std::printf(" %s x%d", name.c_str(), count);
    std::printf("\n");
}

void print_results(const std::vector<unsigned char> &blob, const tovu_client_request &q,
                   const tovu_client_results &r) {
    std::printf("  check_header %d, check_full %d\n", r.check_header, r.check_full);
    std::printf("  %s (node %d) %s = %s\n", q.path, r.path_node, q.property,
                text_at(blob, r.property_at, r.property_len).c_str());
    std::printf("  alias %s -> %s (node %d)\n", q.alias, text_at(blob, r.alias_at, 0).c_str(), r.alias_node);
    std::printf("  %s: %d strings:", q.strings, r.string_count);
    for (int i = 0; i < r.string_count && i < TOVU_CLIENT_STRINGS; ++i)
        std::printf(" %s", text_at(blob, r.string_at[i], r.string_len[i] + 1).c_str());
    std::printf(" (search %d, check_compatible %d)\n", r.string_search, r.compatible);
    std::printf("  %s %#x, written in place as %#x: %d, read back %#x\n", q.cell, r.cell_before, q.cell_value,
                r.write, r.cell_after);
    std::printf("  %d library calls, first error %d (%s)\n", r.calls, r.first_error,
                r.error_text ? r.error_text : "null");
}

}  // namespace

int main(int argc, char **argv) {
    size_t client_offset = 0;
    bool bad_offset = false;
    int arg = 1;
    if (arg < argc && std::strncmp(argv[arg], "--client-offset=", 16) == 0) {
        // Whole mebibytes, at most 1 GiB: the area is reserved in a 32-bit address space.
        const char *mib = argv[arg++] + 16;
        char *end = nullptr;
        const unsigned long n = std::strtoul(mib, &end, 10);
        bad_offset = *mib < '0' || *mib > '9' || *end != '\0' || n > 1024;
        client_offset = bad_offset ? 0 : n * kMiB;
    }
    if (bad_offset || argc - arg < 3 || argc - arg > 5) {
        std::fprintf(stderr, "usage: %s [--client-offset=MIB] MODULE.ko CLIENT.ko BLOB.dtb [PATH [ALIAS]]\n",
                     argv[0]);
        return 2;
    }
    const char *module_path = argv[arg], *client_path = argv[arg + 1], *blob_path = argv[arg + 2];
    tovu_client_request request = koload::default_client_request();
    if (argc - arg > 3) request.path = argv[arg + 3];
    if (argc - arg > 4) request.alias = argv[arg + 4];

    try {
        koload::ModuleArea area(client_offset + 16 * kMiB);
        koload::LoadOptions first;
        first.area = &area;
        std::unique_ptr<koload::Module> tovu = load(module_path, first);
        if (!tovu) return 1;
        koload::LoadOptions second = first;
        second.loaded = {tovu.get()};
        second.offset = client_offset;
        std::unique_ptr<koload::Module> client = load(client_path, second);
        if (!client) return 1;
        print_linkage(*tovu, *client);

        const std::vector<unsigned char> blob = koload::read_file(blob_path);
        const koload::ClientCheck c = koload::check_client(*client, *tovu, blob, request);
        std::printf("%s read %s:\n", client->name().c_str(), blob_path);
        print_results(blob, request, c.client);
        if (!c.differences.empty()) {
            for (const std::string &d : c.differences)
                std::fprintf(stderr, "differs from the direct calls: %s\n", d.c_str());
            return 1;
        }
        std::printf("every result equals the direct calls through %s's export table\n", tovu->name().c_str());
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
