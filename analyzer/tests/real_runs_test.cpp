// The analyzer on reports of real runs: clockdrift.exe under Wine's DirectSound on a PulseAudio
// null sink, whose true drift is known (0 when the sink and the PC's clocks run on one host clock,
// +200 ppm when the sound server's clock was sped up). Saved as the program wrote them, CRLF and
// all. Every rate given must hold the truth within its 99.9 % bound (a fixed set of runs held to
// 95 % bounds would miss one in twenty by design); where none is given, the text must say why.
// And the analyzer on traces of real runs (clockdrift-trace.exe under Wine), each held to the pace
// measured at its own sink.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "analysis.h"
#include "report.h"
#include "trace_analysis.h"
#include "trace_format.h"

namespace {

struct real_run {
    const char* file;  // in analyzer/tests/wine
    double true_ppm;   // the card against every PC clock
    bool rates_given;  // on every clock; else on none, the stalls too many to tell a rate
    const char* what;
};

const real_run runs[] = {
    {"clean-latency-200ms.txt", 0, true, "one stall of 150 ms"},
    {"clean-no-break-lf.txt", 0, true, "no break at all, saved with LF line ends"},
    {"server-clock-200ppm-fast-no-break-lf.txt", 200, true,
     "the server's clock 200 ppm fast, no break"},
    {"server-clock-200ppm-fast.txt", 200, true,
     "the sound server's clock sped up by 200 ppm, one stall"},
    {"server-clock-200ppm-fast-many-stalls.txt", 200, true,
     "the same at 120 ms latency: 2.1 s of stalls"},
    {"default-latency-busy-vm.txt", 0, false,
     "Wine's default latency on a busy virtual machine: 7 % stalls"},
    {"busy-vm-latency-200ms.txt", 0, true,
     "three stalls of 40 to 1160 ms, on a busy virtual machine"},
    {"busy-vm-latency-400ms.txt", 0, true,
     "two stalls of 610 and 780 ms and a stale cursor now and then"},
    {"stalled-every-row.txt", 0, false, "the cursor stalled between every two rows, 5 % in all"},
    {"default-latency-224-breaks.txt", 0, false,
     "Wine's default latency, 224 breaks of 5 to 45 ms between 16 of 19 row pairs, 3 % in all "
     "(taken from a check's log)"},
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RealRuns, EveryRateGivenHoldsTheTruth) {
    for (const real_run& r : runs) {
        SCOPED_TRACE(std::string(r.file) + ": " + r.what);
        const std::string text = read_file(std::string(WINE_REPORTS) + "/" + r.file);
        ASSERT_FALSE(text.empty());
        report_problem problem;
        const std::optional<report> rep = parse_report(text, &problem);
        ASSERT_TRUE(rep) << "line " << problem.line << ": " << problem.what;
        EXPECT_TRUE(rep->complete());
        const analysis a = analyse_report(*rep);
        for (const clock_analysis& c : a.clocks) {
            EXPECT_EQ(c.card_ppm.has_value(), r.rates_given) << c.name << ": " << c.no_rate;
            if (!c.card_ppm) {
                EXPECT_FALSE(c.no_rate.empty()) << c.name;
                continue;
            }
            ASSERT_TRUE(c.strict_bound_ppm) << c.name;
            EXPECT_LE(std::fabs(*c.card_ppm - r.true_ppm), *c.strict_bound_ppm)
                << c.name << ": " << *c.card_ppm << " +- " << *c.strict_bound_ppm << " (99.9 %)";
        }
    }
}

// Real traces (analyzer/tests/traces): each clock's rate holds the pace measured at its sink within
// its 99.9 % bound and the pace's own.
struct real_trace {
    const char* file;
    double pace_ppm;
    double pace_bound_ppm;
    const char* what;
};

const real_trace traces[] = {
    {"wine-plain-1.txt", -0.7, 0.3, "Wine, plain: lone low reads, a floor that wanders"},
    {"wine-fast-2.txt", 199.8, 0.5,
     "Wine, 200 ppm fast: lone low reads, four of them 1.4 to 1.8 ms"},
    {"wine-fast-3.txt", 199.9, 0.4, "Wine, 200 ppm fast: lone low reads"},
};

TEST(RealTraces, EveryRateHoldsItsSinksPace) {
    for (const real_trace& r : traces) {
        SCOPED_TRACE(std::string(r.file) + ": " + r.what);
        const std::string text = read_file(std::string(REAL_TRACES) + "/" + r.file);
        ASSERT_FALSE(text.empty());
        trace_problem problem;
        const std::optional<trace> t = parse_trace(text, &problem);
        ASSERT_TRUE(t) << "line " << problem.line << ": " << problem.what;
        const trace_analysis result = analyse_trace(*t);
        for (const trace_clock& c : result.clocks) {
            ASSERT_TRUE(c.rate) << c.name << ": " << c.no_rate;
            EXPECT_LE(std::fabs(c.rate->card_ppm - r.pace_ppm),
                      c.rate->strict_bound_ppm + r.pace_bound_ppm)
                << c.name << ": " << c.rate->card_ppm << " +- " << c.rate->strict_bound_ppm
                << " (99.9 %)";
        }
    }
}

}  // namespace
