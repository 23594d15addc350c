// The trace estimator on runs made from a model whose truth is known: seeded sweeps of each kind of
// run whose true rates must lie within their bounds as often as the bounds say, the glitches where
// the cursor stalled, a tick count whose steps hide its phase, a card that warms up, and the
// figures a trace cannot support left out with the reason.
#include "trace_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "seeded_random.h"
#include "synthetic_trace.h"

namespace {

constexpr double pi = 3.14159265358979323846;

const char* const clock_names[clock_count] = {"tick", "time", "counter"};
constexpr int counter = 2;

// What each kind of run adds to a clean one.
enum class run_kind { clean, late, stalling, alsa, wandering, lone_low_reads };

// The position moves once per period, as through ALSA; the read after each move finds it fresh to
// microseconds, the reads between find it stale.
void read_as_alsa(synthetic_trace& s) {
    s.cursor_step_ms = s.period_ms;
    s.cursor_phase_ms = 0;
    s.wake_ms = 0.005;
    s.extra_reads = 1;
    s.counter_hz = 1000000000;
    s.tick_step_ms = 4;
}

// A run of 100 s: the card and every clock within +-300 ppm, a cursor that moves exactly or in
// steps of 10 ms (the simulated card's), reads late by up to 15 ms, a start lead, a tick count of
// whole ms or of Windows' 15.625 ms, then what its kind adds.
synthetic_trace draw_run(run_kind kind, seeded_random& random, std::uint64_t seed) {
    synthetic_trace s;
    s.seed = seed;
    s.card_ppm = random.uniform(-300, 300);
    for (double& c : s.clock_ppm) c = random.uniform(-300, 300);
    s.cursor_step_ms = random.unit() < 0.5 ? 10 : 0;
    s.cursor_phase_ms = random.uniform(0, 10);
    s.lead_ms = random.uniform(0, 60);
    s.wake_ms = random.uniform(0, 15);
    s.extra_reads = random.unit();
    s.tick_step_ms = random.unit() < 0.5 ? 15.625 : 1;
    s.tick_phase_ms = random.uniform(0, 15.625);
    switch (kind) {
        case run_kind::clean:
            break;
        case run_kind::late:
            // A platform that reports its cursor stale, now and then by tens of ms.
            s.stale_mean_ms = random.uniform(0.5, 3);
            s.far_late_share = 0.01;
            break;
        case run_kind::stalling: {
            // One to five stalls of 50 to 700 ms, four in ten followed by a delay estimate that
            // reads 3 to 8 ms ahead and settles over 1 to 10 s; half the runs stopped for up to
            // 800 ms besides, while the card plays on.
            s.stale_mean_ms = random.uniform(0, 2);
            s.far_late_share = 0.005;
            const int stalls = 1 + static_cast<int>(random.below(5));
            for (int k = 0; k < stalls; ++k) {
                const double at = random.uniform(3, 97);
                s.stalls.push_back({at, random.uniform(50, 700)});
                if (random.unit() < 0.4)
                    s.overshoots.push_back(
                        {at + 0.001, random.uniform(3, 8), random.uniform(1, 10)});
            }
            if (random.unit() < 0.5)
                s.pauses.push_back({random.uniform(3, 97), random.uniform(50, 800)});
            break;
        }
        case run_kind::alsa:
            read_as_alsa(s);
            break;
        case run_kind::wandering: {
            // ALSA's periods through an audio server's client library, whose delay estimate
            // settles over the first seconds (either way), and after a disturbance the program
            // never saw (no gap in the rows, no stall) reads ahead by tenths of a ms for a few
            // seconds, now and then by less for tens of seconds.
            read_as_alsa(s);
            s.overshoots.push_back({0.001, random.uniform(-0.4, 0.3), random.uniform(3, 25)});
            const int disturbances = static_cast<int>(random.below(4));
            for (int k = 0; k < disturbances; ++k) {
                const double at = random.uniform(10, 95);
                if (random.unit() < 0.5)
                    s.overshoots.push_back({at, random.uniform(0.1, 0.5), random.uniform(2, 10)});
                else
                    s.overshoots.push_back({at, random.uniform(0.1, 0.35), random.uniform(15, 40)});
            }
            break;
        }
        case run_kind::lone_low_reads: {
            // A position that now and then reads 0.2 to 3 ms low for a single read, and whose floor
            // wanders either way by up to a tenth of a ms over 40 to 100 s (as under Wine); moving
            // smoothly and read within a ms of each notification, or through ALSA's periods.
            if (random.unit() < 0.5) {
                read_as_alsa(s);
            } else {
                s.cursor_step_ms = 0;
                s.wake_ms = random.uniform(0.2, 1);
            }
            const int reads = 3 + static_cast<int>(random.below(13));
            for (int k = 0; k < reads; ++k)
                s.low_reads.push_back({random.uniform(1, 99), random.uniform(0.2, 3)});
            s.wander_ms = random.uniform(0.02, 0.1);
            s.wander_period_s = random.uniform(40, 100);
            s.wander_phase = random.uniform(0, 2 * pi);
            break;
        }
    }
    return s;
}

struct outcome {
    synthetic_trace run;
    trace_analysis result;
};

// Every draw analysed, on as many threads as there are cores; the results in the draws' order.
std::vector<outcome> analyse_all(std::vector<synthetic_trace> runs) {
    std::vector<outcome> outcomes(runs.size());
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (std::size_t i = t; i < runs.size(); i += threads)
                outcomes[i] = {runs[i], analyse_trace(make_trace(runs[i]))};
        });
    for (std::thread& w : workers) w.join();
    return outcomes;
}

double median_of_values(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct sweep_case {
    const char* what;
    run_kind kind;
    int draws;
    double widest_median_counter_bound;  // ppm
};

void PrintTo(const sweep_case& c, std::ostream* os) { *os << c.what; }

class Sweep : public ::testing::TestWithParam<sweep_case> {};

// The 95 % bound holds the truth in at least 92 runs of 100 of each kind on every clock (what a
// sample of this many draws shows of a bound that holds 95 %), and the 99.9 % bound in 98; every
// run gives every clock a rate; and the counter's bound is as narrow as the kind allows. The
// figures go to the test's log.
TEST_P(Sweep, TheTrueRateLiesWithinItsBound) {
    const sweep_case& c = GetParam();
    seeded_random random{20270301 + static_cast<std::uint64_t>(c.kind)};
    std::vector<synthetic_trace> runs;
    for (int i = 0; i < c.draws; ++i) runs.push_back(draw_run(c.kind, random, 1000 + i));
    const std::vector<outcome> outcomes = analyse_all(runs);
    for (int k = 0; k < clock_count; ++k) {
        int held = 0;
        int held_strict = 0;
        std::vector<double> bounds;
        for (const outcome& o : outcomes) {
            const trace_clock& clock = o.result.clocks[k];
            ASSERT_TRUE(clock.rate)
                << clock_names[k] << " (seed " << o.run.seed << "): " << clock.no_rate;
            const double off = std::fabs(clock.rate->card_ppm - o.run.true_ppm(k));
            held += off <= clock.rate->bound_ppm;
            held_strict += off <= clock.rate->strict_bound_ppm;
            bounds.push_back(clock.rate->bound_ppm);
        }
        std::printf(
            "%-22s %-8s true rate within the bound in %d of %d, within the 99.9 %% bound "
            "in %d; median bound %.3f ppm\n",
            c.what, clock_names[k], held, c.draws, held_strict, median_of_values(bounds));
        EXPECT_GE(held * 100, 92 * c.draws) << clock_names[k];
        EXPECT_GE(held_strict * 100, 98 * c.draws) << clock_names[k];
        if (k == counter) {
            EXPECT_LE(median_of_values(bounds), c.widest_median_counter_bound);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Sweep,
    ::testing::Values(sweep_case{"clean", run_kind::clean, 100, 0.5},
                      sweep_case{"reads found stale", run_kind::late, 100, 1.5},
                      sweep_case{"a stalling machine", run_kind::stalling, 100, 5},
                      sweep_case{"ALSA's periods", run_kind::alsa, 60, 0.01},
                      sweep_case{"a wandering delay estimate", run_kind::wandering, 100, 0.01},
                      sweep_case{"lone low reads, a wandering floor", run_kind::lone_low_reads, 100,
                                 2}));

// Glitches: the stalls are found where they were, at their size, and nothing else is.
struct glitch_case {
    const char* what;
    synthetic_trace run;
    std::vector<std::pair<double, double>> expected;  // (s of sound, ms)
};

void PrintTo(const glitch_case& c, std::ostream* os) { *os << c.what; }

synthetic_trace stepped_run(double card_ppm, std::uint64_t seed) {
    synthetic_trace s;
    s.card_ppm = card_ppm;
    s.clock_ppm[counter] = -40;
    s.wake_ms = 12;
    s.extra_reads = 0.5;
    s.stale_mean_ms = 0.5;
    s.seed = seed;
    return s;
}

synthetic_trace with_stalls(synthetic_trace s, std::vector<std::pair<double, double>> stalls,
                            bool settling = false) {
    for (const auto& st : stalls) {
        s.stalls.push_back(st);
        if (settling) s.overshoots.push_back({st.first + 0.001, 7, 6});
    }
    return s;
}

std::vector<std::pair<double, double>> ten_stalls() {
    std::vector<std::pair<double, double>> s;
    for (int k = 0; k < 10; ++k) s.push_back({7.3 + 9.1 * k, 100});
    return s;
}

class Glitches : public ::testing::TestWithParam<glitch_case> {};

TEST_P(Glitches, AreFoundWhereTheCursorStalledAndNowhereElse) {
    const glitch_case& c = GetParam();
    const trace_analysis a = analyse_trace(make_trace(c.run));
    ASSERT_EQ(a.glitches.size(), c.expected.size());
    for (std::size_t g = 0; g < a.glitches.size(); ++g) {
        EXPECT_NEAR(a.glitches[g].at_s, c.expected[g].first, 0.3) << "glitch " << g;
        EXPECT_NEAR(a.glitches[g].ms, c.expected[g].second, 3) << "glitch " << g;
    }
    for (int k = 0; k < clock_count; ++k) {
        ASSERT_TRUE(a.clocks[k].rate) << clock_names[k] << ": " << a.clocks[k].no_rate;
        EXPECT_LE(std::fabs(a.clocks[k].rate->card_ppm - c.run.true_ppm(k)),
                  a.clocks[k].rate->bound_ppm)
            << clock_names[k];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Glitches,
    ::testing::Values(
        glitch_case{"ten stalls of 100 ms", with_stalls(stepped_run(41, 1), ten_stalls()),
                    ten_stalls()},
        glitch_case{"stalls of 50 to 700 ms, each followed by a settling delay estimate",
                    with_stalls(stepped_run(-120, 2), {{12.5, 50}, {40.2, 700}, {71.8, 260}}, true),
                    {{12.5, 50}, {40.2, 700}, {71.8, 260}}},
        glitch_case{"two stalls closer than a window, taken as one",
                    with_stalls(stepped_run(7, 3), {{50.1, 300}, {50.3, 200}}),
                    {{50.1, 500}}},
        glitch_case{"a stall a second before the end",
                    with_stalls(stepped_run(250, 4), {{99, 150}}),
                    {{99, 150}}},
        glitch_case{"a program stopped while the card played on: no jump",
                    [] {
                        synthetic_trace s = stepped_run(-30, 5);
                        s.pauses = {{33.3, 800}, {66.6, 300}};
                        return s;
                    }(),
                    {}},
        glitch_case{"a pause made up in full, then a settling delay estimate: no jump",
                    [] {
                        synthetic_trace s = stepped_run(90, 6);
                        s.pauses = {{45, 500}};
                        s.overshoots = {{45.5, 8, 6}};
                        return s;
                    }(),
                    {}},
        glitch_case{"reads found tens of ms stale now and then: no jump",
                    [] {
                        synthetic_trace s = stepped_run(-250, 7);
                        s.far_late_share = 0.03;
                        return s;
                    }(),
                    {}}));

// A tick count of 15.625 ms read at every phase of its steps is pinned against the counter to a few
// ppm; one read only at notifications that come every four of its steps, so that its phase hardly
// moves, is bounded by most of a step over the run. Both hold the truth.
TEST(CoarseTick, ItsBoundIsWhatItsPhaseShowsOfIt) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        synthetic_trace spread = stepped_run(17, seed);
        spread.tick_step_ms = 15.625;
        spread.tick_phase_ms = 3.3 * static_cast<double>(seed);
        synthetic_trace locked = spread;
        locked.cursor_step_ms = 0;
        locked.wake_ms = 0;
        locked.extra_reads = 0;
        locked.stale_mean_ms = 0;
        const trace_analysis a = analyse_trace(make_trace(spread));
        const trace_analysis b = analyse_trace(make_trace(locked));
        for (const trace_analysis* r : {&a, &b}) {
            const trace_clock& tick = r->clocks[0];
            ASSERT_TRUE(tick.rate) << tick.no_rate;
            EXPECT_FALSE(tick.fine);
            EXPECT_EQ(tick.step_ms, 15.625);
            EXPECT_LE(std::fabs(tick.rate->card_ppm - spread.true_ppm(0)), tick.rate->bound_ppm)
                << "seed " << seed;
        }
        EXPECT_LE(a.clocks[0].rate->bound_ppm, 10) << "seed " << seed;
        // A step over the 100 s hides 156 ppm; of that the readings show at most what the phase
        // moved by, a couple of ms, unless it crossed a step.
        EXPECT_GE(b.clocks[0].rate->bound_ppm, 50) << "seed " << seed;
    }
}

// Rows read only at notifications, exactly 62.5 ms of sound apart (a quiet machine), read a
// whole-ms multimedia timer at a phase that hardly moves: its readings fit coarser grids as well
// (a 64 Hz timer's, four steps to a notification, in a real run). Where the platform is known to
// read that timer in whole ms (the Linux build's) it is bounded as such; under Windows, and on
// the simulator, whose timer steps as it is told, it cannot be told from a coarser timer, and is
// bounded as one.
TEST(LockedPhase, TheMultimediaTimersStepIsKnownOnTheLinuxBuild) {
    // A card within a tenth of a ppm of the timer: over 100 s the phase moves by 10 us.
    synthetic_trace s = stepped_run(0.1, 11);
    s.cursor_step_ms = 0;
    s.wake_ms = 0;
    s.extra_reads = 0;
    s.stale_mean_ms = 0;
    const struct {
        const char* platform;
        bool known;
    } cases[] = {{"alsa", true}, {"sim", false}, {"windows", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        trace t = make_trace(s);
        t.header.platform = c.platform;
        const trace_analysis a = analyse_trace(t);
        const trace_clock& time = a.clocks[1];
        ASSERT_TRUE(time.rate) << time.no_rate;
        EXPECT_LE(std::fabs(time.rate->card_ppm - s.true_ppm(1)), time.rate->bound_ppm);
        if (c.known) {
            EXPECT_TRUE(time.fine);
            EXPECT_EQ(time.step_ms, 1);
            EXPECT_LE(time.rate->bound_ppm, 10);
        } else {
            EXPECT_GT(time.step_ms, 1);  // some coarser grid its readings fit
            EXPECT_GE(time.rate->bound_ppm, 50);
        }
    }
}

// The start lead: clock minus device when the sound began, the time from the start reading to the
// sound less the sound the cursor reports ahead.
TEST(StartLead, IsTheFirstSegmentsOffset) {
    synthetic_trace s = stepped_run(55, 9);
    s.cursor_step_ms = 0;
    s.lead_ms = 37;
    s.start_ms = 150;
    s.stalls = {{20, 300}};
    const trace_analysis a = analyse_trace(make_trace(s));
    for (int k = 1; k < clock_count; ++k) {
        ASSERT_TRUE(trace_start_lead_ms(a.clocks[k]));
        EXPECT_NEAR(*trace_start_lead_ms(a.clocks[k]), 150 - 37, 1.5) << clock_names[k];
    }
}

// A card that warms up changes its rate between the run's first and last minutes, beyond both
// minutes' bounds; a steady one does not. A cursor of 10 ms steps read at random phases pins a
// minute's rate to a ppm or two.
TEST(RateChange, AWarmingCardIsToldFromASteadyOne) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        synthetic_trace steady;
        steady.card_ppm = 23;
        steady.clock_ppm[counter] = 60;
        steady.wake_ms = 8;
        steady.extra_reads = 0.5;
        steady.seconds = 300;
        steady.seed = seed;
        synthetic_trace warming = steady;
        warming.card_ppm_per_hour = 150;  // 10 ppm from the first minute's middle to the last's
        const trace_analysis a = analyse_trace(make_trace(steady));
        const trace_analysis b = analyse_trace(make_trace(warming));
        EXPECT_TRUE(a.compared_minutes);
        for (int k = 0; k < clock_count; ++k) {
            ASSERT_TRUE(a.clocks[k].first_minute && a.clocks[k].last_minute) << clock_names[k];
            ASSERT_TRUE(b.clocks[k].first_minute && b.clocks[k].last_minute) << clock_names[k];
            EXPECT_FALSE(a.clocks[k].rate_changes) << clock_names[k] << ", seed " << seed;
            EXPECT_TRUE(b.clocks[k].rate_changes) << clock_names[k] << ", seed " << seed;
            // Each minute's rate holds the card's rate in its middle.
            const double first = warming.true_ppm(k) + 150 * 30.0 / 3600;
            const double last = warming.true_ppm(k) + 150 * 270.0 / 3600;
            EXPECT_LE(std::fabs(b.clocks[k].first_minute->card_ppm - first),
                      b.clocks[k].first_minute->strict_bound_ppm);
            EXPECT_LE(std::fabs(b.clocks[k].last_minute->card_ppm - last),
                      b.clocks[k].last_minute->strict_bound_ppm);
        }
    }
    synthetic_trace short_run = stepped_run(23, 1);
    short_run.seconds = 200;
    const trace_analysis c = analyse_trace(make_trace(short_run));
    EXPECT_FALSE(c.compared_minutes);
    EXPECT_FALSE(c.clocks[counter].first_minute);
}

// A trace cut short (a run still going) is analysed as far as it goes, and the rate it gives holds.
TEST(Incomplete, ARunCutShortGivesTheRateOfWhatItHas) {
    synthetic_trace s = with_stalls(stepped_run(-77, 11), {{10, 120}});
    s.end.clear();
    trace t = make_trace(s);
    t.rows.resize(t.rows.size() * 2 / 5);
    const trace_analysis a = analyse_trace(t);
    EXPECT_FALSE(a.complete);
    EXPECT_FALSE(a.ended);
    EXPECT_NEAR(a.sound_s, 40, 1);
    ASSERT_EQ(a.glitches.size(), 1u);
    for (int k = 0; k < clock_count; ++k) {
        ASSERT_TRUE(a.clocks[k].rate) << clock_names[k];
        EXPECT_LE(std::fabs(a.clocks[k].rate->card_ppm - s.true_ppm(k)),
                  a.clocks[k].rate->bound_ppm);
    }
}

// What a trace cannot support is left out, with the reason; the other clocks go on without it.
TEST(NoRate, TheReasonIsGivenAndTheOtherClocksGoOn) {
    const trace full = make_trace(stepped_run(12, 1));
    auto changed = [&](void (*change)(trace&)) {
        trace t = full;
        change(t);
        return analyse_trace(t);
    };
    const struct {
        const char* what;
        trace_analysis result;
        const char* reasons[clock_count];  // nullptr: a rate
        int reference;
    } cases[] = {
        {"no rows",
         changed([](trace& t) { t.rows.clear(); }),
         {"the sound had not begun", "the sound had not begun", "the sound had not begun"},
         -1},
        {"no sound yet",
         changed([](trace& t) { t.rows.resize(2); }),
         {"the sound had not begun", "the sound had not begun", "the sound had not begun"},
         -1},
        {"two rows of sound",
         changed([](trace& t) { t.rows.resize(4); }),
         {"too few rows", "too few rows", "too few rows"},
         -1},
        {"a device that stands still",
         changed([](trace& t) {
             for (trace_row& r : t.rows) r.frames = r.frames > 0 ? 48000 : 0;
         }),
         {"does not move", "does not move", "does not move"},
         -1},
        {"no performance counter",
         changed([](trace& t) {
             t.header.counter_hz = 0;
             for (trace_row& r : t.rows) r.counter = 0;
         }),
         {nullptr, nullptr, "no performance counter"},
         1},
        {"a tick count that stands still",
         changed([](trace& t) {
             for (trace_row& r : t.rows) r.tick = 7;
         }),
         {"the clock does not move", nullptr, nullptr},
         counter},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.reference, c.reference) << c.what;
        for (int k = 0; k < clock_count; ++k) {
            const trace_clock& clock = c.result.clocks[k];
            if (c.reasons[k] == nullptr) {
                EXPECT_TRUE(clock.rate)
                    << c.what << ", " << clock_names[k] << ": " << clock.no_rate;
                continue;
            }
            EXPECT_FALSE(clock.rate) << c.what << ", " << clock_names[k];
            EXPECT_NE(clock.no_rate.find(c.reasons[k]), std::string::npos)
                << c.what << ", " << clock_names[k] << ": " << clock.no_rate;
        }
    }
}

// The first seconds of a run, as the live line sees them every 5 s, already give every clock a
// rate within its (wide) bound.
TEST(Live, TheFirstSecondsGiveARate) {
    synthetic_trace s = stepped_run(-15, 21);
    s.seconds = 5;
    s.end.clear();
    const trace_analysis a = analyse_trace(make_trace(s));
    for (int k = 0; k < clock_count; ++k) {
        ASSERT_TRUE(a.clocks[k].rate) << clock_names[k] << ": " << a.clocks[k].no_rate;
        EXPECT_LE(std::fabs(a.clocks[k].rate->card_ppm - s.true_ppm(k)),
                  a.clocks[k].rate->bound_ppm);
    }
}

}  // namespace
