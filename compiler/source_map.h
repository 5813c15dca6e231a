// The texts the compiler reads, which original file and line each part of
// them stands for (line markers move that), and the finding of files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovu_fdt/tree_model.hpp"

namespace tovu::dts::detail {

// From this byte of a buffer on, its lines are those of file from line first_line.
struct Segment {
    std::size_t start = 0;
    int file = -1;
    int first_line = 1;
};

// One text as read (a file, or the preprocessor's output), never moved
// once added, so tokens and diagnostics may point into it.
struct SourceBuffer {
    std::string text;
    std::vector<Segment> segments;  // ascending start; the first at 0
    // The preprocessor's output: its lines stand for lines of the files
    // its markers name, which messages show as those files hold them.
    bool preprocessed = false;

    // The offset of every line's first byte, found on first use.
    const std::vector<std::size_t> &line_starts() const;

  private:
    mutable std::vector<std::size_t> line_starts_;
};

class SourceMap {
  public:
    // files is the table that Position::file indexes (the tree's).
    explicit SourceMap(std::vector<std::string> &files) : files_(files) {}

    // The index of a file name, added when new.
    int file_index(const std::string &name);
    // Makes another name (the preprocessor's "<stdin>") stand for a file.
    void alias(const std::string &name, int index) { index_[name] = index; }
    const std::string &file_name(int index) const;

    // A new buffer whose lines start as line 1 of file.
    SourceBuffer &add_buffer(std::string text, int file);

    // The text of the line at a position, without its newline; "" when
    // no buffer holds it. A line the preprocessor passed on is taken from
    // its original file when that can be read.
    std::string line_text(const Position &where) const;

    // A file whose text came from memory, not from the file of its name.
    void set_not_on_disk(int file) { not_on_disk_ = file; }

  private:
    std::optional<std::string> original_line(const Position &where) const;

    std::vector<std::string> &files_;
    std::unordered_map<std::string, int> index_;
    std::vector<std::unique_ptr<SourceBuffer>> buffers_;
    mutable std::unordered_map<int, std::unique_ptr<SourceBuffer>> originals_;  // read on first need
    int not_on_disk_ = -1;
};

// A file's whole content, or the reason it cannot be read (errno's text).
struct FileText {
    std::string text;
    std::string error;  // empty when read
};
FileText read_text_file(const std::string &path);

// The file that /include/ or /incbin/ names: an absolute name as it is;
// else beside the including file, then in each folder in order. Nothing
// when no such file exists.
std::optional<std::string> find_file(const std::string &name, const std::string &including_file,
                                     const std::vector<std::string> &dirs);

// The canonical name of an existing file (symbolic links and "..")
// resolved, so that an include loop is recognised however it is spelled.
std::string canonical_name(const std::string &path);

}  // namespace tovu::dts::detail
