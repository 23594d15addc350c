// Whole runs, in process, on a machine that stalls the ways clockdrift-sim's options describe: an
// audio server that pauses and catches up, a program that stops altogether, a position that
// overshoots after a pause. Each scenario is given as clockdrift-sim's arguments, so a failing one
// can be run again by hand; the rows must show what the scenario does to clock minus device, and
// the card must play the run's tone where it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"
#include "report.h"
#include "run_format.h"
#include "seeded_random.h"
#include "sim_control.h"
#include "sim_options.h"
#include "tone.h"

namespace {

using args_t = std::vector<std::string>;

std::string joined(const args_t& args) {
    std::string s = "clockdrift-sim";
    for (const std::string& a : args) s += " " + a;
    return s;
}

// Runs the driver on the scenario the arguments ask for, recording what the card plays; the
// report it printed, or a test failure.
std::optional<report> run_with(const args_t& args) {
    std::vector<const char*> argv = {"clockdrift-sim"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    sim::scenario s = parse_sim_options(static_cast<int>(argv.size()), argv.data()).scenario;
    s.record_played = true;
    sim::start(s);
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    const int status = run_clockdrift(out, stderr);
    std::fclose(out);
    const std::string printed(text, size);
    std::free(text);
    EXPECT_EQ(status, 0);
    report_problem problem;
    std::optional<report> r = parse_report(printed, &problem);
    if (!r || !r->complete()) {
        ADD_FAILURE() << "not a complete report: " << problem.what << "\n" << printed;
        return std::nullopt;
    }
    return r;
}

// What the card played, cut into 40 ms tone blocks, silence (a millisecond or more of zero bytes:
// the tone holds a few now and then) and anything else.
struct heard_sound {
    std::size_t tone_blocks = 0;
    std::size_t silence_within = 0;  // silent bytes between the first tone block and the last
    std::size_t other = 0;           // bytes that are neither: stale ring contents out of step
    bool tone_first = false;         // the sound begins with a tone block
    bool silence_last = false;       // ... and ends in silence after its last tone block
};

heard_sound judge(const std::vector<std::uint8_t>& played) {
    static unsigned char tone[tone_bytes];
    make_tone(tone);
    constexpr std::size_t least_silence = frames_per_ms * frame_bytes;
    heard_sound h;
    std::size_t zeros = 0;    // the run of zero bytes just before
    std::size_t silence = 0;  // silence since the last tone block
    const auto end_of_zeros = [&] {
        (zeros >= least_silence ? silence : h.other) += zeros;
        zeros = 0;
    };
    for (std::size_t i = 0; i < played.size();) {
        if (i + tone_bytes <= played.size() && std::memcmp(&played[i], tone, tone_bytes) == 0) {
            end_of_zeros();
            h.tone_first = h.tone_first || i == 0;
            if (h.tone_blocks > 0) h.silence_within += silence;
            silence = 0;
            ++h.tone_blocks;
            i += tone_bytes;
        } else if (played[i] == 0) {
            ++zeros;
            ++i;
        } else {
            end_of_zeros();
            ++h.other;
            ++i;
        }
    }
    end_of_zeros();
    h.silence_last = silence > 0;
    return h;
}

// The run's tone, whole and in order, and after it silence only.
void expect_the_tone_exactly(const std::vector<std::uint8_t>& played) {
    const heard_sound h = judge(played);
    EXPECT_TRUE(h.tone_first);
    EXPECT_EQ(h.tone_blocks, static_cast<std::size_t>(pushes));
    EXPECT_EQ(h.silence_within, 0u);
    EXPECT_EQ(h.other, 0u);
    EXPECT_TRUE(h.silence_last);
}

// Clock minus device in a row, on each clock; the clocks all run at the card's rate here.
void expect_clock_minus_device(const report_row& r, std::int64_t lo_ms, std::int64_t hi_ms,
                               int row) {
    for (const std::int64_t clock : {r.tick, r.time, r.counter}) {
        EXPECT_GE(clock - r.device, lo_ms) << "row " << row;
        EXPECT_LE(clock - r.device, hi_ms) << "row " << row;
    }
}

// ---------------------------------------------------------------------------------------------
// The audio server pauses: the cursor stands still, then catches up part of the pause at once.
// From the row after a pause on, clock minus device reads the part it did not catch up higher.

struct server_pause_case {
    const char* name;
    args_t args;
    // From the first row on, clock minus device reads the second ms higher.
    std::vector<std::pair<int, int>> steps;
};

void PrintTo(const server_pause_case& c, std::ostream* os) { *os << joined(c.args); }

class ServerPause : public ::testing::TestWithParam<server_pause_case> {};

// Pause k of the "twelve" case lies between row k and row k + 1 (at 5k + 1.5 s): the rows come at
// 5n - 0.93 s plus the steps so far, which stay under 2.4 s.
const server_pause_case server_pause_cases[] = {
    {"like_a_stall", {"--server-pause", "27:150"}, {{6, 150}}},
    {"the_stall_it_is_like", {"--stall", "27:150"}, {{6, 150}}},
    {"catches_up_part", {"--server-pause", "27:150:100"}, {{6, 50}}},
    {"catches_up_all", {"--server-pause", "27:150:150"}, {}},
    {"twelve",
     {"--server-pause", "6.5:40",         "--server-pause", "11.5:900:300",   "--server-pause",
      "16.5:10",        "--server-pause", "21.5:250:250",   "--server-pause", "26.5:600:100",
      "--server-pause", "31.5:80:20",     "--server-pause", "36.5:500",       "--server-pause",
      "41.5:120:60",    "--server-pause", "46.5:700:650",   "--server-pause", "51.5:300:100",
      "--server-pause", "56.5:20",        "--server-pause", "61.5:900:900"},
     {{2, 40},
      {3, 600},
      {4, 10},
      {6, 500},
      {7, 60},
      {8, 500},
      {9, 60},
      {10, 50},
      {11, 200},
      {12, 20}}},
    // One pause from 31.5 to 32.1 s that catches up the larger 300 ms.
    {"overlapping",
     {"--server-pause", "31.5:400:100", "--server-pause", "31.7:400:300"},
     {{7, 300}}},
    // A stall within a pause: one from 31.5 to 31.65 s that catches up 100 ms.
    {"beside_a_stall", {"--stall", "31.5:100", "--server-pause", "31.55:100:100"}, {{7, 50}}},
};

TEST_P(ServerPause, TheRowsStepByWhatWasNotCaughtUpAndTheToneIsWhole) {
    const server_pause_case& c = GetParam();
    SCOPED_TRACE(joined(c.args));
    const std::optional<report> r = run_with(c.args);
    ASSERT_TRUE(r);
    std::int64_t shift = 0;
    for (int n = 1; n <= report_rows; ++n) {
        for (const auto& step : c.steps) shift += step.first == n ? step.second : 0;
        expect_clock_minus_device(r->rows[n - 1], shift, shift, n);
    }
    EXPECT_EQ(r->diff->tick, shift);
    EXPECT_EQ(r->diff->time, shift);
    EXPECT_EQ(r->diff->counter, shift);
    expect_the_tone_exactly(sim::played_bytes());
}

INSTANTIATE_TEST_SUITE_P(StalledRun, ServerPause, ::testing::ValuesIn(server_pause_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The whole program stops; the card plays on. While what was written ahead lasts (at least
// 0.875 s: the player fills the one-second buffer whenever 40 ms are free, and looks again within
// a period), the rows do not change and the tone plays whole. A stop that outlasts it leaves the
// card playing the ring's stale contents: the stream goes on after a period of silence, and clock
// minus device reads the stop, plus that period, less what had been written ahead higher.

constexpr int period_ms = 63;  // 62.5 ms, a sixteenth of the buffer, rounded up
constexpr int least_ahead_ms = 875;
constexpr int most_ahead_ms = 940;

struct program_pause_case {
    const char* name;
    args_t args;
    int from_row;    // the first row after a stop that outlasts what was written
    int stopped_ms;  // that stop, overlapping ones together; 0: none does
};

void PrintTo(const program_pause_case& c, std::ostream* os) { *os << joined(c.args); }

class ProgramPause : public ::testing::TestWithParam<program_pause_case> {};

const program_pause_case program_pause_cases[] = {
    {"short", {"--program-pause", "27:150"}, 0, 0},
    {"twelve",
     {"--program-pause", "6.5:10",   "--program-pause", "11.5:800", "--program-pause", "16.5:300",
      "--program-pause", "21.5:870", "--program-pause", "26.5:45",  "--program-pause", "31.5:600",
      "--program-pause", "36.5:120", "--program-pause", "41.5:820", "--program-pause", "46.5:250",
      "--program-pause", "51.5:700", "--program-pause", "56.5:20",  "--program-pause", "61.5:500"},
     0,
     0},
    {"back_to_back", {"--program-pause", "27:400", "--program-pause", "27.4:400"}, 0, 0},
    {"longer_than_the_buffer", {"--program-pause", "27:1500"}, 6, 1500},
    {"overlapping", {"--program-pause", "27:500", "--program-pause", "27.3:900"}, 6, 1200},
};

TEST_P(ProgramPause, TheCardPlaysOnAndTheRowsOnlyShowWhatRanDry) {
    const program_pause_case& c = GetParam();
    SCOPED_TRACE(joined(c.args));
    const std::optional<report> r = run_with(c.args);
    ASSERT_TRUE(r);
    for (int n = 1; n <= report_rows; ++n) {
        if (c.stopped_ms == 0 || n < c.from_row) {
            expect_clock_minus_device(r->rows[n - 1], 0, 0, n);
        } else {
            expect_clock_minus_device(r->rows[n - 1], c.stopped_ms + period_ms - most_ahead_ms,
                                      c.stopped_ms + period_ms - least_ahead_ms, n);
        }
    }
    if (c.stopped_ms == 0) {
        EXPECT_EQ(r->diff->tick, 0);
        expect_the_tone_exactly(sim::played_bytes());
        return;
    }
    // The data no longer ends on a notification position: the drain sees the end up to a period
    // late, and the final line reads that much more than the rows.
    const std::int64_t shift = r->rows.back().tick - r->rows.back().device;
    EXPECT_GE(r->diff->tick, shift);
    EXPECT_LE(r->diff->tick, shift + period_ms);
    // The tone's blocks all play, and so does the ring's old sound, then one period of silence.
    const heard_sound h = judge(sim::played_bytes());
    EXPECT_TRUE(h.tone_first);
    EXPECT_TRUE(h.silence_last);
    EXPECT_GT(h.tone_blocks + h.other / tone_bytes, static_cast<std::size_t>(pushes));
    EXPECT_EQ(h.silence_within, 12000u);
}

INSTANTIATE_TEST_SUITE_P(StalledRun, ProgramPause, ::testing::ValuesIn(program_pause_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The position overshoots after a pause: for a while it reads up to MS ahead of the card, falling
// away, so clock minus device reads low by the excess in force when a row is taken (less by up to
// a cursor step, or more where the position stood still rather than run backwards, never by more
// than MS) and is back at 0 once the card has caught up with what it read. The card plays the
// tone as ever.

struct overshoot {
    double at_s, ms, over_s;
    // The excess at `t_ms`, in ms.
    double at(double t_ms) const {
        const double into = t_ms / 1000 - at_s;
        return into < 0 || into >= over_s ? 0 : ms * (1 - into / over_s);
    }
    // Whether the position may still read ahead at `t_ms`: while the excess lasts, and until the
    // card has played what the position read when it began.
    bool shows(double t_ms) const {
        const double into = t_ms / 1000 - at_s;
        return into >= 0 && into < std::max(over_s, ms / 1000);
    }
};

struct overshoot_case {
    const char* name;
    std::vector<overshoot> overshoots;
    int rows_low;                     // the rows taken while the position read ahead
    std::int64_t final_lo, final_hi;  // the final line
};

args_t overshoot_args(const overshoot_case& c) {
    args_t args;
    for (const overshoot& o : c.overshoots) {
        char text[64];
        std::snprintf(text, sizeof text, "%g:%g:%g", o.at_s, o.ms, o.over_s);
        args.insert(args.end(), {"--cursor-overshoot", text});
    }
    return args;
}

void PrintTo(const overshoot_case& c, std::ostream* os) { *os << joined(overshoot_args(c)); }

class CursorOvershoot : public ::testing::TestWithParam<overshoot_case> {};

const overshoot_case overshoot_cases[] = {
    {"slow", {{27, 300, 10}}, 2, 0, 0},
    {"fast", {{28.9, 400, 0.3}}, 1, 0, 0},
    {"overlapping", {{27, 300, 10}, {31, 450, 5}}, 2, 0, 0},
    {"twelve",
     {{2, 100, 3},
      {10, 10, 1},
      {13.5, 250, 2},
      {21, 500, 4},
      {30, 50, 9},
      {38.5, 400, 1},
      {47, 200, 6},
      {55, 20, 0.5},
      {61, 300, 5},
      {70, 450, 0.2},
      {78, 150, 12},
      {91, 80, 3}},
     10,
     0,
     0},
    // Over at the end: the end readings come as soon as the position reads the last sound played,
    // at the drain's next look, within a period.
    {"at_the_end", {{99.8, 200, 5}}, 0, -200, -200 + period_ms},
};

TEST_P(CursorOvershoot, RowsReadLowByTheExcessInForce) {
    const overshoot_case& c = GetParam();
    const args_t args = overshoot_args(c);
    SCOPED_TRACE(joined(args));
    const std::optional<report> r = run_with(args);
    ASSERT_TRUE(r);
    constexpr double slack_ms = 2;  // whole ms on both sides, and the excess within one
    int rows_low = 0;
    for (int n = 1; n <= report_rows; ++n) {
        const report_row& row = r->rows[n - 1];
        const auto t = static_cast<double>(row.tick);
        double excess = 0;
        double most = -1;
        for (const overshoot& o : c.overshoots) {
            excess = std::max(excess, o.at(t));
            if (o.shows(t)) most = std::max(most, o.ms);
        }
        if (most < 0) {
            expect_clock_minus_device(row, 0, 0, n);
            continue;
        }
        ++rows_low;
        expect_clock_minus_device(row, static_cast<std::int64_t>(-most - slack_ms),
                                  static_cast<std::int64_t>(-excess + 10 + slack_ms), n);
    }
    EXPECT_EQ(rows_low, c.rows_low);
    EXPECT_GE(r->diff->tick, c.final_lo);
    EXPECT_LE(r->diff->tick, c.final_hi);
    expect_the_tone_exactly(sim::played_bytes());
}

INSTANTIATE_TEST_SUITE_P(StalledRun, CursorOvershoot, ::testing::ValuesIn(overshoot_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// All three at once, drawn from a seeded generator: 4 to 12 of each kind anywhere in the run, some
// overlapping one another or a pause of another kind. Every run completes, no row reads the device
// further ahead than the largest overshoot, the card plays the tone whole, and the final line is
// what the server did not catch up. So that nothing else shows in it: the overshoots end before the
// run does, and the program's stops come one at a time and stay short of what is written ahead less
// the largest overshoot (a position that reads ahead runs into the end of the data sooner). A pause
// of the server and one that starts within it last 1.8 s at most, short of the player's two seconds
// of stall watch.

struct drawn_pause {
    double at_s, ms, catchup_ms;
};

// Pauses at one every `slot_s` seconds from `from_s` on, each now and then with a partner that
// starts inside it.
std::vector<drawn_pause> drawn_pauses(seeded_random& random, double from_s, double slot_s,
                                      double most_ms) {
    std::vector<drawn_pause> pauses;
    const int count = 4 + static_cast<int>(random.below(9));
    for (int k = 0; k < count; ++k) {
        const drawn_pause p{from_s + k * slot_s + random.uniform(0, slot_s / 2),
                            random.uniform(10, most_ms), 0};
        pauses.push_back(p);
        if (random.below(3) == 0)
            pauses.push_back(
                {p.at_s + random.uniform(0, p.ms) / 1000, random.uniform(10, most_ms), 0});
    }
    return pauses;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

struct stalled_machine {
    args_t args;
    double truth_ms = 0;  // what the server's pauses leave in the final line
};

stalled_machine random_stalled_machine(seeded_random& random) {
    stalled_machine m;
    std::vector<drawn_pause> server = drawn_pauses(random, 1, 8, 900);
    for (drawn_pause& p : server) {
        p.catchup_ms = random.below(3) == 0 ? 0 : random.uniform(0, p.ms);
        m.args.insert(m.args.end(), {"--server-pause", number(p.at_s) + ":" + number(p.ms) + ":" +
                                                           number(p.catchup_ms)});
    }
    // A pause and the partner that starts within it make one.
    for (std::size_t i = 0; i < server.size(); ++i) {
        const drawn_pause& p = server[i];
        double end_s = p.at_s + p.ms / 1000;
        double catchup_ms = p.catchup_ms;
        if (i + 1 < server.size() && server[i + 1].at_s <= end_s) {
            const drawn_pause& q = server[++i];
            end_s = std::max(end_s, q.at_s + q.ms / 1000);
            catchup_ms = std::max(catchup_ms, q.catchup_ms);
        }
        const double ms = (end_s - p.at_s) * 1000;
        m.truth_ms += ms - std::min(ms, catchup_ms);
    }
    double program_free_s = 0;
    for (const drawn_pause& p : drawn_pauses(random, 3, 8, 370)) {
        if (p.at_s < program_free_s) continue;
        m.args.insert(m.args.end(), {"--program-pause", number(p.at_s) + ":" + number(p.ms)});
        program_free_s = p.at_s + p.ms / 1000;
    }
    for (const drawn_pause& p : drawn_pauses(random, 5, 7, 500)) {
        m.args.insert(m.args.end(),
                      {"--cursor-overshoot",
                       number(p.at_s) + ":" + number(p.ms) + ":" + number(random.uniform(0.1, 9))});
    }
    return m;
}

TEST(StalledRunSweep, EveryRunCompletesWithTheWholeToneAndTheServersTruth) {
    seeded_random random{20260101};
    for (int n = 0; n < 40; ++n) {
        const stalled_machine m = random_stalled_machine(random);
        SCOPED_TRACE(joined(m.args));
        const std::optional<report> r = run_with(m.args);
        ASSERT_TRUE(r);
        // A position that ran back a little would be taken for one a lap ahead.
        for (int k = 0; k < report_rows; ++k)
            EXPECT_GE(r->rows[k].tick - r->rows[k].device, -502) << "row " << k + 1;
        // Each clock truncates to whole ms; the drain sees the end on the cursor's next step.
        EXPECT_GE(static_cast<double>(r->diff->tick), m.truth_ms - 2);
        EXPECT_LE(static_cast<double>(r->diff->tick), m.truth_ms + 12);
        expect_the_tone_exactly(sim::played_bytes());
    }
}

}  // namespace
