// Splits source text into tokens, in the mode the parser asks for, across
// /include/ files and preprocessor line markers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.h"
#include "source_map.h"

namespace tovu::dts::detail {

// What the parser expects next; each mode reads the characters its own way
// ("a-b" is one name in a node body, three tokens in an expression).
enum class Mode : std::uint8_t {
    kStructure,   // statements, node bodies and property values
    kCells,       // between < and >
    kExpression,  // between ( and )
    kBytes,       // between [ and ]
};

enum class Tok : std::uint8_t {
    kEnd,        // end of all input
    kName,       // a node or property name (or a stray word in other modes)
    kLabel,      // "name:"; text is the name
    kDirective,  // "/name/"; text is the name ("dts-v1", "memreserve", ...)
    kRef,        // "&label"; text is the label
    kPathRef,    // "&{/path}"; text is the path
    kString,     // text is the decoded bytes, without the NUL
    kNumber,     // an integer literal or character literal; number is its value
    kHex,        // hex digits between [ and ]; text is the digits
    kLBrace, kRBrace, kSemicolon, kEquals, kComma,
    kLAngle, kRAngle, kLBracket, kRBracket, kLParen, kRParen,
    kSlash,  // the root "/", or division in an expression
    // Expression operators.
    kPlus, kMinus, kStar, kPercent, kShl, kShr, kAmp, kPipe, kCaret, kTilde, kBang,
    kAndAnd, kOrOr, kQuestion, kColon, kLessEq, kGreaterEq, kEqEq, kNotEq,
};

struct Token {
    Tok kind = Tok::kEnd;
    Position where;
    std::string text;
    std::uint64_t number = 0;
    bool reported = false;  // the lexer has reported what is wrong with it
};

// How /include/ finds files and how deep it may nest.
struct IncludeRules {
    std::vector<std::string> dirs;
    int max_depth = 32;
};

class Lexer {
  public:
    Lexer(SourceMap &map, Reporter &report, IncludeRules rules) : map_(map), report_(report), rules_(std::move(rules)) {}

    // Starts reading a buffer as the top-level input; canonical names the
    // file for include-loop detection.
    void push(SourceBuffer &buffer, std::string canonical);

    Token next(Mode mode);

    // Skips raw text to just after the next ";" that stands outside braces,
    // or to just before an unmatched "}"; strings and comments are skipped
    // whole. depth is the number of braces already open (1 to skip the
    // rest of a block whose "{" was read, and the ";" after it).
    enum class Stop : std::uint8_t { kSemicolon, kBrace, kEnd };
    Stop skip_statement(int depth = 0);
    // Skips the rest of the current line.
    void skip_line();

    // The file name of the input being read, as positions name it.
    const std::string &current_file() const;

  private:
    struct Frame {
        SourceBuffer *buffer = nullptr;
        std::size_t pos = 0;
        std::size_t line_start = 0;
        int file = -1;
        int line = 1;
        std::string canonical;
        Position included_at;  // the /include/ directive that opened it
    };

    bool at_end() const { return frames_.back().pos >= text().size(); }
    const std::string &text() const { return frames_.back().buffer->text; }
    char peek(std::size_t ahead = 0) const;
    template <class Keep>
    std::string_view take_while(Keep keep);
    Position here() const;
    void advance();  // one byte, counting lines

    // Skips blanks, comments and line markers; false at the end of the frame.
    bool skip_blank();
    void skip_block_comment();
    bool read_line_marker();

    Token structure_token();
    Token cells_token();
    Token expression_token();
    Token bytes_token();
    bool punctuation(Token &t);
    Token word(Mode mode);
    Token number();
    Token char_literal();
    Token string_literal();
    Token reference();
    Token directive();
    bool escape(std::string &out);
    Token unexpected();

    void include(const Position &at);

    SourceMap &map_;
    Reporter &report_;
    IncludeRules rules_;
    std::vector<Frame> frames_;
};

// Text for messages naming a token: "'{'", "end of input", "\"name\"".
std::string describe(const Token &t);

}  // namespace tovu::dts::detail
