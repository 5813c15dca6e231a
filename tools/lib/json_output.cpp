/*
 * Builds JSON documents from property values and lint findings, and prints them. A value is
 * decoded either by the type the caller names or, for kAuto, by the form its bytes suggest.
 * Documents are complete before print_json sees them, so a value that does not fit its type throws
 * before any of its JSON is written.
 */
#include "json_output.h"

#include "tovu_fdt.h"

namespace tovu::tool {
namespace {

// Reads big-endian groups of width bytes: 00 00 01 02 with width 4 gives 258. Bytes left over
// after the last full group are dropped, so callers pass a width that divides the size.
Json numbers(Value v, std::size_t width) {
    Json list = Json::array();
    for (std::size_t i = 0; i + width <= v.size(); i += width) {
        std::uint64_t n = 0;
        for (std::size_t k = 0; k < width; ++k) n = (n << 8) | v[i + k];
        list.push_back(n);
    }
    return list;
}

// Each NUL ends one string, so "a\0\0" gives "a" and "". Bytes after the last NUL would be left
// out.
Json strings(Value v) {
    Json list = Json::array();
    std::size_t start = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] == 0) {
            list.push_back(std::string(reinterpret_cast<const char *>(v.data()) + start, i - start));
            start = i + 1;
        }
    return list;
}

const char *type_name(ValueType type) {
    switch (type) {
    case ValueType::kAuto: break;
    case ValueType::kString: return "string";
    case ValueType::kStrings: return "strings";
    case ValueType::kU32: return "u32";
    case ValueType::kU64: return "u64";
    case ValueType::kCells: return "cells";
    case ValueType::kBytes: return "bytes";
    }
    return "";
}

Json typed_value(Value v, ValueType type) {
    // typed_text refuses what does not fit the type, with the reason.
    const std::string text = typed_text(v, type);
    switch (type) {
    case ValueType::kString: return text;
    case ValueType::kStrings: return strings(v);
    // These loads check no length themselves; the typed_text call has to stay ahead of them, even
    // though its text is used for kString alone.
    case ValueType::kU32: return fdt_load_be32(v.data());
    case ValueType::kU64: return fdt_load_be64(v.data());
    case ValueType::kCells: return numbers(v, 4);
    case ValueType::kAuto:
    case ValueType::kBytes: break;
    }
    return numbers(v, 1);
}

}  // namespace

// With the replace handler, dump() substitutes invalid UTF-8; its default handler would throw
// instead.
void print_json(std::ostream &out, const Json &document) {
    out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

Json value_json(Value v, ValueType type) {
    if (type != ValueType::kAuto) return Json{{"form", type_name(type)}, {"value", typed_value(v, type)}};
    switch (form_of(v)) {
    case ValueForm::kEmpty: return Json{{"form", "empty"}, {"value", nullptr}};
    case ValueForm::kStrings: return Json{{"form", "strings"}, {"value", strings(v)}};
    case ValueForm::kCells: return Json{{"form", "cells"}, {"value", numbers(v, 4)}};
    case ValueForm::kBytes: break;
    }
    return Json{{"form", "bytes"}, {"value", numbers(v, 1)}};
}

// The length counts bytes, whatever the value is shown as: two cells give 8. update() appends form
// and value after the first two keys.
Json property_json(const Property &p, ValueType type) {
    Json j{{"name", p.name}, {"length", p.value.size()}};
    j.update(value_json(p.value, type));
    return j;
}

namespace {

// The finding's node is an index into h, so h must be the tree or view that was linted.
template <class Holder>
Json finding_in(const Holder &h, const Finding &f) {
    return Json{{"rule", rule_info(f.rule).name},
                {"path", h.path(f.node)},
                {"property", f.property.empty() ? Json(nullptr) : Json(f.property)},
                {"message", f.message}};
}

}  // namespace

Json finding_json(const Tree &t, const Finding &f) { return finding_in(t, f); }
Json finding_json(const BlobView &b, const Finding &f) { return finding_in(b, f); }

}  // namespace tovu::tool
