// Collects the median of every benchmark (named "work/library/Nx") while
// the console shows the run, then prints each ratio of tovu_fdt to the
// peer and to the unchecked walk, and writes the medians as CSV.
#pragma once

#include <benchmark/benchmark.h>

#include <ostream>
#include <string>
#include <vector>

namespace peerbench {

struct Median {
    std::string work, library;
    int scale = 0;
    double ns = 0;  // median real time of one iteration
    double blob_bytes = 0, struct_bytes = 0;
    int64_t repetitions = 0;
    double sampled_1_in = 1;  // > 1: timed on every n-th path, scaled up to all
    double unsound_outputs = -1, outputs_checked = 0;  // -1: output not checked
};

class MedianCollector : public benchmark::ConsoleReporter {
  public:
    explicit MedianCollector(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run> &runs) override;
    const std::vector<Median> &medians() const { return medians_; }
    int failures() const { return failures_; }  // runs that stopped with an error

  private:
    std::vector<Median> medians_;
    int failures_ = 0;
};

void print_ratios(std::ostream &out, const std::vector<Median> &medians);
void write_csv(const std::string &path, const std::vector<Median> &medians);

}  // namespace peerbench
