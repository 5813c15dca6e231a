// Integer expressions in cells: C's operators and precedence over 64-bit
// unsigned arithmetic, evaluated as they are parsed.
#include "parser.h"

namespace tovu::dts::detail {
namespace {

constexpr Mode kE = Mode::kExpression;

// Parentheses and ?: nested deeper than this are refused, which bounds the
// parser's recursion (a few frames per level) on any input.
constexpr int kMaxExpressionDepth = 128;

// Binding strength of a binary operator, 0 for a token that is none.
int precedence(Tok t) {
    switch (t) {
    case Tok::kOrOr: return 1;
    case Tok::kAndAnd: return 2;
    case Tok::kPipe: return 3;
    case Tok::kCaret: return 4;
    case Tok::kAmp: return 5;
    case Tok::kEqEq:
    case Tok::kNotEq: return 6;
    case Tok::kLAngle:
    case Tok::kRAngle:
    case Tok::kLessEq:
    case Tok::kGreaterEq: return 7;
    case Tok::kShl:
    case Tok::kShr: return 8;
    case Tok::kPlus:
    case Tok::kMinus: return 9;
    case Tok::kStar:
    case Tok::kSlash:
    case Tok::kPercent: return 10;
    default: return 0;
    }
}

}  // namespace

std::optional<std::uint64_t> Parser::integer() {
    if (is(Tok::kNumber)) return t_.number;
    if (is(Tok::kLParen)) return parenthesised();
    unexpected("expected a number or '(expression)'");
    return std::nullopt;
}

// "(" expression ")": on return the ")" is the current token (or whatever
// stood in its place, reported).
std::uint64_t Parser::parenthesised() {
    if (expression_depth_ >= kMaxExpressionDepth) {
        report_.error(t_.where, "expression nested deeper than " + std::to_string(kMaxExpressionDepth) + " levels");
        // Skip to the matching ')' without descending.
        for (int open = 1; open > 0;) {
            advance(kE);
            if (is(Tok::kLParen)) ++open;
            if (is(Tok::kRParen)) --open;
            if (is(Tok::kEnd) || is(Tok::kSemicolon)) return 0;
        }
        return 0;
    }
    ++expression_depth_;
    advance(kE);
    const std::uint64_t v = ternary();
    if (!is(Tok::kRParen)) unexpected("expected ')' in the expression");
    --expression_depth_;
    return v;
}

std::uint64_t Parser::ternary() {
    const std::uint64_t condition = binary(1);
    if (!is(Tok::kQuestion)) return condition;
    if (expression_depth_ >= kMaxExpressionDepth) {
        report_.error(t_.where, "expression nested deeper than " + std::to_string(kMaxExpressionDepth) + " levels");
        return 0;
    }
    ++expression_depth_;
    advance(kE);
    unevaluated_ += condition ? 0 : 1;
    const std::uint64_t yes = ternary();
    unevaluated_ -= condition ? 0 : 1;
    std::uint64_t no = 0;
    if (!is(Tok::kColon)) {
        unexpected("expected ':' in '?:'");
    } else {
        advance(kE);
        unevaluated_ += condition ? 1 : 0;
        no = ternary();
        unevaluated_ -= condition ? 1 : 0;
    }
    --expression_depth_;
    return condition ? yes : no;
}

// Precedence climbing: operators of at least min_precedence, left to right.
std::uint64_t Parser::binary(int min_precedence) {
    std::uint64_t lhs = unary();
    for (;;) {
        const int p = precedence(t_.kind);
        if (p == 0 || p < min_precedence) return lhs;
        const Token op = t_;
        advance(kE);
        // The right side of && and || is not evaluated when the left decides.
        const bool skip = (op.kind == Tok::kAndAnd && lhs == 0) || (op.kind == Tok::kOrOr && lhs != 0);
        unevaluated_ += skip ? 1 : 0;
        const std::uint64_t rhs = binary(p + 1);
        unevaluated_ -= skip ? 1 : 0;
        switch (op.kind) {
        case Tok::kOrOr: lhs = lhs || rhs; break;
        case Tok::kAndAnd: lhs = lhs && rhs; break;
        case Tok::kPipe: lhs |= rhs; break;
        case Tok::kCaret: lhs ^= rhs; break;
        case Tok::kAmp: lhs &= rhs; break;
        case Tok::kEqEq: lhs = lhs == rhs; break;
        case Tok::kNotEq: lhs = lhs != rhs; break;
        case Tok::kLAngle: lhs = lhs < rhs; break;
        case Tok::kRAngle: lhs = lhs > rhs; break;
        case Tok::kLessEq: lhs = lhs <= rhs; break;
        case Tok::kGreaterEq: lhs = lhs >= rhs; break;
        // A shift by the width or more gives 0, where C leaves it undefined.
        case Tok::kShl: lhs = rhs >= 64 ? 0 : lhs << rhs; break;
        case Tok::kShr: lhs = rhs >= 64 ? 0 : lhs >> rhs; break;
        case Tok::kPlus: lhs += rhs; break;
        case Tok::kMinus: lhs -= rhs; break;
        case Tok::kStar: lhs *= rhs; break;
        case Tok::kSlash:
        case Tok::kPercent:
            if (rhs == 0) {
                if (unevaluated_ == 0)
                    report_.error(op.where, op.kind == Tok::kSlash ? "division by zero" : "remainder by zero");
                lhs = 0;
            } else {
                lhs = op.kind == Tok::kSlash ? lhs / rhs : lhs % rhs;
            }
            break;
        default: break;
        }
    }
}

// Prefix operators are collected first and applied innermost first, so a
// long run of them costs no recursion.
std::uint64_t Parser::unary() {
    std::vector<Tok> prefix;
    while (is(Tok::kMinus) || is(Tok::kTilde) || is(Tok::kBang)) {
        prefix.push_back(t_.kind);
        advance(kE);
    }
    std::uint64_t v = primary();
    for (auto it = prefix.rbegin(); it != prefix.rend(); ++it) {
        if (*it == Tok::kMinus) v = ~v + 1;
        if (*it == Tok::kTilde) v = ~v;
        if (*it == Tok::kBang) v = !v;
    }
    return v;
}

std::uint64_t Parser::primary() {
    if (is(Tok::kNumber)) {
        const std::uint64_t v = t_.number;
        advance(kE);
        return v;
    }
    if (is(Tok::kLParen)) {
        const std::uint64_t v = parenthesised();
        if (is(Tok::kRParen)) advance(kE);
        return v;
    }
    unexpected("expected a number or '(' in the expression");
    return 0;
}

}  // namespace tovu::dts::detail
