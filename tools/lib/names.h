// The naming rules of the Devicetree Specification (section 2.2): node
// names "name[@unit-address]" of letters, digits and , . _ + -, starting
// with a letter, the name part 1 to 31 characters; property names of 1 to
// 31 letters, digits and , . _ + ? # -; labels as in source files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovu::tool {

// What is wrong with a node name, or nothing when it follows the rules.
std::optional<std::string> node_name_problem(std::string_view name);
// The same for a property name.
std::optional<std::string> property_name_problem(std::string_view name);
// Whether name can stand as a label in source text: [A-Za-z_][A-Za-z0-9_]*.
bool is_label(std::string_view name);
// The unit address of a node name (after '@'), empty when there is none.
std::string_view unit_address(std::string_view name);
// The node name without its unit address.
std::string_view base_name(std::string_view name);

}  // namespace tovu::tool
