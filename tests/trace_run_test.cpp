// clockdrift-trace's run as a process: clockdrift-sim --trace runs it on the simulated card in
// virtual time, and the trace it writes is read back and analysed as clockdrift-analyze would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "run_process.h"
#include "trace_analysis.h"
#include "trace_format.h"
#include "trace_options.h"

namespace {

using args_t = std::vector<std::string>;

struct traced {
    process_result process;
    trace t;
    trace_problem problem;
    bool read = false;
};

traced sim_trace(args_t args, unsigned cpu_seconds = 20) {
    args.insert(args.begin(), "--trace");
    traced r;
    r.process = run_process(CLOCKDRIFT_SIM, args, cpu_seconds);
    if (auto t = parse_trace(r.process.out, &r.problem)) {
        r.t = *t;
        r.read = true;
    }
    return r;
}

// The card's rate against a clock that counts clock_ppm fast.
double true_ppm(double card_ppm, double clock_ppm) {
    return ((1 + card_ppm * 1e-6) / (1 + clock_ppm * 1e-6) - 1) * 1e6;
}

struct rate_case {
    const char* name;
    args_t scenario;
    double card_ppm;
    double clock_ppm[3];  // tick, time, counter
};

class TracedRate : public ::testing::TestWithParam<rate_case> {};

// The trace holds every position in order, exactly, and its analysis holds the true rate of every
// clock inside its bound.
TEST_P(TracedRate, TheTruthLiesInsideTheBound) {
    const rate_case& c = GetParam();
    const traced r = sim_trace(c.scenario);
    ASSERT_TRUE(r.process.exited && r.process.exit_status == 0)
        << r.process.how_it_ended() << "\n" << r.process.err;
    ASSERT_TRUE(r.read) << "line " << r.problem.line << ": " << r.problem.what;
    EXPECT_EQ(r.t.header.platform, "sim");
    EXPECT_EQ(r.t.header.rate, 48000);
    EXPECT_TRUE(r.t.complete());
    ASSERT_GT(r.t.rows.size(), 1000u) << "a position every notification at least";
    EXPECT_EQ(r.t.end_frames, 100 * 48000) << "every frame played";
    EXPECT_LE(r.t.rows.back().frames, r.t.end_frames);

    const trace_analysis a = analyse_trace(r.t);
    for (int k = 0; k < 3; ++k) {
        const auto& clock = a.clocks[k];
        ASSERT_TRUE(clock.rate) << clock.name << ": " << clock.no_rate;
        const double truth = true_ppm(c.card_ppm, c.clock_ppm[k]);
        EXPECT_LE(std::fabs(clock.rate->card_ppm - truth), clock.rate->bound_ppm)
            << clock.name << ": " << clock.rate->card_ppm << " +- " << clock.rate->bound_ppm
            << ", truly " << truth;
    }
    EXPECT_NE(r.process.err.find(a.clocks[2].name), std::string::npos)
        << "the summary names the counter:\n"
        << r.process.err;
}

INSTANTIATE_TEST_SUITE_P(
    Sim, TracedRate,
    ::testing::Values(
        rate_case{"clean", {"--card-ppm", "37.5", "--granularity", "0"}, 37.5, {0, 0, 0}},
        rate_case{"steps_and_late_wakes",
                  {"--card-ppm", "-120", "--time-ppm", "15", "--qpc-ppm", "-8", "--tick-step",
                   "15.625", "--wake-latency", "4", "--seed", "7"},
                  -120,
                  {0, 15, -8}},
        rate_case{"stalls",
                  {"--card-ppm", "250", "--stall", "20:300", "--program-pause", "60:700",
                   "--wake-latency", "2", "--seed", "3"},
                  250,
                  {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C half-way: the tone stops, the trace ends "interrupted" with everything up to there, and
// the summary follows from it.
TEST(TracedInterrupt, EndsTheTraceCompleteUpToThereAndSummarises) {
    const traced r = sim_trace({"--card-ppm", "50", "--interrupt-at", "30"});
    ASSERT_TRUE(r.process.exited && r.process.exit_status == 0)
        << r.process.how_it_ended() << "\n" << r.process.err;
    ASSERT_TRUE(r.read) << "line " << r.problem.line << ": " << r.problem.what;
    EXPECT_TRUE(r.t.ended);
    EXPECT_EQ(r.t.end_reason, "interrupted");
    ASSERT_FALSE(r.t.rows.empty());
    // Thirty seconds handed on, of which up to a second was still queued when it stopped.
    EXPECT_GE(r.t.rows.back().frames, 28 * 48000);
    EXPECT_LE(r.t.rows.back().frames, r.t.end_frames);
    EXPECT_LE(r.t.end_frames, 30 * 48000);
    const trace_analysis a = analyse_trace(r.t);
    ASSERT_TRUE(a.clocks[2].rate) << a.clocks[2].no_rate;
    EXPECT_LE(std::fabs(a.clocks[2].rate->card_ppm - 50), a.clocks[2].rate->bound_ppm);
    EXPECT_NE(r.process.err.find(a.clocks[2].name), std::string::npos) << r.process.err;
}

// A platform call that fails mid-run: the program's error line, and a trace that says where it
// ended and why.
TEST(TracedFailure, EndsTheTraceWithTheFailedOperation) {
    const traced r = sim_trace({"--fail", "Lock:300:always"});
    ASSERT_TRUE(r.process.exited) << r.process.how_it_ended();
    EXPECT_EQ(r.process.exit_status, 1);
    EXPECT_NE(r.process.err.find("error - failed on PCM_PLAY::push()"), std::string::npos)
        << r.process.err;
    ASSERT_TRUE(r.read) << "line " << r.problem.line << ": " << r.problem.what;
    EXPECT_EQ(r.t.end_reason, "failed on PCM_PLAY::push()");
    EXPECT_FALSE(r.t.rows.empty());
}

// Past what a signed 32-bit count of bytes holds (3 h 6 min of this format), the trace counts on.
TEST(TracedLongRun, CountsPastThirtyTwoBitsOfBytes) {
    const traced r = sim_trace({"--seconds", "11400", "--card-ppm", "-20"}, 60);
    ASSERT_TRUE(r.process.exited && r.process.exit_status == 0)
        << r.process.how_it_ended() << "\n" << r.process.err.substr(0, 2000);
    ASSERT_TRUE(r.read) << "line " << r.problem.line << ": " << r.problem.what;
    EXPECT_TRUE(r.t.complete());
    ASSERT_FALSE(r.t.rows.empty());
    EXPECT_EQ(r.t.end_frames, std::int64_t{11400} * 48000);
    const trace_analysis a = analyse_trace(r.t);
    ASSERT_TRUE(a.clocks[2].rate) << a.clocks[2].no_rate;
    EXPECT_LE(std::fabs(a.clocks[2].rate->card_ppm + 20), a.clocks[2].rate->bound_ppm);
}

struct option_case {
    args_t args;
    bool ok;
    std::int64_t seconds;
    std::string out;
    const char* error;  // part of the message, with !ok
};

TEST(TraceOptions, ParsesWhatItCanAndSaysWhyNot) {
    const std::vector<option_case> cases = {
        {{}, true, 100, "", ""},
        {{"--seconds", "86400", "--out", "t.txt"}, true, 86400, "t.txt", ""},
        {{"--seconds", "1"}, true, 1, "", ""},
        {{"--seconds", "0"}, false, 0, "", "bad value for --seconds: 0"},
        {{"--seconds", "-5"}, false, 0, "", "bad value for --seconds: -5"},
        {{"--seconds", "1e3"}, false, 0, "", "bad value for --seconds: 1e3"},
        {{"--seconds", "2678401"}, false, 0, "", "1 to 2678400"},
        {{"--seconds", "99999999999999999999"}, false, 0, "", "bad value for --seconds"},
        {{"--seconds"}, false, 0, "", "--seconds needs a value"},
        {{"--out", ""}, false, 0, "", "--out needs a file name"},
        {{"--verbose"}, false, 0, "", "unknown option --verbose"},
        {{"100"}, false, 0, "", "unknown option 100"},
    };
    for (const option_case& c : cases) {
        std::vector<const char*> argv = {"clockdrift-trace"};
        std::string shown;
        for (const std::string& a : c.args) {
            argv.push_back(a.c_str());
            shown += " " + a;
        }
        SCOPED_TRACE(shown);
        trace_options o;
        std::string error;
        const bool ok = parse_trace_options(static_cast<int>(argv.size()), argv.data(), &o, &error);
        ASSERT_EQ(ok, c.ok) << error;
        if (ok) {
            EXPECT_EQ(o.seconds, c.seconds);
            EXPECT_EQ(o.out, c.out);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

}  // namespace
