// The hull-based fits against the pair-by-pair ones of floor_fit.h on seeded tables, exact lines,
// readings far above, and the simulated error's repeatability.
#include "trace_floor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "seeded_random.h"

namespace {

// Some segments of points at increasing x, heights above a tilted line drawn from `shape`.
std::vector<floor_point> seeded_table(seeded_random& random, int segments, int per_segment,
                                      double slope, int shape) {
    std::vector<floor_point> points;
    double x = 0;
    for (int s = 0; s < segments; ++s) {
        const double offset = random.uniform(-50, 50);
        for (int k = 0; k < per_segment; ++k) {
            x += random.uniform(100, 600);
            double h = random.unit() * 10;
            if (shape == 1) h = -std::log(1 - random.unit());
            if (shape == 2) h = std::floor(h);  // ties, as readings in whole ms make
            points.push_back({x, offset + slope * x + h, s});
        }
    }
    return points;
}

// The widest segment's spread at a slope, point by point.
double widest_spread(const std::vector<floor_point>& points, int segments, double slope) {
    std::vector<double> low(static_cast<std::size_t>(segments), 1e300);
    std::vector<double> high(static_cast<std::size_t>(segments), -1e300);
    for (const floor_point& p : points) {
        const auto s = static_cast<std::size_t>(p.segment);
        low[s] = std::min(low[s], p.y - slope * p.x);
        high[s] = std::max(high[s], p.y - slope * p.x);
    }
    double widest = 0;
    for (std::size_t s = 0; s < low.size(); ++s) widest = std::max(widest, high[s] - low[s]);
    return widest;
}

// The lowest floor is fit_floor's linear program, found on the hulls instead of at every pair's
// slope: its slope lies among the slopes fit_floor finds equally low.
TEST(trace_floor, TheLowestFloorIsTheLinearProgramsOptimum) {
    seeded_random random{31};
    for (int t = 0; t < 300; ++t) {
        const int segments = 1 + static_cast<int>(random.below(4));
        const std::vector<floor_point> points =
            seeded_table(random, segments, 2 + static_cast<int>(random.below(12)),
                         random.uniform(-1e-3, 1e-3), static_cast<int>(random.below(3)));
        const std::optional<floor_fit> pairwise = fit_floor(points, segments, 1);
        const std::optional<double> hull = lowest_floor_slope(points, segments);
        ASSERT_TRUE(pairwise && hull) << t;
        EXPECT_GE(*hull, pairwise->lowest_slope - 1e-12) << t;
        EXPECT_LE(*hull, pairwise->highest_slope + 1e-12) << t;
    }
}

// The narrowest band found on the hulls is as narrow as at any pair's slope or any slope of a fine
// grid (the widest segment's width also bends where one segment's overtakes another's, between
// pairs' slopes), and the slopes it gives for a wider band are exactly those at which the points
// fit one.
TEST(trace_floor, TheBandIsTheNarrowestAndItsSlopesFitTheWidthAsked) {
    seeded_random random{32};
    for (int t = 0; t < 300; ++t) {
        const int segments = 1 + static_cast<int>(random.below(3));
        const std::vector<floor_point> points =
            seeded_table(random, segments, 3 + static_cast<int>(random.below(12)),
                         random.uniform(-1e-3, 1e-3), static_cast<int>(random.below(3)));
        double narrowest = std::numeric_limits<double>::infinity();
        double first = narrowest;
        double last = -narrowest;
        for (const floor_point& a : points)
            for (const floor_point& b : points)
                if (a.segment == b.segment && b.x > a.x) {
                    const double slope = (b.y - a.y) / (b.x - a.x);
                    narrowest = std::min(narrowest, widest_spread(points, segments, slope));
                    first = std::min(first, slope);
                    last = std::max(last, slope);
                }
        for (int k = 0; k <= 2000; ++k)
            narrowest = std::min(
                narrowest, widest_spread(points, segments, first + (last - first) * k / 2000));
        const double slack = random.uniform(0, 2);
        const std::optional<band_slopes> band = fit_band(points, segments, slack, 0);
        ASSERT_TRUE(band) << t;
        EXPECT_LE(band->narrowest, narrowest + 1e-9) << t;
        const double asked = band->narrowest + slack;
        EXPECT_LE(widest_spread(points, segments, band->lowest), asked + 1e-7) << t;
        EXPECT_LE(widest_spread(points, segments, band->highest), asked + 1e-7) << t;
        const double beyond = 1e-6 * (1e-6 + band->highest - band->lowest);
        EXPECT_GT(widest_spread(points, segments, band->lowest - beyond), asked - 1e-7) << t;
        EXPECT_GT(widest_spread(points, segments, band->highest + beyond), asked - 1e-7) << t;
    }
}

TEST(trace_floor, PointsOnLinesGiveTheirSlopeAndReadingsFarAboveDoNotMoveIt) {
    std::vector<floor_point> points;
    for (int k = 0; k < 40; ++k) {
        const double x = 500.0 * k;
        const int segment = k < 25 ? 0 : 1;
        points.push_back({x, (segment == 0 ? 3 : 250) + 37e-6 * x, segment});
    }
    EXPECT_NEAR(*lowest_floor_slope(points, 2), 37e-6, 1e-12);
    points[7].y += 80;  // read far late
    points[31].y += 400;
    EXPECT_NEAR(*lowest_floor_slope(points, 2), 37e-6, 1e-12);
    const std::vector<double> offsets = floor_offsets(points, 2, 37e-6);
    EXPECT_NEAR(offsets[0], 3, 1e-9);
    EXPECT_NEAR(offsets[1], 250, 1e-9);
}

TEST(trace_floor, NothingTiesTheSlopeDownWithoutTwoPlacesInASegment) {
    const std::vector<floor_point> stacked{{100, 1, 0}, {100, 5, 0}, {900, 2, 1}};
    EXPECT_FALSE(lowest_floor_slope(stacked, 2));
    EXPECT_FALSE(fit_band(stacked, 2, 0, 0));
    EXPECT_FALSE(lowest_floor_slope({}, 1));
    const std::vector<floor_point> out_of_order{{200, 1, 0}, {100, 2, 0}};
    EXPECT_FALSE(lowest_floor_slope(out_of_order, 1));
}

// The bound's simulation repeats exactly, and grows with the heights it draws.
TEST(trace_floor, TheSimulatedErrorRepeatsAndScalesWithTheNoise) {
    seeded_random random{33};
    const std::vector<floor_point> points = seeded_table(random, 3, 40, 0, 0);
    std::vector<double> heights;
    for (int k = 0; k < 100; ++k) heights.push_back(random.unit());
    for (const slope_method method : {slope_method{slope_method::kind::lowest_floor},
                                      slope_method{slope_method::kind::near_floor, 0.1},
                                      slope_method{slope_method::kind::band_middle, 0, 0, 0}}) {
        const std::optional<double> e = simulated_slope_error(points, 3, heights, method);
        ASSERT_TRUE(e);
        EXPECT_GT(*e, 0);
        EXPECT_EQ(simulated_slope_error(points, 3, heights, method), e);
        std::vector<double> wider = heights;
        for (double& h : wider) h *= 10;
        EXPECT_NEAR(*simulated_slope_error(points, 3, wider, method), 10 * *e, 1e-9 + 1e-6 * *e);
    }
    EXPECT_EQ(simulated_slope_error(points, 3, {}, {}), 0);
}

// The parts of a run split in device time: a straight floor, in however many segments, gives both
// parts its slope; one that bends gives each part its own, and a split that leaves a part without
// two places in a segment gives nothing. Each segment cut by the split counts in both parts.
TEST(trace_floor, ThePartsOfAStraightFloorAgreeAndABendSetsThemApart) {
    struct bend_case {
        const char* what;
        double share;
        double early_slope;  // per ms, up to the bend at 60 000 ms
        double late_slope;
        std::optional<double> apart;
    };
    const bend_case cases[] = {
        {"straight, split in the middle", 0.5, 37e-6, 37e-6, 0},
        {"straight, split in the first segment", 1.0 / 3, 37e-6, 37e-6, 0},
        {"bent where it is split", 0.6, 40e-6, 30e-6, 10e-6},
        {"split so late that the last part holds one point", 0.999, 37e-6, 37e-6, std::nullopt},
    };
    for (const bend_case& c : cases) {
        std::vector<floor_point> points;
        for (int k = 0; k <= 100; ++k) {
            const double x = 1000.0 * k;
            const int segment = k < 40 ? 0 : 1;  // a jump of 250 ms at 40 000 ms
            const double y = (segment == 0 ? 3 : 253) +
                             (x <= 60000 ? c.early_slope * x
                                         : c.early_slope * 60000 + c.late_slope * (x - 60000));
            points.push_back({x, y, segment});
        }
        const std::optional<double> apart =
            parts_disagreement(points, 2, {slope_method::kind::lowest_floor}, c.share);
        ASSERT_EQ(apart.has_value(), c.apart.has_value()) << c.what;
        if (apart) {
            EXPECT_NEAR(*apart, *c.apart, 1e-12) << c.what;
        }
    }
}

// Simulated parts lie apart by what the noise makes, which repeats and grows with the noise; a
// share that leaves a part without a slope has none.
TEST(trace_floor, TheSimulatedPartsLieApartAsTheNoiseMakesThem) {
    seeded_random random{35};
    const std::vector<floor_point> points = seeded_table(random, 2, 60, 0, 0);
    std::vector<double> heights;
    for (int k = 0; k < 100; ++k) heights.push_back(random.unit());
    const slope_method method{slope_method::kind::lowest_floor};
    const std::vector<std::optional<double>> apart =
        simulated_parts_apart(points, heights, method, {1.0 / 3, 0.5, 1.0});
    ASSERT_EQ(apart.size(), 3u);
    ASSERT_TRUE(apart[0] && apart[1]);
    EXPECT_GT(*apart[0], 0);
    EXPECT_FALSE(apart[2]);
    EXPECT_EQ(simulated_parts_apart(points, heights, method, {0.5})[0], apart[1]);
    std::vector<double> wider = heights;
    for (double& h : wider) h *= 10;
    EXPECT_NEAR(*simulated_parts_apart(points, wider, method, {0.5})[0], 10 * *apart[1],
                1e-9 + 1e-6 * *apart[1]);
}

}  // namespace
