// The cut of a trace's window floors around lone low floors: one or two windows read far low on an
// otherwise level floor are left out without a cut or a settling, a real jump beside them keeps its
// cut, and a settling estimate, which reads low less and less, is still found as one.
#include "trace_cuts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

#include "seeded_random.h"

namespace {

constexpr double window_ms = 625;
constexpr std::size_t windows = 160;

struct lone_low_case {
    const char* what;
    std::vector<std::pair<std::size_t, double>> low;  // (window, ms below the level)
    double jump_ms;                                   // every floor from window 80 on moves up
    int segments;                                     // 0: not asked
    std::vector<std::size_t> odd;                     // windows that must be left out
    std::vector<std::size_t> kept;                    // windows that must stay in
};

void PrintTo(const lone_low_case& c, std::ostream* os) { *os << c.what; }

class LoneLowFloors : public ::testing::TestWithParam<lone_low_case> {};

TEST_P(LoneLowFloors, AreLeftOutWithoutCuttingTheFloor) {
    const lone_low_case& c = GetParam();
    seeded_random random{4711};
    std::vector<floor_point> floors;
    for (std::size_t k = 0; k < windows; ++k) {
        // A window's floor is its freshest reading: a little above the line, never below it.
        double y = 10 + 0.03 * random.unit() + (k >= 80 ? c.jump_ms : 0);
        for (const auto& [at, ms] : c.low)
            if (at == k) y -= ms;
        floors.push_back({static_cast<double>(k) * window_ms + window_ms / 2, y, 0});
    }
    std::vector<bool> resumed(windows, false);
    resumed[0] = true;
    const window_cut cut = cut_at_glitches(floors, 0, 0.001, window_ms, resumed);
    if (c.segments > 0) EXPECT_EQ(cut.segments, c.segments);
    for (std::size_t k : c.odd) EXPECT_TRUE(cut.odd[k]) << "window " << k;
    for (std::size_t k : c.kept) EXPECT_FALSE(cut.odd[k]) << "window " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoneLowFloors,
    ::testing::Values(
        lone_low_case{"one window 1.5 ms low", {{50, 1.5}}, 0, 1, {50}, {48, 49, 51, 52, 53, 60}},
        lone_low_case{
            "one window 0.5 ms low, next to the last", {{158, 0.5}}, 0, 1, {158}, {150, 157, 159}},
        lone_low_case{"two neighbouring windows, 2 and 0.8 ms low",
                      {{70, 2}, {71, 0.8}},
                      0,
                      1,
                      {70, 71},
                      {68, 69, 72, 73, 80}},
        lone_low_case{"a window 3 ms low just before a stall of 0.5 ms: the stall keeps its cut",
                      {{79, 3}},
                      0.5,
                      2,
                      {79},
                      {77, 78, 81, 82}},
        lone_low_case{"a window 3 ms low just after a stall of 0.5 ms",
                      {{80, 3}},
                      0.5,
                      2,
                      {80},
                      {78, 82, 83}},
        lone_low_case{"an estimate reading 1 ms low less and less over 3 s is a settling",
                      {{100, 1}, {101, 0.8}, {102, 0.6}, {103, 0.4}, {104, 0.2}},
                      0,
                      0,
                      {100, 101, 102, 103},
                      {98, 99, 110}}));

}  // namespace
