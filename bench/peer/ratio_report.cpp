/*
 * Turns benchmark results into a table of speed ratios and a CSV file. MedianCollector passes each
 * batch of runs on to the console, then stores one Median per usable run, with its time converted
 * to nanoseconds. print_ratios looks those records up by work, library and scale and pairs them as
 * kRows says, while write_csv dumps them unpaired. Both take the collected vector, so they belong
 * after the benchmarks have run.
 */
#include "ratio_report.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace peerbench {

namespace {

double ns_per_unit(benchmark::TimeUnit unit) {
    switch (unit) {
    case benchmark::kNanosecond: return 1;
    case benchmark::kMicrosecond: return 1e3;
    case benchmark::kMillisecond: return 1e6;
    case benchmark::kSecond: return 1e9;
    }
    return 1;
}

double counter(const benchmark::BenchmarkReporter::Run &run, const char *name, double fallback) {
    auto it = run.counters.find(name);
    // The fallback stands in for a counter the benchmark never set.
    return it == run.counters.end() ? fallback : double(it->second);
}

// "work/library/8x" into its three parts; false for any other name.
bool split_name(const std::string &name, Median &m) {
    std::istringstream in(name);
    std::string scale;
    if (!std::getline(in, m.work, '/') || !std::getline(in, m.library, '/') || !std::getline(in, scale))
        return false;
    if (scale.empty() || scale.back() != 'x') return false;
    // stoi stops at the first non-digit, so "16x" gives 16.
    m.scale = std::stoi(scale);
    return true;
}

std::string show_time(double ns) {
    char buf[32];
    // Thresholds are in nanoseconds and three significant digits are kept: 1234567 prints as "1.23
    // ms".
    if (ns < 1e3) std::snprintf(buf, sizeof buf, "%.3g ns", ns);
    else if (ns < 1e6) std::snprintf(buf, sizeof buf, "%.3g us", ns / 1e3);
    else if (ns < 1e9) std::snprintf(buf, sizeof buf, "%.3g ms", ns / 1e6);
    else std::snprintf(buf, sizeof buf, "%.3g s", ns / 1e9);
    return buf;
}

std::string show_factor(double f) {
    char buf[32];
    // Decimals shrink as the factor grows: 1.234 gives "1.23x", 12.34 gives "12.3x", 123.4 gives
    // "123x".
    std::snprintf(buf, sizeof buf, f >= 100 ? "%.0fx" : f >= 10 ? "%.1fx" : "%.2fx", f);
    return buf;
}

// ours / theirs as a number and in words.
std::string show_ratio(double ours, double theirs, bool against_floor) {
    char buf[64];
    const double r = ours / theirs;
    // Below 1 the ratio is inverted for the words: 50 ns against 200 ns is 0.25, "4.00x faster";
    // 300 against 200 is "1.50x slower". A tie reads "1.00x faster".
    const std::string words = against_floor ? show_factor(r) + " the floor" : r <= 1 ? show_factor(1 / r) + " faster"
                                                                   : show_factor(r) + " slower";
    std::snprintf(buf, sizeof buf, "%-9.3g %s", r, words.c_str());
    return buf;
}

// The works in table order, with what each is compared against.
struct Row {
    const char *work;
    const char *against;  // "peer" or "floor"
    const char *label;    // what the other column holds
    const char *peer_work = nullptr;  // the peer's row, when it is another work's
};
// A work may appear twice, once per opponent. The strings must match the benchmark names exactly,
// or the row silently drops out of the table.
constexpr Row kRows[] = {
    {"lookup_chosen", "peer", "peer"},
    {"lookup_deepest_checked", "peer", "peer"},
    {"every_path", "peer", "peer"},
    {"node_paths", "peer", "peer"},
    {"edit", "peer", "peer"},
    {"rebuild", "peer", "peer"},
    {"rebuild_builder", "peer", "peer rebuild", "rebuild"},
    {"walk", "floor", "floor"},
    {"walk", "peer", "peer, tree built"},
    {"check_full", "floor", "floor"},
    {"check_full", "peer", "peer unflatten"},
};

}  // namespace

void MedianCollector::ReportRuns(const std::vector<Run> &runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        // A failed run has no usable time, so it is counted and leaves no Median.
        if (run.error_occurred) {
            ++failures_;
            continue;
        }
        // Repeated benchmarks report every repetition plus several aggregates; only the median
        // aggregate is kept. A benchmark run once has no aggregate, so its single result serves as
        // the median.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        Median m;
        if (!(median || single) || !split_name(run.run_name.function_name, m)) continue;
        // The adjusted time is per iteration in the run's own unit: 2.5 us becomes 2500 ns.
        m.ns = run.GetAdjustedRealTime() * ns_per_unit(run.time_unit);
        m.blob_bytes = counter(run, "blob_bytes", 0);
        m.struct_bytes = counter(run, "struct_bytes", 0);
        m.sampled_1_in = counter(run, "sampled_1_in", 1);
        // The -1 default keeps "not checked" distinct from a checked output with 0 unsound
        // results.
        m.unsound_outputs = counter(run, "unsound_outputs", -1);
        m.outputs_checked = counter(run, "outputs_checked", 0);
        m.repetitions = run.repetitions;
        medians_.push_back(m);
    }
}

void print_ratios(std::ostream &out, const std::vector<Median> &medians) {
    std::map<std::string, double> ns;  // "work/library/scale"
    // Used as an ordered set, so sizes print in ascending numeric order.
    std::map<int, bool> scales;
    for (const Median &m : medians) {
        // A repeated key overwrites, so the last median wins here, while the CSV keeps both.
        ns[m.work + "/" + m.library + "/" + std::to_string(m.scale)] = m.ns;
        scales[m.scale] = true;
    }
    auto find = [&](const std::string &work, const char *lib, int scale) -> const double * {
        auto it = ns.find(work + "/" + lib + "/" + std::to_string(scale));
        return it == ns.end() ? nullptr : &it->second;
    };
    out << "\nRatios (median real time; ratio = tovu_fdt / the other):\n";
    char line[256];
    std::snprintf(line, sizeof line, "%-24s %5s %10s %10s %-17s %s\n", "work", "size", "tovu_fdt",
                  "other", "(other is)", "ratio");
    out << line;
    for (const Row &row : kRows) {
        for (const auto &[scale, _] : scales) {
            const double *ours = find(row.work, "tovu", scale);
            const bool floor = std::string(row.against) == "floor";
            // Every floor row divides by the same unchecked_walk time at that scale, whatever the
            // row's own work is.
            const double *theirs = floor ? find("unchecked_walk", "floor", scale)
                                         : find(row.peer_work ? row.peer_work : row.work, "peer", scale);
            // Filtered or failed benchmarks leave gaps; a ratio needs both sides.
            if (!ours || !theirs) continue;
            std::snprintf(line, sizeof line, "%-24s %4dx %10s %10s %-17s %s\n", row.work, scale,
                          show_time(*ours).c_str(), show_time(*theirs).c_str(), row.label,
                          show_ratio(*ours, *theirs, floor).c_str());
            out << line;
        }
    }
}

void write_csv(const std::string &path, const std::vector<Median> &medians) {
    std::ofstream out(path);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << "work,library,scale,blob_bytes,struct_bytes,median_ns,repetitions,sampled_1_in,"
           "unsound_outputs,outputs_checked\n";
    for (const Median &m : medians) {
        char line[256];
        // Argument order must follow the header's columns.
        std::snprintf(line, sizeof line, "%s,%s,%d,%.0f,%.0f,%.1f,%lld,%.4g,%.0f,%.0f\n", m.work.c_str(),
                      m.library.c_str(), m.scale, m.blob_bytes, m.struct_bytes, m.ns,
                      static_cast<long long>(m.repetitions), m.sampled_1_in, m.unsound_outputs,
                      m.outputs_checked);
        out << line;
    }
    // Output is buffered, so a full disk may only show up at this flush.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace peerbench
