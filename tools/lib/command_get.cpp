// get: property values for people and for scripts.
#include <sstream>

#include "commands.h"
#include "dts_printer.h"
#include "json_output.h"
#include "opened_blob.h"
#include "tool_error.h"

namespace tovu::tool {
namespace {

// The switch has no default, so a compiler that checks enum switches can point out a new GetFormat
// left without a name. The empty string is reached only by a value outside the enum.
const char *format_name(GetFormat f) {
    switch (f) {
    case GetFormat::kText: return "text";
    case GetFormat::kDec: return "dec";
    case GetFormat::kHex: return "hex";
    case GetFormat::kRaw: return "raw";
    case GetFormat::kJson: return "json";
    }
    return "";
}

// Rejects option combinations before the blob is opened, and the later code leans on it. With no
// PROPERTY and no --list, only text and json remain, so text() can print whole property lines. Raw
// with -o has exactly one PROPERTY, so output() can take the front element unchecked.
void check_options(const GetOptions &o) {
    const auto usage = [](const std::string &message) { return ToolError(kUsage, "", "get: " + message); };
    const bool values_only = o.format == GetFormat::kDec || o.format == GetFormat::kHex || o.format == GetFormat::kRaw;
    // The option that messages blame. --default wins when both apply: --list --default x --format
    // hex is reported as --default.
    const std::string value_option = o.default_value ? "--default" : std::string("--format ") + format_name(o.format);
    if (o.list && !o.properties.empty()) throw usage("--list takes no PROPERTY");
    if (o.list && (values_only || o.default_value)) throw usage("--list prints names, not values (" + value_option + ")");
    if (o.properties.empty() && !o.list && (values_only || o.default_value)) throw usage(value_option + " needs a PROPERTY");
    if (o.format == GetFormat::kRaw && !o.output.empty() && o.properties.size() > 1)
        throw usage("--format raw with -o writes the bytes of one PROPERTY");
}

// Renders to a string so that JSON takes the same way out as the other formats, to standard output
// or to the -o file.
std::string json_text(const Json &document) {
    std::ostringstream s;
    print_json(s, document);
    return s.str();
}

// One property asked for: its value, or the default for a missing one.
struct Wanted {
    // Kept beside the pointer because a missing property has no Property to take the name from,
    // and the JSON entry still needs it.
    std::string name;
    const Property *property;  // nullptr: missing, the default stands in
};

// Turns one node and the options into the complete output as a string, writing nothing itself.
// output() picks the form: names for --list, otherwise the wanted properties as JSON, stored bytes
// or text. It keeps references to the blob, path and options, so all three must outlive it.
class Get {
  public:
    Get(const OpenedBlob &b, const std::string &path, const GetOptions &o)
        : b_(b), path_(path), o_(o), node_(node_at_path(b, path)) {}

    std::string output() const {
        if (o_.list) return names();
        const std::vector<Wanted> wanted = wanted_properties();
        if (o_.format == GetFormat::kJson) return json(wanted);
        if (o_.format == GetFormat::kRaw && !o_.output.empty()) return stored_bytes(wanted.front());
        return text(wanted);
    }

  private:
    // Follows the order of the command line, or the node's own order when no names were given; a
    // name given twice is listed twice. The pointers lead into the blob's tree and hold only while
    // its properties stay unchanged. Without a default, the first missing name throws, and the
    // values of the names before it are not printed either.
    std::vector<Wanted> wanted_properties() const {
        std::vector<Wanted> out;
        if (o_.properties.empty()) {
            for (const Property &p : node().properties) out.push_back({p.name, &p});
            return out;
        }
        for (const std::string &name : o_.properties) {
            const Property *p = b_.tree.property(node_, name);
            if (!p && !o_.default_value) throw ToolError(kNotFound, b_.file, path_ + ": " + name + ": no such property");
            out.push_back({name, p});
        }
        return out;
    }

    // A value that does not fit --type or --format is a usage error
    // naming the property.
    template <class Convert>
    auto fitted(const Wanted &w, Convert convert) const {
        // The property is dereferenced unchecked, so callers must deal with a missing one first.
        // ValueError knows neither file nor property; both are added here.
        try {
            return convert(*w.property);
        } catch (const ValueError &e) {
            throw ToolError(kUsage, b_.file, path_ + ": " + w.name + ": " + e.what());
        }
    }

    // Only dec, hex and raw have their own converters. The text format leaves the switch for
    // typed_text, which picks the form by --type.
    std::string value_text(const Wanted &w) const {
        return fitted(w, [&](const Property &p) {
            switch (o_.format) {
            case GetFormat::kDec: return numbers_text(p.value, o_.type, false);
            case GetFormat::kHex: return numbers_text(p.value, o_.type, true);
            case GetFormat::kRaw: return raw_text(p.value, o_.type);
            case GetFormat::kText:
            case GetFormat::kJson: break;
            }
            return typed_text(p.value, o_.type);
        });
    }

    // Every property of the node as "name = value;" lines; else each
    // value on a line of its own, except that a single empty value
    // prints nothing at all.
    std::string text(const std::vector<Wanted> &wanted) const {
        std::string out;
        if (o_.properties.empty()) {
            // No null check is needed: with no names given, each pointer comes from the node's own
            // list.
            for (const Wanted &w : wanted) out += property_line(*w.property) + "\n";
            return out;
        }
        for (const Wanted &w : wanted) {
            if (!w.property)
                out += *o_.default_value + "\n";
            else if (!(w.property->value.empty() && wanted.size() == 1))
                out += value_text(w) + "\n";
        }
        return out;
    }

    std::string json(const std::vector<Wanted> &wanted) const {
        Json props = Json::array();
        for (const Wanted &w : wanted)
            props.push_back(w.property ? fitted(w, [&](const Property &p) { return property_json(p, o_.type); })
                                       : Json{{"name", w.name}, {"form", "default"}, {"value", *o_.default_value}});
        return json_text(Json{{"file", b_.file}, {"path", b_.tree.path(node_)}, {"properties", props}});
    }

    std::string names() const {
        std::vector<std::string> list;
        for (const Property &p : node().properties) list.push_back(p.name);
        if (o_.format == GetFormat::kJson)
            return json_text(Json{{"file", b_.file}, {"path", b_.tree.path(node_)}, {"names", list}});
        std::string out;
        for (const std::string &name : list) out += name + "\n";
        return out;
    }

    // -o with --format raw: the value's bytes as they are stored.
    std::string stored_bytes(const Wanted &w) const {
        // The default is written without the newline that text() adds, since this output is meant
        // to be exact bytes.
        if (!w.property) return *o_.default_value;
        return std::string(w.property->value.begin(), w.property->value.end());
    }

    // node_ is an index into the tree's nodes, found once in the constructor.
    const Node &node() const { return b_.tree.nodes[static_cast<std::size_t>(node_)]; }

    const OpenedBlob &b_;
    const std::string &path_;
    const GetOptions &o_;
    int node_;
};

}  // namespace

int cmd_get(std::ostream &out, const std::string &file, const std::string &path, const GetOptions &o) {
    check_options(o);
    const OpenedBlob b = open_blob(file);
    // The whole result is built before anything is written. An error in the last of several
    // properties therefore leaves standard output empty and the -o file untouched.
    const std::string result = Get(b, path, o).output();
    if (o.output.empty())
        out << result;
    else
        write_output(o.output, std::span(reinterpret_cast<const std::uint8_t *>(result.data()), result.size()), out);
    return kOk;
}

}  // namespace tovu::tool
