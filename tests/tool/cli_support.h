// Shared pieces of the tests that run tovu-fdt: a temporary folder with
// the fixtures written into it, and checks on a failed run.
#pragma once

#include <gtest/gtest.h>

#include "fixtures.h"
#include "tool_runner.h"

namespace tooltest {

class ToolTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string tiny = dir.write("tiny.dtb", tiny_board());

    // Runs the tool inside the folder, so that file names in messages are
    // the short ones given.
    RunResult tool(const std::vector<std::string> &args, RunOptions opt = {}) {
        opt.cwd = dir.path().string();
        return run_tool(args, opt);
    }
};

// Whether the tool can run as "nobody": the tests of permissions need a
// second user, which only root can become (a build under /root, for
// one, is out of nobody's reach).
inline bool unprivileged_runs() {
    static const bool ok = [] {
        RunOptions opt;
        opt.unprivileged = true;
        return run_tool({"--version"}, opt).status == 0;
    }();
    return ok;
}

// A test name from a corpus file name: "imx8mm-venice.dtb" gives
// "imx8mm_venice".
inline std::string corpus_test_name(const ::testing::TestParamInfo<std::string> &info) {
    std::string n = info.param.substr(0, info.param.find('.'));
    for (char &c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

// A failure as the conventions have it: the status, nothing on standard
// output, one line "tovu-fdt: PREFIX..." on standard error.
inline void expect_failure(const RunResult &r, int status, const std::string &err_prefix) {
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(line_count(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("tovu-fdt: " + err_prefix, 0), 0u) << r.err;
    EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n') << r.err;
}

}  // namespace tooltest
