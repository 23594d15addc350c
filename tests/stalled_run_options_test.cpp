// clockdrift-sim's options for a machine that stalls, as a process: a value they cannot use is
// refused with one line that says what is wrong, before anything runs.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "run_process.h"

namespace {

using args_t = std::vector<std::string>;

struct refusal {
    args_t args;
    const char* says;  // part of the message
};

// Lets the test output show a case as its command line.
void PrintTo(const refusal& r, std::ostream* os) {
    for (const std::string& a : r.args) *os << a << " ";
}

class StalledRunOptionRefused : public ::testing::TestWithParam<refusal> {};

// The run must end by exit with status 2 and print nothing on standard output. On standard error
// it must print a single line that starts with the program's name, holds the case's text and ends
// with the pointer to --help.
TEST_P(StalledRunOptionRefused, WithOneLineSayingWhyAndStatusTwo) {
    const refusal& c = GetParam();
    const process_result r = run_process(CLOCKDRIFT_SIM, c.args);
    ASSERT_TRUE(r.exited) << r.how_it_ended();
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "") << "the driver must not start";
    // rfind starting from position 0 can only match at the start, so this checks the prefix.
    EXPECT_EQ(r.err.rfind("clockdrift-sim: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(see --help)\n"), std::string::npos) << r.err;
    // The first newline must be the last byte, so there is exactly one and the message ends with
    // it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// Each case breaks a value in one way. It has too few or too many fields, a negative number, a
// word, an empty field, or a value out of range, or it catches up more than its own pause.
INSTANTIATE_TEST_SUITE_P(
    Values, StalledRunOptionRefused,
    ::testing::Values(
        refusal{{"--server-pause"}, "--server-pause needs a value"},
        refusal{{"--server-pause", "27"}, "--server-pause takes S:MS[:CATCHUP], not 27"},
        refusal{{"--server-pause", ""}, "--server-pause takes S:MS[:CATCHUP], not "},
        refusal{{"--server-pause", "27:150:50:5"}, "takes S:MS[:CATCHUP], not 27:150:50:5"},
        refusal{{"--server-pause", "-1:150"}, "bad value for --server-pause: -1"},
        refusal{{"--server-pause", "27:-150"}, "bad value for --server-pause: -150"},
        refusal{{"--server-pause", "27:150:-5"}, "bad value for --server-pause: -5"},
        refusal{{"--server-pause", "27:150:x"}, "bad value for --server-pause: x"},
        refusal{{"--server-pause", "27::50"}, "bad value for --server-pause: (empty)"},
        refusal{{"--server-pause", "27:150:200"}, "cannot catch up more than the 150 ms"},
        refusal{{"--server-pause", "27:2000:950"}, "bad value for --server-pause: 950 (0 to 900"},
        refusal{{"--program-pause", "27"}, "--program-pause takes S:MS, not 27"},
        refusal{{"--program-pause", "27:150:5"}, "--program-pause takes S:MS, not 27:150:5"},
        refusal{{"--program-pause", "-3:150"}, "bad value for --program-pause: -3"},
        refusal{{"--program-pause", "27:nan"}, "bad value for --program-pause: nan"},
        refusal{{"--program-pause", "27:1e400"}, "bad value for --program-pause: 1e400"},
        refusal{{"--cursor-overshoot", "27:300"}, "--cursor-overshoot takes S:MS:SECONDS"},
        refusal{{"--cursor-overshoot", "27:300:5:1"}, "--cursor-overshoot takes S:MS:SECONDS"},
        refusal{{"--cursor-overshoot", "27:600:5"}, "bad value for --cursor-overshoot: 600"},
        refusal{{"--cursor-overshoot", "27:-1:5"}, "bad value for --cursor-overshoot: -1"},
        refusal{{"--cursor-overshoot", "27:300:-5"}, "bad value for --cursor-overshoot: -5"},
        refusal{{"--cursor-overshoot", "x:300:5"}, "bad value for --cursor-overshoot: x"},
        // A good one does not save a bad one after it.
        refusal{{"--program-pause", "27:150", "--program-pause", "28"},
                "--program-pause takes S:MS, not 28"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores. The arguments are joined with
        // _ and every other character becomes _, so --server-pause 27 at index 1 is named
        // __server_pause_27_1. The index keeps apart names that the replacing would make alike.
        std::string name;
        for (const std::string& a : info.param.args) name += (name.empty() ? "" : "_") + a;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name + "_" + std::to_string(info.index);
    });

// The options reach the run: what a server pause does not catch up steps the rows and the final
// line (the runs in process, stalled_run_test.cpp, take every option through the same parser).
TEST(StalledRunOptions, ReachTheRunThroughTheCommandLine) {
    // The pause catches up 100 of its 150 ms, so 50 ms remain. The row shows one column 50 ms
    // below the other three, and the final line reads 50 on each clock.
    const process_result r = run_process(CLOCKDRIFT_SIM, {"--server-pause", "27:150:100"});
    ASSERT_TRUE(r.exited) << r.how_it_ended();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\t29.070\t29.120\t29.120\t29.120\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tTick=50, Time=50, PerformanceCounter=50\n"), std::string::npos)
        << r.out;
}

}  // namespace
