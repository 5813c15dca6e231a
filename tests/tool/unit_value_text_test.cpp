// Values as text: the form chosen for each kind of bytes, escapes, the
// typed forms of get and the parsing of set's arguments.
#include <gtest/gtest.h>

#include "value_text.h"

using namespace tovu::tool;

namespace {

Bytes b(const std::string &s) { return Bytes(s.begin(), s.end()); }

struct FormCase {
    const char *what;
    std::string bytes;
    std::string text;
};

TEST(ValueText, EachValueInTheFormItsBytesAre) {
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
            try {
                typed_text(b(c.bytes), c.type);
                ADD_FAILURE() << "accepted " << c.text;
            } catch (const ValueError &e) {
                EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
            }
        }
    }
}

struct ParseCase {
    ValueType type;
    std::vector<std::string> args;
    std::string bytes;
    bool ok;
};

TEST(ValueText, SetArgumentsParseOrAreRefused) {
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
        {ValueType::kBytes, {"de ad", "be:ef", "00"}, std::string("\xde\xad\xbe\xef\x00", 5), true},
        {ValueType::kBytes, {"abc"}, "", false},
        {ValueType::kBytes, {"zz"}, "", false},
        {ValueType::kBytes, {}, "", true},
    };
    for (const auto &c : cases) {
        if (c.ok)
            EXPECT_EQ(parse_values(c.args, c.type), b(c.bytes)) << (c.args.empty() ? "" : c.args[0]);
        else
            EXPECT_THROW(parse_values(c.args, c.type), ValueError) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST(ValueText, TypeNames) {
    for (const std::string &n : value_type_names()) EXPECT_TRUE(value_type_named(n)) << n;
    EXPECT_FALSE(value_type_named("int"));
}

}  // namespace
