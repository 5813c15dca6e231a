// The lexer: tokens by mode, comments, escapes, line markers and /include/.
#include "lexer.h"

#include <algorithm>
#include <cstdio>

namespace tovu::dts::detail {
namespace {

// Turns source text into tokens on demand, reading from a stack of inputs whose last frame is the
// current one. next() drops blanks, comments and line markers, then calls the scanner for the
// caller's mode. An /include/ directive pushes a frame and a finished frame is popped, so the
// caller sees one run of tokens across files. The scanners share the position, line and file kept
// in the last frame. Bad input goes to the reporter and scanning carries on after it. push() must
// come before next(), because the frame stack is read without a check that it holds anything.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_label_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }
// Characters of node and property names.
bool is_name_char(char c) {
    // ':' and '/' are left out on purpose: word() stops in front of a ':' and can then tell a
    // label from a name. The comma is a name character too, so structure_token() has to try
    // punctuation first.
    return is_label_char(c) || c == ',' || c == '.' || c == '+' || c == '-' || c == '#' || c == '?' || c == '@';
}
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Line and column numbers saturate here rather than overflow.
constexpr int kMaxCount = 1 << 30;

// The caller must have checked the character with is_hex(); anything else falls through to the
// last line and gives a meaningless number.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool is_label(const std::string &s) {
    if (s.empty() || is_digit(s[0])) return false;
    for (char c : s)
        if (!is_label_char(c)) return false;
    return true;
}

// A character as messages show it: 'x', or '\xNN' when not printable.
std::string shown(char c) {
    char buf[8];
    // A quote inside single quotes would be hard to read, so it is shown as "'" in double quotes.
    // A space takes the last branch and appears as '\x20'. The cast to unsigned char there keeps a
    // byte above 127 from being sign-extended to eight hex digits, which would not fit in buf.
    if (c == '\'')
        std::snprintf(buf, sizeof buf, "\"'\"");
    else if (c > ' ' && c < 127)
        std::snprintf(buf, sizeof buf, "'%c'", c);
    else
        std::snprintf(buf, sizeof buf, "'\\x%02x'", static_cast<unsigned char>(c));
    return buf;
}

// An integer literal's value: decimal, 0x hexadecimal or 0 octal, with an
// optional U, L, UL, LL or ULL suffix in either case. Empty error on success.
std::string integer_value(const std::string &text, std::uint64_t &value) {
    std::size_t i = 0;
    unsigned base = 10;
    // The prefix decides the base, and a lone "0" goes the octal way with the value 0. "0x" needs
    // at least one hex digit after it, so that "0xUL" is not read as zero with a suffix.
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
        if (i >= text.size() || !is_hex(text[i])) return "\"" + text + "\" has no hex digits";
    } else if (text[0] == '0') {
        base = 8;
    }
    value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned d;
        // Letters count as digits in base 16 alone; elsewhere they end the digits and start the
        // suffix. "0x1fUL" gives 0x1f and "UL", while "12ab" leaves "ab", which is refused below.
        if (base == 16 && is_hex(c))
            d = static_cast<unsigned>(hex_value(c));
        else if (is_digit(c))
            d = static_cast<unsigned>(c - '0');
        else
            break;
        // Digits 8 and 9 get this far in base 8, as in "08", and are named in the message instead
        // of being taken for a suffix.
        if (d >= base) return std::string("'") + c + "' is not an octal digit in \"" + text + "\"";
        // Tests before multiplying, as the product itself would wrap. In base 10 with value
        // 1844674407370955161, the digit 5 still fits and gives exactly UINT64_MAX; with the digit
        // 6 the limit drops to 1844674407370955160 and overflow is set. The loop runs on, so that
        // a bad suffix is reported in preference to the overflow.
        if (value > (UINT64_MAX - d) / base) overflow = true;
        value = value * base + d;
    }
    std::string suffix = text.substr(i);
    for (char &c : suffix) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (!(suffix.empty() || suffix == "U" || suffix == "L" || suffix == "UL" || suffix == "LL" || suffix == "ULL"))
        return "\"" + text + "\" is not a number";
    if (overflow) return "\"" + text + "\" does not fit in 64 bits";
    return "";
}

}  // namespace

std::string describe(const Token &t) {
    switch (t.kind) {
    case Tok::kEnd: return "end of input";
    case Tok::kName: return "'" + t.text + "'";
    case Tok::kLabel: return "label '" + t.text + ":'";
    case Tok::kDirective: return "'/" + t.text + "/'";
    case Tok::kRef: return "'&" + t.text + "'";
    case Tok::kPathRef: return "'&{" + t.text + "}'";
    case Tok::kString: return "a string";
    case Tok::kNumber: return "a number";
    case Tok::kHex: return "'" + t.text + "'";
    default: break;
    }
    static const char *const kPunct[] = {"{", "}", ";", "=", ",", "<", ">", "[", "]", "(", ")", "/",
                                         "+", "-", "*", "%", "<<", ">>", "&", "|", "^", "~", "!",
                                         "&&", "||", "?", ":", "<=", ">=", "==", "!="};
    // The table is indexed by distance from kLBrace, so kPunct must list its strings in the order
    // of the Tok enumerators from kLBrace to kNotEq. An enumerator added among them needs its
    // string at the same place, or the later tokens get wrong names.
    const auto i = static_cast<std::size_t>(t.kind) - static_cast<std::size_t>(Tok::kLBrace);
    return std::string("'") + kPunct[i] + "'";
}

void Lexer::push(SourceBuffer &buffer, std::string canonical) {
    // The frame keeps a pointer to the buffer, not a copy, so the buffer must stay where it is
    // while the frame is open. It also needs at least one segment, whose file becomes the starting
    // file. Growing frames_ can move the frames, so a Frame reference taken before a push must not
    // be used after it.
    Frame f;
    f.buffer = &buffer;
    f.file = buffer.segments.front().file;
    f.canonical = std::move(canonical);
    frames_.push_back(std::move(f));
}

const std::string &Lexer::current_file() const { return map_.file_name(frames_.back().file); }

char Lexer::peek(std::size_t ahead) const {
    const Frame &f = frames_.back();
    // Looks no further than the current frame, so a token cannot run from an included file into
    // the one that includes it. The '\0' for the end looks the same as a NUL byte in the text,
    // which is why loops that accept arbitrary characters ask at_end() as well.
    return f.pos + ahead < text().size() ? text()[f.pos + ahead] : '\0';
}

// The characters from here on that satisfy keep (never a line break),
// consumed in one step.
template <class Keep>
std::string_view Lexer::take_while(Keep keep) {
    // Moves the position without touching the line count, hence the ban on line breaks in keep.
    // The returned view points into the buffer's text; callers that need to keep it copy it into a
    // std::string.
    Frame &f = frames_.back();
    const std::string &s = text();
    std::size_t end = f.pos;
    while (end < s.size() && keep(s[end])) ++end;
    const std::string_view run(s.data() + f.pos, end - f.pos);
    f.pos = end;
    return run;
}

Position Lexer::here() const {
    const Frame &f = frames_.back();
    // Columns stop counting at a billion: no real line is that long.
    return {f.file, f.line, static_cast<int>(std::min<std::size_t>(f.pos - f.line_start, kMaxCount)) + 1};
}

void Lexer::advance() {
    Frame &f = frames_.back();
    // Takes the line break as the last character of its line: the count and line_start change as
    // it is passed, so the next character has column 1. Callers step over characters they have
    // already seen with peek().
    if (text()[f.pos] == '\n') {
        if (f.line < kMaxCount) ++f.line;
        f.line_start = f.pos + 1;
    }
    ++f.pos;
}

bool Lexer::skip_blank() {
    for (;;) {
        if (at_end()) return false;
        const Frame &f = frames_.back();
        const char c = peek();
        // A '#' counts as a marker only in the first column and only when a number follows. A
        // property such as #address-cells at the start of a line makes read_line_marker() return
        // false with nothing consumed, and is then left for the scanner.
        if (c == '#' && f.pos == f.line_start && read_line_marker()) continue;
        if (c == ' ' || c == '\t') {
            take_while([](char b) { return b == ' ' || b == '\t'; });
        } else if (is_blank(c)) {
            // Line breaks must go through advance() and not take_while(), or the positions after
            // them would be wrong.
            advance();
        } else if (c == '/' && peek(1) == '/') {
            // Stops in front of the line break, which the next round passes and counts.
            take_while([](char b) { return b != '\n'; });
        } else if (c == '/' && peek(1) == '*') {
            skip_block_comment();
        } else {
            return true;
        }
    }
}

void Lexer::skip_block_comment() {
    const Position start = here();
    advance();
    advance();
    while (!at_end()) {
        if (peek() == '*' && peek(1) == '/') {
            advance();
            advance();
            return;
        }
        advance();
    }
    report_.error(start, "unterminated comment");
}

// A preprocessor line marker, '# LINE "FILE" FLAGS', at the start of a
// line: the next line is line LINE of FILE.
bool Lexer::read_line_marker() {
    Frame &f = frames_.back();
    // Works on a local index and leaves the frame alone until a digit has been seen, so that a
    // false return has no effect on the position.
    std::size_t i = f.pos + 1;
    const std::string &s = text();
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size() || !is_digit(s[i])) return false;
    long line = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) line = std::min<long>(line * 10 + (s[i] - '0'), kMaxCount);
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::string name;
    bool named = false;
    if (i < s.size() && s[i] == '"') {
        for (++i; i < s.size() && s[i] != '"' && s[i] != '\n'; ++i) {
            // A backslash is dropped and the character after it is taken as it stands, so an
            // escaped quote does not end the name.
            if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] != '\n') ++i;
            name += s[i];
        }
        // A name without its closing quote is ignored: the line number still applies, but the file
        // stays the one before.
        named = i < s.size() && s[i] == '"';
    }
    // Whatever follows the name on the line, such as flags, is skipped unread.
    const std::size_t nl = s.find('\n', i);
    const std::size_t next = nl == std::string::npos ? s.size() : nl + 1;
    // The marker describes the line after it.
    f.pos = next;
    f.line_start = next;
    f.line = static_cast<int>(line);
    if (named) f.file = map_.file_index(name);
    // Segments let the source map turn an offset in the buffer back into a file and line. Their
    // starts are kept strictly increasing: a marker that leads to the same offset as the last
    // segment replaces it instead of adding a second one.
    auto &segs = f.buffer->segments;
    if (segs.back().start < next)
        segs.push_back({next, f.file, f.line});
    else
        segs.back() = {next, f.file, f.line};
    return true;
}

Token Lexer::next(Mode mode) {
    for (;;) {
        if (!skip_blank()) {
            // The end of an included file is not the end of input: its frame goes, and reading
            // resumes in the including file just after the quoted name. Only the bottom frame
            // gives kEnd to the caller, and it stays on the stack, so further calls return kEnd
            // again.
            if (frames_.size() > 1) {
                frames_.pop_back();
                continue;
            }
            Token t;
            t.where = here();
            return t;
        }
        Token t;
        switch (mode) {
        case Mode::kStructure: t = structure_token(); break;
        case Mode::kCells: t = cells_token(); break;
        case Mode::kExpression: t = expression_token(); break;
        case Mode::kBytes: t = bytes_token(); break;
        }
        // Of the four scanners only structure_token() yields directives, so /include/ works
        // between statements and in node bodies but not within <...>, (...) or [...].
        if (t.kind == Tok::kDirective && t.text == "include") {
            include(t.where);
            continue;
        }
        // Scanners use kEnd as the mark of a character already reported and passed, which cannot
        // be confused with the real end because that returns above.
        if (t.kind == Tok::kEnd) continue;  // a character reported and skipped
        return t;
    }
}

bool Lexer::punctuation(Token &t) {
    // These characters mean the same token in each mode that gets here. When none fits, t and the
    // position are unchanged and the caller can try something else.
    static constexpr struct {
        char c;
        Tok kind;
    } kSingles[] = {{'{', Tok::kLBrace}, {'}', Tok::kRBrace},   {';', Tok::kSemicolon}, {'=', Tok::kEquals},
                    {',', Tok::kComma},  {'<', Tok::kLAngle},   {'>', Tok::kRAngle},    {'[', Tok::kLBracket},
                    {']', Tok::kRBracket}, {'(', Tok::kLParen}, {')', Tok::kRParen}};
    for (const auto &s : kSingles)
        if (peek() == s.c) {
            t.kind = s.kind;
            advance();
            return true;
        }
    return false;
}

// Reports a character that no token starts with and skips it; next() goes
// on with the character after it.
Token Lexer::unexpected() {
    Token t;
    t.where = here();
    report_.error(t.where, "unexpected character " + shown(peek()));
    // Passing the character is what guarantees progress; without it next() would report the same
    // one forever.
    advance();
    return t;
}

Token Lexer::structure_token() {
    Token t;
    t.where = here();
    const char c = peek();
    if (c == '"') return string_literal();
    if (c == '&') return reference();
    if (c == '/') return directive();
    // Must stand before the name test, as ',' is in both sets: in "<1>, <2>" it is a separator,
    // while in "vendor,part" the name has already begun and word() takes it along.
    if (punctuation(t)) return t;
    if (is_name_char(c)) return word(Mode::kStructure);
    return unexpected();
}

Token Lexer::cells_token() {
    Token t;
    t.where = here();
    const char c = peek();
    // Digits come first, so "0x10" is a number here although it would pass as a word. The word()
    // call below therefore starts with a letter or '_'.
    if (is_digit(c)) return number();
    if (c == '\'') return char_literal();
    if (c == '&') return reference();
    if (c == '"') return string_literal();
    if (is_label_char(c)) return word(Mode::kCells);
    if (c == '/') {
        advance();
        t.kind = Tok::kSlash;
        return t;
    }
    if (punctuation(t)) return t;
    // Operators outside parentheses get a message that tells the user what to write. The returned
    // token has kind kEnd, so next() drops it: "<-1>" gives one error and then the number 1.
    if (c == '-' || c == '+' || c == '*' || c == '~' || c == '!' || c == '%' || c == '|' || c == '^') {
        report_.error(t.where, "unexpected " + shown(c) + " in cells: write expressions in parentheses, as in <(-1)>");
        advance();
        return t;
    }
    return unexpected();
}

Token Lexer::expression_token() {
    Token t;
    t.where = here();
    const char c = peek(), d = peek(1);
    if (is_digit(c)) return number();
    if (c == '\'') return char_literal();
    if (is_label_char(c)) return word(Mode::kExpression);
    // Two-character operators are tried before single ones, otherwise "<<" would come out as two
    // '<' tokens and "!=" as '!' and '='. A plain '<' or '>' is left to punctuation(), which gives
    // kLAngle or kRAngle.
    static constexpr struct {
        char a, b;
        Tok kind;
    } kPairs[] = {{'<', '<', Tok::kShl},    {'>', '>', Tok::kShr},    {'&', '&', Tok::kAndAnd},
                  {'|', '|', Tok::kOrOr},   {'<', '=', Tok::kLessEq}, {'>', '=', Tok::kGreaterEq},
                  {'=', '=', Tok::kEqEq},   {'!', '=', Tok::kNotEq}};
    for (const auto &p : kPairs)
        if (c == p.a && d == p.b) {
            advance();
            advance();
            t.kind = p.kind;
            return t;
        }
    static constexpr struct {
        char c;
        Tok kind;
    } kSingles[] = {{'+', Tok::kPlus}, {'-', Tok::kMinus}, {'*', Tok::kStar},  {'/', Tok::kSlash},
                    {'%', Tok::kPercent}, {'&', Tok::kAmp}, {'|', Tok::kPipe}, {'^', Tok::kCaret},
                    {'~', Tok::kTilde}, {'!', Tok::kBang}, {'?', Tok::kQuestion}, {':', Tok::kColon}};
    for (const auto &s : kSingles)
        if (c == s.c) {
            advance();
            t.kind = s.kind;
            return t;
        }
    if (punctuation(t)) return t;
    return unexpected();
}

Token Lexer::bytes_token() {
    Token t;
    t.where = here();
    // Digits are not read as numbers here: "0011" must keep its leading zeros as text, and word()
    // marks it kHex.
    if (is_label_char(peek())) return word(Mode::kBytes);
    if (punctuation(t)) return t;
    if (peek() == '"') return string_literal();
    return unexpected();
}

Token Lexer::word(Mode mode) {
    Token t;
    t.where = here();
    t.kind = Tok::kName;
    t.text = mode == Mode::kStructure ? take_while(is_name_char) : take_while(is_label_char);
    // An expression is exempt because its ':' belongs to the conditional operator: in "a ? b:c"
    // the b must stay a name. Elsewhere a faulty label such as "1a:" between [ and ] is reported
    // but still returned as kLabel, so the ':' is not met a second time.
    if (mode != Mode::kExpression && peek() == ':') {
        advance();
        t.kind = Tok::kLabel;
        if (!is_label(t.text))
            report_.error(t.where, "'" + t.text + "' is not a label (letters, digits and '_', not starting with a digit)");
        return t;
    }
    if (mode == Mode::kBytes) {
        bool hex = true;
        // The label test has already been made, so "ab:" is a label and "ab" is two hex digits. A
        // word with one other character, such as "0g", stays kName.
        for (char c : t.text) hex = hex && is_hex(c);
        if (hex) t.kind = Tok::kHex;
    }
    return t;
}

Token Lexer::number() {
    Token t;
    t.where = here();
    t.kind = Tok::kNumber;
    // Takes letters and '_' along with the digits so that suffixes and mistakes stay in one token:
    // "12xyz" gives one error, not a number followed by a name.
    const std::string problem = integer_value(std::string(take_while(is_label_char)), t.number);
    if (!problem.empty()) {
        report_.error(t.where, problem);
        // integer_value() may have stored a partial or wrapped value before it failed, so it is
        // cleared; the token stays a number.
        t.number = 0;
    }
    return t;
}

// An escape after a backslash (the lexer stands on the character after it).
// False when the escape is unknown; it is reported and its character kept.
bool Lexer::escape(std::string &out) {
    const Position at = here();
    const char c = peek();
    static constexpr struct {
        char name, value;
    } kSimple[] = {{'a', '\a'}, {'b', '\b'}, {'t', '\t'}, {'n', '\n'}, {'v', '\v'},
                   {'f', '\f'}, {'r', '\r'}, {'\\', '\\'}, {'"', '"'}, {'\'', '\''}};
    // Callers make sure that a character other than a line break follows the backslash, so an
    // escape cannot carry the lexer onto the next line.
    for (const auto &s : kSimple)
        if (c == s.name) {
            out += s.value;
            advance();
            return true;
        }
    if (c == 'x') {
        advance();
        if (!is_hex(peek())) {
            report_.error(at, "\\x without hex digits");
            return false;
        }
        int v = 0;
        // Takes two hex digits at most: "\x414" is the byte 0x41 followed by the character '4'.
        for (int i = 0; i < 2 && is_hex(peek()); ++i) {
            v = v * 16 + hex_value(peek());
            advance();
        }
        out += static_cast<char>(v);
        return true;
    }
    if (c >= '0' && c <= '7') {
        int v = 0;
        // Up to three octal digits: "\101" is 1*64 + 0*8 + 1 = 65, the letter A. Three digits can
        // reach 511, so the value is checked before it is cut to a byte; "\400" is 256 and adds
        // nothing to the text.
        for (int i = 0; i < 3 && peek() >= '0' && peek() <= '7'; ++i) {
            v = v * 8 + (peek() - '0');
            advance();
        }
        if (v > 255) {
            report_.error(at, "octal escape beyond \\377");
            return false;
        }
        out += static_cast<char>(v);
        return true;
    }
    report_.error(at, "unknown escape sequence \\" + std::string(1, c));
    out += c;
    advance();
    return false;
}

// A string ends at its closing quote on the line it starts; a line break
// or the end of input before it makes it unterminated.
Token Lexer::string_literal() {
    Token t;
    t.where = here();
    t.kind = Tok::kString;
    advance();
    for (;;) {
        // The line break is left unread, so one missing quote spoils its own line and not the rest
        // of the file. The text read so far is returned as a string.
        if (at_end() || peek() == '\n') {
            report_.error(t.where, "unterminated string");
            return t;
        }
        const char c = peek();
        if (c == '"') {
            advance();
            return t;
        }
        if (c == '\\') {
            advance();
            if (at_end() || peek() == '\n') {
                report_.error(t.where, "unterminated string");
                return t;
            }
            escape(t.text);
            continue;
        }
        // The character here is neither quote, backslash nor line break, so the run is at least
        // one long and the loop moves on.
        t.text += take_while([](char b) { return b != '"' && b != '\\' && b != '\n'; });
    }
}

Token Lexer::char_literal() {
    Token t;
    t.where = here();
    t.kind = Tok::kNumber;
    advance();
    std::string chars;
    while (!at_end() && peek() != '\'' && peek() != '\n') {
        if (peek() == '\\') {
            advance();
            if (at_end() || peek() == '\n') break;
            escape(chars);
        } else {
            chars += peek();
            advance();
        }
    }
    if (at_end() || peek() != '\'') {
        report_.error(t.where, "unterminated character literal");
        return t;
    }
    advance();
    if (chars.size() != 1)
        report_.error(t.where, chars.empty() ? "empty character literal" : "more than one character in a character literal");
    else
        t.number = static_cast<unsigned char>(chars[0]);
    return t;
}

Token Lexer::reference() {
    Token t;
    t.where = here();
    advance();
    if (peek() == '{') {
        advance();
        t.kind = Tok::kPathRef;
        // The path is taken raw, blanks and comment signs included, up to the '}' on the same
        // line.
        while (!at_end() && peek() != '}' && peek() != '\n') {
            t.text += peek();
            advance();
        }
        if (peek() != '}') {
            report_.error(t.where, "unterminated path reference (no '}')");
            return t;
        }
        advance();
        if (t.text.empty() || t.text[0] != '/') report_.error(t.where, "a path reference starts with '/': &{/path}");
        return t;
    }
    t.kind = Tok::kRef;
    while (!at_end() && is_label_char(peek())) {
        t.text += peek();
        advance();
    }
    // A faulty label is reported but the token keeps its kind, so the parser still sees a
    // reference in this place.
    if (t.text.empty())
        report_.error(t.where, "expected a label or {/path} after '&'");
    else if (!is_label(t.text))
        report_.error(t.where, "'" + t.text + "' is not a label");
    return t;
}

Token Lexer::directive() {
    Token t;
    t.where = here();
    // Looks ahead without consuming, because a '/' may also be the root node. In "/ {" n stays 1
    // and a lone kSlash comes back; in "/dts-v1/" n reaches 7, where the closing '/' stands. The
    // loop that collects the name can rely on finding that '/'.
    std::size_t n = 1;
    while (is_label_char(peek(n)) || peek(n) == '-') ++n;
    if (n == 1 || peek(n) != '/') {
        advance();
        t.kind = Tok::kSlash;
        return t;
    }
    advance();
    while (peek() != '/') {
        t.text += peek();
        advance();
    }
    advance();
    t.kind = Tok::kDirective;
    static const char *const kKnown[] = {"dts-v1",      "plugin",           "memreserve",     "include", "bits",
                                         "incbin",      "delete-node",      "delete-property", "omit-if-no-ref"};
    for (const char *k : kKnown)
        if (t.text == k) return t;
    report_.error(t.where, "unknown directive /" + t.text + "/");
    // Tells the caller that the error has been given, so the same directive need not be reported
    // again.
    t.reported = true;
    return t;
}

void Lexer::include(const Position &at) {
    if (!skip_blank() || peek() != '"') {
        report_.error(at, "expected a file name in quotes after /include/");
        return;
    }
    const Token name = string_literal();
    if (name.text.empty()) {
        report_.error(name.where, "empty file name after /include/");
        return;
    }
    const auto found = find_file(name.text, current_file(), rules_.dirs);
    if (!found) {
        report_.error(name.where, "cannot find \"" + name.text + "\" to include");
        return;
    }
    // The top-level input is a frame too, so max_depth counts the included files open above it:
    // with 32, the check refuses once 33 frames are open.
    if (static_cast<int>(frames_.size()) > rules_.max_depth) {
        report_.error(at, "includes nested deeper than " + std::to_string(rules_.max_depth));
        return;
    }
    std::string canonical = canonical_name(*found);
    // Compares against the open frames only. A file included twice in a row is read twice, as its
    // first frame is gone by then; a file that includes itself, directly or through others, is
    // stopped.
    for (const Frame &f : frames_)
        if (f.canonical == canonical) {
            report_.error(at, "include loop: \"" + name.text + "\" is already being read");
            return;
        }
    FileText file = read_text_file(*found);
    if (!file.error.empty()) {
        report_.error(name.where, "cannot read \"" + *found + "\": " + file.error);
        return;
    }
    SourceBuffer &buffer = map_.add_buffer(std::move(file.text), map_.file_index(*found));
    push(buffer, std::move(canonical));
    // Set after push() because only then is the new frame the last one.
    frames_.back().included_at = at;
}

void Lexer::skip_line() { take_while([](char c) { return c != '\n'; }); }

Lexer::Stop Lexer::skip_statement(int depth) {
    for (;;) {
        // Works on characters, not tokens, so an /include/ in the skipped part is passed over
        // without opening the file. The depth is kept when an included file ends and its frame is
        // popped.
        if (!skip_blank()) {
            if (frames_.size() > 1) {
                frames_.pop_back();
                continue;
            }
            return Stop::kEnd;
        }
        const char c = peek();
        if (c == '"' || c == '\'') {
            advance();
            while (!at_end() && peek() != c && peek() != '\n') {
                // Steps over the backslash and then the character behind it, so an escaped quote
                // does not close the string. A line break ends the string here just as it does in
                // string_literal().
                if (peek() == '\\') advance();
                if (!at_end() && peek() != '\n') advance();
            }
            if (!at_end() && peek() == c) advance();
        } else if (c == '{') {
            ++depth;
            advance();
        } else if (c == '}') {
            // Left unread, so the caller can close the block it belongs to.
            if (depth == 0) return Stop::kBrace;
            --depth;
            advance();
        } else if (c == ';') {
            advance();
            // With depth 1 and the text "a = <1>; };" the first ';' is inside the block and
            // passed, '}' brings depth to 0, and the second ';' stops the skip.
            if (depth == 0) return Stop::kSemicolon;
        } else {
            advance();
        }
    }
}

}  // namespace tovu::dts::detail
