// Writes seed inputs for the fuzz targets: every corpus blob behind a
// pseudo-random call script (two bytes of length, the script, the blob),
// in <out>/<target>/.  Usage: fuzz_seeds <corpus dir> <out dir>
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/overlay_kit.h"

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
    const char *script_targets[] = {"read", "check_full", "edit", "overlay_base"};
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
    // The writer's input is a script alone; the overlay's is an overlay blob.
    std::string dir = out + "/build";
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
