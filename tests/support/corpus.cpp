/*
 * Finds and loads the test blobs in TOVU_CORPUS_DIR. corpus_blobs() yields bare file names, which
 * corpus_blob() turns back into paths and reads whole.
 */
#include "support/corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testblob {

std::string corpus_path(const std::string &file) { return std::string(TOVU_CORPUS_DIR) + "/" + file; }

std::vector<std::string> corpus_blobs() {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(TOVU_CORPUS_DIR))
        if (e.path().extension() == ".dtb") names.push_back(e.path().filename().string());
    // Directory iteration has no specified order; sorting makes the list repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes corpus_blob(const std::string &file) { return read_file(corpus_path(file)); }

Bytes largest_corpus_blob() {
    Bytes best;
    for (const std::string &file : corpus_blobs()) {
        Bytes b = corpus_blob(file);
        // The strict comparison keeps the first name in sorted order on a tie; with no blobs the
        // result is empty.
        if (b.size() > best.size()) best = std::move(b);
    }
    return best;
}

}  // namespace testblob
