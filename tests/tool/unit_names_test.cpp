// The Devicetree Specification's naming rules as the lint applies them.
#include <gtest/gtest.h>

#include "names.h"

using namespace tovu::tool;

namespace {

TEST(Names, NodeNames) {
    // The flag says whether the name is acceptable. The base name and the unit address are checked
    // apart: "@10" lacks the first, "uart@" has an "@" with nothing after it, and a second "@" is
    // refused.
    const std::pair<const char *, bool> cases[] = {
        {"cpus", true},           {"memory@80000000", true}, {"i2c@1,0", true},
        {"a.b_c+d-e,f", true},    {"Serial", true},          {"1w@0", true},
        {"", false},              {"@10", false},            {"uart@", false},
        {"bad name", false},      {"a#b", false},            {"a?b", false},
        {"x@1@2", false},         {"u@1:2", false},          {"a{b", false},
        {"a\"b", false},
    };
    for (const auto &[name, ok] : cases) EXPECT_EQ(!node_name_problem(name), ok) << name;
    // Length and the first letter are rules of their own (strict ones in the lint).
    EXPECT_FALSE(node_name_too_long("abcdefghijklmnopqrstuvwxyz01234"));   // 31 characters
    // 26 letters and 6 digits make 32, the first length past the limit of 31.
    EXPECT_TRUE(node_name_too_long("abcdefghijklmnopqrstuvwxyz012345"));   // 32
    EXPECT_FALSE(node_name_too_long("abcdefghijklmnopqrstuvwxyz01234@1"));  // the unit address does not count
    EXPECT_FALSE(node_name_starts_with_letter("1w@0"));
    EXPECT_TRUE(node_name_starts_with_letter("w1@0"));
}

TEST(Names, PropertyNames) {
    // Property names differ from node names in allowing "#" and "?", and in refusing "@".
    const std::pair<const char *, bool> cases[] = {
        {"compatible", true}, {"#address-cells", true}, {"linux,phandle", true}, {"wakeup?", true},
        {"1st", true},        {"", false},              {"a b", false},          {"a=b", false},
        {"a@b", false},
    };
    for (const auto &[name, ok] : cases) EXPECT_EQ(!property_name_problem(name), ok) << name;
    // The limit of 31 characters applies to the whole property name, as there is no unit address
    // to leave out.
    EXPECT_FALSE(property_name_too_long(std::string(31, 'p')));
    EXPECT_TRUE(property_name_too_long(std::string(32, 'p')));
}

TEST(Names, LabelsAndUnitAddresses) {
    EXPECT_TRUE(is_label("uart0"));
    EXPECT_TRUE(is_label("_x"));
    EXPECT_FALSE(is_label("0uart"));
    // A hyphen is fine in a node name but not in a label.
    EXPECT_FALSE(is_label("a-b"));
    EXPECT_EQ(unit_address("serial@1000"), "1000");
    // A name without "@" gives an empty unit address, not an error.
    EXPECT_EQ(unit_address("chosen"), "");
    EXPECT_EQ(base_name("serial@1000"), "serial");
}

}  // namespace
