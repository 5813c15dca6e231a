// Source texts, their line origins, and file search for /include/ and /incbin/.
#include "source_map.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tovu::dts::detail {
namespace {

// Sources beyond this are refused: no blob can hold more.
constexpr std::size_t kMaxSourceFile = std::size_t{1} << 31;

// The slash stays on the result, so a name can be appended directly: "dts/board.dts" gives "dts/".
// A path without a slash gives "", which leaves the appended name relative to the working
// directory.
std::string directory_of(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
}

// stat follows symbolic links, so a link to a regular file counts; a directory of the wanted name
// does not.
bool is_regular_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int SourceMap::file_index(const std::string &name) {
    // The next free index is offered to emplace, but a name already present, even through alias(),
    // keeps its own. files_ grows only for a new name, so the offered index is also its position
    // there.
    const auto [it, added] = index_.emplace(name, static_cast<int>(files_.size()));
    if (added) files_.push_back(name);
    return it->second;
}

const std::string &SourceMap::file_name(int index) const {
    // Static because a reference is returned: -1 and indices past the table get this empty name,
    // which must outlive the call.
    static const std::string none;
    return index >= 0 && static_cast<std::size_t>(index) < files_.size() ? files_[static_cast<std::size_t>(index)]
                                                                          : none;
}

SourceBuffer &SourceMap::add_buffer(std::string text, int file) {
    auto buffer = std::make_unique<SourceBuffer>();
    buffer->text = std::move(text);
    buffer->segments.push_back({0, file, 1});
    // The vector holds pointers, so its growth leaves earlier buffers and the references to them
    // in place.
    buffers_.push_back(std::move(buffer));
    return *buffers_.back();
}

const std::vector<std::size_t> &SourceBuffer::line_starts() const {
    // Once built, the list holds at least offset 0, so empty means not built yet. The text must be
    // final by then, since later changes would go unnoticed. "a\nbc\n" gives 0, 2 and 5, the last
    // for the empty line after the final newline.
    if (line_starts_.empty()) {
        line_starts_.push_back(0);
        for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
            line_starts_.push_back(i + 1);
    }
    return line_starts_;
}

namespace {

// Line n (from 1) of a buffer, without its newline (or carriage return).
std::optional<std::string> nth_line(const SourceBuffer &b, std::size_t n) {
    const auto &starts = b.line_starts();
    if (n == 0 || n > starts.size()) return std::nullopt;
    const std::size_t from = starts[n - 1];
    const std::size_t to = n < starts.size() ? starts[n] - 1 : b.text.size();
    std::string line = b.text.substr(from, to - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::optional<std::string> SourceMap::original_line(const Position &where) const {
    if (where.file == not_on_disk_) return std::nullopt;
    // The entry is filled even when reading fails. It then stays empty, so the file is not tried
    // again and line_text falls back to the buffer's own text.
    auto &original = originals_[where.file];
    if (!original) {
        original = std::make_unique<SourceBuffer>();
        FileText f = read_text_file(file_name(where.file));
        if (f.error.empty()) original->text = std::move(f.text);
    }
    if (original->text.empty()) return std::nullopt;
    return nth_line(*original, static_cast<std::size_t>(where.line));
}

std::string SourceMap::line_text(const Position &where) const {
    if (!where.known()) return "";
    for (const auto &buffer : buffers_) {
        if (buffer->preprocessed)
            if (auto line = original_line(where)) return *line;
        const std::string &text = buffer->text;
        const auto &segs = buffer->segments;
        for (std::size_t i = 0; i < segs.size(); ++i) {
            if (segs[i].file != where.file || where.line < segs[i].first_line) continue;
            const auto &starts = buffer->line_starts();
            // One past the text's size, so that an empty last line, which starts at text.size(),
            // still lies inside the last segment.
            const std::size_t end = i + 1 < segs.size() ? segs[i + 1].start : text.size() + 1;
            // Segments begin at line starts: the line of the segment's first byte, then onwards.
            const auto first = std::lower_bound(starts.begin(), starts.end(), segs[i].start) - starts.begin();
            const auto k = static_cast<std::size_t>(first) + static_cast<std::size_t>(where.line - segs[i].first_line);
            if (k >= starts.size() || starts[k] >= end) continue;
            const std::size_t from = starts[k];
            const std::size_t to = k + 1 < starts.size() ? starts[k + 1] - 1 : text.size();
            std::string line = text.substr(from, to - from);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
    }
    return "";
}

FileText read_text_file(const std::string &path) {
    FileText out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = strerror(errno);
        return out;
    }
    struct stat st;
    // Opening a directory read-only succeeds, so it has to be recognised here.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        out.error = strerror(EISDIR);
        return out;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = strerror(errno);
            break;
        }
        if (n == 0) break;
        // Tested before appending, so the text stays within the limit; a file of exactly 2^31
        // bytes still passes.
        if (out.text.size() + static_cast<std::size_t>(n) > kMaxSourceFile) {
            out.error = "file too large";
            break;
        }
        out.text.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    // Drops what was read before a failure, so an error does not come with half a file.
    if (!out.error.empty()) out.text.clear();
    return out;
}

std::optional<std::string> find_file(const std::string &name, const std::string &including_file,
                                     const std::vector<std::string> &dirs) {
    if (name.empty()) return std::nullopt;
    if (name[0] == '/') return is_regular_file(name) ? std::optional(name) : std::nullopt;
    const std::string beside = directory_of(including_file) + name;
    if (is_regular_file(beside)) return beside;
    for (const std::string &dir : dirs) {
        // An empty entry would turn the name into an absolute one ("/" + name), and back() below
        // needs a non-empty string.
        if (dir.empty()) continue;
        const std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
        if (is_regular_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string canonical_name(const std::string &path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf)) return buf;
    return path;
}

}  // namespace tovu::dts::detail
