/*
 * Rebuilds a blob from source text in two passes over the same lines. The first pass maps labels
 * to node paths and node paths to phandles, because a reference may name a node that comes later
 * in the text. The second pass walks the lines again with a stack of open node names, checks
 * header, nesting and indentation, and sends each reservation, node and property straight to a
 * sequential writer. Property values go through a small cursor-based parser that looks references
 * up in the maps of the first pass. The writer enlarges its buffer when a call runs out of room,
 * and the finished bytes are handed back with the labels seen on the way.
 */
#include "dts_reader.h"

#include <cstring>
#include <map>
#include <stdexcept>

#include "tovu_fdt.h"

namespace tooltest {
namespace {

using Bytes = std::vector<uint8_t>;

// Being [[noreturn]], it can end parse() and the default case of escape(), which then need no
// value to return.
[[noreturn]] void fail(size_t line, const std::string &why) {
    throw std::runtime_error("line " + std::to_string(line) + ": " + why);
}

// The -1 for a character that is no hex digit also ends the digit loop in cells().
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool label_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// What references in cells stand for (dump --refs): each labelled node's
// path, and each node's "phandle" value, gathered in a first pass.
struct Targets {
    // A label seen twice keeps its last path, while a path seen twice keeps its first phandle.
    std::map<std::string, std::string> path_of_label;
    std::map<std::string, uint32_t> phandle_of_path;

    // The line passed in is that of the reference, so the message points at the use and not at the
    // target node.
    uint32_t phandle(const std::string &path, size_t line) const {
        const auto it = phandle_of_path.find(path);
        if (it == phandle_of_path.end()) fail(line, "reference to " + path + ", which has no phandle");
        return it->second;
    }
};

// Reads one value (strings, cells or bytes) from text, which is exactly
// what stands between "= " and the closing ";".
class ValueParser {
  public:
    // Without targets, any reference in the value is an error.
    ValueParser(const std::string &text, size_t line, const Targets *targets = nullptr)
        : s_(text), line_(line), targets_(targets) {}

    // The first character picks the form, and each form must use up the whole text, so anything
    // left after the closing mark is an error.
    Bytes parse() {
        if (at('"')) return strings();
        if (at('<')) return cells();
        if (at('[')) return bytes();
        fail(line_, "unknown value form: " + s_);
    }

  private:
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    void expect(char c) {
        if (!at(c)) fail(line_, std::string("expected '") + c + "' in " + s_);
        ++i_;
    }
    void done() {
        if (i_ != s_.size()) fail(line_, "trailing text in " + s_);
    }

    // Called with the backslash already consumed, so i_ stands on the character after it.
    uint8_t escape() {
        if (i_ >= s_.size()) fail(line_, "escape at end");
        const char c = s_[i_++];
        switch (c) {
        case 'n': return '\n';
        case 't': return '\t';
        case 'r': return '\r';
        case '"': return '"';
        case '\\': return '\\';
        // Takes exactly two digits: \x41b is the byte 4 * 16 + 1 = 65 followed by a plain 'b'.
        case 'x': {
            if (i_ + 2 > s_.size()) fail(line_, "short \\x escape");
            const int hi = hexval(s_[i_]), lo = hexval(s_[i_ + 1]);
            if (hi < 0 || lo < 0) fail(line_, "bad \\x escape");
            i_ += 2;
            return static_cast<uint8_t>(hi * 16 + lo);
        }
        default: fail(line_, std::string("unknown escape \\") + c);
        }
    }

    // Each string adds its terminating zero, so "a", "b" gives the bytes 61 00 62 00, and an empty
    // string gives a single 00.
    Bytes strings() {
        Bytes out;
        for (;;) {
            expect('"');
            while (!at('"')) {
                if (i_ >= s_.size()) fail(line_, "unterminated string");
                const char c = s_[i_++];
                // An escaped quote is consumed here together with its backslash, so the loop
                // condition does not take it for the closing one.
                out.push_back(c == '\\' ? escape() : static_cast<uint8_t>(c));
            }
            ++i_;
            out.push_back(0);
            // The value may end right after a closing quote; otherwise exactly a comma and one
            // space must lead to the next string.
            if (i_ == s_.size()) return out;
            expect(',');
            expect(' ');
        }
    }

    // Gives four big-endian bytes per cell: <0x1 0x2> becomes 00 00 00 01 00 00 00 02, and <>
    // becomes an empty value.
    Bytes cells() {
        Bytes out;
        expect('<');
        while (!at('>')) {
            // One space is skipped before a cell. A second one, or one before the '>', runs into
            // expect('0') and fails.
            if (at(' ')) ++i_;
            if (at('&')) {
                const uint32_t v = reference();
                for (int sh = 24; sh >= 0; sh -= 8) out.push_back(static_cast<uint8_t>(v >> sh));
                continue;
            }
            expect('0');
            expect('x');
            uint64_t v = 0;
            size_t digits = 0;
            for (; i_ < s_.size() && hexval(s_[i_]) >= 0; ++i_, ++digits) v = v * 16 + static_cast<uint64_t>(hexval(s_[i_]));
            // Counts digits and not the value, so 0x000000001 with its nine digits is refused. A
            // longer run may wrap v in the loop, but it is refused here before v is used.
            if (digits == 0 || digits > 8) fail(line_, "bad cell in " + s_);
            for (int sh = 24; sh >= 0; sh -= 8) out.push_back(static_cast<uint8_t>(v >> sh));
        }
        ++i_;
        done();
        return out;
    }

    // &label or &{/path}: the target's phandle.
    uint32_t reference() {
        if (!targets_) fail(line_, "a reference where none is expected: " + s_);
        expect('&');
        std::string path;
        // For &{/clk} the cursor is on '{', and the text up to '}' is "/clk", used as the path as
        // it stands, without a look at the labels.
        if (at('{')) {
            const auto close = s_.find('}', i_);
            if (close == std::string::npos) fail(line_, "unterminated &{ in " + s_);
            path = s_.substr(i_ + 1, close - i_ - 1);
            i_ = close + 1;
        } else {
            const size_t start = i_;
            while (i_ < s_.size() && label_char(s_[i_])) ++i_;
            // The label ends at the first character that is no letter, digit or underscore,
            // usually a space or '>'. An empty label is not in the map and fails too.
            const auto it = targets_->path_of_label.find(s_.substr(start, i_ - start));
            if (it == targets_->path_of_label.end()) fail(line_, "unknown label in " + s_);
            path = it->second;
        }
        return targets_->phandle(path, line_);
    }

    // The space between bytes is optional, so [00 11] and [0011] read the same.
    Bytes bytes() {
        Bytes out;
        expect('[');
        while (!at(']')) {
            if (at(' ')) ++i_;
            // Must come before the two reads below; it also catches a value whose ']' is missing.
            if (i_ + 2 > s_.size()) fail(line_, "short byte in " + s_);
            const int hi = hexval(s_[i_]), lo = hexval(s_[i_ + 1]);
            if (hi < 0 || lo < 0) fail(line_, "bad byte in " + s_);
            out.push_back(static_cast<uint8_t>(hi * 16 + lo));
            i_ += 2;
        }
        ++i_;
        done();
        return out;
    }

    // Held by reference, so the text must outlive the parser. The temporary that read_source()
    // passes lives until the end of the statement that calls parse().
    const std::string &s_;
    size_t line_;
    const Targets *targets_;
    size_t i_ = 0;
};

// Splits "l1: l2: name" into labels and the name.
std::string strip_labels(std::string head, std::vector<std::string> &labels) {
    // From "uart0: serial@1000" it moves "uart0" into labels and returns "serial@1000". It stops
    // at the first prefix with a character no label can have, and the rest counts as the name.
    for (;;) {
        const auto colon = head.find(": ");
        if (colon == std::string::npos || colon == 0) return head;
        bool all = true;
        for (size_t i = 0; i < colon; ++i) all = all && label_char(head[i]);
        if (!all) return head;
        labels.push_back(head.substr(0, colon));
        head = head.substr(colon + 2);
    }
}

// The sequential writer into a buffer that grows on -FDT_ERR_NOSPACE.
class Writer {
  public:
    Writer() : buf_(1024) {
        if (fdt_create(buf_.data(), static_cast<uint32_t>(buf_.size())) != 0) throw std::runtime_error("fdt_create");
    }
    // Runs f until it succeeds. As f may run more than once, each time on a different buffer, it
    // must use the pointer it is given and keep none from an earlier run.
    template <typename F>
    void call(F f, const char *what) {
        for (;;) {
            const int err = f(buf_.data());
            if (err == 0) return;
            if (err != -FDT_ERR_NOSPACE) throw std::runtime_error(std::string(what) + ": " + fdt_strerror(err));
            // fdt_resize moves the unfinished tree into a buffer of twice the size. The old one
            // must stay alive until then, and goes away after the swap at the end of this round.
            Bytes bigger(buf_.size() * 2);
            if (fdt_resize(buf_.data(), bigger.data(), static_cast<uint32_t>(bigger.size())) != 0)
                throw std::runtime_error("fdt_resize");
            buf_.swap(bigger);
        }
    }
    Bytes finish() {
        call([](void *f) { return fdt_finish(f); }, "fdt_finish");
        // The header holds the total size as a big-endian word at byte 4; cutting there drops the
        // unused end of the buffer.
        buf_.resize(fdt_load_be32(buf_.data() + 4));
        return buf_;
    }

  private:
    Bytes buf_;
};

// The whole rest must be digits: for "0x10zz" the conversion uses 2 of 4 characters, and the
// number is refused.
uint64_t number(const std::string &s, size_t line) {
    if (s.rfind("0x", 0) != 0) fail(line, "expected 0x number: " + s);
    size_t used = 0;
    const unsigned long long v = std::stoull(s.substr(2), &used, 16);
    if (used != s.size() - 2) fail(line, "bad number " + s);
    return v;
}

// The first pass: the path of every node, its labels and its phandle.
Targets targets_of(const std::string &text) {
    Targets t;
    std::vector<std::string> path;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        if (nl == std::string::npos) break;
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        line = line.substr(line.find_first_not_of('\t') == std::string::npos ? line.size() : line.find_first_not_of('\t'));
        std::string full;
        // path[0] is the root's empty name, so joining starts at 1: {"", "soc", "serial@1000"}
        // gives "/soc/serial@1000", and the root alone gives an empty string.
        for (size_t i = 1; i < path.size(); ++i) full += "/" + path[i];
        if (line == "};") {
            if (!path.empty()) path.pop_back();
        } else if (line.size() >= 2 && line.compare(line.size() - 2, 2, " {") == 0) {
            std::vector<std::string> labels;
            std::string name = strip_labels(line.substr(0, line.size() - 2), labels);
            path.push_back(path.empty() ? "" : name);
            std::string node;
            for (size_t i = 1; i < path.size(); ++i) node += "/" + path[i];
            if (node.empty()) node = "/";
            for (const std::string &l : labels) t.path_of_label[l] = node;
        } else if (line.rfind("phandle = <0x", 0) == 0 && line.size() > 15) {
            // The first, as the printer reads a node's phandle.
            t.phandle_of_path.emplace(full.empty() ? "/" : full, static_cast<uint32_t>(std::stoul(line.substr(13), nullptr, 16)));
        }
    }
    return t;
}

}  // namespace

// The order is fixed: the header line, then reservations, then the tree. Blank lines are skipped
// but still counted.
ReadBack read_source(const std::string &text) {
    const Targets targets = targets_of(text);
    ReadBack out;
    Writer w;
    bool header = false, reservations_done = false;
    std::vector<std::string> path;  // names of the open nodes
    size_t line_no = 0, pos = 0;
    while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        // This line has not been counted yet, hence the + 1.
        if (nl == std::string::npos) fail(line_no + 1, "no newline at end");
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++line_no;
        size_t tabs = 0;
        while (tabs < line.size() && line[tabs] == '\t') ++tabs;
        line = line.substr(tabs);
        if (line.empty()) continue;
        if (line == "/dts-v1/;") {
            header = true;
            continue;
        }
        if (!header) fail(line_no, "no /dts-v1/; first");
        if (line.rfind("/memreserve/ ", 0) == 0) {
            // The keyword and its space take 13 characters. In "/memreserve/ 0x10000000 0x1000;"
            // the next space is at 23, and the size runs from 24 up to the semicolon.
            const auto sp = line.find(' ', 13);
            if (sp == std::string::npos || line.back() != ';') fail(line_no, "bad reservation");
            const uint64_t a = number(line.substr(13, sp - 13), line_no);
            const uint64_t s = number(line.substr(sp + 1, line.size() - sp - 2), line_no);
            w.call([&](void *f) { return fdt_add_reservemap_entry(f, a, s); }, "reservation");
            continue;
        }
        // The first line that is no reservation closes the reservation list, once, even when the
        // list is empty; the writer needs this before the first node.
        if (!reservations_done) {
            w.call([](void *f) { return fdt_finish_reservemap(f); }, "fdt_finish_reservemap");
            reservations_done = true;
        }
        const bool closing = line == "};";
        // Must precede the indentation check, where path.size() - 1 would wrap around for an empty
        // path.
        if (closing && path.empty()) fail(line_no, "unbalanced };");
        // With the root and soc open, a property of soc has two tabs and the closing line of soc
        // has one.
        if (tabs != (closing ? path.size() - 1 : path.size())) fail(line_no, "indentation does not match nesting");
        if (closing) {
            path.pop_back();
            w.call([](void *f) { return fdt_end_node(f); }, "fdt_end_node");
            continue;
        }
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, " {") == 0) {
            std::vector<std::string> labels;
            std::string name = strip_labels(line.substr(0, line.size() - 2), labels);
            // The text writes the root as "/", but in the blob its name is empty.
            if (path.empty()) {
                if (name != "/") fail(line_no, "the root must be written /");
                name.clear();
            }
            path.push_back(name);
            std::string full;
            for (size_t i = 1; i < path.size(); ++i) full += "/" + path[i];
            if (full.empty()) full = "/";
            // Nodes without labels get no entry, so a test can count the labelled nodes by the
            // size of the map.
            if (!labels.empty()) out.labels[full] = labels;
            w.call([&](void *f) { return fdt_begin_node(f, name.c_str()); }, "fdt_begin_node");
            continue;
        }
        if (line.back() != ';' || path.empty()) fail(line_no, "not a property: " + line);
        // The first " = " splits the line, so one inside a string stays in the value. For "reg =
        // <0x1>;" eq is 3, and the value is the 12 - 3 - 4 = 5 characters "<0x1>".
        const auto eq = line.find(" = ");
        const std::string name = line.substr(0, eq == std::string::npos ? line.size() - 1 : eq);
        // Stays empty for a property without " = ", which is then written with length 0.
        Bytes value;
        if (eq != std::string::npos)
            value = ValueParser(line.substr(eq + 3, line.size() - eq - 4), line_no, &targets).parse();
        w.call([&](void *f) { return fdt_property(f, name.c_str(), value.data(), static_cast<int>(value.size())); },
               "fdt_property");
    }
    if (!path.empty()) fail(line_no, "unclosed node");
    out.blob = w.finish();
    return out;
}

}  // namespace tooltest
