// tovu_ko_load: loads a module with the loader stand-in, reports what it
// found and, given a blob, queries it through the module's exports alone.
//
//   tovu_ko_load MODULE.ko [BLOB.dtb [NODE-PATH [PROPERTY]]]
//
// Exit status 0 on success, 1 when the module is refused or a query fails.
#include <cstdio>
#include <cstring>
#include <string>

#include "ko_loader.h"
#include "tovu_fdt.h"

namespace {

// Looks a published function up by name and gives it its declared type.
template <typename Fn>
Fn *resolve(const koload::Module &m, const char *name, Fn *) {
    void *p = m.lookup(name);
    if (!p) {
        std::fprintf(stderr, "module does not export %s\n", name);
        std::exit(1);
    }
    return reinterpret_cast<Fn *>(p);
}
#define RESOLVE(m, fn) resolve(m, #fn, &fn)

// Prints a value as strings when it looks like a string list, else as cells.
void print_value(const unsigned char *v, int len) {
    bool text = len > 0 && v[len - 1] == 0;
    for (int i = 0; text && i < len; ++i)
        if (v[i] != 0 && (v[i] < 0x20 || v[i] > 0x7e)) text = false;
    if (text) {
        for (int i = 0; i < len; i += static_cast<int>(std::strlen(reinterpret_cast<const char *>(v) + i)) + 1)
            std::printf("%s\"%s\"", i ? ", " : "", reinterpret_cast<const char *>(v) + i);
    } else if (len % 4 == 0) {
        std::printf("<");
        for (int i = 0; i < len; i += 4) std::printf("%s0x%x", i ? " " : "", fdt_load_be32(v + i));
        std::printf(">");
    } else {
        for (int i = 0; i < len; ++i) std::printf("%s%02x", i ? " " : "[", v[i]);
        std::printf("]");
    }
    std::printf("\n");
}

int query(const koload::Module &m, const std::string &blob_path, const char *path,
          const char *prop) {
    auto strerror_ = RESOLVE(m, fdt_strerror);
    auto check_header = RESOLVE(m, fdt_check_header);
    auto path_offset = RESOLVE(m, fdt_path_offset);
    auto getprop = RESOLVE(m, fdt_getprop);
    auto first_prop = RESOLVE(m, fdt_first_property_offset);
    auto next_prop = RESOLVE(m, fdt_next_property_offset);
    auto getprop_by_offset = RESOLVE(m, fdt_getprop_by_offset);
    auto next_node = RESOLVE(m, fdt_next_node);

    std::vector<unsigned char> blob = koload::read_file(blob_path);
    int err = check_header(blob.data());
    if (err) {
        std::fprintf(stderr, "%s: %s\n", blob_path.c_str(), strerror_(err));
        return 1;
    }
    int nodes = 0;
    // From the root with the counter at 0; the counter going below 0
    // (behind the root's end) ends the walk.
    for (int depth = 0, off = 0; off >= 0 && depth >= 0; off = next_node(blob.data(), off, &depth)) ++nodes;
    std::printf("%s: %d nodes\n", blob_path.c_str(), nodes);

    const int node = path_offset(blob.data(), path);
    if (node < 0) {
        std::fprintf(stderr, "%s: %s\n", path, strerror_(node));
        return 1;
    }
    if (prop) {
        int len = 0;
        const void *v = getprop(blob.data(), node, prop, &len);
        if (!v) {
            std::fprintf(stderr, "%s %s: %s\n", path, prop, strerror_(len));
            return 1;
        }
        std::printf("%s %s = ", path, prop);
        print_value(static_cast<const unsigned char *>(v), len);
        return 0;
    }
    for (int p = first_prop(blob.data(), node); p >= 0; p = next_prop(blob.data(), p)) {
        const char *name = nullptr;
        int len = 0;
        const void *v = getprop_by_offset(blob.data(), p, &name, &len);
        if (!v) return 1;
        std::printf("%s %s = ", path, name);
        print_value(static_cast<const unsigned char *>(v), len);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: %s MODULE.ko [BLOB.dtb [NODE-PATH [PROPERTY]]]\n", argv[0]);
        return 2;
    }
    std::string error;
    std::unique_ptr<koload::Module> m;
    try {
        m = koload::Module::load(koload::read_file(argv[1]), &error);
    } catch (const std::exception &e) {
        error = e.what();
    }
    if (!m) {
        std::fprintf(stderr, "%s: refused: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::printf("loaded module %s: %zu bytes of code, %zu bytes in memory, %zu exports\n",
                m->name().c_str(), m->code_size(), m->image_size(), m->exports().size());
    for (const std::string &e : m->modinfo()) std::printf("  modinfo: %s\n", e.c_str());
    if (argc < 3) return 0;
    try {
        return query(*m, argv[2], argc > 3 ? argv[3] : "/", argc > 4 ? argv[4] : nullptr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
