// The subcommands. Each takes its parsed arguments, prints its output on
// out (standard output) and returns the exit status, or throws ToolError.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lint.h"
#include "value_text.h"

namespace tovu::tool {

// How the read-side subcommands print: text for people, JSON for programs.
enum class OutputFormat { kText, kJson };

int cmd_info(std::ostream &out, const std::string &blob, OutputFormat format);

struct CheckOptions {
    bool lint = false;
    RuleSet rules = RuleSet::defaults();
    bool recursive = false;  // folders: every *.dtb and *.dtbo below them
    unsigned jobs = 1;       // blobs checked at the same time
    bool quiet = false;      // no "FILE: ok" lines
    OutputFormat format = OutputFormat::kText;
};
int cmd_check(std::ostream &out, const std::vector<std::string> &inputs, const CheckOptions &options);

struct DumpOptions {
    bool refs = false;  // phandles in reference properties as &label
};
int cmd_dump(std::ostream &out, const std::string &blob, const std::string &path, const DumpOptions &options);

int cmd_ls(std::ostream &out, const std::string &blob, const std::string &path, bool recursive, OutputFormat format);

enum class GetFormat { kText, kDec, kHex, kRaw, kJson };
struct GetOptions {
    std::vector<std::string> properties;  // empty: every property of the node
    ValueType type = ValueType::kAuto;
    GetFormat format = GetFormat::kText;
    bool list = false;                    // property names only
    std::optional<std::string> default_value;  // printed for a missing property
    std::string output;                   // -o FILE; empty: standard output
};
int cmd_get(std::ostream &out, const std::string &blob, const std::string &path, const GetOptions &options);

struct FindQuery {
    std::string compatible;
    std::string phandle;
    std::string property;  // NAME or NAME=VALUE
};
int cmd_find(std::ostream &out, const std::string &blob, const FindQuery &q, OutputFormat format);
int cmd_diff(std::ostream &out, const std::string &a, const std::string &b, OutputFormat format);

// What the edits share: where the result goes, and whether new names
// outside the naming rules are let through.
struct EditOptions {
    std::string output;  // -o OUT; empty: back to the blob (standard output for "-")
    bool force = false;
};
int cmd_set(std::ostream &out, const std::string &blob, const std::string &path, const std::string &property,
            ValueType type, const std::vector<std::string> &values, bool parents, const EditOptions &options);
int cmd_rm(std::ostream &out, const std::string &blob, const std::string &path, const std::string &property,
           const EditOptions &options);
int cmd_mknode(std::ostream &out, const std::string &blob, const std::string &path, bool parents,
               const EditOptions &options);
int cmd_mv(std::ostream &out, const std::string &blob, const std::string &path, const std::string &new_name,
           const EditOptions &options);
int cmd_apply(std::ostream &out, const std::string &base, const std::vector<std::string> &overlays,
              const std::string &output);

struct CompileArgs {
    std::string source, out;
    std::vector<std::string> include_dirs;      // -i
    bool symbols = false;                       // -@
    bool preprocess = false;                    // --cpp
    std::vector<std::string> cpp_include_dirs;  // -I
    std::vector<std::string> cpp_defines;       // -D
    std::string pad, space, align;              // sizes as given
    std::vector<std::string> warnings;          // -W words in order
};
int cmd_compile(std::ostream &out, const CompileArgs &a);

}  // namespace tovu::tool
