// Shared pieces of the compiler's tests: sources compiled from text (with
// files for /include/ and /incbin/ in a temporary folder), the compiled
// blob read back through the library, and diagnostics as short text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tovu_fdt/compile.hpp"

namespace ctest {

using Bytes = std::vector<std::uint8_t>;

// A temporary folder, removed at the end of the test.
class Folder {
  public:
    Folder();
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    std::string file(const std::string &name) const { return (path_ / name).string(); }
    // Writes a file (folders on the way made) and returns its path.
    std::string write(const std::string &name, const std::string &text) const;

  private:
    std::filesystem::path path_;
};

// Compiles source as the file "main.dts" (in folder when given, so that
// /include/ finds the files written there).
tovu::dts::CompileResult compile(const std::string &source, const tovu::dts::Options &options = {},
                                 const Folder *folder = nullptr);

// The compiled blob of a source that must compile.
Bytes blob_of(const std::string &source, const tovu::dts::Options &options = {}, const Folder *folder = nullptr);

// A property's value read with the library, nothing when the node or the
// property is missing; whether a node exists.
std::optional<Bytes> property(const Bytes &blob, const std::string &path, const std::string &name);
bool has_node(const Bytes &blob, const std::string &path);

// Value bytes: big-endian cells, strings each with its NUL, raw bytes.
Bytes cells(std::initializer_list<std::uint32_t> cs);
Bytes strs(std::initializer_list<std::string> ss);
Bytes raw(std::initializer_list<int> bs);

// A tree's text that does not depend on the order of nodes and
// properties (an overlay apply inserts what it adds at the front): every
// node by path, sorted, with its properties sorted by name, values in hex.
std::string sorted_tree_text(const Bytes &blob);

// Each diagnostic as "FILE:LINE:COLUMN: SEVERITY: MESSAGE", one a line:
// the file by its last name, left out when it is main.dts.
std::string short_text(const std::vector<tovu::dts::Diagnostic> &list);
// The diagnostics of a source that must fail.
std::string errors_of(const std::string &source, const tovu::dts::Options &options = {},
                      const Folder *folder = nullptr);

}  // namespace ctest
