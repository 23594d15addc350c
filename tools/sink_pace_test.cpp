// The sink's pace from its recording's arrival times: recorders that read late in bursts, stall
// for seconds and connect with a burst, against sinks of a known pace.
#include "sink_pace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "run_process.h"
#include "scratch_folder.h"
#include "seeded_random.h"

namespace {

constexpr int frame_bytes = 4;
constexpr int rate = 48000;

// A sink playing `ppm` fast, rendering a block of `block_ms` at a time, read by a recorder that
// gets each block up to `late_ms` after it was rendered (more often a little than a lot, and a
// block that comes before the one ahead of it was read is read with it), over `seconds`.
struct recorder_plan {
    double ppm = 0;
    double seconds = 100;
    double block_ms = 20;
    double late_ms = 30;
    double stall_at_s = -1;  // the recorder reads nothing for stall_s from here, then all at once
    double stall_s = 0;
    std::uint64_t seed = 1;
};

std::vector<arrival> record(const recorder_plan& p) {
    seeded_random r{p.seed};
    const double start_ns = 5e12;
    // The recorder's first read: a second the server had queued for it, at once.
    std::vector<arrival> out{
        {static_cast<std::int64_t>(start_ns), std::int64_t{rate} * frame_bytes}};
    const auto block_frames = static_cast<std::int64_t>(p.block_ms * rate / 1000);
    const double block_s = static_cast<double>(block_frames) / (rate * (1 + p.ppm * 1e-6));
    for (std::int64_t k = 1; k * block_s < p.seconds; ++k) {
        double read_s = k * block_s + std::pow(r.unit(), 3) * p.late_ms * 1e-3;
        if (p.stall_at_s >= 0 && read_s >= p.stall_at_s && read_s < p.stall_at_s + p.stall_s)
            read_s = p.stall_at_s + p.stall_s;
        const auto at =
            std::max(out.back().t_ns, static_cast<std::int64_t>(start_ns + read_s * 1e9));
        const std::int64_t bytes = out.front().bytes + k * block_frames * frame_bytes;
        if (at == out.back().t_ns)
            out.back().bytes = bytes;
        else
            out.push_back({at, bytes});
    }
    return out;
}

TEST(SinkPace, TheSinksPaceWithinItsBoundWhateverTheRecorderDoes) {
    // A ppm over 100 s is 0.1 ms: a recorder's earliest reads tell far better than the report's
    // whole milliseconds can, unless the recorder is late nearly all the time.
    const struct {
        const char* what;
        recorder_plan plan;
        double bound_below_ppm;
    } cases[] = {
        {"a null sink, a little fast", {11, 100, 20, 30}, 1},
        {"its clock set 200 ppm fast", {211, 100, 20, 30}, 1},
        {"a slow card, coarse blocks", {-300, 100, 50, 10}, 1},
        {"a recorder stalled for 3 s", {11, 100, 20, 30, 41.5, 3}, 1},
        {"half a minute", {-60, 30, 20, 30}, 5},
        {"a recorder up to 200 ms late", {40, 100, 20, 200}, 400},
    };
    for (const auto& c : cases) {
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            recorder_plan plan = c.plan;
            plan.seed = seed;
            std::string why;
            const auto pace = measure_sink_pace(record(plan), frame_bytes, rate, &why);
            ASSERT_TRUE(pace) << c.what << ": " << why;
            EXPECT_NEAR(pace->ppm, plan.ppm, pace->bound_ppm) << c.what << ", seed " << seed;
            EXPECT_LT(pace->bound_ppm, c.bound_below_ppm) << c.what << ", seed " << seed;
        }
    }
}

TEST(SinkPace, TooShortARecordingGivesNoPace) {
    recorder_plan plan;
    plan.seconds = 15;
    std::string why;
    EXPECT_FALSE(measure_sink_pace(record(plan), frame_bytes, rate, &why));
    EXPECT_NE(why.find("the arrivals span 15.0 s: at least 22 s of them are needed"),
              std::string::npos)
        << why;
    EXPECT_FALSE(measure_sink_pace({}, frame_bytes, rate, &why));
}

TEST(SinkPace, ArrivalsReadBackAndWhatCannotBeRead) {
    std::string problem;
    const auto ok = parse_arrivals("100 4\n200 8\n200 16\n", &problem);
    ASSERT_TRUE(ok) << problem;
    ASSERT_EQ(ok->size(), 3u);
    EXPECT_EQ((*ok)[2].t_ns, 200);
    EXPECT_EQ((*ok)[2].bytes, 16);
    const struct {
        const char* text;
        const char* problem;
    } bad[] = {
        {"", "no arrivals"},
        {"100 4\n200\n", "line 2: expected \"T_NS BYTES\""},
        {"100 4\n-5 8\n", "line 2: expected"},
        {"100 4\n200 8x\n", "line 2: expected"},
        {"100 4\n99 8\n", "line 2: time goes backwards"},
        {"100 4\n200 4\n", "line 2: no more bytes than before"},
        {"100 4\n200 99999999999999999999\n", "line 2: expected"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(parse_arrivals(b.text, &problem)) << b.text;
        EXPECT_NE(problem.find(b.problem), std::string::npos) << b.text << ": " << problem;
    }
}

std::string stamps_text(const std::vector<arrival>& arrivals) {
    std::string text;
    for (const arrival& a : arrivals)
        text += std::to_string(a.t_ns) + " " + std::to_string(a.bytes) + "\n";
    return text;
}

// The sink_pace program, as the Wine check runs it on a recorder's stamps file.
TEST(SinkPaceProgram, PrintsThePaceOrSaysWhyNot) {
    const scratch_folder folder("sink_pace_test");
    ASSERT_FALSE(folder.path.empty());
    recorder_plan fast;
    fast.ppm = 50;
    recorder_plan brief;
    brief.seconds = 10;
    const struct {
        const char* what;
        std::string file;
        int status;
        const char* says;  // on standard output for status 0 and 1, on standard error for 2
    } cases[] = {
        {"a sink 50 ppm fast", folder.write("fast.stamps", stamps_text(record(fast))), 0,
         "ppm (99.9 %) over"},
        {"10 s of arrivals", folder.write("brief.stamps", stamps_text(record(brief))), 1,
         "no pace: "},
        {"a line that is no arrival", folder.write("bad.stamps", "100 4\nnoise\n"), 2,
         "line 2: expected"},
        {"no such file", folder.file("none.stamps"), 2, "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const process_result r = run_process(SINK_PACE, {c.file});
        ASSERT_TRUE(r.exited) << r.how_it_ended();
        EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
        EXPECT_NE((c.status == 2 ? r.err : r.out).find(c.says), std::string::npos)
            << r.out << r.err;
        if (c.status != 0) continue;
        double ppm = 0;
        double bound = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf +- %lf", &ppm, &bound), 2) << r.out;
        EXPECT_LE(std::fabs(ppm - fast.ppm), bound) << r.out;
        EXPECT_LT(bound, 5) << r.out;
    }
}

}  // namespace
