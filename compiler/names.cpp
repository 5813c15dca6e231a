// The Devicetree Specification's naming rules, and names quoted for messages.
#include "tovu_fdt/names.hpp"

namespace tovu::dts {
namespace {

// Plain ASCII ranges, so the answer doesn't depend on the locale and a negative char is simply no
// letter.
constexpr bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool digit(char c) { return c >= '0' && c <= '9'; }

// The characters of node names and of property names, as tables: the lint
// reads every name of a tree, so one load a character is all it may cost.
struct CharSets {
    // 256 entries, one for each unsigned char value, so an index cast to unsigned char needs no
    // bounds check. Bytes from 0x80 up stay false.
    bool node[256] = {};
    bool property[256] = {};
    constexpr CharSets() {
        for (int c = 0; c < 256; ++c) {
            const char ch = static_cast<char>(c);
            // '@' is left out on purpose: it separates name and unit address, so callers have to
            // deal with it themselves.
            node[c] = letter(ch) || digit(ch) || ch == ',' || ch == '.' || ch == '_' || ch == '+' || ch == '-';
            property[c] = node[c] || ch == '?' || ch == '#';
        }
    }
};
constexpr CharSets kChars;

std::string shown(char c) {
    // Unsigned before the shift below: a negative char would index outside digits.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
    static const char digits[] = "0123456789abcdef";
    return std::string("byte 0x") + digits[u >> 4] + digits[u & 15];
}

// Whether every character is in the set: without a branch a character,
// since nearly every name passes.
bool all_allowed(std::string_view s, const bool (&allowed)[256]) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    std::size_t n = s.size();
    unsigned ok = 1;
    // & rather than && keeps this free of branches; the bools promote to 0 or 1, so one disallowed
    // character clears ok for good.
    for (; n >= 4; n -= 4, p += 4) ok &= allowed[p[0]] & allowed[p[1]] & allowed[p[2]] & allowed[p[3]];
    for (; n > 0; --n, ++p) ok &= allowed[*p];
    return ok != 0;
}

// Names the first offending character only. The slower search runs just for names that failed the
// quick check.
std::optional<std::string> bad_char(std::string_view s, const bool (&allowed)[256], const char *where) {
    if (all_allowed(s, allowed)) return std::nullopt;
    for (char c : s)
        if (!allowed[static_cast<unsigned char>(c)]) return std::string("character ") + shown(c) + " not allowed in " + where;
    return std::nullopt;
}

}  // namespace

std::string_view unit_address(std::string_view name) {
    // Splits at the first '@', so "a@1@2" gives "1@2". Both "a" and "a@" give an empty view; a
    // caller that must tell them apart has to look for the '@' itself.
    const auto at = name.find('@');
    return at == std::string_view::npos ? std::string_view{} : name.substr(at + 1);
}

std::string_view base_name(std::string_view name) { return name.substr(0, name.find('@')); }

// Reports the first problem, base name before unit address: "@1" is an empty node name, and
// "a@1@2" fails on the second '@', found in the unit "1@2".
std::optional<std::string> node_name_problem(std::string_view name) {
    const std::string_view base = base_name(name);
    if (base.empty()) return std::string("empty node name");
    if (auto p = bad_char(base, kChars.node, "a node name")) return p;
    if (name.find('@') != std::string_view::npos) {
        const std::string_view unit = unit_address(name);
        if (unit.empty()) return std::string("empty unit address after '@'");
        if (auto p = bad_char(unit, kChars.node, "a unit address")) return p;
    }
    return std::nullopt;
}

// True exactly when node_name_problem finds nothing, without building a message; a change to the
// rules must be made in both.
bool node_name_is_sound(std::string_view name) {
    // One pass: every character allowed but at most one '@', with
    // characters before and after it.
    const auto *p = reinterpret_cast<const unsigned char *>(name.data());
    unsigned ok = 1, ats = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool is_at = p[i] == '@';
        ats += is_at;
        // Holds the last '@' seen, which is the only one whenever the final test reads it.
        at = is_at ? i : at;
        ok &= kChars.node[p[i]] | is_at;
    }
    if (!ok || ats > 1 || name.empty()) return false;
    // "cpu@0" has at 3 and size 5, so 4 < 5 passes; "cpu@" fails as 4 < 4, and "@0" fails as at is
    // 0.
    return ats == 0 || (at > 0 && at + 1 < name.size());
}

std::optional<std::string> property_name_problem(std::string_view name) {
    if (name.empty()) return std::string("empty property name");
    return bad_char(name, kChars.property, "a property name");
}

const char *node_name_rule() {
    return "node names are letters, digits and , . _ + -, with an optional @unit-address of the same";
}

const char *property_name_rule() { return "property names are letters, digits and , . _ + ? # -"; }

// The unit address doesn't count towards the limit, whereas a property name counts whole.
bool node_name_too_long(std::string_view name) { return base_name(name).size() > kMaxNameLength; }
bool property_name_too_long(std::string_view name) { return name.size() > kMaxNameLength; }
bool node_name_starts_with_letter(std::string_view name) { return !name.empty() && letter(name[0]); }

bool is_label(std::string_view name) {
    if (name.empty() || !(letter(name[0]) || name[0] == '_')) return false;
    for (char c : name)
        if (!(letter(c) || digit(c) || c == '_')) return false;
    return true;
}

// The result is printable ASCII on one line whatever the input: byte 0x1b becomes \x1b, and a
// UTF-8 character becomes one escape for each of its bytes.
std::string quoted(std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out += ch;
            } else {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            }
        }
    }
    return out + '"';
}

}  // namespace tovu::dts
