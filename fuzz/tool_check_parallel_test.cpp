// tovu-fdt check --lint of many blobs on several threads, under
// ThreadSanitizer: the ordered runner hands the blobs of a folder of
// corpus copies (a truncated one among them) to eight threads, which
// read, check and lint them and format the findings; the report must be
// the one a single thread gives, and ThreadSanitizer must report nothing.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"

namespace {

namespace fs = std::filesystem;

std::string report(const std::string &folder, unsigned jobs, tovu::tool::OutputFormat format, int &status) {
    std::ostringstream out;
    tovu::tool::CheckOptions o;
    o.lint = true;
    o.recursive = true;
    o.jobs = jobs;
    o.format = format;
    status = tovu::tool::cmd_check(out, {folder}, o);
    return out.str();
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "tovu-tsan-check-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 2;
    const fs::path folder = tmpl;
    int copies = 0;
    for (int round = 0; round < 4; ++round)
        for (const auto &e : fs::directory_iterator(TOVU_CORPUS_DIR)) {
            fs::copy_file(e.path(), folder / (std::to_string(round) + "-" + e.path().filename().string()));
            ++copies;
        }
    {
        std::ifstream in(std::string(TOVU_CORPUS_DIR) + "/vexpress-v2p-ca9.dtb", std::ios::binary);
        std::string head(200, '\0');
        in.read(head.data(), 200);
        std::ofstream(folder / "truncated.dtb", std::ios::binary) << head;
    }
    int failures = 0;
    for (const auto format : {tovu::tool::OutputFormat::kText, tovu::tool::OutputFormat::kJson}) {
        int one_status = 0, many_status = 0;
        const std::string one = report(folder.string(), 1, format, one_status);
        const std::string many = report(folder.string(), 8, format, many_status);
        if (one != many || one_status != many_status || one.empty()) {
            fprintf(stderr, "eight threads reported otherwise than one\n");
            ++failures;
        }
    }
    fs::remove_all(folder);
    printf("check --lint of %d blobs on 8 threads: %s\n", copies + 1, failures ? "FAILED" : "same report as one thread");
    return failures ? 1 : 0;
}
