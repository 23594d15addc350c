#include "trace_against.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "trace_floor.h"

namespace {

// How far apart in time the clocks of one row may be read, besides their truncations: they are
// read back to back, microseconds apart.
constexpr double read_apart_ms = 0.01;

// How much further from its window's median than the truncations allow a row's difference may
// lie before it is taken for a reader preempted between the two readings.
constexpr double preempted_beyond_ms = 0.5;

}  // namespace

std::optional<against_reference> fit_against(const trace_columns& cols, std::size_t begin,
                                             std::size_t end, const window_layout& layout, int c,
                                             int reference, double lag_ms) {
    const double rough = rough_clock_slope(cols, begin, end, layout, c, reference);
    std::vector<floor_point> edges = window_edges(cols, begin, end, layout, c, reference, rough,
                                                  lag_ms + read_apart_ms + preempted_beyond_ms);
    for (floor_point& p : edges) p.y -= rough * p.x;
    std::stable_sort(edges.begin(), edges.end(),
                     [](const floor_point& a, const floor_point& b) { return a.x < b.x; });
    slope_method m;
    m.how = slope_method::kind::band_middle;
    m.slack = read_apart_ms;
    m.at_least = lag_ms + read_apart_ms;
    const std::optional<band_slopes> band = fit_band(edges, 1, m.slack, m.at_least);
    if (!band) return std::nullopt;
    const double middle = band->lowest + (band->highest - band->lowest) / 2;
    double bottom = std::numeric_limits<double>::infinity();
    double top = -bottom;
    for (const floor_point& p : edges) {
        bottom = std::min(bottom, p.y - middle * p.x);
        top = std::max(top, p.y - middle * p.x);
    }
    against_reference a;
    a.top = top;
    a.estimate.slope = rough + middle;
    a.estimate.bound = a.estimate.strict = (band->highest - band->lowest) / 2;
    if (band->narrowest > m.at_least) {
        std::vector<double> heights;
        for (const floor_point& p : edges) heights.push_back(p.y - middle * p.x - bottom);
        const std::optional<double> error = simulated_slope_error(edges, 1, heights, m);
        if (!error) return std::nullopt;
        a.estimate.bound = std::max(a.estimate.bound, sample_widening * *error);
        a.estimate.strict = std::max(a.estimate.strict, strict_widening * sample_widening * *error);
    }
    return a;
}
