// The real-world blobs shipped with the tests.
#pragma once

#include <string>
#include <vector>

#include "support/blob_asm.h"

namespace testblob {

std::vector<std::string> corpus_blobs();  // every .dtb (not overlays)
std::string corpus_path(const std::string &file);
Bytes read_file(const std::string &path);
Bytes corpus_blob(const std::string &file);
Bytes largest_corpus_blob();  // the biggest .dtb, for benchmarks

}  // namespace testblob
