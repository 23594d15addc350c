// Columns that count in steps coarser than a ms: the bound allows for the step the readings show,
// whatever it is, and one column's steps are never taken for a jump of the cursor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "analysis.h"
#include "seeded_random.h"
#include "synthetic_run.h"

namespace {

std::string clock_name(int c) { return c == 0 ? "tick" : c == 1 ? "time" : "counter"; }

struct seeded_uniform {
    seeded_random random;
    double operator()(double low, double high) { return random.uniform(low, high); }
};

bool holds_truth(const clock_analysis& c, double truth) {
    return c.card_ppm && std::fabs(*c.card_ppm - truth) <= *c.bound_ppm;
}

// The tick count's steps as Windows and Linux kernels make them: 1 ms, 1/300 s, 4 ms, 10 ms, 1/64
// s.
const double tick_steps[] = {1, 10.0 / 3, 4, 10, 15.625};

// Runs of every kind: the card and each clock within +-1000 ppm, a cursor of 0 to 10 ms steps, a
// start lead, and in turn wakes on time, wakes up to 30 ms late, and a stall on top of them.
synthetic_run drawn_run(double tick_step, int i, seeded_uniform& uniform) {
    synthetic_run r;
    r.card_ppm = uniform(-1000, 1000);
    for (double& c : r.clock_ppm) c = uniform(-1000, 1000);
    r.clock_step_ms[0] = tick_step;
    for (double& phase : r.clock_phase_ms) phase = uniform(0, 1);
    r.clock_phase_ms[0] = uniform(0, tick_step);
    const double cursor_steps[] = {0, 1, 5, 10};
    r.cursor_step_ms = cursor_steps[static_cast<int>(uniform(0, 4))];
    r.lead_ms = uniform(0, 100);
    r.late_ms = i % 3 == 0 ? 0 : 30;
    if (i % 3 == 2) r.stalls = {{uniform(7000, 95000), uniform(30, 100)}};
    r.seed = static_cast<std::uint64_t>(i) + 1;
    return r;
}

// The step a tick count counts in, learnt from its readings whatever it is, while its phase moves
// against the rows; the clocks that read in ms are seen to.
TEST(Resolution, TheTickCountsStepIsLearntFromItsReadings) {
    for (const double step : tick_steps) {
        synthetic_run r;
        r.card_ppm = 127.63;
        r.clock_ppm[0] = -134.03;
        r.clock_ppm[1] = 331.19;
        r.clock_ppm[2] = -318.98;
        r.clock_step_ms[0] = step;
        r.clock_phase_ms[0] = step / 3;
        const analysis a = analyse_report(make_report(r));
        EXPECT_NEAR(a.clocks[0].step_ms, step, 1e-9);
        EXPECT_EQ(a.clocks[0].fine, step == 1) << step;
        EXPECT_TRUE(a.clocks[1].fine && a.clocks[2].fine) << step;
        for (int c = 0; c < clock_count; ++c)
            EXPECT_TRUE(holds_truth(a.clocks[c], r.true_ppm(c)))
                << clock_name(c) << ", " << step << ": " << *a.clocks[c].card_ppm << " +- "
                << *a.clocks[c].bound_ppm << ", truly " << r.true_ppm(c);
    }
}

// A tick count of 4 ms steps beside two clocks that never jump: its steps are its own, not jumps
// of the cursor, which would cut the rows into short segments and leave the fine clocks with
// bounds of thousands of ppm.
TEST(Resolution, OneColumnsStepsAreNoGlitch) {
    synthetic_run r;
    r.card_ppm = 127.63;
    r.clock_ppm[0] = -134.03;
    r.clock_ppm[1] = 131.19;
    r.clock_ppm[2] = 118.98;
    r.clock_step_ms[0] = 4;
    r.cursor_step_ms = 1;
    const analysis a = analyse_report(make_report(r));
    EXPECT_TRUE(a.glitches.empty())
        << a.glitches.size() << " glitches, the first of " << a.glitches.front().ms << " ms";
    EXPECT_EQ(a.clocks[0].step_ms, 4);
    for (int c = 0; c < clock_count; ++c) {
        EXPECT_TRUE(holds_truth(a.clocks[c], r.true_ppm(c))) << clock_name(c);
        // No coarser than a 16 ms step over the 95 s of rows, which the two clocks whose phase
        // never moved against the rows are bounded by.
        EXPECT_LE(*a.clocks[c].bound_ppm, 180) << clock_name(c);
    }
}

// Over runs of every kind, with a tick count of each step, the bound holds the truth at least 95
// times in 100 on every clock.
TEST(Resolution, TheBoundHoldsTheTruthWhateverStepTheTickCountsIn) {
    constexpr int runs = 120;
    for (const double step : tick_steps) {
        seeded_uniform uniform{static_cast<std::uint64_t>(step * 1000) + 7};
        int held[clock_count] = {};
        for (int i = 0; i < runs; ++i) {
            const synthetic_run r = drawn_run(step, i, uniform);
            const analysis a = analyse_report(make_report(r));
            for (int c = 0; c < clock_count; ++c)
                held[c] += holds_truth(a.clocks[c], r.true_ppm(c));
        }
        std::printf("tick step %.3f ms: truth within the bound in %d, %d, %d of %d runs\n", step,
                    held[0], held[1], held[2], runs);
        for (int c = 0; c < clock_count; ++c)
            EXPECT_GE(held[c], runs * 95 / 100) << clock_name(c) << ", tick step " << step;
    }
}

// Without stalls or late wakes every reading is off by its truncations alone: the bound must hold
// the truth in every such run, not 95 in 100.
TEST(Resolution, ACleanRunNeverMisses) {
    constexpr int runs = 100;
    int missed = 0;
    for (const double step : tick_steps) {
        seeded_uniform uniform{static_cast<std::uint64_t>(step * 1000) + 11};
        for (int i = 0; i < runs; ++i) {
            synthetic_run r = drawn_run(step, 0, uniform);
            r.seed = static_cast<std::uint64_t>(i) + 1;
            const analysis a = analyse_report(make_report(r));
            for (int c = 0; c < clock_count; ++c)
                if (!holds_truth(a.clocks[c], r.true_ppm(c))) {
                    ++missed;
                    ADD_FAILURE() << clock_name(c) << " " << *a.clocks[c].card_ppm << " +- "
                                  << *a.clocks[c].bound_ppm << ", truly " << r.true_ppm(c)
                                  << "; tick step " << step << ", cursor step " << r.cursor_step_ms
                                  << ", card " << r.card_ppm;
                }
        }
    }
    std::printf("clean runs: %d misses in %d clock rates\n", missed,
                runs * clock_count * static_cast<int>(std::size(tick_steps)));
}

}  // namespace
