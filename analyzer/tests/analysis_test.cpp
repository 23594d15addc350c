// The estimator on tables made from a model whose truth is known: the rate inside its bound, the
// bound as narrow as the readings allow, the glitches where the cursor stalled, the final line
// taken apart, and the figures a table cannot support left out.
#include "analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "seeded_random.h"
#include "synthetic_run.h"

namespace {

std::string clock_name(int c) { return c == 0 ? "tick" : c == 1 ? "time" : "counter"; }

struct estimate_case {
    const char* what;
    synthetic_run run;
    double widest_fine_bound;    // ppm, for the clocks that read in whole ms
    double widest_coarse_bound;  // ppm, for a tick count of 15.625 ms steps
};

synthetic_run with(synthetic_run r, void (*change)(synthetic_run&)) {
    change(r);
    return r;
}

const synthetic_run nominal{};

void PrintTo(const estimate_case& c, std::ostream* os) { *os << c.what; }

class Estimate : public ::testing::TestWithParam<estimate_case> {};

TEST_P(Estimate, TheTrueRateLiesWithinAUsefulBound) {
    const estimate_case& c = GetParam();
    const analysis a = analyse_report(make_report(c.run));
    EXPECT_TRUE(a.complete);
    for (int k = 0; k < clock_count; ++k) {
        const clock_analysis& clock = a.clocks[k];
        ASSERT_TRUE(clock.card_ppm) << clock_name(k) << ": " << clock.no_rate;
        const double truth = c.run.true_ppm(k);
        EXPECT_LE(std::fabs(*clock.card_ppm - truth), *clock.bound_ppm)
            << clock_name(k) << ": " << *clock.card_ppm << " +- " << *clock.bound_ppm << ", truly "
            << truth;
        const bool coarse = c.run.clock_step_ms[k] > 1;
        EXPECT_EQ(clock.fine, !coarse) << clock_name(k);
        EXPECT_LE(*clock.bound_ppm, coarse ? c.widest_coarse_bound : c.widest_fine_bound)
            << clock_name(k);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Estimate,
    ::testing::Values(
        estimate_case{"a card 41 ppm fast",
                      with(nominal, [](synthetic_run& r) { r.card_ppm = 41; }), 15, 0},
        estimate_case{"clocks apart by up to 2000 ppm",
                      with(nominal,
                           [](synthetic_run& r) {
                               r.card_ppm = -1000;
                               r.clock_ppm[0] = 1000;
                               r.clock_ppm[1] = -700;
                               r.clock_ppm[2] = 313;
                           }),
                      15, 0},
        estimate_case{"a coarse tick count",
                      with(nominal,
                           [](synthetic_run& r) {
                               r.card_ppm = 200;
                               r.clock_step_ms[0] = 15.625;
                               r.clock_phase_ms[0] = 7;
                           }),
                      15, 250},
        estimate_case{"a start-up lead and an exact cursor",
                      with(nominal,
                           [](synthetic_run& r) {
                               r.card_ppm = -73;
                               r.lead_ms = 37;
                               r.cursor_step_ms = 0;
                           }),
                      15, 0},
        estimate_case{"reads up to 30 ms late",
                      with(nominal,
                           [](synthetic_run& r) {
                               r.card_ppm = 150;
                               r.clock_ppm[2] = -90;
                               r.late_ms = 30;
                               r.seed = 5;
                           }),
                      60, 0},
        estimate_case{"three stalls",
                      with(nominal,
                           [](synthetic_run& r) {
                               r.card_ppm = 25;
                               r.lead_ms = 50;
                               r.stalls = {{30500, 24}, {52000, 31}, {77000, 15}};
                           }),
                      // The longest stretch between them is 25 s: 1 ms over it is 40 ppm.
                      45, 0}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Over many tables of every kind the bound holds the truth at least 95 times in 100.
TEST(Estimate, CoversTheTruthNineteenTimesInTwenty) {
    seeded_random random{2024};
    auto uniform = [&](double low, double high) { return random.uniform(low, high); };
    int held[clock_count] = {};
    constexpr int runs = 150;
    for (int i = 0; i < runs; ++i) {
        synthetic_run r;
        r.card_ppm = uniform(-1000, 1000);
        for (int k = 0; k < clock_count; ++k) r.clock_ppm[k] = uniform(-1000, 1000);
        r.clock_step_ms[0] = i % 2 ? 15.625 : 1;
        r.clock_phase_ms[0] = uniform(0, r.clock_step_ms[0]);
        r.cursor_step_ms = static_cast<double>(static_cast<int>(uniform(0, 4))) * 3.3;
        r.lead_ms = uniform(0, 100);
        r.late_ms = i % 4 < 2 ? 0 : 30;
        r.seed = static_cast<std::uint64_t>(i) + 1;
        if (i % 3 == 0) r.stalls = {{uniform(7000, 95000), uniform(30, 100)}};
        const analysis a = analyse_report(make_report(r));
        for (int k = 0; k < clock_count; ++k)
            if (a.clocks[k].card_ppm)
                held[k] +=
                    std::fabs(*a.clocks[k].card_ppm - r.true_ppm(k)) <= *a.clocks[k].bound_ppm;
    }
    for (int k = 0; k < clock_count; ++k) EXPECT_GE(held[k], runs * 95 / 100) << clock_name(k);
}

TEST(Glitches, StallsAreFoundAtTheirRowsWithTheirSize) {
    synthetic_run r;
    r.card_ppm = -300;
    r.lead_ms = 30;
    // Rows are read at about 5n - 0.93 s: these stalls fall before rows 2, 3 and 14.
    r.stalls = {{6500, 30}, {12000, 67}, {67000, 91}};
    const analysis a = analyse_report(make_report(r));
    ASSERT_EQ(a.glitches.size(), 3u);
    const int rows[] = {2, 3, 14};
    const double ms[] = {30, 67, 91};
    for (int g = 0; g < 3; ++g) {
        EXPECT_EQ(a.glitches[g].row, rows[g]);
        EXPECT_NEAR(a.glitches[g].ms, ms[g], 1.5);
    }
    EXPECT_EQ(a.segment_of_row.front(), 0);
    EXPECT_EQ(a.segment_of_row.back(), 3);
}

// A machine that stalls: many jumps, small ones within a few noise widths, jumps down where the
// cursor caught up, a jump before the last row, and rows read low after a pause, which are no
// jumps at all. Each glitch at its row with its size, and every rate holding the truth.
struct stalling_case {
    const char* what;
    synthetic_run run;
    std::vector<std::pair<int, double>> glitches;  // row, ms
    std::vector<int> odd_rows;                     // counted from 1
    double size_within_ms = 3;  // a glitch's size is the floors' jump, as exact as the noise
};

void PrintTo(const stalling_case& c, std::ostream* os) { *os << c.what; }

std::vector<std::pair<double, double>> ten_stalls_of_100_ms() {
    std::vector<std::pair<double, double>> stalls;
    for (int k = 0; k < 10; ++k) stalls.push_back({8300.0 + 9000 * k, 100});
    return stalls;
}

std::vector<std::pair<int, double>> ten_glitches_of_100_ms() {
    std::vector<std::pair<int, double>> glitches;
    for (int k = 0; k < 10; ++k)
        glitches.push_back({1 + (8300 + 9000 * k + 930 - 100 * k) / 5000, 100});
    return glitches;
}

class Stalling : public ::testing::TestWithParam<stalling_case> {};

TEST_P(Stalling, EveryJumpIsFoundAndNothingElse) {
    const stalling_case& c = GetParam();
    const analysis a = analyse_report(make_report(c.run));
    ASSERT_EQ(a.glitches.size(), c.glitches.size());
    for (std::size_t g = 0; g < c.glitches.size(); ++g) {
        EXPECT_EQ(a.glitches[g].row, c.glitches[g].first) << "glitch " << g;
        EXPECT_NEAR(a.glitches[g].ms, c.glitches[g].second, c.size_within_ms) << "glitch " << g;
    }
    std::vector<int> odd;
    for (std::size_t i = 0; i < a.odd_row.size(); ++i)
        if (a.odd_row[i]) odd.push_back(static_cast<int>(i) + 1);
    EXPECT_EQ(odd, c.odd_rows);
    for (int k = 0; k < clock_count; ++k) {
        const clock_analysis& clock = a.clocks[k];
        ASSERT_TRUE(clock.card_ppm) << clock_name(k) << ": " << clock.no_rate;
        EXPECT_LE(std::fabs(*clock.card_ppm - c.run.true_ppm(k)), *clock.bound_ppm)
            << clock_name(k) << ": " << *clock.card_ppm << " +- " << *clock.bound_ppm << ", truly "
            << c.run.true_ppm(k);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, Stalling,
    ::testing::Values(stalling_case{"ten stalls of 100 ms, a jump in most row intervals",
                                    with(nominal,
                                         [](synthetic_run& r) {
                                             r.card_ppm = 50;
                                             r.cursor_step_ms = 0;
                                             r.stalls = ten_stalls_of_100_ms();
                                         }),
                                    ten_glitches_of_100_ms(),
                                    {}},
                      stalling_case{"six stalls of 3 to 7 times the noise's 10 ms",
                                    with(nominal,
                                         [](synthetic_run& r) {
                                             r.card_ppm = 100;
                                             r.late_ms = 10;
                                             r.seed = 3;
                                             r.stalls = {{12300, 38}, {27100, 60}, {41700, 45},
                                                         {55200, 33}, {70900, 68}, {84400, 53}};
                                         }),
                                    {{3, 38}, {6, 60}, {9, 45}, {12, 33}, {15, 68}, {18, 53}},
                                    {},
                                    10},
                      stalling_case{"a stall, then the cursor catching up part of it",
                                    with(nominal,
                                         [](synthetic_run& r) {
                                             r.card_ppm = -300;
                                             r.cursor_step_ms = 0;
                                             r.stalls = {{31000, 340}};
                                             r.skips = {{47000, 120}};
                                         }),
                                    {{7, 340}, {10, -120}},
                                    {}},
                      stalling_case{"a stall before the last row",
                                    with(nominal,
                                         [](synthetic_run& r) {
                                             r.card_ppm = 200;
                                             r.cursor_step_ms = 0;
                                             r.stalls = {{96000, 60}};
                                         }),
                                    {{20, 60}},
                                    {}},
                      stalling_case{
                          "the last two rows read 16 ms late: the final line does not carry it",
                          with(nominal,
                               [](synthetic_run& r) {
                                   r.card_ppm = -40;
                                   r.cursor_step_ms = 0;
                                   r.low_rows = {{19, -16}, {20, -16}};
                               }),
                          {},
                          {}},
                      stalling_case{"a row read low, and two more in a row later",
                                    with(nominal,
                                         [](synthetic_run& r) {
                                             r.card_ppm = 12;
                                             r.cursor_step_ms = 0;
                                             r.low_rows = {{6, 6.3}, {13, 3.5}, {14, 4.5}};
                                         }),
                                    {},
                                    {6, 13, 14}}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The performance counter counts at a MHz or more wherever clockdrift runs: a perfect table bounds
// it by what its ms readings hide over the span, whatever grid a phase that never moved would
// also fit.
TEST(Resolution, ThePerformanceCounterIsFineByConstruction) {
    for (const int rows : {20, 14}) {
        synthetic_run r;
        r.cursor_step_ms = 0;
        r.rows = rows;
        const analysis a = analyse_report(make_report(r));
        const clock_analysis& counter = a.clocks[2];
        ASSERT_TRUE(counter.card_ppm) << counter.no_rate;
        EXPECT_TRUE(counter.fine);
        const double span_ms = static_cast<double>(a.table.back().device - a.table.front().device);
        EXPECT_LE(*counter.bound_ppm, 1.1 * 1e6 / span_ms) << rows << " rows";
        EXPECT_LE(std::fabs(*counter.card_ppm), *counter.bound_ppm);
    }
}

TEST(Glitches, NoiseAndDriftAloneMakeNone) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        synthetic_run r;
        r.card_ppm = 900;
        r.clock_ppm[1] = -900;
        r.late_ms = 30;
        r.seed = seed;
        EXPECT_TRUE(analyse_report(make_report(r)).glitches.empty()) << "seed " << seed;
    }
}

// What the final line is made of: the lead from the first row on, the stalls, the drift over the
// 100 s of sound, and what is left to the end of the run; together exactly the final line.
TEST(FinalLine, IsTakenApartIntoLeadGlitchesDriftAndTheEnd) {
    synthetic_run r;
    r.card_ppm = 200;
    r.lead_ms = 40;
    r.stalls = {{40000, 25}};
    r.cursor_step_ms = 0;
    const report rep = make_report(r);
    const analysis a = analyse_report(rep);
    for (int k = 0; k < clock_count; ++k) {
        const std::optional<final_line_parts> p = explain_final_line(a, k);
        ASSERT_TRUE(p) << clock_name(k);
        EXPECT_NEAR(p->offset_ms, -40, 1.5) << clock_name(k);
        EXPECT_NEAR(p->glitches_ms, 25, 1.5) << clock_name(k);
        EXPECT_NEAR(p->drift_ms, -20, 1.5) << clock_name(k);  // 200 ppm of 100 000 ms, fast card
        EXPECT_NEAR(p->offset_ms + p->glitches_ms + p->drift_ms + p->end_ms,
                    static_cast<double>(*a.clocks[k].diff_ms), 1e-6);
    }
}

TEST(Incomplete, ATableCutShortIsAnalysedFromItsRows) {
    synthetic_run r;
    r.card_ppm = 120;
    r.rows = 12;
    report rep = make_report(r);
    rep.failed_on = "PCM_PLAY::push()";
    const analysis a = analyse_report(rep);
    EXPECT_FALSE(a.complete);
    EXPECT_EQ(row_count(a), 12);
    for (const clock_analysis& clock : a.clocks) {
        ASSERT_TRUE(clock.card_ppm) << clock.name;
        EXPECT_LE(std::fabs(*clock.card_ppm - r.true_ppm(0)), *clock.bound_ppm);
        EXPECT_FALSE(clock.diff_ms);
        EXPECT_FALSE(explain_final_line(a, 0));
    }
}

TEST(Unsupported, FiguresATableCannotCarryAreLeftOut) {
    struct {
        const char* what;
        report table;
        const char* reason;  // for every clock, or for the counter only
        bool counter_only;
    } cases[] = {
        {"no rows", {}, "too few rows", false},
        {"two rows: one row interval",
         make_report(with(nominal, [](synthetic_run& r) { r.rows = 2; })), "too few rows", false},
        {"a device that does not move", {}, "device's position does not move", false},
        {"a counter that does not move", make_report(nominal), "clock does not move", true},
    };
    for (int i = 0; i < 5; ++i)
        cases[2].table.rows.push_back({4000, 4000 + 5000 * i, 5000 * i, 5000 * i});
    for (report_row& row : cases[3].table.rows) row.counter = 0;
    cases[3].table.diff->counter = -100000;
    for (const auto& c : cases) {
        const analysis a = analyse_report(c.table);
        for (int k = 0; k < clock_count; ++k) {
            const clock_analysis& clock = a.clocks[k];
            const bool affected = !c.counter_only || k == 2;
            EXPECT_EQ(clock.card_ppm.has_value(), !affected) << c.what << ", " << clock_name(k);
            EXPECT_EQ(clock.bound_ppm.has_value(), !affected) << c.what << ", " << clock_name(k);
            EXPECT_EQ(start_offset_ms(clock).has_value(), !affected)
                << c.what << ", " << clock_name(k);
            if (affected) {
                EXPECT_NE(clock.no_rate.find(c.reason), std::string::npos)
                    << c.what << ", " << clock_name(k) << ": " << clock.no_rate;
            }
        }
    }
}

// A tick count that never leaves its 15.625 ms step hides that step's worth of drift over the run;
// a fine clock whose phase moves against the rows shows it reads in ms and hides a ms. Either is as
// wide as what is hidden, and no narrower.
TEST(Resolution, AColumnThatNeverChangesPhaseKeepsItsStepInTheBound) {
    synthetic_run r;
    r.clock_step_ms[0] = 15.625;
    r.clock_phase_ms[0] = 3;
    r.clock_ppm[1] = 130;
    const analysis a = analyse_report(make_report(r));
    const double span_s =
        static_cast<double>(a.table.back().device - a.table.front().device) / 1000;
    EXPECT_FALSE(a.clocks[0].fine);
    EXPECT_GE(*a.clocks[0].bound_ppm, 15.625 / span_s);
    EXPECT_TRUE(a.clocks[1].fine);
    EXPECT_GE(*a.clocks[1].bound_ppm, 1 / span_s);
    EXPECT_LE(*a.clocks[1].bound_ppm, 15);
}

}  // namespace
