// The naming rules of the Devicetree Specification (section 2.2): node
// names "name[@unit-address]" of letters, digits and , . _ + -, starting
// with a letter, the name part 1 to 31 characters; property names of 1 to
// 31 letters, digits and , . _ + ? # -; labels as in source files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovu::tool {

// The longest node name (without its unit address) or property name.
inline constexpr std::size_t kMaxNameLength = 31;

// What is wrong with the characters of a node name (an empty name or
// unit address, a character outside the set), or nothing.
std::optional<std::string> node_name_problem(std::string_view name);
// The same for a property name.
std::optional<std::string> property_name_problem(std::string_view name);
// The character rules in words, for messages.
const char *node_name_rule();
const char *property_name_rule();

// Whether the name part of a node name (or a property name) is longer
// than kMaxNameLength.
bool node_name_too_long(std::string_view name);
bool property_name_too_long(std::string_view name);
// Whether a node name starts with a letter, as the rules ask.
bool node_name_starts_with_letter(std::string_view name);

// Whether name can stand as a label in source text: [A-Za-z_][A-Za-z0-9_]*.
bool is_label(std::string_view name);
// The unit address of a node name (after '@'), empty when there is none.
std::string_view unit_address(std::string_view name);
// The node name without its unit address.
std::string_view base_name(std::string_view name);

}  // namespace tovu::tool
