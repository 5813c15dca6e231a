/*
 * Turns a command line into one call of a cmd_ function and its result into the exit status. Each
 * subcommand binds its options to one shared Args, and its parse callback only stores an Action;
 * parse_and_run calls that Action once the whole line has parsed and the blob size limit is set.
 * Bad usage found by CLI11 and a ToolError thrown by a command both end in print_error, whose
 * result becomes the status. run gives all of this one output stream and checks at the end that
 * the output could be written.
 */
#include "cli.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "diagnostics.h"
#include "opened_blob.h"
#include "ordered_parallel.h"
#include "output.h"
#include "tool_error.h"

namespace tovu::tool {
namespace {

constexpr const char *kBlobHelp = "Blob file (- for standard input)";
constexpr const char *kOutHelp = "Write the result to OUT (- for standard output) instead of back to BLOB";
constexpr const char *kPathHelp = "Node path, absolute or starting with an alias";
constexpr const char *kForceHelp = "Allow new names outside the naming rules that the library accepts (with a warning)";
// The default named here is only text: the real one comes from blob_size_limit() and the upper
// bound from the range in parse_and_run, so they have to change together.
constexpr const char *kMaxSizeHelp =
    "Refuse a blob whose header gives more than SIZE bytes (k, M, G count 1024s; default 256M, at most "
    "2147483647)";

// The targets of all subcommands' options. Fields are shared, since one subcommand runs per call:
// blob is also apply's BASE and diff's A, and blobs holds check's files and folders or apply's
// overlays. CLI11 and the stored Action keep references into this object, so it must stay in place
// until the Action has returned.
struct Args {
    std::string blob, path, property, out, type_name, new_name;
    std::string second_blob;  // diff's B
    std::vector<std::string> blobs, values;
    bool recursive = false, parents = false, force = false, quiet = false, refs = false;
    std::string format = "text";
    std::string lint_mode;              // "", "true" (--lint) or "strict"
    std::vector<std::string> warnings;  // -W RULE and -W no-RULE, in order
    unsigned jobs = 0;                  // 0: as many as there are CPUs
    GetOptions get;
    // Copied to get.default_value only when --default was given, so that an empty VALUE differs
    // from no default.
    std::string default_value;
    FindQuery find;
    CompileArgs compile;
};

// No --type leaves the name empty and gives kAuto. The lookup's result is used without a test, so
// an option that fills type_name must be added through add_type_option, which accepts only names
// from value_type_names().
ValueType type_of(const Args &a) {
    if (a.type_name.empty()) return ValueType::kAuto;
    return *value_type_named(a.type_name);  // CLI11 has checked the name
}

OutputFormat format_of(const Args &a) { return a.format == "json" ? OutputFormat::kJson : OutputFormat::kText; }

// Has to know each word that get's --format accepts: one added there but not here would fall
// through to the last line and print as text.
GetFormat get_format_of(const Args &a) {
    static const std::pair<const char *, GetFormat> names[] = {
        {"text", GetFormat::kText}, {"dec", GetFormat::kDec}, {"hex", GetFormat::kHex},
        {"raw", GetFormat::kRaw},   {"json", GetFormat::kJson}};
    for (const auto &[name, f] : names)
        if (a.format == name) return f;
    return GetFormat::kText;
}

EditOptions edit_options(const Args &a) { return EditOptions{a.out, a.force}; }

// The help text is a parameter because get reads a stored value as the type, while set builds a
// value from it.
void add_type_option(CLI::App *sub, Args &a, const char *what) {
    sub->add_option("--type,-t", a.type_name, what)->check(CLI::IsMember(value_type_names()));
}

void add_out_option(CLI::App *sub, Args &a) { sub->add_option("-o,--output", a.out, kOutHelp)->type_name("OUT"); }

void add_format_option(CLI::App *sub, Args &a) {
    sub->add_option("--format", a.format, "Output for people (text, the default) or for programs (json)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "json"}));
}

using Action = std::function<int(std::ostream &)>;

// The list of lint rules for check --help.
std::string rules_help() {
    // The longest name sets the column width, so width - name.size() below cannot go under zero.
    // With a width of 10, a name of 7 letters is followed by 4 spaces, then the two-column strict
    // mark.
    std::size_t width = 0;
    for (const RuleInfo &r : lint_rules()) width = std::max(width, std::string_view(r.name).size());
    std::string text = "Lint rules (* only with --lint=strict or -W RULE):\n";
    for (const RuleInfo &r : lint_rules()) {
        const std::string name = r.name;
        text += "  " + name + std::string(width - name.size() + 1, ' ') + (r.strict_only ? "* " : "  ") + r.summary + "\n";
    }
    return text;
}

// Runs inside the Action, not during the parse, so the ToolErrors thrown here are caught by the
// second try block of parse_and_run.
CheckOptions check_options(const Args &a) {
    // CLI11 stores "true" for a flag given without a value, so a plain --lint arrives as that word
    // and --lint=strict as "strict". Any other word is refused here.
    if (!a.lint_mode.empty() && a.lint_mode != "true" && a.lint_mode != "strict")
        throw ToolError(kUsage, "", "check: --lint takes no value or =strict, not \"" + a.lint_mode + "\"");
    CheckOptions o;
    // A -W alone turns the lint on, starting from the default rules.
    o.lint = !a.lint_mode.empty() || !a.warnings.empty();
    o.rules = a.lint_mode == "strict" ? RuleSet::strict() : RuleSet::defaults();
    // The words apply in the order given and later ones win: "-W all -W no-x" leaves x out, while
    // "-W no-x -W all" brings it back, because all replaces the whole set.
    for (const std::string &w : a.warnings) {
        if (w == "all") {  // as compile's -W all: every rule, the strict ones too
            o.rules = RuleSet::strict();
            continue;
        }
        // True only when the word begins with "no-"; the three characters are then cut off before
        // the lookup. An unknown name is an error in both forms.
        const bool off = w.rfind("no-", 0) == 0;
        const auto rule = rule_named(off ? std::string_view(w).substr(3) : std::string_view(w));
        if (!rule) throw ToolError(kUsage, "", "check: -W: no lint rule \"" + w + "\" (see tovu-fdt check --help)");
        if (off)
            o.rules.disable(*rule);
        else
            o.rules.enable(*rule);
    }
    o.recursive = a.recursive;
    // The option's range starts at 1, so 0 can only mean that --jobs was not given.
    o.jobs = a.jobs ? a.jobs : available_cpus();
    o.quiet = a.quiet;
    o.format = format_of(a);
    return o;
}

// The lambdas capture by reference what a and action refer to, objects owned by parse_and_run, so
// they stay valid after this function returns. The callbacks do no work of their own: a blob read
// during the parse would be read before --max-size takes effect.
void add_read_commands(CLI::App &app, Args &a, Action &action) {
    auto *info = app.add_subcommand("info", "Header fields, block sizes, free space and counts");
    info->add_option("BLOB", a.blob, kBlobHelp)->required();
    add_format_option(info, a);
    info->callback([&] { action = [&](std::ostream &out) { return cmd_info(out, a.blob, format_of(a)); }; });

    auto *check = app.add_subcommand("check", "The full structural check; with --lint, also the tree's content");
    check->add_option("BLOB", a.blobs, "Blob files and, with -r, folders (- for standard input)")->required();
    check->add_flag("-l,--lint", a.lint_mode, "Also apply the lint's rules; --lint=strict adds the strict ones (marked *)");
    // One value for each -W: otherwise "-W RULE FILE" would take FILE as a second rule instead of
    // a BLOB.
    check->add_option("-W", a.warnings, "Apply RULE too, or with no-RULE leave it out; all: every rule (implies --lint)")
        ->type_name("[no-]RULE")
        ->allow_extra_args(false);
    check->add_flag("-r,--recursive", a.recursive, "Check every *.dtb and *.dtbo below each folder given");
    check->add_option("-j,--jobs", a.jobs, "Check N blobs at a time (default: one per CPU)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    check->add_flag("-q,--quiet", a.quiet, "Leave out the \"FILE: ok\" lines");
    add_format_option(check, a);
    check->footer(rules_help());
    // check_options is called when the Action runs, after all -W words have been collected.
    check->callback([&] { action = [&](std::ostream &out) { return cmd_check(out, a.blobs, check_options(a)); }; });

    auto *dump = app.add_subcommand("dump", "The tree (or the subtree at PATH) as devicetree source");
    dump->add_option("BLOB", a.blob, kBlobHelp)->required();
    dump->add_option("PATH", a.path, kPathHelp);
    dump->add_flag("--refs", a.refs, "Print phandles in clocks, gpios, interrupt-parent, ... as &label or &{/path}");
    dump->callback([&] {
        action = [&](std::ostream &out) { return cmd_dump(out, a.blob, a.path, DumpOptions{a.refs}); };
    });

    auto *ls = app.add_subcommand("ls", "Child nodes of PATH (default /)");
    ls->add_option("BLOB", a.blob, kBlobHelp)->required();
    ls->add_option("PATH", a.path, kPathHelp);
    ls->add_flag("-r,--recursive", a.recursive, "Every node below, as an indented tree");
    add_format_option(ls, a);
    ls->callback([&] { action = [&](std::ostream &out) { return cmd_ls(out, a.blob, a.path, a.recursive, format_of(a)); }; });

    auto *get = app.add_subcommand("get", "Property values, or every property of the node");
    get->add_option("BLOB", a.blob, kBlobHelp)->required();
    get->add_option("PATH", a.path, kPathHelp)->required();
    get->add_option("PROPERTY", a.get.properties, "Property names, each value printed on a line of its own");
    add_type_option(get, a, "Read the value as this type instead of by its form");
    // A list of its own instead of add_format_option, as get has three more formats; get_format_of
    // maps the words.
    get->add_option("--format", a.format,
                    "text (default: source form, or the --type's form), dec or hex (numbers), raw (no quotes or "
                    "brackets; with -o the bytes as stored) or json")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "dec", "hex", "raw", "json"}));
    get->add_flag("--list", a.get.list, "Only the names of the node's properties");
    auto *dflt = get->add_option("--default", a.default_value, "Print VALUE for a missing PROPERTY (status 0)")
                     ->type_name("VALUE");
    get->add_option("-o,--output", a.get.output, "Write the output to FILE (- for standard output)")->type_name("FILE");
    // dflt is a local pointer, so it is captured by value: a reference to it would dangle by the
    // time CLI11 calls this. The type and format are converted here because both are plain words
    // until the parse has filled them.
    get->callback([&a, &action, dflt] {
        a.get.type = type_of(a);
        a.get.format = get_format_of(a);
        // Counts how often the option was given, which tells --default "" from no --default at
        // all.
        if (dflt->count()) a.get.default_value = a.default_value;
        action = [&](std::ostream &out) { return cmd_get(out, a.blob, a.path, a.get); };
    });

    auto *find = app.add_subcommand("find", "Paths of the nodes that match");
    find->add_option("BLOB", a.blob, kBlobHelp)->required();
    auto *c = find->add_option("--compatible", a.find.compatible, "Nodes whose compatible list holds S")->type_name("S");
    auto *p = find->add_option("--phandle", a.find.phandle, "The node with phandle N")->type_name("N");
    auto *q = find->add_option("--property", a.find.property,
                               "Nodes with property NAME (whose value is the string or number VALUE)")
                  ->type_name("NAME[=VALUE]");
    // CLI11 records an exclusion on both options, so these three calls cover all three pairs.
    // Giving none of them is not refused by the parser; cmd_find then gets a query with no
    // condition set.
    c->excludes(p)->excludes(q);
    p->excludes(q);
    add_format_option(find, a);
    find->callback([&] { action = [&](std::ostream &out) { return cmd_find(out, a.blob, a.find, format_of(a)); }; });

    auto *diff = app.add_subcommand("diff", "Reservations, nodes and properties added, removed and changed");
    diff->add_option("A", a.blob, "First blob file")->required();
    diff->add_option("B", a.second_blob, "Second blob file")->required();
    add_format_option(diff, a);
    diff->callback([&] { action = [&](std::ostream &out) { return cmd_diff(out, a.blob, a.second_blob, format_of(a)); }; });
}

void add_edit_commands(CLI::App &app, Args &a, Action &action) {
    auto *set = app.add_subcommand("set", "Set a property (the blob grows as needed)");
    set->add_option("BLOB", a.blob, kBlobHelp)->required();
    set->add_option("PATH", a.path, kPathHelp)->required();
    set->add_option("PROPERTY", a.property, "Property name")->required();
    // Not required: without VALUE the parser passes an empty list on to cmd_set.
    set->add_option("VALUE", a.values, "Value(s), read as --type says (default: one string)");
    add_type_option(set, a, "How VALUE is read: string (default), strings, u32, u64, cells or bytes");
    set->add_flag("-p,--parents", a.parents, "Add the node at PATH, and its missing parents, when it is not there");
    set->add_flag("--force", a.force, kForceHelp);
    add_out_option(set, a);
    // A --type left out reaches cmd_set as kAuto, not as the string type, so reading it as a
    // string is up to that function.
    set->callback([&] {
        action = [&](std::ostream &out) {
            return cmd_set(out, a.blob, a.path, a.property, type_of(a), a.values, a.parents, edit_options(a));
        };
    });

    // Without PROPERTY the name stays empty, and cmd_rm is called the same way for both forms.
    // There is no --force here, so edit_options passes false.
    auto *rm = app.add_subcommand("rm", "Remove a property, or without PROPERTY the node and all below it");
    rm->add_option("BLOB", a.blob, kBlobHelp)->required();
    rm->add_option("PATH", a.path, kPathHelp)->required();
    rm->add_option("PROPERTY", a.property, "Property name");
    add_out_option(rm, a);
    rm->callback([&] {
        action = [&](std::ostream &out) { return cmd_rm(out, a.blob, a.path, a.property, edit_options(a)); };
    });

    auto *mknode = app.add_subcommand("mknode", "Add a node");
    mknode->add_option("BLOB", a.blob, kBlobHelp)->required();
    mknode->add_option("PATH", a.path, "Absolute path of the new node")->required();
    mknode->add_flag("-p,--parents", a.parents, "Add missing parents too; an existing node is no error");
    mknode->add_flag("--force", a.force, kForceHelp);
    add_out_option(mknode, a);
    mknode->callback([&] {
        action = [&](std::ostream &out) { return cmd_mknode(out, a.blob, a.path, a.parents, edit_options(a)); };
    });

    auto *mv = app.add_subcommand("mv", "Rename a node (it stays under its parent)");
    mv->add_option("BLOB", a.blob, kBlobHelp)->required();
    mv->add_option("PATH", a.path, kPathHelp)->required();
    mv->add_option("NEWNAME", a.new_name, "New node name, e.g. memory@80000000")->required();
    mv->add_flag("--force", a.force, kForceHelp);
    add_out_option(mv, a);
    mv->callback([&] {
        action = [&](std::ostream &out) { return cmd_mv(out, a.blob, a.path, a.new_name, edit_options(a)); };
    });

    auto *apply = app.add_subcommand("apply", "Apply overlays, all or none, and write the result to OUT");
    apply->add_option("BASE", a.blob, "Base blob file (- for standard input)")->required();
    // BASE comes first and takes the first word; the remaining ones become overlays, in the order
    // in which they apply.
    apply->add_option("OVERLAY", a.blobs, "Overlay blob files, applied in order")->required();
    // Added by hand instead of through add_out_option, because here the output is required and
    // never defaults to the input file.
    apply->add_option("-o,--output", a.out, "Output file (- for standard output)")->type_name("OUT")->required();
    apply->callback([&] { action = [&](std::ostream &out) { return cmd_apply(out, a.blob, a.blobs, a.out); }; });
}

// Binds straight into the CompileArgs inside Args, so its Action has nothing to convert. It is
// kept apart from the other two functions because it must be called after --max-size has been
// added to their subcommands.
void add_compile_command(CLI::App &app, Args &a, Action &action) {
    CompileArgs &c = a.compile;
    auto *compile = app.add_subcommand("compile", "Compile devicetree source (.dts, .dtso) to a blob");
    compile->add_option("SOURCE", c.source, "Source file (- for standard input)")->required();
    compile->add_option("-o,--output", c.out, "Output file (- for standard output)")->type_name("OUT")->required();
    // Options given more than once take one value each time, so that a
    // following SOURCE is never read as a second value.
    compile->add_option("-i,--include", c.include_dirs, "Search DIR for /include/ and /incbin/ files")
        ->type_name("DIR")
        ->allow_extra_args(false);
    compile->add_flag("-@,--symbols", c.symbols, "Write /__symbols__ and give every labelled node a phandle");
    compile->add_flag("--cpp", c.preprocess, "Run the C preprocessor (cpp) first");
    compile->add_option("-I", c.cpp_include_dirs, "With --cpp: search DIR for #include files")
        ->type_name("DIR")
        ->allow_extra_args(false);
    compile->add_option("-D", c.cpp_defines, "With --cpp: define a macro")
        ->type_name("NAME[=VALUE]")
        ->allow_extra_args(false);
    compile->add_option("--pad", c.pad, "Add N bytes of free space after the data")->type_name("N");
    compile->add_option("--space", c.space, "Make the blob at least N bytes")->type_name("N");
    compile->add_option("--align", c.align, "Round the blob's size up to a multiple of N")->type_name("N");
    // The words are passed on unread and in order; unlike check's -W, nothing here looks them up.
    compile->add_option("-W", c.warnings, "RULE or no-RULE: turn a warning on or off; error: warnings fail")
        ->type_name("WORD")
        ->allow_extra_args(false);
    compile->callback([&] { action = [&](std::ostream &out) { return cmd_compile(out, a.compile); }; });
}

std::vector<std::string> subcommand_names(CLI::App &app) {
    std::vector<std::string> names;
    // The filter that accepts everything matters: without it CLI11 returns only the subcommands
    // already parsed, and at this point there are none.
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; })) names.push_back(sub->get_name());
    return names;
}

// Edits between two words (insertions, deletions, substitutions).
std::size_t edit_distance(std::string_view x, std::string_view y) {
    // One row of the usual distance table: after round i, row[j] is the distance from the first i
    // letters of x to the first j of y. For "st" and "set" the rows are 0 1 2 3, then 1 0 1 2,
    // then 2 1 1 1, so the result is 1. An empty x gives the length of y.
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        // Holds the previous row's value at j - 1, which row itself has already overwritten when
        // the substitution is weighed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            // Saved before the overwrite, as it is the diagonal of the next column.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[y.size()];
}

std::string unknown_subcommand(const std::string &word, const std::vector<std::string> &names) {
    std::string message = "unknown subcommand \"" + word + "\"";
    std::string nearest;
    std::size_t best = 3;  // at most two edits away
    // Only a strictly smaller distance replaces the best, so the first of equally near names wins.
    // Swapped letters count as two edits: "dmup" is 2 away from "dump" and still gets the hint.
    for (const std::string &n : names)
        if (const std::size_t d = edit_distance(word, n); d < best) {
            best = d;
            nearest = n;
        }
    if (!nearest.empty()) message += "; did you mean \"" + nearest + "\"?";
    return message + " (see tovu-fdt --help)";
}

// CLI11's messages in the tool's style: lower case, led by the
// subcommand, ended by where to read more.
std::string usage_message(const CLI::ParseError &e, const std::string &sub) {
    std::string text = e.what();
    // These two must match CLI11's own wording letter for letter. If they stop matching, the
    // message is still printed, only with its first letter lowered.
    const std::string extras_one = "The following argument was not expected: ";
    const std::string extras_many = "The following arguments were not expected: ";
    // The last branch lowers a capital only before a small letter or a space, so "A subcommand"
    // becomes "a subcommand" while an argument name such as BLOB keeps its capitals.
    if (text.rfind(extras_one, 0) == 0)
        text = "unexpected argument " + text.substr(extras_one.size());
    else if (text.rfind(extras_many, 0) == 0)
        text = "unexpected arguments " + text.substr(extras_many.size());
    else if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && ((text[1] >= 'a' && text[1] <= 'z') || text[1] == ' '))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    if (sub.empty()) return text + " (see tovu-fdt --help)";
    return sub + ": " + text + " (see tovu-fdt " + sub + " --help)";
}

// The subcommand a command line names: its first word that is one.
std::string subcommand_in(int argc, char **argv, const std::vector<std::string> &names) {
    // Starts behind the program's name. A match may also be an option's value, which does no harm
    // as the result only words the error message.
    for (int i = 1; i < argc; ++i)
        if (std::find(names.begin(), names.end(), argv[i]) != names.end()) return argv[i];
    return "";
}

int parse_and_run(int argc, char **argv, std::ostream &out) {
    CLI::App app{"tovu-fdt: inspect, check, query and edit devicetree blobs (DTB)", "tovu-fdt"};
    app.set_version_flag("-V,--version", std::string("tovu-fdt ") + TOVU_FDT_TOOL_VERSION);
    app.require_subcommand(1);
    // Subcommands inherit this when they are added, so it comes before them: an option that a
    // subcommand does not know is an error there and is not tried on the main command.
    app.fallthrough(false);
    app.footer("Exit status: 0 success, 1 not found or differs, 2 usage or file error, 3 blob fails its checks.");
    // Filled by the parse and read by the Action, so both variables live here until the command
    // has returned.
    Args args;
    Action action;
    add_read_commands(app, args, action);
    add_edit_commands(app, args, action);
    // Every subcommand reads blobs, each through the one reading routine.
    std::uint64_t max_size = blob_size_limit();
    // The size is converted before the range is checked, so 16M is tested as 16777216. The false
    // makes k 1024, and the range refuses 0.
    CLI::Validator size = CLI::AsSizeValue(false), range = CLI::Range(std::uint64_t{1}, std::uint64_t{2147483647});
    size.description("");  // the help text says it
    range.description("");
    // Reaches only the subcommands added so far: compile moved above this loop would get
    // --max-size too.
    for (CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        sub->add_option("--max-size", max_size, kMaxSizeHelp)->transform(size)->check(range)->type_name("SIZE");
    // compile reads source text, not blobs.
    add_compile_command(app, args, action);
    // Taken after the last subcommand is added; one added later would be refused below as unknown.
    const std::vector<std::string> names = subcommand_names(app);
    // CLI11 would report an unknown first word as a missing subcommand.
    if (argc > 1 && argv[1][0] != '-' && std::find(names.begin(), names.end(), argv[1]) == names.end())
        return print_error(out, ToolError(kUsage, "", unknown_subcommand(argv[1], names)));
    // Help and version requests are exceptions derived from ParseError, so their handlers must
    // come first, or they would be reported as usage errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e, out, out);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e, out, out);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e, out, out);
    } catch (const CLI::ParseError &e) {
        return print_error(out, ToolError(kUsage, "", usage_message(e, subcommand_in(argc, argv, names))));
    }
    // Has to come before the Action, which is what reads the blobs.
    set_blob_size_limit(max_size);
    try {
        // Exactly one subcommand is required, so a parse that succeeded has run one callback and
        // the Action is set.
        return action(out);
    } catch (const ToolError &e) {
        return print_error(out, e);
    } catch (const std::bad_alloc &) {
        return print_error(out, ToolError(kUsage, "", "out of memory"));
    }
}

}  // namespace

// The stream writes through standard_output, which is therefore declared first and destroyed last.
int run(int argc, char **argv) {
    FdOutput standard_output(STDOUT_FILENO);
    std::ostream out(&standard_output);
    const int status = parse_and_run(argc, argv, out);
    // Buffered output may fail only when it is written out, so the flush comes before the error is
    // asked for. A write error replaces the command's own status, so a command whose output was
    // lost does not report success.
    out.flush();
    if (standard_output.error())
        return print_error(out, ToolError(kUsage, "standard output", std::string("cannot write: ") + strerror(standard_output.error())));
    return status;
}

}  // namespace tovu::tool
