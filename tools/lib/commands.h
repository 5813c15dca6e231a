// The subcommands. Each takes its parsed arguments, prints its output on
// standard output and returns the exit status, or throws ToolError.
#pragma once

#include <string>
#include <vector>

#include "lint.h"
#include "value_text.h"

namespace tovu::tool {

int cmd_info(const std::string &blob);
struct CheckOptions {
    bool lint = false;
    RuleSet rules = RuleSet::defaults();
};
int cmd_check(const std::vector<std::string> &blobs, const CheckOptions &options);
int cmd_dump(const std::string &blob, const std::string &path);
int cmd_ls(const std::string &blob, const std::string &path, bool recursive);
int cmd_get(const std::string &blob, const std::string &path, const std::string &property, ValueType type);

struct FindQuery {
    std::string compatible;
    std::string phandle;
    std::string property;  // NAME or NAME=VALUE
};
int cmd_find(const std::string &blob, const FindQuery &q);
int cmd_diff(const std::string &a, const std::string &b);

// Edits write to out, or back to blob when out is empty.
int cmd_set(const std::string &blob, const std::string &path, const std::string &property, ValueType type,
            const std::vector<std::string> &values, const std::string &out);
int cmd_rm(const std::string &blob, const std::string &path, const std::string &property, const std::string &out);
int cmd_mknode(const std::string &blob, const std::string &path, bool parents, const std::string &out);
int cmd_mv(const std::string &blob, const std::string &path, const std::string &new_name, const std::string &out);
int cmd_apply(const std::string &base, const std::vector<std::string> &overlays, const std::string &out);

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
int cmd_compile(const CompileArgs &a);

}  // namespace tovu::tool
