// The verdicts on how a real run ended: its exit status, its standard output read through the
// report module, its standard error, and its timing, as each platform writes them. Under Wine
// every line of standard output ends in CR LF (the C runtime's text mode), and Wine and its audio
// drivers add lines of their own on standard error. Under ALSA lines end in LF, and standard error
// must hold the program's lines and nothing else: a line from the ALSA library there is a fault of
// the set-up the user would see. The program's lines are those that start "error - failed on ".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"
#include "run_files.h"
#include "run_table.h"
#include "verdict.h"

// Standard output as the report module reads it, and its line ends.
struct output_reading {
    std::optional<report> rep;  // nullopt when it is not a report
    report_problem problem;     // with no report
    std::size_t lines = 0;
    bool last_unended = false;        // the last line has no line end
    std::size_t wrong_ends = 0;       // ended lines whose end is not the platform's
    std::size_t first_wrong_end = 0;  // the first of them, counted from 1
};

output_reading read_output(std::string_view out, platform on);

// The lines of standard error that are the program's.
bool is_program_line(std::string_view text);
std::vector<const stamped_line*> program_lines(const run_record& r);

// Every verdict a run's expectation asks for, but those on its recording and its analysis.
std::vector<verdict> judge_run(const run_entry& e, const run_record& r);

// The single verdicts judge_run is made of.
verdict exit_status_is(const run_record& r, int status);
verdict output_complete(const run_record& r, platform on);
verdict no_program_error(const run_record& r, platform on);
verdict only_program_lines(const run_record& r);  // on ALSA
verdict ended_within(const run_record& r, double limit_ms);
verdict init_fails(const run_entry& e, const run_record& r);
verdict ends_cleanly(const run_entry& e, const run_record& r);
verdict ends_soon_after_error(const run_record& r, double limit_ms);
verdict gtest_passes(const run_record& r);
verdict archive_holds(const run_record& r, const std::vector<std::string>& files);
