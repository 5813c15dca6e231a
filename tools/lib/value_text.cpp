/*
 * Turns property bytes into text and command-line text back into property bytes. Output starts
 * from a guess at what the bytes are (form_of) or from a type the caller names; typed_text and
 * numbers_text check the length against a named type before reading numbers. Input goes through
 * parse_values, which builds the bytes in a local buffer, so a ValueError part way through leaves
 * the caller nothing half-built. Numbers are big-endian in both directions. The functions keep no
 * state between calls apart from constant name tables, and failures are reported as ValueError,
 * except in parse_number, which returns nothing and fills in a reason.
 */
#include "value_text.h"

#include <cstdio>

#include "tovu_fdt.h"

namespace tovu::tool {
namespace {

// Bytes from 0x7f up do not count, so one non-ASCII character is enough to have a value shown as
// cells or bytes.
bool printable(std::uint8_t c) { return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r'; }

// The last byte must be NUL and the first must not be, which together with the check for two NULs
// in a row rules out empty pieces. So 61 00 62 00 passes as "a", "b", while 00 00 00 01 fails at
// its last byte and 61 00 00 00 at the doubled NUL.
bool is_string_list(Value v) {
    if (v.empty() || v.back() != 0 || v.front() == 0) return false;
    for (std::size_t i = 0; i + 1 < v.size(); ++i) {
        if (v[i] == 0) {
            if (v[i + 1] == 0) return false;  // an empty piece reads better as bytes
        } else if (!printable(v[i])) {
            return false;
        }
    }
    return true;
}

// The longest result is 0x, 16 digits and the NUL, 19 characters in all, so the buffer cannot
// truncate.
std::string hex(std::uint64_t n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(n));
    return buf;
}

std::string hex_byte(std::uint8_t b) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", b);
    return buf;
}

std::string cells_text(Value v) {
    std::string out;
    // Stops before an incomplete last cell, so the load never reads past the end; callers make
    // sure the length is a multiple of 4 beforehand, or the tail would be dropped silently.
    for (std::size_t i = 0; i + 4 <= v.size(); i += 4) {
        if (i) out += ' ';
        out += hex(fdt_load_be32(v.data() + i));
    }
    return out;
}

std::string bytes_text(Value v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ' ';
        out += hex_byte(v[i]);
    }
    return out;
}

std::string bracketed(char open, const std::string &inner, char close) {
    std::string out(1, open);
    out += inner;
    out += close;
    return out;
}

// The strings of a value that ends in NUL.
std::vector<std::string_view> pieces(Value v) {
    // The views point into v's bytes and are valid only as long as those are. A piece is added at
    // its NUL, so bytes after the last NUL would be lost, which is why callers check the final
    // byte first.
    std::vector<std::string_view> out;
    const char *p = reinterpret_cast<const char *>(v.data());
    std::size_t start = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] == 0) {
            out.emplace_back(p + start, i - start);
            start = i + 1;
        }
    return out;
}

std::string length_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Most significant byte first: 0x102 in 4 bytes gives 00 00 01 02. Higher bits than the width
// holds are dropped, so the range has to be checked before.
void put_be(Bytes &out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Bytes as source writes them, [00 11 22] or [001122]: pairs of hex
// digits, optionally separated by blanks (or ':', as MAC addresses are
// written), optionally in brackets.
void parse_hex_bytes(const std::string &arg, Bytes &out) {
    std::string_view text = arg;
    const auto bad = [&](const std::string &why) -> ValueError {
        return ValueError("bad bytes \"" + arg + "\": " + why + " (bytes are pairs of hex digits, optionally spaced)");
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '[') {
        // A lone "[" is its own last character and is refused here, so the text has at least two
        // characters when both brackets are cut off.
        if (text.back() != ']') throw bad("no ']' after '['");
        text = text.substr(1, text.size() - 2);
    }
    std::size_t i = 0;
    while (i < text.size()) {
        if (blank(text[i]) || text[i] == ':') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !blank(text[end]) && text[end] != ':') ++end;
        const std::string_view group = text.substr(i, end - i);
        for (char c : group)
            if (hex_digit(c) < 0) throw bad(std::string("'") + c + "' is not a hex digit");
        // Digits pair up only within a group: "0011 22" gives three bytes, but "1 23 4" is refused
        // instead of being read across the blanks as 12 34.
        if (group.size() % 2)
            throw bad("\"" + std::string(group) + "\" is " + (group.size() == 1 ? "one hex digit" : "an odd number of hex digits") +
                      ", not pairs");
        for (std::size_t k = 0; k < group.size(); k += 2)
            out.push_back(static_cast<std::uint8_t>(hex_digit(group[k]) * 16 + hex_digit(group[k + 1])));
        i = end;
    }
}

void parse_numbers(const std::vector<std::string> &args, Bytes &out, int width, const char *what) {
    if (args.empty()) throw ValueError(std::string("no value given for ") + what);
    // The limit matches the width written by put_be, so a number that parses loses no bits.
    const std::uint64_t max = width == 8 ? UINT64_MAX : UINT32_MAX;
    for (const std::string &a : args) {
        std::string why;
        const auto n = parse_number(a, max, &why);
        if (!n) throw ValueError("bad " + std::string(what) + " \"" + a + "\": " + why);
        put_be(out, *n, width);
    }
}

// A C integer suffix (U, L, UL, LL or ULL, either case), which source
// text accepts and ignores.
std::string_view without_suffix(std::string_view text) {
    // Longer suffixes come first, because only one is removed: trying "l" first would turn "10ull"
    // into "10ul", which then fails as a number. Text that is nothing but a suffix is left whole
    // and fails at its first letter. Setting bit 0x20 lowers the letter's case.
    for (std::string_view suffix : {"ull", "ul", "ll", "u", "l"}) {
        if (text.size() <= suffix.size()) continue;
        const std::string_view tail = text.substr(text.size() - suffix.size());
        bool same = true;
        for (std::size_t i = 0; i < tail.size(); ++i) same = same && (tail[i] | 0x20) == suffix[i];
        if (same) return text.substr(0, text.size() - suffix.size());
    }
    return text;
}

// The value read by its form: strings, cells or bytes.
ValueType type_of_form(Value v) {
    switch (form_of(v)) {
    case ValueForm::kStrings: return ValueType::kStrings;
    case ValueForm::kCells: return ValueType::kCells;
    // An empty value has no type of its own; as bytes it prints as nothing and passes without a
    // length check.
    case ValueForm::kEmpty:
    case ValueForm::kBytes: return ValueType::kBytes;
    }
    return ValueType::kBytes;
}

}  // namespace

ValueForm form_of(Value v) {
    if (v.empty()) return ValueForm::kEmpty;
    // Strings are tried before the length, since text often fills whole cells: 61 62 63 00 is
    // "abc", not <0x61626300>.
    if (is_string_list(v)) return ValueForm::kStrings;
    return v.size() % 4 == 0 ? ValueForm::kCells : ValueForm::kBytes;
}

std::string source_text(Value v) {
    switch (form_of(v)) {
    case ValueForm::kEmpty: return "";
    case ValueForm::kStrings: {
        std::string out;
        for (std::string_view s : pieces(v)) {
            if (!out.empty()) out += ", ";
            out += quoted(s);
        }
        return out;
    }
    case ValueForm::kCells: return bracketed('<', cells_text(v), '>');
    case ValueForm::kBytes: return bracketed('[', bytes_text(v), ']');
    }
    return "";
}

const std::vector<std::string> &value_type_names() {
    static const std::vector<std::string> names = {"string", "strings", "u32", "u64", "cells", "bytes"};
    return names;
}

std::optional<ValueType> value_type_named(std::string_view name) {
    // Parallel to the list in value_type_names: the index of a name picks its type, so both must
    // change together and keep the same order.
    static const ValueType types[] = {ValueType::kString, ValueType::kStrings, ValueType::kU32,
                                      ValueType::kU64, ValueType::kCells, ValueType::kBytes};
    for (std::size_t i = 0; i < value_type_names().size(); ++i)
        if (value_type_names()[i] == name) return types[i];
    return std::nullopt;
}

std::string typed_text(Value v, ValueType type) {
    switch (type) {
    case ValueType::kAuto: return source_text(v);
    case ValueType::kString: {
        if (v.empty() || v.back() != 0) throw ValueError("not a string: no NUL at its end");
        const auto p = pieces(v);
        // A single NUL byte counts as one empty string and is accepted; 61 00 62 00 holds two and
        // is refused. Unlike form_of, this does not ask for printable characters.
        if (p.size() != 1) throw ValueError("not one string: it holds " + std::to_string(p.size()) + " (try --type strings)");
        return std::string(p[0]);
    }
    case ValueType::kStrings: {
        if (v.empty()) return "";
        if (v.back() != 0) throw ValueError("not a string list: no NUL at its end");
        std::string out;
        for (std::string_view s : pieces(v)) {
            if (!out.empty()) out += '\n';
            out += s;
        }
        return out;
    }
    case ValueType::kU32:
        if (v.size() != 4) throw ValueError("not a u32: " + length_text(v.size()) + ", not 4");
        return std::to_string(fdt_load_be32(v.data()));
    case ValueType::kU64:
        if (v.size() != 8) throw ValueError("not a u64: " + length_text(v.size()) + ", not 8");
        return std::to_string(fdt_load_be64(v.data()));
    case ValueType::kCells:
        if (v.size() % 4) throw ValueError("not cells: " + length_text(v.size()) + " is not a multiple of 4");
        return cells_text(v);
    case ValueType::kBytes: return bytes_text(v);
    }
    return "";
}

Bytes parse_values(const std::vector<std::string> &args, ValueType type) {
    Bytes out;
    switch (type) {
    case ValueType::kAuto:
    case ValueType::kString:
        if (args.size() != 1)
            throw ValueError("a string takes exactly one VALUE, " + std::to_string(args.size()) +
                             " given (quote it, or use --type strings)");
        out.assign(args[0].begin(), args[0].end());
        out.push_back(0);
        break;
    // Without arguments, strings and bytes produce an empty value, whereas the number types refuse
    // an empty list in parse_numbers.
    case ValueType::kStrings:
        for (const std::string &a : args) {
            out.insert(out.end(), a.begin(), a.end());
            out.push_back(0);
        }
        break;
    case ValueType::kU32: parse_numbers(args, out, 4, "u32"); break;
    case ValueType::kCells: parse_numbers(args, out, 4, "cell"); break;
    case ValueType::kU64: parse_numbers(args, out, 8, "u64"); break;
    case ValueType::kBytes:
        for (const std::string &a : args) parse_hex_bytes(a, out);
        break;
    }
    return out;
}

std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max, std::string *why) {
    const auto fail = [&](std::string reason) -> std::optional<std::uint64_t> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    const std::string max_text = hex(max);
    // The suffix goes first, so that "0u" becomes a plain "0", which is too short for the octal
    // branch and reads as decimal zero.
    std::string_view digits = without_suffix(text);
    unsigned base = 10;
    const char *base_name = "decimal";
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        base_name = "hex";
        digits.remove_prefix(2);
        if (digits.empty()) return fail("no hex digits after 0x");
    } else if (digits.size() >= 2 && digits[0] == '0') {
        base = 8;  // a leading 0 means octal, as in source text
        base_name = "octal";
        digits.remove_prefix(1);
    }
    if (digits.empty()) return fail("not a number");
    std::uint64_t n = 0;
    for (char c : digits) {
        const int d = hex_digit(c);
        if (d < 0 || static_cast<unsigned>(d) >= base) {
            std::string reason = std::string("'") + c + "' is not " + (base == 8 ? "an " : "a ") + base_name + " digit";
            if (base == 8 && d >= 0 && d < 10) reason += " (a leading 0 makes the number octal)";
            return fail(reason);
        }
        // Tests before multiplying, so n * base + d can neither wrap nor pass max. With max 255 in
        // decimal, n = 25 and digit 5 give 250 / 10 = 25 and pass; digit 6 gives 249 / 10 = 24 and
        // is refused. The subtraction is unsigned, so max must be no smaller than the largest
        // digit of the base.
        if (n > (max - static_cast<unsigned>(d)) / base) return fail("larger than " + max_text);
        n = n * base + static_cast<unsigned>(d);
    }
    return n;
}

std::string numbers_text(Value v, ValueType type, bool in_hex) {
    std::size_t width = 4;
    switch (type) {
    case ValueType::kString:
    case ValueType::kStrings: throw ValueError("a string type has no numbers to print");
    case ValueType::kU32:
        if (v.size() != 4) throw ValueError("not a u32: " + length_text(v.size()) + ", not 4");
        break;
    case ValueType::kU64:
        if (v.size() != 8) throw ValueError("not a u64: " + length_text(v.size()) + ", not 8");
        width = 8;
        break;
    case ValueType::kCells:
        if (v.size() % 4) throw ValueError("not cells: " + length_text(v.size()) + " is not a multiple of 4");
        break;
    case ValueType::kBytes: width = 1; break;
    // Goes by length alone, not by form_of, so a string comes out as numbers too: "abc" with its
    // NUL is one 4-byte number.
    case ValueType::kAuto: width = v.size() % 4 == 0 ? 4 : 1; break;
    }
    std::string out;
    for (std::size_t i = 0; i + width <= v.size(); i += width) {
        std::uint64_t n = 0;
        for (std::size_t k = 0; k < width; ++k) n = (n << 8) | v[i + k];
        if (i) out += ' ';
        out += in_hex ? hex(n) : std::to_string(n);
    }
    return out;
}

std::string raw_text(Value v, ValueType type) {
    // kAuto is resolved to a concrete type first, because typed_text would answer it with the
    // quoted and bracketed source form.
    return typed_text(v, type == ValueType::kAuto ? type_of_form(v) : type);
}

}  // namespace tovu::tool
