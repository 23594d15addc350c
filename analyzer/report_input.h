// Reads what clockdrift or clockdrift-trace printed as it arrives, line by line: a report into a
// report_reader, a trace into a trace_reader, told apart by the first line.
#pragma once

#include <cstdio>
#include <string_view>

#include "report.h"
#include "trace_format.h"

enum class feed_outcome {
    report,        // the reader took every line: its result holds the report (or the trace)
    not_a_report,  // the reader refused a line, or the input ended too soon: its problem
    failed,        // reading or echoing failed
};

// Feeds every line of `in` to `reader`. With `echo`, every byte read goes on to `echo` unchanged
// as it comes, flushed at the end of each line, and reading goes on to the end of the input even
// after the reader refused a line; without, reading stops at the first refused line. Only the
// first report_line_limit + 1 bytes of a line are kept, so a line of any length costs no memory.
feed_outcome feed_report(std::FILE* in, std::FILE* echo, report_reader& reader);

// A report or a trace, whichever the first line begins (looks_like_trace): every line goes to the
// reader of that kind.
class run_reader {
   public:
    bool add_line(std::string_view line);
    // The input's last line, which ends without a line end. A trace's row there was cut short as
    // it was written (a run still going, or killed): it is left out, and the trace read as far as
    // it goes.
    bool add_unterminated_line(std::string_view line);
    bool finish();
    bool is_trace() const { return kind_ == kind::trace; }
    const report_reader& report() const { return report_; }
    const trace_reader& trace() const { return trace_; }
    // The line the reader refused and what was expected there, whichever kind it read.
    std::size_t problem_line() const;
    const std::string& problem() const;

   private:
    enum class kind { undecided, report, trace };
    kind kind_ = kind::undecided;
    report_reader report_;
    trace_reader trace_;
};

// feed_report for a report or a trace. A line is kept up to a byte past the longer limit, so that
// each reader sees a line too long for it as too long.
feed_outcome feed_run(std::FILE* in, std::FILE* echo, run_reader& reader);
