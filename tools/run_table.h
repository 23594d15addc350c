// The table of real runs that real_run_check judges: one run per line, in words separated by
// spaces or tabs, with "#" starting a comment to the end of the line.
//
//   NAME PLATFORM EXPECTATION [KEY=VALUE]...
//   DIFF FAST PLAIN PPM
//
// NAME is the stem of the run's files in the folder (NAME.out, NAME.err, NAME.status, and
// NAME.raw for a recorded run). PLATFORM is "wine" or "alsa". EXPECTATION and its keys:
//
//   complete       status 0, the complete report, every line ended, no program error line.
//                  limit=MS            it ended within MS of its start
//                  truth=PPM           it was recorded (NAME.raw): the recording holds the whole
//                                      tone, and the report and its analysis hold the sink's truth,
//                                      the card running PPM fast against the PC's clocks
//                  short=MS            with truth: how much of the tone's end may be missing (0)
//                  queue=MS            with truth: the sound the platform keeps queued in the
//                                      server past its cursor, which a break may take (0)
//                  pace=FILE           with truth: file FILE in the folder, the recording's
//                                      arrival times (tools/stamp_stream): the rates are held to
//                                      the sink's pace measured from them, within its own bound,
//                                      rather than to truth= (the rate its clock was set to)
//                  windows-analysis=F  file F in the folder, the Windows analyzer's output for
//                                      this run's report, must equal the native analysis
//   init-fails     status 1, the banner only, the error line of error=OPERATION
//                  (PCM_PLAY::init() unless given), within limit=MS (10000 unless given).
//   server-lost    the run lost its server: it completes, or gives up with one error line and
//                  status 1, within limit=MS (required); after-error=MS: its process ended within
//                  MS of its error line.
//   server-frozen  the same, and on wine a status of 139 after the error line counts as 1 (Wine
//                  crashing as it tears down a process whose server stopped answering).
//   gtest          a GoogleTest program: status 0 and every case passed.
//   archive        a listing of an archive on standard output: status 0 and it holds every file
//                  of holds=FILE,FILE,...
//   trace          clockdrift-trace: status 0 and a complete trace on standard output of
//                  seconds=N of sound (required), every frame played; limit=MS as for complete;
//                  truth=PPM with pace=FILE (both or neither): each rate of the trace's analysis
//                  holds the sink's measured pace within its 99.9 % bound and the pace's.
//
// A DIFF line holds two complete runs against each other, two reports or two traces: the
// analyzer's rate of FAST minus that of PLAIN, on every clock with a rate in both, is PPM within
// their two 99.9 % bounds added.
//
// No key widens a verdict by hand: every rate is held to the analysis's own bound, every glitch
// to the sink's breaks (tools/sink_verdicts.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class platform { wine, alsa };
enum class expectation { complete, init_fails, server_lost, server_frozen, gtest, archive, trace };

const char* platform_name(platform p);
const char* expectation_name(expectation e);

struct run_entry {
    std::size_t line = 0;  // in the table, counted from 1
    std::string name;
    platform on = platform::wine;
    expectation expect = expectation::complete;

    std::optional<double> limit_ms;              // the run ends within this of its start
    std::optional<double> after_error_ms;        // its process ends within this of its error line
    std::string failed_on = "PCM_PLAY::init()";  // init-fails: the operation of its error line

    std::optional<double> truth_ppm;  // set: the run was recorded, and this is its true drift
    double short_ms = 0;
    double queue_ms = 0;
    std::string windows_analysis;  // a file in the folder, or empty
    std::string pace;              // a file in the folder, the recording's arrivals, or empty

    std::vector<std::string> holds;  // archive: the files it must hold
    std::optional<double> seconds;   // trace: the seconds of sound it plays
};

struct rate_difference_entry {
    std::size_t line = 0;
    std::string fast;
    std::string plain;
    double ppm = 0;
};

struct run_table {
    std::vector<run_entry> runs;
    std::vector<rate_difference_entry> differences;
};

struct table_problem {
    std::size_t line = 0;  // counted from 1; 0 for the table as a whole
    std::string what;
};

// Every line's problem, not only the first; the table is used only when there is none.
std::optional<run_table> parse_run_table(std::string_view text,
                                         std::vector<table_problem>* problems);
