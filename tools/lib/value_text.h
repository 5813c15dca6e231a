// Property values as text: the devicetree-source form that dump and get
// print (strings, <cells> or [bytes], whichever the bytes are, escaped so
// that every byte can be read back), the typed forms of get --type, and
// the parsing of set's VALUE arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"
#include "tovu_fdt/names.hpp"

namespace tovu::tool {

using Value = std::span<const std::uint8_t>;

enum class ValueForm { kEmpty, kStrings, kCells, kBytes };

// Strings when the value is one or more non-empty printable strings, each
// NUL-terminated; else cells when the length is a multiple of 4; else bytes.
ValueForm form_of(Value v);

// The value in source form: "a", "b" or <0x1 0x2> or [01 02]; "" for an
// empty value (which source writes as a bare "name;").
std::string source_text(Value v);

// A string in double quotes with \" \\ \n \t \r and \xHH escapes (the
// devicetree layer's, shared with the lint's messages).
using dts::quoted;

enum class ValueType { kAuto, kString, kStrings, kU32, kU64, kCells, kBytes };

// "string", "strings", "u32", "u64", "cells", "bytes".
std::optional<ValueType> value_type_named(std::string_view name);
const std::vector<std::string> &value_type_names();

// A value that does not fit the requested type, or VALUE text that does
// not parse; the message says why in words.
class ValueError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// get's output: source_text for kAuto; the string itself; one string a
// line; u32 and u64 in decimal; cells as 0x... words; bytes as hex pairs.
// Throws ValueError when the value's length or content does not fit.
std::string typed_text(Value v, ValueType type);

// set's VALUE arguments as property bytes (kAuto counts as kString).
// Throws ValueError for a bad number, hex text or argument count.
Bytes parse_values(const std::vector<std::string> &args, ValueType type);

// A number as set and find take it, read as devicetree source reads
// integers: 0x hex, a leading 0 octal ("08" is refused), else decimal,
// with an optional U, L, UL, LL or ULL suffix; at most max. When it is
// none, *why (if given) says what is wrong.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max, std::string *why = nullptr);

// get --format dec and hex: the value as numbers, space-separated, of
// the type's width (u32 and cells 4 bytes, u64 8, bytes 1; by form 4
// when the length is a multiple of 4, else 1). Throws ValueError for a
// string type or a length that does not fit.
std::string numbers_text(Value v, ValueType type, bool in_hex);

// get --format raw: the value without source decoration, by the type or
// else by its form: strings unquoted, one a line; cells as 0x... words;
// bytes as hex pairs; nothing for an empty value.
std::string raw_text(Value v, ValueType type);

}  // namespace tovu::tool
