// Values as text: the form chosen for each kind of bytes, escapes, the
// typed forms of get and the parsing of set's arguments.
#include <gtest/gtest.h>

#include "value_text.h"

using namespace tovu::tool;

namespace {

// Copies the whole string, NULs included. Literals with a NUL inside are therefore built with an
// explicit length in the tables, since the constructor from a plain literal stops at the first
// NUL.
Bytes b(const std::string &s) { return Bytes(s.begin(), s.end()); }

struct FormCase {
    const char *what;
    std::string bytes;
    std::string text;
};

TEST(ValueText, EachValueInTheFormItsBytesAre) {
    // A value is text if it ends in a NUL and its pieces are non-empty and printable, where tab,
    // newline and carriage return also count and are escaped. Otherwise a length that is a
    // multiple of 4 gives cells, and what remains gives bytes. So "a" with two NULs holds an empty
    // piece and, at 3 bytes, prints as [61 00 00], while a NUL, "a" and two NULs make the cell
    // 0x00610000, printed without leading zeros.
    const FormCase cases[] = {
        {"empty", std::string(), ""},
        {"one string", std::string("okay\0", 5), "\"okay\""},
        {"string list", std::string("a,b\0c\0", 6), "\"a,b\", \"c\""},
        {"escapes", std::string("q\"b\\t\tn\nr\r\0", 11), "\"q\\\"b\\\\t\\tn\\nr\\r\""},
        {"one cell", std::string("\0\0\0\x2a", 4), "<0x2a>"},
        {"cells", std::string("\x12\x34\x56\x78\0\0\0\0", 8), "<0x12345678 0x0>"},
        {"odd bytes", std::string("\x00\x11\xff", 3), "[00 11 ff]"},
        {"no NUL at end, 4 bytes", "abcd", "<0x61626364>"},
        {"no NUL at end, odd", "abc", "[61 62 63]"},
        {"empty string piece", std::string("a\0\0", 3), "[61 00 00]"},
        {"leading NUL", std::string("\0a\0\0", 4), "<0x610000>"},
        {"lone NUL", std::string("\0", 1), "[00]"},
        {"non-printable", std::string("a\x01\0", 3), "[61 01 00]"},
        {"high byte", std::string("\xe9t\xe9\0", 4), "<0xe974e900>"},
    };
    for (const auto &c : cases) EXPECT_EQ(source_text(b(c.bytes)), c.text) << c.what;
}

TEST(ValueText, QuotedEscapesEveryNonPrintableByte) {
    // Unlike source_text, quoted does not turn to another form for such bytes; it writes each one
    // as a two-digit hex escape.
    EXPECT_EQ(tovu::tool::quoted(std::string("\x01\x7f\xff", 3)), "\"\\x01\\x7f\\xff\"");
    EXPECT_EQ(tovu::tool::quoted(""), "\"\"");
}

struct TypedCase {
    ValueType type;
    std::string bytes;
    std::string text;  // expected output, or the start of the error
    bool ok;
};

TEST(ValueText, TypedFormsAndTheirRefusals) {
    // Numbers are stored with the high byte first: 00 00 01 00 is 256 as a u32, and 00 00 00 01
    // followed by four zero bytes is 2 to the power 32, or 4294967296, as a u64. The single-number
    // types want their exact length, while cells takes any multiple of 4.
    const TypedCase cases[] = {
        {ValueType::kString, std::string("console=ttyS0\0", 14), "console=ttyS0", true},
        {ValueType::kString, "abcd", "not a string: no NUL at its end", false},
        {ValueType::kString, std::string("a\0b\0", 4), "not one string: it holds 2", false},
        {ValueType::kStrings, std::string("a\0b\0", 4), "a\nb", true},
        {ValueType::kStrings, "ab", "not a string list", false},
        {ValueType::kU32, std::string("\0\0\x01\0", 4), "256", true},
        {ValueType::kU32, std::string("\0\0\x01", 3), "not a u32: 3 bytes, not 4", false},
        {ValueType::kU64, std::string("\0\0\0\x01\0\0\0\0", 8), "4294967296", true},
        {ValueType::kU64, std::string("\0\0\0\x01", 4), "not a u64: 4 bytes, not 8", false},
        {ValueType::kCells, std::string("\0\0\0\x01\0\0\0\x02", 8), "0x1 0x2", true},
        {ValueType::kCells, "abcde", "not cells: 5 bytes is not a multiple of 4", false},
        {ValueType::kBytes, std::string("\x0a\0", 2), "0a 00", true},
    };
    for (const auto &c : cases) {
        if (c.ok) {
            EXPECT_EQ(typed_text(b(c.bytes), c.type), c.text);
        } else {
            // Caught by hand because EXPECT_THROW alone would not look at the message.
            try {
                typed_text(b(c.bytes), c.type);
                ADD_FAILURE() << "accepted " << c.text;
            } catch (const ValueError &e) {
                // rfind with position 0 can match only at the start, so this tests for a prefix
                // without searching the rest of the message.
                EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
            }
        }
    }
}

// The bytes are compared only when ok is true; a refused case leaves them empty.
struct ParseCase {
    ValueType type;
    std::vector<std::string> args;
    std::string bytes;
    bool ok;
};

TEST(ValueText, SetArgumentsParseOrAreRefused) {
    // A u32 or cells argument adds 4 bytes, so "0x10" and "7" make 8 bytes. 4294967295 is the
    // largest value that fits and one more is refused, not wrapped. A U or L suffix is accepted in
    // either case, but not twice as in "7UU" and not without digits. For bytes, spaces and colons
    // may stand between pairs of digits but not within one, and an opening bracket must be closed.
    // An empty argument list is an empty value for strings and bytes, but an error for a single
    // string or a u32.
    const ParseCase cases[] = {
        {ValueType::kAuto, {"hello"}, std::string("hello\0", 6), true},
        {ValueType::kString, {""}, std::string("\0", 1), true},
        {ValueType::kString, {"a", "b"}, "", false},
        {ValueType::kString, {}, "", false},
        {ValueType::kStrings, {"a", "bc"}, std::string("a\0bc\0", 5), true},
        {ValueType::kStrings, {}, "", true},
        {ValueType::kU32, {"0x10", "7"}, std::string("\0\0\0\x10\0\0\0\x07", 8), true},
        {ValueType::kU32, {"4294967295"}, "\xff\xff\xff\xff", true},
        {ValueType::kU32, {"4294967296"}, "", false},
        {ValueType::kU32, {"-1"}, "", false},
        {ValueType::kU32, {"12x"}, "", false},
        {ValueType::kU32, {"0x"}, "", false},
        {ValueType::kU32, {""}, "", false},
        {ValueType::kU32, {}, "", false},
        {ValueType::kCells, {"1"}, std::string("\0\0\0\x01", 4), true},
        {ValueType::kU64, {"0x100000000"}, std::string("\0\0\0\x01\0\0\0\0", 8), true},
        {ValueType::kU64, {"0x10000000000000000"}, "", false},
        // Integers as devicetree source reads them: a leading 0 is octal.
        {ValueType::kCells, {"010", "0", "00", "017"}, std::string("\0\0\0\x08\0\0\0\0\0\0\0\0\0\0\0\x0f", 16), true},
        {ValueType::kCells, {"08"}, "", false},
        {ValueType::kCells, {"019"}, "", false},
        {ValueType::kCells, {"7U", "7l", "0x7UL", "07ull", "7LL"}, std::string("\0\0\0\x07\0\0\0\x07\0\0\0\x07\0\0\0\x07\0\0\0\x07", 20), true},
        {ValueType::kCells, {"U"}, "", false},
        {ValueType::kCells, {"7UU"}, "", false},
        {ValueType::kBytes, {"de ad", "be:ef", "00"}, std::string("\xde\xad\xbe\xef\x00", 5), true},
        {ValueType::kBytes, {"[0011 22]", "dead"}, std::string("\x00\x11\x22\xde\xad", 5), true},
        {ValueType::kBytes, {"abc"}, "", false},
        {ValueType::kBytes, {"zz"}, "", false},
        {ValueType::kBytes, {"d e"}, "", false},
        {ValueType::kBytes, {"de-ad"}, "", false},
        {ValueType::kBytes, {"[de"}, "", false},
        {ValueType::kBytes, {}, "", true},
    };
    // The first argument labels a failure, with a guard for the cases that have no arguments at
    // all.
    for (const auto &c : cases) {
        if (c.ok)
            EXPECT_EQ(parse_values(c.args, c.type), b(c.bytes)) << (c.args.empty() ? "" : c.args[0]);
        else
            EXPECT_THROW(parse_values(c.args, c.type), ValueError) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST(ValueText, NumbersAndRawForms) {
    // As cells these bytes are 0x1000 and 0xa. As one u64 they are 0x100000000a, which is 4096 *
    // 2^32 + 10 = 17592186044426.
    const Bytes cells = b(std::string("\0\0\x10\0\0\0\0\x0a", 8));
    EXPECT_EQ(numbers_text(cells, ValueType::kAuto, false), "4096 10");
    EXPECT_EQ(numbers_text(cells, ValueType::kAuto, true), "0x1000 0xa");
    EXPECT_EQ(numbers_text(cells, ValueType::kU64, false), "17592186044426");
    EXPECT_EQ(numbers_text(cells, ValueType::kBytes, false), "0 0 16 0 0 0 0 10");
    // With no type given, 3 bytes cannot be cells, so each byte is a number of its own.
    EXPECT_EQ(numbers_text(b("abc"), ValueType::kAuto, true), "0x61 0x62 0x63");
    // Text has no numeric form, and 3 bytes are not whole u32 values: both throw instead of giving
    // partial output.
    EXPECT_THROW(numbers_text(cells, ValueType::kString, false), ValueError);
    EXPECT_THROW(numbers_text(b("abc"), ValueType::kU32, false), ValueError);
    // The raw form of strings has no quotes and puts each string on its own line.
    EXPECT_EQ(raw_text(b(std::string("a\0b c\0", 6)), ValueType::kAuto), "a\nb c");
    EXPECT_EQ(raw_text(cells, ValueType::kAuto), "0x1000 0xa");
    EXPECT_EQ(raw_text(b("abc"), ValueType::kAuto), "61 62 63");
    EXPECT_EQ(raw_text({}, ValueType::kAuto), "");
}

TEST(ValueText, NumberErrorsSayWhatIsWrong) {
    std::string why;
    EXPECT_FALSE(parse_number("08", UINT32_MAX, &why));
    EXPECT_EQ(why, "'8' is not an octal digit (a leading 0 makes the number octal)");
    // One more than the limit passed in. The message prints that limit in hex, whatever base the
    // number was written in.
    EXPECT_FALSE(parse_number("0x100000000", UINT32_MAX, &why));
    EXPECT_EQ(why, "larger than 0xffffffff");
    EXPECT_FALSE(parse_number("1a", UINT32_MAX, &why));
    EXPECT_EQ(why, "'a' is not a decimal digit");
}

TEST(ValueText, TypeNames) {
    // Any name offered to the user must also be understood when it comes back as an argument.
    for (const std::string &n : value_type_names()) EXPECT_TRUE(value_type_named(n)) << n;
    EXPECT_FALSE(value_type_named("int"));
}

}  // namespace
