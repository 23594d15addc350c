// Reads a report as it arrives, line by line, into a report_reader.
#pragma once

#include <cstdio>

#include "report.h"

enum class feed_outcome {
    report,        // the reader took every line: reader.result() holds the report
    not_a_report,  // the reader refused a line, or the input ended too soon: reader.problem()
    failed,        // reading or echoing failed
};

// Feeds every line of `in` to `reader`. With `echo`, every byte read goes on to `echo` unchanged
// as it comes, flushed at the end of each line, and reading goes on to the end of the input even
// after the reader refused a line; without, reading stops at the first refused line. Only the
// first report_line_limit + 1 bytes of a line are kept, so a line of any length costs no memory.
feed_outcome feed_report(std::FILE* in, std::FILE* echo, report_reader& reader);
