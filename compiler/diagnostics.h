// Collects the compiler's errors, warnings and notes, each with its
// original file, line, column and source line.
#pragma once

#include <string>
#include <vector>

#include "source_map.h"
#include "tovu_fdt/compile.hpp"

namespace tovu::dts::detail {

class Reporter {
  public:
    // max_errors 0: no limit.
    Reporter(const SourceMap &map, std::size_t max_errors) : map_(map), max_errors_(max_errors) {}

    // Whether warnings count as errors (-Werror).
    void set_warnings_are_errors(bool as_errors) { warnings_are_errors_ = as_errors; }

    void error(const Position &at, std::string message);
    void warning(const Position &at, std::string rule, std::string message);
    void note(const Position &at, std::string message);

    bool failed() const { return errors_ > 0; }
    // The error limit was reached: later errors are dropped, and the
    // compiler stops at the next place it checks.
    bool stopped() const { return stopped_; }

    std::vector<Diagnostic> take() { return std::move(list_); }

  private:
    void add(Diagnostic::Severity severity, const Position &at, std::string message, std::string rule);
    void count_error();

    const SourceMap &map_;
    std::size_t max_errors_;
    std::size_t errors_ = 0;
    bool stopped_ = false;
    bool warnings_are_errors_ = false;
    std::vector<Diagnostic> list_;
};

}  // namespace tovu::dts::detail
