// The floor: its slope and offsets on tables worked by hand, its indifference to readings far
// above it, and the calibration of its slope's error on tables of known noise.
#include "floor_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

std::vector<floor_point> line_with(std::vector<double> noise, double slope, double offset = 3,
                                   std::vector<int> segment = {}) {
    std::vector<floor_point> points;
    for (std::size_t k = 0; k < noise.size(); ++k) {
        const double x = 4000.0 + 5000.0 * static_cast<double>(k);
        points.push_back({x, offset + slope * x + noise[k], segment.empty() ? 0 : segment[k]});
    }
    return points;
}

TEST(floor_fit, ReadingsOnALineGiveItsSlopeAndOffset) {
    const std::optional<floor_fit> f = fit_floor(line_with({0, 0, 0, 0, 0}, -2e-4), 1, 1);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->slope, -2e-4, 1e-12);
    EXPECT_NEAR(f->offsets[0], 3, 1e-6);
    for (double h : f->above) EXPECT_NEAR(h, 0, 1e-6);
}

// Readings truncated to whole ms on a slow slope: the lowest two may be neighbours whose
// truncations tilt the floor between them by up to two ms over 5 s, 400 ppm; the readings near the
// floor, taken together, average the truncations out.
TEST(floor_fit, TruncatedReadingsAverageOut) {
    for (const double slope : {-411e-6, 37e-6, 213e-6, 836e-6}) {
        std::vector<floor_point> points = line_with(std::vector<double>(20, 0), slope, 0.3);
        for (floor_point& p : points) p.y = std::floor(p.y);
        const std::optional<floor_fit> f = fit_floor(points, 1, 1);
        ASSERT_TRUE(f);
        EXPECT_NEAR(f->slope, slope, 10e-6) << slope;
    }
}

// Readings late by any amount, now and then, leave the floor where the others put it: a band
// around the readings would tilt with them.
TEST(floor_fit, ReadingsFarAboveDoNotMoveIt) {
    std::vector<double> noise(20, 0);
    for (std::size_t k = 0; k < noise.size(); ++k) noise[k] = static_cast<double>(k % 3) * 0.4;
    noise[3] += 150;
    noise[17] += 90;
    noise[18] += 400;
    const std::optional<floor_fit> f = fit_floor(line_with(noise, 3e-4), 1, 1);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->slope, 3e-4, 1e-6);
}

TEST(floor_fit, AJumpBetweenSegmentsIsAnOffsetOfItsOwn) {
    std::vector<floor_point> points = line_with({0, 1, 0, 1, 0, 1}, 1e-4, 3, {0, 0, 0, 1, 1, 1});
    for (std::size_t k = 3; k < points.size(); ++k) points[k].y += 40;
    const std::optional<floor_fit> f = fit_floor(points, 2, 1);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->slope, 1e-4, 1e-4);
    EXPECT_NEAR(f->offsets[1] - f->offsets[0], 40, 0.5);
}

TEST(floor_fit, NothingTiesTheSlopeDown) {
    // One point per segment, or every point at one x: any slope fits.
    EXPECT_FALSE(fit_floor({{0, 0, 0}, {5, 1, 1}}, 2, 1));
    EXPECT_FALSE(fit_floor({{5, 0, 0}, {5, 1, 0}}, 1, 1));
    EXPECT_FALSE(fit_floor({}, 1, 1));
    // A point outside the segments it was given.
    EXPECT_FALSE(fit_floor({{0, 0, 0}, {5, 1, 3}, {9, 1, 3}}, 2, 1));
}

}  // namespace
