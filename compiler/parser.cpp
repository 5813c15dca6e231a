// The parser's statements, node bodies and property values.
#include "parser.h"

#include <cstdio>

namespace tovu::dts::detail {
namespace {

// The mode given to advance() is for the token about to be read, not the current one. A change of
// mode therefore belongs to the advance() that steps past the opening or closing bracket.
constexpr Mode kS = Mode::kStructure;
constexpr Mode kC = Mode::kCells;
constexpr Mode kB = Mode::kBytes;

// The highest byte goes first, and bits above the width are dropped: 0x1234 with bits = 16 is
// shifted by 8 and then by 0, giving 12 34. The shift is signed so that it can fall below 0 and
// end the loop.
void append_big_endian(Bytes &out, std::uint64_t v, unsigned bits) {
    for (int shift = static_cast<int>(bits) - 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Whether a value fits a cell of that width, as an unsigned number or as
// a negative signed one.
bool fits(std::uint64_t v, unsigned bits) {
    // Shifting a 64-bit one by 64 is undefined, so the full width is answered before the limits
    // are worked out.
    if (bits >= 64) return true;
    // With bits = 8 the second limit is 2^64 - 1 - 127, which is -128 as a 64-bit pattern. So 0 to
    // 255 and -128 to -1 fit, while 256 and -129 do not.
    return v < (std::uint64_t{1} << bits) || v >= ~std::uint64_t{0} - ((std::uint64_t{1} << (bits - 1)) - 1);
}

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace

// The token is checked but not consumed, since the caller knows the mode in which the next one
// must be read.
bool Parser::expect(Tok kind, const char *what) {
    if (t_.kind == kind) return true;
    unexpected(std::string("expected ") + what);
    return false;
}

// A token marked as reported already has its message, so a second one about the same spot is held
// back.
void Parser::unexpected(const std::string &expected) {
    if (!t_.reported) report_.error(t_.where, expected + ", found " + describe(t_));
}

// Moves on after an error, by the current token. A ';' ends the bad statement and is consumed. A
// '}' stays, because body() needs it to close the enclosing node, and the end of input stays for
// the loops that test for it.
void Parser::recover() {
    switch (t_.kind) {
    case Tok::kSemicolon: advance(kS); return;
    case Tok::kRBrace:
    case Tok::kEnd: return;
    case Tok::kLBrace:
        // The '{' has already been read, so the skip starts one level deep, unlike the default
        // case below.
        lex_.skip_statement(1);
        advance(kS);
        return;
    default:
        lex_.skip_statement(0);
        advance(kS);
        return;
    }
}

// A missing ';' is reported without skipping anything: the current token may well begin the next
// statement, which is then still parsed.
void Parser::expect_semicolon_after(const char *what) {
    if (is(Tok::kSemicolon)) {
        advance(kS);
        return;
    }
    unexpected(std::string("expected ';' after ") + what);
}

void Parser::parse() {
    advance(kS);
    // The directive is only looked at here; statement() consumes it through header_directive(). If
    // it is missing, parsing goes on, so later errors show up in the same run.
    if (!is_directive("dts-v1"))
        unexpected("expected /dts-v1/; at the start of the file");
    while (!is(Tok::kEnd) && !report_.stopped()) statement();
    // After any other error the root may be missing just because its statement was skipped, so
    // this message is kept for a source with no other failure.
    if (!tree_.has_root() && !report_.failed()) report_.error(t_.where, "no root node: the source has no '/ { ... };'");
}

// "#include" and the like at the start of a line, read as a name when
// the preprocessor has not run.
bool Parser::preprocessor_line() {
    static const char *const kDirectives[] = {"#include", "#define", "#undef", "#if", "#ifdef", "#ifndef",
                                              "#elif", "#else", "#endif"};
    // Property names may start with '#' too, as in "#address-cells", so the word must match
    // exactly and stand in the first column.
    if (!is(Tok::kName) || t_.where.column != 1) return false;
    for (const char *d : kDirectives)
        if (t_.text == d) {
            report_.error(t_.where, "'" + t_.text + "' is a preprocessor directive: compile with --cpp");
            lex_.skip_line();
            advance(kS);
            return true;
        }
    return false;
}

void Parser::statement() {
    if (preprocessor_line()) return;
    if (is(Tok::kDirective)) return header_directive();
    const std::vector<LabelText> ls = labels(kS);
    if (is(Tok::kSlash)) return top_level_node(ls);
    if (is(Tok::kRef) || is(Tok::kPathRef)) {
        const Reference r = reference_from_token();
        advance(kS);
        if (!expect(Tok::kLBrace, "'{' to extend the node")) return recover();
        // Saved while '{' is current, for the message body() gives if the brace is never closed.
        const Position open = t_.where;
        const int n = plugin_ ? tree_.fragment(r) : node_of_reference(r);
        // '{' is still current, so recover() skips the whole block rather than reading its
        // contents as top-level statements.
        if (n < 0) return recover();
        for (const LabelText &l : ls) tree_.label_node(n, l);
        seen_node_ = true;
        return body(n, open);
    }
    unexpected("expected a top-level statement ('/ {', '&label {', /memreserve/, ...)");
    recover();
}

void Parser::header_directive() {
    const Position where = t_.where;
    const std::string name = t_.text;
    if (name == "dts-v1") {
        advance(kS);
        return expect_semicolon_after("/dts-v1/");
    }
    if (name == "plugin") {
        // Being late is an error but does not stop the effect: plugin_ is set all the same, and
        // later references go through fragment().
        if (seen_node_) report_.error(where, "/plugin/ comes before the first node");
        plugin_ = true;
        advance(kS);
        return expect_semicolon_after("/plugin/");
    }
    if (name == "memreserve") return memreserve();
    if (name == "delete-node" || name == "omit-if-no-ref") return top_level_reference_statement();
    if (!t_.reported) report_.error(where, "/" + name + "/ is not a top-level statement");
    // Stepping past the directive first lets recover() choose by what follows it, such as a lone
    // ';' or a block.
    advance(kS);
    recover();
}

void Parser::memreserve() {
    const Position where = t_.where;
    if (seen_node_) report_.error(where, "/memreserve/ comes before the first node");
    advance(kC);
    // integer() leaves the last token of the number current, so each call is followed by an
    // advance(). The one after the size uses kS, as the ';' is structure again.
    const auto address = integer();
    advance(kC);
    const auto size = integer();
    advance(kS);
    if (!expect(Tok::kSemicolon, "';' after the address and size of /memreserve/")) return recover();
    advance(kS);
    // Checked after the ';' is consumed, so a bad number drops this reservation but leaves the
    // parser at the next statement.
    if (!address || !size) return;
    if (*size == 0) return report_.error(where, "a reservation of size 0 (it would end the reservation list)");
    tree_.tree().reservations.push_back({*address, *size, where});
}

// "/delete-node/ &ref;" and "/omit-if-no-ref/ &ref;" at the top level.
void Parser::top_level_reference_statement() {
    const std::string name = t_.text;
    advance(kS);
    if (!is(Tok::kRef) && !is(Tok::kPathRef)) {
        unexpected("expected &label or &{/path} after /" + name + "/ at the top level");
        return recover();
    }
    const Reference r = reference_from_token();
    // The node is looked up and changed before the ';' is checked, so a missing ';' does not undo
    // the statement. A result below 0 means there is no node to act on.
    const int n = node_of_reference(r);
    if (n >= 0) {
        if (name == "delete-node")
            tree_.delete_node(n, r.where);
        else
            tree_.mark_omit_if_no_ref(n);
    }
    advance(kS);
    expect_semicolon_after(("/" + name + "/ &label").c_str());
}

void Parser::top_level_node(const std::vector<LabelText> &ls) {
    const Position where = t_.where;
    advance(kS);
    if (!expect(Tok::kLBrace, "'{' after '/'")) return recover();
    const int r = tree_.root(where);
    for (const LabelText &l : ls) tree_.label_node(r, l);
    seen_node_ = true;
    // body() expects '{' to be the current token and steps past it itself.
    body(r, t_.where);
}

std::vector<LabelText> Parser::labels(Mode mode) {
    std::vector<LabelText> out;
    while (is(Tok::kLabel)) {
        out.push_back({t_.text, t_.where});
        advance(mode);
    }
    return out;
}

// Does not advance, and leaves the kind at its default; value() changes it to kPath for a
// reference outside <cells>.
Reference Parser::reference_from_token() const {
    Reference r;
    r.by_path = t_.kind == Tok::kPathRef;
    r.target = t_.text;
    r.where = t_.where;
    return r;
}

int Parser::node_of_reference(const Reference &r) {
    if (r.target.empty()) return -1;  // already reported by the lexer
    return r.by_path ? tree_.node_at(r.target, r.where) : tree_.labelled_node(r.target, r.where);
}

// A node body and every body nested in it, with an explicit stack of the
// open nodes: nesting is bounded only by memory, never by the call stack.
void Parser::body(int node, const Position &open) {
    // The entry is made before advance(), since open may be t_.where itself, as in the call from
    // top_level_node().
    std::vector<OpenNode> stack{{node, open}};
    advance(kS);
    while (!stack.empty() && !report_.stopped()) {
        if (is(Tok::kRBrace)) {
            stack.pop_back();
            advance(kS);
            expect_semicolon_after("'}'");
            continue;
        }
        if (is(Tok::kEnd)) {
            // One message is given, for the innermost open brace: if "/ { a {" ends there, it
            // points at the brace of a.
            report_.error(stack.back().open, "this '{' has no matching '}'");
            return;
        }
        body_item(stack);
    }
}

void Parser::body_item(std::vector<OpenNode> &stack) {
    if (preprocessor_line()) return;
    // The index is taken now because a child pushed further down changes what stack.back() is.
    const int node = stack.back().node;
    if (is(Tok::kDirective) && t_.text != "omit-if-no-ref") {
        if (t_.text == "delete-property" || t_.text == "delete-node") return delete_in_body(node);
        if (!t_.reported) report_.error(t_.where, describe(t_) + " is not allowed in a node body");
        advance(kS);
        return recover();
    }
    bool omit = false;
    if (is_directive("omit-if-no-ref")) {
        omit = true;
        advance(kS);
    }
    const std::vector<LabelText> ls = labels(kS);
    if (!is(Tok::kName)) {
        unexpected(omit ? "expected a node after /omit-if-no-ref/" : "expected a property or a child node");
        return recover();
    }
    // Name and position are saved because advance() replaces the token, and the token after the
    // name decides between a property and a child node.
    const std::string name = t_.text;
    const Position where = t_.where;
    advance(kS);
    // After /omit-if-no-ref/ a property is not accepted, so "=" or ";" falls through to the
    // message that asks for '{'.
    if (!omit && (is(Tok::kEquals) || is(Tok::kSemicolon))) return property(stack.back(), name, where, ls);
    if (!is(Tok::kLBrace)) {
        unexpected("expected " + std::string(omit ? "'{'" : "'=', ';' or '{'") + " after '" + name + "'");
        return recover();
    }
    const int child = tree_.child(node, name, where);
    for (const LabelText &l : ls) tree_.label_node(child, l);
    if (omit) tree_.mark_omit_if_no_ref(child);
    // Has to come before the push, after which back() is the child and no longer the parent.
    stack.back().has_child = true;
    // Nothing recurses here: the loop in body() carries on with the child on top, and its '}'
    // brings the parent back.
    stack.push_back({child, t_.where});
    advance(kS);
}

void Parser::delete_in_body(int node) {
    const std::string what = t_.text;
    advance(kS);
    const Position where = t_.where;
    if (is(Tok::kName)) {
        if (what == "delete-property")
            tree_.delete_property(node, t_.text, where);
        else
            tree_.delete_child(node, t_.text, where);
    } else if (what == "delete-node" && (is(Tok::kRef) || is(Tok::kPathRef))) {
        // A reference can name a node anywhere in the tree, while a plain name is looked up under
        // the current node. /delete-property/ takes a name only.
        const int n = node_of_reference(reference_from_token());
        if (n >= 0) tree_.delete_node(n, where);
    } else {
        unexpected("expected a name after /" + what + "/");
        return recover();
    }
    advance(kS);
    expect_semicolon_after(("/" + what + "/").c_str());
}

void Parser::property(OpenNode &top, const std::string &name, const Position &where,
                      const std::vector<LabelText> &ls) {
    // The property is still stored after this error, so later statements see it.
    if (top.has_child)
        report_.error(where, "property '" + name + "' after a child node (a node's properties come first)");
    Value v;
    if (is(Tok::kEquals)) {
        advance(kS);
        // value() has already recovered, so the parser is past the bad statement and the property
        // is not stored.
        if (!value(v)) return;
    }
    tree_.set_property(top.node, name, std::move(v), ls, where);
    // Both forms arrive with ';' current: "name;" with an empty value, and "name = ...;" because
    // value() stops there.
    advance(kS);
}

// Pieces joined by commas up to the ';', which stays current. After an
// error the rest of the statement is skipped, and the result is false.
bool Parser::value(Value &v) {
    for (;;) {
        value_labels(v, kS);
        if (is(Tok::kString)) {
            // Each string keeps its own terminating zero, so "a", "b" becomes the four bytes 61 00
            // 62 00.
            v.bytes.insert(v.bytes.end(), t_.text.begin(), t_.text.end());
            v.bytes.push_back(0);
            advance(kS);
        } else if (is(Tok::kLAngle) || is_directive("bits")) {
            unsigned bits = 32;
            if (is(Tok::kDirective)) {
                advance(kC);
                // A wrong width is reported and 32 is kept, so the cells that follow are still
                // read.
                if (!is(Tok::kNumber) || (t_.number != 8 && t_.number != 16 && t_.number != 32 && t_.number != 64))
                    report_.error(t_.where, "/bits/ takes 8, 16, 32 or 64");
                else
                    bits = static_cast<unsigned>(t_.number);
                advance(kS);
                if (!expect(Tok::kLAngle, "'<' after /bits/")) break;
            }
            cells(v, bits);
            // When '>' is missing but cells() stopped at ';', the value counts as complete: "<1
            // 2;" gives one error and still stores 8 bytes. Any other stop leaves the loop for
            // recover().
            if (is(Tok::kRAngle))
                advance(kS);
            else if (!is(Tok::kSemicolon))
                break;
        } else if (is(Tok::kLBracket)) {
            bytes(v);
            if (is(Tok::kRBracket))
                advance(kS);
            else if (!is(Tok::kSemicolon))
                break;
        } else if (is(Tok::kRef) || is(Tok::kPathRef)) {
            Reference r = reference_from_token();
            r.kind = Reference::Kind::kPath;
            // A path reference adds no bytes here; the offset records where among the value's
            // bytes it stands.
            r.offset = static_cast<std::uint32_t>(v.bytes.size());
            v.references.push_back(std::move(r));
            advance(kS);
        } else if (is_directive("incbin")) {
            incbin(v);
            // A file that could not be found or read also leaves ')' current, so the value goes on
            // without its bytes after that one error.
            if (!is(Tok::kRParen)) break;
            advance(kS);
        } else {
            unexpected("expected a value (\"string\", <cells>, [bytes], &label or /incbin/)");
            break;
        }
        value_labels(v, kS);
        if (is(Tok::kSemicolon)) return true;
        if (!is(Tok::kComma)) {
            unexpected("expected ',' or ';' after a value");
            break;
        }
        // Another piece must follow a comma, so a ';' right after it is reported at the top of the
        // loop.
        advance(kS);
    }
    recover();
    return false;
}

void Parser::value_labels(Value &v, Mode mode) {
    while (is(Tok::kLabel)) {
        // The label marks the number of bytes so far: in "<1 l: 2>" with 32-bit cells, l is at
        // offset 4.
        v.labels.push_back({t_.text, static_cast<std::uint32_t>(v.bytes.size()), t_.where});
        advance(mode);
    }
}

void Parser::cells(Value &v, unsigned bits) {
    advance(kC);
    for (;;) {
        if (is(Tok::kRAngle)) return;
        if (is(Tok::kLabel)) {
            value_labels(v, kC);
        } else if (is(Tok::kNumber) || is(Tok::kLParen)) {
            const Position where = t_.where;
            const auto n = integer();
            if (n && !fits(*n, bits))
                report_.error(where, hex(*n) + " does not fit in " + std::to_string(bits) + " bits");
            // A cell is written even when the number failed or did not fit, as 0 or as its low
            // bits, so the offsets of later labels and references stay right.
            append_big_endian(v.bytes, n.value_or(0), bits);
            advance(kC);
        } else if (is(Tok::kRef) || is(Tok::kPathRef)) {
            if (bits != 32) report_.error(t_.where, "a reference in /bits/ " + std::to_string(bits) +
                                                        " cells (a phandle is a 32-bit cell)");
            Reference r = reference_from_token();
            r.offset = static_cast<std::uint32_t>(v.bytes.size());
            // In other widths the reference is dropped after its error, but a filler cell is still
            // written below.
            if (bits == 32) v.references.push_back(std::move(r));
            // Holds the place of the reference, whose offset was taken just before, so it points
            // at the first of these bytes.
            append_big_endian(v.bytes, 0xffffffffu, bits);
            advance(kC);
        } else if (is(Tok::kSemicolon) || is(Tok::kRBrace) || is(Tok::kLBrace) || is(Tok::kEnd)) {
            // These tokens cannot stand inside cells, so the closing '>' was forgotten. Stopping
            // here keeps the rest of the source from being read as cells.
            unexpected("missing '>' at the end of the cells");
            return;
        } else {
            unexpected("expected a number, '(expression)' or a reference in <cells>");
            advance(kC);
        }
    }
}

void Parser::bytes(Value &v) {
    advance(kB);
    for (;;) {
        if (is(Tok::kRBracket)) return;
        if (is(Tok::kLabel)) {
            value_labels(v, kB);
            // value_labels() has already moved past the labels, so the advance() at the end of the
            // loop must not run as well.
            continue;
        }
        if (is(Tok::kHex)) {
            if (t_.text.size() % 2) report_.error(t_.where, "odd number of hex digits in '" + t_.text + "'");
            // Each pair makes one byte: "12ab" gives 0x12 and 0xab. With an odd count the last
            // digit has no partner and is left out, so "abc" gives 0xab.
            for (std::size_t i = 0; i + 1 < t_.text.size(); i += 2)
                v.bytes.push_back(static_cast<std::uint8_t>(hex_digit(t_.text[i]) * 16 + hex_digit(t_.text[i + 1])));
        } else if (is(Tok::kSemicolon) || is(Tok::kRBrace) || is(Tok::kLBrace) || is(Tok::kEnd)) {
            unexpected("missing ']' at the end of the bytes");
            return;
        } else {
            unexpected("expected pairs of hex digits in [bytes]");
        }
        advance(kB);
    }
}

// /incbin/("file") or /incbin/("file", offset, size): the file's bytes.
// The closing ')' stays current when all went well.
void Parser::incbin(Value &v) {
    const Position where = t_.where;
    advance(kS);
    if (!expect(Tok::kLParen, "'(' after /incbin/")) return;
    advance(kS);
    if (!expect(Tok::kString, "a file name in quotes")) return;
    const std::string name = t_.text;
    const Position name_at = t_.where;
    advance(kS);
    std::uint64_t offset = 0, size = 0;
    bool whole = true;
    if (is(Tok::kComma)) {
        whole = false;
        // The offset and the size are read in cell mode like other numbers, then kS returns for
        // the ',' and the ')'.
        advance(kC);
        const auto o = integer();
        advance(kS);
        if (!expect(Tok::kComma, "',' and a size after the offset")) return;
        advance(kC);
        const auto s = integer();
        advance(kS);
        if (!o || !s) return;
        offset = *o;
        size = *s;
    }
    if (!expect(Tok::kRParen, "')' to close /incbin/")) return;
    const auto path = find_file(name, lex_.current_file(), incbin_dirs_);
    if (!path) return report_.error(name_at, "cannot find \"" + name + "\" for /incbin/");
    const FileText file = read_text_file(*path);
    if (!file.error.empty()) return report_.error(name_at, "cannot read \"" + *path + "\": " + file.error);
    // The size is known only once the file is read. With an explicit size of 0 nothing is added,
    // as whole is false then.
    if (whole) size = file.text.size();
    // Testing the offset first keeps the subtraction from going below zero, and offset + size is
    // not computed because it could overflow. For a file of 10 bytes and offset 4, size 6 passes
    // and size 7 fails.
    if (offset > file.text.size() || size > file.text.size() - offset)
        return report_.error(where, "/incbin/ of " + std::to_string(size) + " bytes from offset " +
                                        std::to_string(offset) + " runs past the end of \"" + *path + "\" (" +
                                        std::to_string(file.text.size()) + " bytes)");
    const auto *data = reinterpret_cast<const std::uint8_t *>(file.text.data());
    v.bytes.insert(v.bytes.end(), data + offset, data + offset + size);
}

}  // namespace tovu::dts::detail
