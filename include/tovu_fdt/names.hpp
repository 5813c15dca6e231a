/**
 * @file names.hpp
 * @brief The naming rules of the Devicetree Specification (section 2.2):
 *        node names "name[@unit-address]" of letters, digits and , . _ + -,
 *        starting with a letter, the name part 1 to 31 characters; property
 *        names of 1 to 31 letters, digits and , . _ + ? # -; labels as in
 *        source files.
 */
#ifndef TOVU_FDT_NAMES_HPP
#define TOVU_FDT_NAMES_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovu::dts {

/// The longest node name (without its unit address) or property name.
inline constexpr std::size_t kMaxNameLength = 31;

/// Whether node_name_problem() finds nothing, in one pass over the name:
/// the lint asks it of every node.
/// @param name the node's full name
/// @return true for a name with nothing to report.
bool node_name_is_sound(std::string_view name);

/// What is wrong with the characters of a node name.
/// @param name a node name with its unit address
/// @return the problem in words (an empty name or unit address, a character outside the set), or nothing.
std::optional<std::string> node_name_problem(std::string_view name);
/// What is wrong with the characters of a property name.
/// @param name a property name
/// @return the problem in words, or nothing.
std::optional<std::string> property_name_problem(std::string_view name);
/// The node name character rule in words, for messages.
/// @return the rule.
const char *node_name_rule();
/// The property name character rule in words, for messages.
/// @return the rule.
const char *property_name_rule();

/// Whether the name part of a node name is too long.
/// @param name a node name
/// @return true when the part before '@' is longer than kMaxNameLength.
bool node_name_too_long(std::string_view name);
/// Whether a property name is too long.
/// @param name a property name
/// @return true when it is longer than kMaxNameLength.
bool property_name_too_long(std::string_view name);
/// Whether a node name starts with a letter, as the rules ask.
/// @param name a node name
/// @return true when its first character is a letter.
bool node_name_starts_with_letter(std::string_view name);

/// Whether a name can stand as a label in source text.
/// @param name the name
/// @return true for [A-Za-z_][A-Za-z0-9_]*.
bool is_label(std::string_view name);
/// The unit address of a node name.
/// @param name a node name
/// @return the part after '@', empty when there is none.
std::string_view unit_address(std::string_view name);
/// The node name without its unit address.
/// @param name a node name
/// @return the part before '@'.
std::string_view base_name(std::string_view name);

/// A string in double quotes for messages, with the escapes `\"` `\\` `\n`
/// `\t` `\r` and `\xHH`.
/// @param s the string
/// @return the quoted text.
std::string quoted(std::string_view s);

}  // namespace tovu::dts

#endif  // TOVU_FDT_NAMES_HPP
