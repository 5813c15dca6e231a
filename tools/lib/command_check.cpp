// check: the full structural check and the lint, of one blob or of a
// kernel build's worth, in parallel, reported in input order.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "commands.h"
#include "diagnostics.h"
#include "json_output.h"
#include "opened_blob.h"
#include "ordered_parallel.h"
#include "tool_error.h"

namespace tovu::tool {
namespace {

// One blob to check, or an input that names none (a folder without -r,
// a folder that cannot be read), reported in its place.
struct Input {
    std::string file;
    std::optional<ToolError> error;
};

bool is_blob_name(const std::filesystem::path &p) { return p.extension() == ".dtb" || p.extension() == ".dtbo"; }

// Every *.dtb and *.dtbo below a folder, in path order; a folder below
// it that cannot be read is an error in its place, and the walk goes on.
// Symbolic links to folders are not followed, so the walk ends.
void add_folder(const std::string &folder, std::ostream &out, std::vector<Input> &inputs) {
    namespace fs = std::filesystem;
    std::vector<Input> found;
    std::vector<fs::path> todo{folder};
    while (!todo.empty()) {
        const fs::path dir = std::move(todo.back());
        todo.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
                todo.push_back(it->path());
            else if (it->is_regular_file(type_ec) && is_blob_name(it->path()))
                found.push_back({it->path().string(), std::nullopt});
        }
        if (ec) found.push_back({dir.string(), ToolError(kUsage, dir.string(), "cannot read the folder: " + ec.message())});
    }
    std::sort(found.begin(), found.end(), [](const Input &a, const Input &b) { return a.file < b.file; });
    if (found.empty()) print_warning(out, folder, "no *.dtb or *.dtbo files below it");
    for (Input &f : found) inputs.push_back(std::move(f));
}

std::vector<Input> expand(const std::vector<std::string> &args, bool recursive, std::ostream &out) {
    std::vector<Input> inputs;
    for (const std::string &a : args) {
        struct stat st;
        if (a != "-" && stat(a.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (recursive)
                add_folder(a, out, inputs);
            else
                inputs.push_back({a, ToolError(kUsage, a, "is a folder (use -r to check the blobs below it)")});
        } else {
            inputs.push_back({a, std::nullopt});
        }
    }
    return inputs;
}

enum class Verdict { kOk, kFindings, kMalformed, kUnreadable };

const char *verdict_name(Verdict v) {
    switch (v) {
    case Verdict::kOk: return "ok";
    case Verdict::kFindings: return "findings";
    case Verdict::kMalformed: return "malformed";
    case Verdict::kUnreadable: break;
    }
    return "unreadable";
}

// What one blob's check gives, formatted by the worker thread that made it.
struct Report {
    Verdict verdict = Verdict::kOk;
    std::string text;                // standard output lines (text format)
    std::optional<ToolError> error;  // the message for standard error
    Json json;                       // the blob's entry (json format)
};

Report failed(const Input &in, const ToolError &e, const CheckOptions &o) {
    Report r;
    r.verdict = e.status() == kBadBlob ? Verdict::kMalformed : Verdict::kUnreadable;
    r.error = ToolError(e.status(), in.file, e.what());
    if (o.format == OutputFormat::kJson) r.json = Json{{"file", in.file}, {"status", verdict_name(r.verdict)}, {"error", e.what()}};
    return r;
}

Report check_one(const Input &in, const CheckOptions &o) noexcept {
    if (in.error) return failed(in, *in.error, o);
    try {
        if (!o.lint) {
            check_blob(in.file);
            Report r;
            if (o.format == OutputFormat::kJson)
                r.json = Json{{"file", in.file}, {"status", verdict_name(r.verdict)}};
            else if (!o.quiet)
                r.text = in.file + ": ok\n";
            return r;
        }
        // Each thread keeps its view's arrays from blob to blob: the lint
        // of many blobs then allocates little beyond the files' bytes.
        thread_local BlobView view;
        const std::span<const std::uint8_t> bytes = read_checked_blob(in.file);
        view.assign(bytes);  // read_checked_blob refused a blob without a root
        const BlobView &b = view;
        const std::vector<Finding> findings = lint(b, o.rules);
        Report r;
        r.verdict = findings.empty() ? Verdict::kOk : Verdict::kFindings;
        if (o.format == OutputFormat::kJson) {
            r.json = Json{{"file", in.file}, {"status", verdict_name(r.verdict)}};
            if (o.lint) {
                Json list = Json::array();
                for (const Finding &f : findings) list.push_back(finding_json(b, f));
                r.json["findings"] = std::move(list);
            }
        } else if (findings.empty()) {
            if (!o.quiet) r.text = in.file + ": ok\n";
        } else {
            for (const Finding &f : findings) r.text += in.file + ": " + finding_text(b, f) + "\n";
        }
        return r;
    } catch (const ToolError &e) {
        return failed(in, e, o);
    } catch (const std::bad_alloc &) {
        return failed(in, ToolError(kUsage, in.file, "out of memory"), o);
    }
}

int status_of(Verdict v) {
    switch (v) {
    case Verdict::kOk: return kOk;
    case Verdict::kFindings:
    case Verdict::kMalformed: return kBadBlob;
    case Verdict::kUnreadable: break;
    }
    return kUsage;
}

struct Summary {
    std::size_t counts[4] = {};
    std::size_t total() const { return counts[0] + counts[1] + counts[2] + counts[3]; }
    std::size_t of(Verdict v) const { return counts[static_cast<int>(v)]; }
};

std::string summary_line(const Summary &s) {
    const std::size_t n = s.total();
    return "checked " + std::to_string(n) + (n == 1 ? " blob: " : " blobs: ") + std::to_string(s.of(Verdict::kOk)) + " ok, " +
           std::to_string(s.of(Verdict::kFindings)) + " with findings, " + std::to_string(s.of(Verdict::kMalformed)) +
           " malformed, " + std::to_string(s.of(Verdict::kUnreadable)) + " unreadable\n";
}

Json summary_json(const Summary &s) {
    Json j{{"blobs", s.total()}};
    for (Verdict v : {Verdict::kOk, Verdict::kFindings, Verdict::kMalformed, Verdict::kUnreadable})
        j[verdict_name(v)] = s.of(v);
    return j;
}

}  // namespace

int cmd_check(std::ostream &out, const std::vector<std::string> &args, const CheckOptions &o) {
    const std::vector<Input> inputs = expand(args, o.recursive, out);
    // One blob named on its own reads as before; anything more gets a summary.
    const bool summarise = inputs.size() != 1 || o.recursive;
    Summary summary;
    int status = kOk;
    Json blobs = Json::array();
    run_in_order<Report>(
        inputs.size(), o.jobs, [&](std::size_t i) { return check_one(inputs[i], o); },
        [&](std::size_t, Report &&r) {
            ++summary.counts[static_cast<int>(r.verdict)];
            status = std::max(status, status_of(r.verdict));
            out << r.text;
            if (r.error) print_error(out, *r.error);
            if (o.format == OutputFormat::kJson) blobs.push_back(std::move(r.json));
        });
    if (o.format == OutputFormat::kJson)
        print_json(out, Json{{"blobs", std::move(blobs)}, {"summary", summary_json(summary)}});
    else if (summarise)
        out << summary_line(summary);
    return status;
}

}  // namespace tovu::tool
