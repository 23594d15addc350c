// The report that clockdrift prints on standard output, written and read in one place: the driver
// writes it with these functions, and the analyzer and the tests read it back with them.
//
//   soundcard / pc clock difference megerment
//   playing 1kHz tone ... wait 100 seconds
//   \tDevice\tTick\tTime\tPeformanceCounter
//   \t4.020\t3.963\t3.963\t3.962          one row every 5 s of sound, 20 in a full run
//   ...
//   Diff:
//   \tTick=-37, Time=-37, PerformanceCounter=-37
//
// A failure goes to standard error as "error - failed on OPERATION()".
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run_format.h"

extern const char report_banner_line1[];
extern const char report_banner_line2[];
extern const char report_header_line[];
extern const char report_diff_title[];
extern const char report_error_prefix[];

// One table row, every column in milliseconds.
struct report_row {
    std::int64_t device = 0;   // sound the device has played
    std::int64_t tick = 0;     // GetTickCount since the start
    std::int64_t time = 0;     // timeGetTime since the start
    std::int64_t counter = 0;  // the performance counter since the start
};

// The final line: each clock's milliseconds minus the milliseconds of sound played.
struct report_diff {
    std::int64_t tick = 0;
    std::int64_t time = 0;
    std::int64_t counter = 0;
};

void write_report_banner(std::FILE* out);
void write_report_header(std::FILE* out);
// "\t%d.%03d" four times. The tick and multimedia columns are unsigned 32-bit differences; the
// counter's seconds and milliseconds are each printed as their low 32 bits.
void write_report_row(std::FILE* out, std::int32_t device, std::uint32_t tick, std::uint32_t time,
                      std::int64_t counter);
void write_report_diff(std::FILE* out, std::int32_t tick, std::int32_t time, std::int64_t counter);
// "error - failed on " + operation, on its own line.
void write_report_error(std::FILE* err, const char* operation);

enum class report_line_kind { banner1, banner2, header, row, diff_title, diff, error, other };

struct report_line {
    report_line_kind kind = report_line_kind::other;
    report_row row;         // with row
    report_diff diff;       // with diff
    std::string failed_on;  // with error: the operation, "PCM_PLAY::push()" for instance
};

// One line without its line end; a trailing carriage return (the Windows build's text mode) is
// ignored. A row takes "\tS.mmm" four times, S without sign or leading zeros, mmm three digits.
report_line parse_report_line(std::string_view line);

// A whole report as saved: what it holds, how far it got, and what is wrong with it.
struct report {
    std::vector<report_row> rows;
    std::optional<report_diff> diff;
    std::string failed_on;  // the operation of an error line, if there is one
    bool complete() const;  // every row, the final line and no error line
};

// No line of a report comes near this length. A reader that takes its input in pieces need keep
// no more than report_line_limit + 1 bytes of a line: longer ones are refused all the same.
constexpr std::size_t report_line_limit = 256;

struct report_problem {
    std::size_t line = 0;  // counted from 1; 0 when the input ends too soon
    std::string what;      // what was expected there, and what stood there
};

// Reads a report, line by line; its lines may end in LF or CRLF. A report cut short (a failed run,
// or a run still going) reads as far as it goes. nullopt and the problem when the text is not a
// clockdrift report.
std::optional<report> parse_report(std::string_view text, report_problem* problem);

// Feeds a report in line by line, as it arrives, for readers that cannot wait for the end.
class report_reader {
   public:
    // False, with the problem, once a line cannot belong to a report; every later line is refused.
    bool add_line(std::string_view line);
    // The end of the input: false when it ends before the report has begun.
    bool finish();
    const report& result() const { return report_; }
    const report_problem& problem() const { return problem_; }

   private:
    bool refuse(std::string what);

    enum class stage { banner1, banner2, header, rows, diff, done, refused };
    stage stage_ = stage::banner1;
    std::size_t line_no_ = 0;
    report report_;
    report_problem problem_;
};
