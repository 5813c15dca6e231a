// The JSON forms of what the read-side subcommands print (--format json),
// built with nlohmann::json in key order as documented in the manual.
// Names and paths are strings; a byte that is not part of valid UTF-8 is
// printed as U+FFFD, since JSON text is Unicode.
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

#include "lint.h"
#include "tree_model.h"
#include "value_text.h"

namespace tovu::tool {

using Json = nlohmann::ordered_json;

// The document, indented, and a newline.
void print_json(std::ostream &out, const Json &document);

// {"form": F, "value": V}: by the type, or else by the value's form:
// "empty" null, "strings" [strings], "cells" [numbers], "bytes"
// [numbers]; for a type, its name with a string, [strings], a number or
// [numbers]. Throws ValueError when the value does not fit the type.
Json value_json(Value v, ValueType type);

// {"name": N, "length": bytes, "form": F, "value": V}.
Json property_json(const Property &p, ValueType type);

// {"rule": R, "path": P, "property": NAME or null, "message": M}.
Json finding_json(const Tree &t, const Finding &f);
Json finding_json(const BlobView &b, const Finding &f);

}  // namespace tovu::tool
