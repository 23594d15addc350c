// The verdicts on a real run of clockdrift-trace, on small traces and analyses made here.
#include "trace_verdicts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A trace whose last row has played last_frames and whose end line (unless null) says end_frames.
std::string trace_text(std::int64_t last_frames, const char* end, std::int64_t end_frames = -1) {
    if (end_frames < 0) end_frames = last_frames;
    // The header's rate of 48000 makes a call with 100 s want 4,800,000 frames. The two fixed rows
    // plus the last row always make three rows.
    std::string t = "# clockdrift-trace 1 platform=alsa rate=48000 counter_hz=1000000000\n"
                    "frames\ttick_ms\ttime_ms\tcounter_ticks\n"
                    "0\t0\t0\t2000000\n"
                    "3000\t62\t63\t64500000\n";
    t += std::to_string(last_frames) + "\t100060\t100061\t100061000000\n";
    // A null end leaves no end line, as in a run that was cut off.
    if (end != nullptr)
        t += std::string("# end ") + end + " frames=" + std::to_string(end_frames) + "\n";
    return t;
}

// "played on after a row" passes because its last row at 4,790,000 stays under the end line's
// 4,800,000. "a row past the end" fails because its row at 4,800,000 lies past an end of
// 4,700,000, which also falls short of the frames wanted.
TEST(TraceComplete, EveryFrameAndTheEndLineOrItSaysWhatIsMissing) {
    const struct {
        const char* name;
        std::string text;
        bool passed;
        const char* found;
    } cases[] = {
        {"complete", trace_text(4800000, "complete"), true, "3 rows, 4800000 frames"},
        {"played on after a row", trace_text(4790000, "complete", 4800000), true, "4800000 frames"},
        {"a row past the end", trace_text(4800000, "complete", 4700000), false, "4700000 frames"},
        {"short of frames", trace_text(4700000, "complete"), false, "(4800000 frames of sound)"},
        {"interrupted", trace_text(4800000, "interrupted"), false, "ended \"interrupted\""},
        {"cut short", trace_text(4800000, nullptr), false, "no end line"},
        {"a report", "soundcard / pc clock difference megerment\n", false, "not a trace: line 1"},
        {"empty", "", false, "not a trace: no header line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 100 s at 48000 frames/s means 4,800,000 frames, which each case either reaches or
        // misses.
        const verdict v = trace_complete(c.text, 100);
        EXPECT_EQ(v.passed, c.passed) << v.found;
        // The found text only has to contain the case's fragment, not equal it.
        EXPECT_NE(v.found.find(c.found), std::string::npos) << v.found;
    }
}

trace_analysis rates(double tick, double time, double counter, double strict_bound) {
    trace_analysis a;
    const double ppm[] = {tick, time, counter};
    const char* names[] = {"Tick", "Time", "PerformanceCounter"};
    for (int k = 0; k < 3; ++k) {
        a.clocks[k].name = names[k];
        // Every clock gets the same strict bound, with the middle field set to half of it.
        a.clocks[k].rate = trace_rate{ppm[k], strict_bound / 2, strict_bound};
    }
    return a;
}

TEST(TraceAgainstPace, EachRateWithinItsBoundAndThePaces) {
    // As the 0.5 + 0.3 below relies on, this is a pace of 10.0 ppm with a bound of 0.3; the fields
    // between them are zero.
    sink_truth pace{10.0, 0, 0, 0.3};
    // The offsets 0.5, 0.4 and 0.2 all stay within 0.5 + 0.3 = 0.8.
    EXPECT_TRUE(trace_against_pace(rates(10.5, 9.6, 10.2, 0.5), pace).passed);
    // 0.9 off: more than 0.5 + 0.3.
    const verdict off = trace_against_pace(rates(10.5, 10.9, 10.2, 0.5), pace);
    EXPECT_FALSE(off.passed);
    EXPECT_NE(off.found.find("Time +10.90 +- 0.50 ppm (99.9 %) (misses)"), std::string::npos)
        << off.found;
    trace_analysis none = rates(10, 10, 10, 0.5);
    // Only Tick loses its rate; the other clocks still hold, so the failure comes from the missing
    // rate alone.
    none.clocks[0].rate.reset();
    none.clocks[0].no_rate = "it does not move";
    const verdict v = trace_against_pace(none, pace);
    EXPECT_FALSE(v.passed) << "a clock without a rate is not a pass";
    EXPECT_NE(v.found.find("Tick no rate (it does not move)"), std::string::npos) << v.found;
}

TEST(TraceRateDifference, HeldWithinTheTwoBoundsAdded) {
    const trace_analysis plain = rates(3.0, 3.0, 3.0, 0.4);
    // The differences 200.5, 199.8 and 200.7 each lie within 0.4 + 0.4 of 200.
    EXPECT_TRUE(trace_rate_difference(rates(203.5, 202.8, 203.7, 0.4), plain, 200).passed);
    // Time gives 204.0 - 3.0 = 201.0, which is 1.0 off and beyond 0.8.
    const verdict v = trace_rate_difference(rates(203.5, 204.0, 203.7, 0.4), plain, 200);
    EXPECT_FALSE(v.passed) << "Time: 201.0 off 200 by more than 0.8";
    trace_analysis no_rates = plain;
    // With no rate on the fast side, no clock pairs up.
    for (trace_clock& c : no_rates.clocks) c.rate.reset();
    const verdict none = trace_rate_difference(no_rates, plain, 200);
    EXPECT_FALSE(none.passed);
    EXPECT_NE(none.found.find("no clock has a rate in both runs"), std::string::npos);
}

}  // namespace
