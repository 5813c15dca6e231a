#include "cli.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "opened_blob.h"
#include "tool_error.h"

namespace tovu::tool {
namespace {

constexpr const char *kBlobHelp = "Blob file (- for standard input)";
constexpr const char *kOutHelp = "Write the result to OUT (- for standard output) instead of back to BLOB";
constexpr const char *kPathHelp = "Node path, absolute or starting with an alias";
constexpr const char *kMaxSizeHelp =
    "Refuse a blob whose header gives more than SIZE bytes (k, M, G count 1024s; default 256M, at most "
    "2147483647)";

struct Args {
    std::string blob, path, property, out, type_name, new_name;
    std::string second_blob;  // diff's B
    std::vector<std::string> blobs, values;
    bool recursive = false, parents = false;
    std::string lint_mode;              // "", "true" (--lint) or "strict"
    std::vector<std::string> warnings;  // -W RULE and -W no-RULE, in order
    FindQuery find;
    CompileArgs compile;
};

ValueType type_of(const Args &a) {
    if (a.type_name.empty()) return ValueType::kAuto;
    return *value_type_named(a.type_name);  // CLI11 has checked the name
}

// The output of an edit: -o OUT, else the blob itself (standard output
// when the blob came from standard input).
std::string edit_target(const Args &a) { return a.out.empty() ? a.blob : a.out; }

void add_type_option(CLI::App *sub, Args &a, const char *what) {
    sub->add_option("--type,-t", a.type_name, what)->check(CLI::IsMember(value_type_names()));
}

void add_out_option(CLI::App *sub, Args &a) { sub->add_option("-o,--output", a.out, kOutHelp)->type_name("OUT"); }

using Action = std::function<int()>;

// The list of lint rules for check --help.
std::string rules_help() {
    std::size_t width = 0;
    for (const RuleInfo &r : lint_rules()) width = std::max(width, std::string_view(r.name).size());
    std::string text = "Lint rules (* only with --lint=strict or -W RULE):\n";
    for (const RuleInfo &r : lint_rules()) {
        const std::string name = r.name;
        text += "  " + name + std::string(width - name.size() + 1, ' ') + (r.strict_only ? "* " : "  ") + r.summary + "\n";
    }
    return text;
}

CheckOptions check_options(const Args &a) {
    if (!a.lint_mode.empty() && a.lint_mode != "true" && a.lint_mode != "strict")
        throw ToolError(kUsage, "", "check: --lint takes no value or =strict, not \"" + a.lint_mode + "\"");
    CheckOptions o;
    o.lint = !a.lint_mode.empty() || !a.warnings.empty();
    o.rules = a.lint_mode == "strict" ? RuleSet::strict() : RuleSet::defaults();
    for (const std::string &w : a.warnings) {
        const bool off = w.rfind("no-", 0) == 0;
        const auto rule = rule_named(off ? std::string_view(w).substr(3) : std::string_view(w));
        if (!rule) throw ToolError(kUsage, "", "check: -W: no lint rule \"" + w + "\" (see tovu-fdt check --help)");
        if (off)
            o.rules.disable(*rule);
        else
            o.rules.enable(*rule);
    }
    return o;
}

void add_read_commands(CLI::App &app, Args &a, Action &action) {
    auto *info = app.add_subcommand("info", "Header fields, block sizes, free space and counts");
    info->add_option("BLOB", a.blob, kBlobHelp)->required();
    info->callback([&] { action = [&] { return cmd_info(a.blob); }; });

    auto *check = app.add_subcommand("check", "The full structural check; with --lint, also the tree's content");
    check->add_option("BLOB", a.blobs, "Blob files (- for standard input)")->required();
    check->add_flag("-l,--lint", a.lint_mode, "Also apply the lint's rules; --lint=strict adds the strict ones (marked *)");
    check->add_option("-W", a.warnings, "Apply RULE too, or with no-RULE leave it out (implies --lint)")
        ->type_name("[no-]RULE")
        ->allow_extra_args(false);
    check->footer(rules_help());
    check->callback([&] { action = [&] { return cmd_check(a.blobs, check_options(a)); }; });

    auto *dump = app.add_subcommand("dump", "The tree (or the subtree at PATH) as devicetree source");
    dump->add_option("BLOB", a.blob, kBlobHelp)->required();
    dump->add_option("PATH", a.path, kPathHelp);
    dump->callback([&] { action = [&] { return cmd_dump(a.blob, a.path); }; });

    auto *ls = app.add_subcommand("ls", "Child nodes of PATH (default /)");
    ls->add_option("BLOB", a.blob, kBlobHelp)->required();
    ls->add_option("PATH", a.path, kPathHelp);
    ls->add_flag("-r,--recursive", a.recursive, "Every node below, as an indented tree");
    ls->callback([&] { action = [&] { return cmd_ls(a.blob, a.path, a.recursive); }; });

    auto *get = app.add_subcommand("get", "A property's value, or every property of the node");
    get->add_option("BLOB", a.blob, kBlobHelp)->required();
    get->add_option("PATH", a.path, kPathHelp)->required();
    get->add_option("PROPERTY", a.property, "Property name");
    add_type_option(get, a, "Print the value as this type instead of by its form");
    get->callback([&] { action = [&] { return cmd_get(a.blob, a.path, a.property, type_of(a)); }; });

    auto *find = app.add_subcommand("find", "Paths of the nodes that match");
    find->add_option("BLOB", a.blob, kBlobHelp)->required();
    auto *c = find->add_option("--compatible", a.find.compatible, "Nodes whose compatible list holds S")->type_name("S");
    auto *p = find->add_option("--phandle", a.find.phandle, "The node with phandle N")->type_name("N");
    auto *q = find->add_option("--property", a.find.property,
                               "Nodes with property NAME (whose value is the string or number VALUE)")
                  ->type_name("NAME[=VALUE]");
    c->excludes(p)->excludes(q);
    p->excludes(q);
    find->callback([&] { action = [&] { return cmd_find(a.blob, a.find); }; });

    auto *diff = app.add_subcommand("diff", "Reservations, nodes and properties added, removed and changed");
    diff->add_option("A", a.blob, "First blob file")->required();
    diff->add_option("B", a.second_blob, "Second blob file")->required();
    diff->callback([&] { action = [&] { return cmd_diff(a.blob, a.second_blob); }; });
}

void add_edit_commands(CLI::App &app, Args &a, Action &action) {
    auto *set = app.add_subcommand("set", "Set a property (the blob grows as needed)");
    set->add_option("BLOB", a.blob, kBlobHelp)->required();
    set->add_option("PATH", a.path, kPathHelp)->required();
    set->add_option("PROPERTY", a.property, "Property name")->required();
    set->add_option("VALUE", a.values, "Value(s), read as --type says (default: one string)");
    add_type_option(set, a, "How VALUE is read: string (default), strings, u32, u64, cells or bytes");
    add_out_option(set, a);
    set->callback([&] {
        action = [&] { return cmd_set(a.blob, a.path, a.property, type_of(a), a.values, edit_target(a)); };
    });

    auto *rm = app.add_subcommand("rm", "Remove a property, or without PROPERTY the node and all below it");
    rm->add_option("BLOB", a.blob, kBlobHelp)->required();
    rm->add_option("PATH", a.path, kPathHelp)->required();
    rm->add_option("PROPERTY", a.property, "Property name");
    add_out_option(rm, a);
    rm->callback([&] { action = [&] { return cmd_rm(a.blob, a.path, a.property, edit_target(a)); }; });

    auto *mknode = app.add_subcommand("mknode", "Add a node");
    mknode->add_option("BLOB", a.blob, kBlobHelp)->required();
    mknode->add_option("PATH", a.path, "Absolute path of the new node")->required();
    mknode->add_flag("-p,--parents", a.parents, "Add missing parents too; an existing node is no error");
    add_out_option(mknode, a);
    mknode->callback([&] { action = [&] { return cmd_mknode(a.blob, a.path, a.parents, edit_target(a)); }; });

    auto *mv = app.add_subcommand("mv", "Rename a node (it stays under its parent)");
    mv->add_option("BLOB", a.blob, kBlobHelp)->required();
    mv->add_option("PATH", a.path, kPathHelp)->required();
    mv->add_option("NEWNAME", a.new_name, "New node name, e.g. memory@80000000")->required();
    add_out_option(mv, a);
    mv->callback([&] { action = [&] { return cmd_mv(a.blob, a.path, a.new_name, edit_target(a)); }; });

    auto *apply = app.add_subcommand("apply", "Apply overlays, all or none, and write the result to OUT");
    apply->add_option("BASE", a.blob, "Base blob file (- for standard input)")->required();
    apply->add_option("OVERLAY", a.blobs, "Overlay blob files, applied in order")->required();
    apply->add_option("-o,--output", a.out, "Output file (- for standard output)")->type_name("OUT")->required();
    apply->callback([&] { action = [&] { return cmd_apply(a.blob, a.blobs, a.out); }; });
}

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
    compile->add_option("-W", c.warnings, "RULE or no-RULE: turn a warning on or off; error: warnings fail")
        ->type_name("WORD")
        ->allow_extra_args(false);
    compile->callback([&] { action = [&] { return cmd_compile(a.compile); }; });
}

int report(const ToolError &e) {
    std::fflush(stdout);
    if (e.file().empty())
        std::fprintf(stderr, "tovu-fdt: %s\n", e.what());
    else
        std::fprintf(stderr, "tovu-fdt: %s: %s\n", e.file().c_str(), e.what());
    return e.status();
}

}  // namespace

int run(int argc, char **argv) {
    CLI::App app{"tovu-fdt: inspect, check, query and edit devicetree blobs (DTB)", "tovu-fdt"};
    app.set_version_flag("--version", std::string("tovu-fdt ") + TOVU_FDT_TOOL_VERSION);
    app.require_subcommand(1);
    app.fallthrough(false);
    app.footer("Exit status: 0 success, 1 not found or differs, 2 usage or file error, 3 blob fails its checks.");
    Args args;
    Action action;
    add_read_commands(app, args, action);
    add_edit_commands(app, args, action);
    // Every subcommand reads blobs, each through the one reading routine.
    std::uint64_t max_size = blob_size_limit();
    CLI::Validator size = CLI::AsSizeValue(false), range = CLI::Range(std::uint64_t{1}, std::uint64_t{2147483647});
    size.description("");  // the help text says it
    range.description("");
    for (CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        sub->add_option("--max-size", max_size, kMaxSizeHelp)->transform(size)->check(range)->type_name("SIZE");
    // compile reads source text, not blobs.
    add_compile_command(app, args, action);
    // CLI11 would report an unknown first word as a missing subcommand.
    const auto known = [&](const char *word) {
        for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
            if (sub->get_name() == word) return true;
        return false;
    };
    if (argc > 1 && argv[1][0] != '-' && !known(argv[1]))
        return report(ToolError(kUsage, "", std::string("unknown subcommand \"") + argv[1] + "\" (see tovu-fdt --help)"));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        return report(ToolError(kUsage, "", std::string(e.what()) + " (see tovu-fdt --help)"));
    }
    set_blob_size_limit(max_size);
    try {
        return action();
    } catch (const ToolError &e) {
        return report(e);
    } catch (const std::bad_alloc &) {
        return report(ToolError(kUsage, "", "out of memory"));
    }
}

}  // namespace tovu::tool
