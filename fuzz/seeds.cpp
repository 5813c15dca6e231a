// Writes seed inputs for the fuzz targets: every corpus blob behind a
// pseudo-random call script (two bytes of length, the script, the blob),
// in <out>/<target>/.  Usage: fuzz_seeds <corpus dir> <out dir>
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <sstream>

#include "dts_printer.h"
#include "support/blob_asm.h"
#include "support/overlay_kit.h"
#include "tovu_fdt.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string &path) {
    Bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return b;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    fclose(f);
    return b;
}

void write_file(const std::string &path, const Bytes &b) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

Bytes script(uint32_t seed, size_t n) {
    Bytes s;
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s.push_back(static_cast<uint8_t>(x));
    }
    return s;
}

Bytes with_script(const Bytes &sc, const Bytes &blob) {
    Bytes b{static_cast<uint8_t>(sc.size()), static_cast<uint8_t>(sc.size() >> 8)};
    b.insert(b.end(), sc.begin(), sc.end());
    b.insert(b.end(), blob.begin(), blob.end());
    return b;
}

// The blob's tree re-laid by the test assembler in an older format
// version (full-path names and value gaps before 16), its reservation
// list starting at blocks_start.
void copy_tree(testblob::Asm &a, const void *fdt, int node) {
    int len = 0;
    const char *name = fdt_get_name(fdt, node, &len);
    a.begin(name && len >= 0 ? std::string(name, static_cast<size_t>(len)) : std::string());
    for (int p = fdt_first_property_offset(fdt, node); p >= 0; p = fdt_next_property_offset(fdt, p)) {
        const char *pname = nullptr;
        const uint8_t *v = static_cast<const uint8_t *>(fdt_getprop_by_offset(fdt, p, &pname, &len));
        if (v && pname) a.prop(pname, Bytes(v, v + len));
    }
    for (int c = fdt_first_subnode(fdt, node); c >= 0; c = fdt_next_subnode(fdt, c)) copy_tree(a, fdt, c);
    a.end_node();
}

Bytes in_version(const Bytes &blob, uint32_t version, uint32_t blocks_start) {
    testblob::Asm a(version);
    a.blocks_start = blocks_start;
    for (int i = 0, n = fdt_num_mem_rsv(blob.data()); i < n; ++i) {
        uint64_t addr = 0, size = 0;
        fdt_get_mem_rsv(blob.data(), i, &addr, &size);
        a.reservations.emplace_back(addr, size);
    }
    copy_tree(a, blob.data(), 0);
    a.end();
    return a.build();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <corpus dir> <out dir>\n", argv[0]);
        return 2;
    }
    std::string corpus = argv[1], out = argv[2];
    std::vector<std::string> dtbs, dtbos;
    if (DIR *d = opendir(corpus.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".dtb") dtbs.push_back(corpus + "/" + n);
            if (n.size() > 5 && n.substr(n.size() - 5) == ".dtbo") dtbos.push_back(corpus + "/" + n);
        }
        closedir(d);
    }
    mkdir(out.c_str(), 0755);
    const char *script_targets[] = {"read", "check_full", "edit", "overlay_base", "tree"};
    for (const char *t : script_targets) {
        std::string dir = out + "/" + t;
        mkdir(dir.c_str(), 0755);
        uint32_t seed = 1;
        for (const auto &path : dtbs) {
            Bytes blob = read_file(path);
            for (int k = 0; k < 2; ++k, ++seed)
                write_file(dir + "/seed" + std::to_string(seed), with_script(script(seed, 256), blob));
        }
    }
    // Older format versions of the small blobs, for the readers and the
    // editor's conversion on opening.
    for (const char *t : script_targets) {
        std::string dir = out + "/" + t;
        uint32_t seed = 1000;
        for (const auto &path : dtbs) {
            Bytes blob = read_file(path);
            if (blob.size() > 30000 || fdt_check_full(blob.data(), static_cast<uint32_t>(blob.size())) != 0) continue;
            const uint32_t forms[][2] = {{16, 40}, {16, 36}, {15, 40}, {3, 40}, {2, 28}};
            for (const auto &f : forms) {
                write_file(dir + "/old" + std::to_string(seed), with_script(script(seed, 256), in_version(blob, f[0], f[1])));
                ++seed;
            }
        }
    }
    std::string dir;
    // tovu-fdt's dump and lint take a blob alone.
    std::string tool_dir = out + "/tool_dump";
    mkdir(tool_dir.c_str(), 0755);
    for (const auto &path : dtbs) write_file(tool_dir + "/" + path.substr(path.rfind('/') + 1), read_file(path));
    for (const auto &path : dtbos) write_file(tool_dir + "/" + path.substr(path.rfind('/') + 1), read_file(path));
    // The compiler's input is source text: the dumps of the smaller blobs,
    // and the example sources.
    dir = out + "/compile";
    mkdir(dir.c_str(), 0755);
    for (const auto &path : dtbs) {
        Bytes blob = read_file(path);
        if (blob.size() > 30000 || fdt_check_full(blob.data(), static_cast<uint32_t>(blob.size())) != 0) continue;
        std::ostringstream text;
        tovu::tool::print_source(tovu::tool::load_tree(blob), text);
        const std::string t = text.str();
        write_file(dir + "/" + path.substr(path.rfind('/') + 1) + ".dts", Bytes(t.begin(), t.end()));
    }
    for (const char *name : {"board.dts", "board-overlay.dtso"})
        write_file(dir + "/" + name, read_file(std::string(TOVU_EXAMPLE_SOURCES) + "/" + name));
    // The writer's input is a script alone; the overlay's is an overlay blob.
    dir = out + "/build";
    mkdir(dir.c_str(), 0755);
    for (uint32_t seed = 1; seed <= 16; ++seed)
        write_file(dir + "/seed" + std::to_string(seed), script(seed, 512));
    // Overlays: the corpus's and the sample, each behind a few scripts;
    // bases for the fixed overlays: the corpus's, also with the labels
    // those overlays ask for.
    std::vector<Bytes> overlays;
    for (const auto &path : dtbos) overlays.push_back(read_file(path));
    overlays.push_back(fuzz::sample_overlay());
    std::vector<std::string> labels = {"l0", "l1", "backlight"};
    for (const Bytes &o : overlays)
        for (const std::string &l : fuzz::fixup_labels(o)) labels.push_back(l);
    dir = out + "/overlay";
    mkdir(dir.c_str(), 0755);
    uint32_t seed = 1;
    for (const Bytes &o : overlays)
        for (int k = 0; k < 8; ++k, ++seed)
            write_file(dir + "/seed" + std::to_string(seed), with_script(script(seed, 64), o));
    dir = out + "/overlay_base";
    for (const auto &path : dtbs) {
        Bytes b = fuzz::with_symbols(read_file(path), labels);
        if (b.empty()) continue;
        for (int k = 0; k < 4; ++k, ++seed)
            write_file(dir + "/seed" + std::to_string(seed), with_script(script(seed, 64), b));
    }
    return 0;
}
