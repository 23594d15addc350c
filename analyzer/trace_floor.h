// Fits for a trace's windows: the same floors and bands as floor_fit.h, for hundreds of points
// fitted hundreds of times over (every bound simulates that many tables), so each works on the
// points' convex hulls in O(n log n) instead of trying every pair of points.
//
// Points come in segment order, x ascending within each segment; a segment's points stand
// together. `segments` is one more than the highest segment number.
#pragma once

#include <optional>
#include <vector>

#include "floor_fit.h"

// The slope of the lowest floor: one slope, an offset per segment, every point on or above its
// segment's line, the points' total height above their lines the least (floor_fit.h's near_rows
// before its refinement). The total height is convex in the slope; its derivative steps up where
// the slope passes an edge of a segment's lower hull, so the least lies on such an edge, found by
// walking the edges in order of slope. nullopt when no segment holds two points at different x.
std::optional<double> lowest_floor_slope(const std::vector<floor_point>& points, int segments);

// Least squares with an offset per segment over the points near the lowest floor at `slope`: no
// higher above it than the median height or two quanta, whichever is more. For readings truncated
// to `quantum`, whose truncations tilt a floor resting on two of them and average out over many.
std::optional<double> near_floor_slope(const std::vector<floor_point>& points, int segments,
                                       double slope, double quantum);

// Each segment's floor at `slope`: the least of y - slope x over its points; 0 for a segment
// without points.
std::vector<double> floor_offsets(const std::vector<floor_point>& points, int segments,
                                  double slope);

// The slopes at which every segment's points fit within one band of a given width, the band of
// each segment its own (band_width: the widest segment's).
struct band_slopes {
    double narrowest = 0;  // the least width any slope gives
    double lowest = 0;     // the range of slopes whose width is within the width asked for
    double highest = 0;
};

// The width asked for is the narrowest plus `slack`, or `at_least`, whichever is more. nullopt
// when no segment holds two points at different x, or no slope within +-1 fits.
std::optional<band_slopes> fit_band(const std::vector<floor_point>& points, int segments,
                                    double slack, double at_least);

// How a slope is taken from points, so that the bound can take it again from simulated points.
struct slope_method {
    enum class kind { lowest_floor, near_floor, band_middle } how = kind::lowest_floor;
    double quantum = 0;   // near_floor: the readings' unit
    double slack = 0;     // band_middle: see fit_band
    double at_least = 0;  // band_middle: see fit_band
};

std::optional<double> take_slope(const std::vector<floor_point>& points, int segments,
                                 const slope_method& method);

// The slope of the points in the first `share` of their device time less that of the points in
// the rest, each part's segments its own: a straight floor gives the same slope in both, up to the
// noise. nullopt when a part gives no slope.
std::optional<double> parts_disagreement(const std::vector<floor_point>& points, int segments,
                                         const slope_method& method, double share);

// For each of `shares`, how far apart the slopes of the two parts of simulated tables (see
// simulated_slope_error) split there lie in 95 % of them; nullopt where a part gives no slope.
std::vector<std::optional<double>> simulated_parts_apart(const std::vector<floor_point>& points,
                                                         const std::vector<double>& heights,
                                                         const slope_method& method,
                                                         const std::vector<double>& shares);

// How far `method`'s slope strays from the true one in 95 % of tables with the x and segments of
// `points` (their y unused), whose points lie above the true lines by heights drawn from
// `heights`. Simulated from a fixed seed, so that the same points always give the same answer.
// nullopt when nothing ties the slope down.
std::optional<double> simulated_slope_error(const std::vector<floor_point>& points, int segments,
                                            const std::vector<double>& heights,
                                            const slope_method& method);
