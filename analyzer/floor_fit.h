// The floor under a column of readings: straight lines of one slope, each segment of the table (the
// rows between two glitches) with an offset of its own, lying under every reading and as close to
// the readings as such lines can.
//
// Every part of a reading's error but one makes clock minus device read high: the cursor reports
// the last step it took, a row read late finds it stale, the device's position is truncated to
// whole ms. Only the clock's own truncation makes it read low, by less than its step. So the
// readings lie on or above the true line, mostly near it, now and then far above (a mixer or a
// reader that ran late). The floor is pinned by the lowest readings and does not care how far
// above it the others lie: this is the estimator of clock-skew estimation from network delays,
// where a packet is never early, only late.
#pragma once

#include <optional>
#include <vector>

struct floor_point {
    double x = 0;     // the device's position, ms
    double y = 0;     // clock minus device, ms
    int segment = 0;  // segments counted from 0; a segment's points stand together, in order
};

struct floor_fit {
    double slope = 0;             // see fit_floor
    std::vector<double> offsets;  // the floor of each segment at x = 0
    std::vector<double> above;    // each point's height above its segment's floor
    // The slopes the method found equally good (band: those whose band is within a quantum of the
    // narrowest); the slope is their middle, or for near_rows the least squares near the floor.
    double lowest_slope = 0;
    double highest_slope = 0;
};

// Two ways to the floor's slope, each the better one for a kind of noise:
//   - near_rows: first the slope at which the readings lie least far above their floors in all
//     (the sum of the heights, a linear program), which readings far above do not move. Such a
//     floor rests on two readings of a segment, maybe neighbours, whose truncations to `quantum`
//     ms then tilt it by up to two quanta over their distance; so the slope is taken again by
//     least squares, with an offset per segment, over the readings near that floor (no higher
//     above it than the median height or two quanta, whichever is more): their truncations
//     average out. For noise with readings far above now and then, as a platform that runs late
//     makes.
//   - band: the slope at which the readings fit the narrowest band, one per segment; or rather the
//     middle of the slopes at which they fit one a quantum wider, since readings truncated to
//     whole quanta may hide that much. For noise bounded on both sides, as a cursor that steps
//     makes, both edges of the band pin the slope, and far better than any average.
enum class floor_method { near_rows, band };

// The slope by `method`, and each segment's floor at that slope. nullopt when nothing ties the
// slope down: no segment holds two points at different x. `segments` is one more than the highest
// segment number; a segment without points gets offset 0.
std::optional<floor_fit> fit_floor(const std::vector<floor_point>& points, int segments,
                                   double quantum, floor_method method = floor_method::near_rows);

// Least squares with an offset per segment over the points `use` picks; nullopt when no segment
// has two of them at different x.
std::optional<double> least_squares_slope(const std::vector<floor_point>& points,
                                          const std::vector<bool>& use, int segments);

// The middle value (the upper of the two middle ones for an even count); 0 for none.
double median_of(std::vector<double> values);

// How far fit_floor's slope by `method` strays from the true one in 95 % of tables with the same x
// and segments as `points` (their y are not used), whose readings lie above the true line by
// heights drawn from `heights`. Found by simulating such tables from a fixed seed, so the same rows
// always give the same answer. nullopt when nothing ties the slope down.
std::optional<double> floor_slope_error(const std::vector<floor_point>& points,
                                        const std::vector<double>& heights, double quantum,
                                        floor_method method);
