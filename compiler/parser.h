// The parser: statements, node bodies and property values, read from the
// lexer and handed to the source tree as they are recognised.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lexer.h"
#include "source_tree.h"

namespace tovu::dts::detail {

class Parser {
  public:
    // incbin_dirs: where /incbin/ looks after the including file's folder.
    Parser(Lexer &lexer, SourceTree &tree, Reporter &report, std::vector<std::string> incbin_dirs)
        : lex_(lexer), tree_(tree), report_(report), incbin_dirs_(std::move(incbin_dirs)) {}

    // The whole input.
    void parse();
    bool plugin() const { return plugin_; }

  private:
    struct OpenNode {
        int node;
        Position open;  // its "{"
        bool has_child = false;
    };

    void advance(Mode mode) { t_ = lex_.next(mode); }
    bool is(Tok kind) const { return t_.kind == kind; }
    bool is_directive(const char *name) const { return t_.kind == Tok::kDirective && t_.text == name; }
    // Reports "expected WHAT, found ..." unless the current token is of kind.
    bool expect(Tok kind, const char *what);
    // Reports "EXPECTED, found ..." unless the lexer has reported the token.
    void unexpected(const std::string &expected);
    // Skips the rest of a statement after an error.
    void recover();
    void expect_semicolon_after(const char *what);

    bool preprocessor_line();
    void statement();
    void header_directive();
    void memreserve();
    void top_level_node(const std::vector<LabelText> &labels);
    void top_level_reference_statement();
    std::vector<LabelText> labels(Mode mode);
    Reference reference_from_token() const;
    int node_of_reference(const Reference &r);

    void body(int node, const Position &open);
    // One item of the body on top of the stack; a child node opened is pushed.
    void body_item(std::vector<OpenNode> &stack);
    void property(OpenNode &top, const std::string &name, const Position &where, const std::vector<LabelText> &labels);
    void delete_in_body(int node);

    // Property values.
    bool value(Value &v);
    void cells(Value &v, unsigned bits);
    void bytes(Value &v);
    void incbin(Value &v);
    void value_labels(Value &v, Mode mode);

    // Integers: a literal, a character literal or a parenthesised
    // expression (the current token, read in cells mode); the token stays
    // current.
    std::optional<std::uint64_t> integer();
    std::uint64_t parenthesised();
    std::uint64_t ternary();
    std::uint64_t binary(int min_precedence);
    std::uint64_t unary();
    std::uint64_t primary();

    Lexer &lex_;
    SourceTree &tree_;
    Reporter &report_;
    std::vector<std::string> incbin_dirs_;
    Token t_;
    bool plugin_ = false;
    bool seen_node_ = false;
    int expression_depth_ = 0;
    int unevaluated_ = 0;  // inside the branch of && || ?: that is not taken
};

}  // namespace tovu::dts::detail
