#include "floor_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "seeded_random.h"

namespace {

// The sum of the points' heights above their segments' floors at a slope. `low` is scratch room,
// one entry per segment.
double total_height(const std::vector<floor_point>& points, double slope,
                    std::vector<double>& low) {
    std::fill(low.begin(), low.end(), std::numeric_limits<double>::infinity());
    double sum = 0;
    for (const floor_point& p : points) {
        const double r = p.y - slope * p.x;
        low[static_cast<std::size_t>(p.segment)] =
            std::min(low[static_cast<std::size_t>(p.segment)], r);
        sum += r;
    }
    for (const floor_point& p : points) sum -= low[static_cast<std::size_t>(p.segment)];
    return sum;
}

// The widest spread of the points of one segment about a line of that slope. `low` and `high` are
// scratch room, one entry per segment.
double widest_spread(const std::vector<floor_point>& points, double slope, std::vector<double>& low,
                     std::vector<double>& high) {
    std::fill(low.begin(), low.end(), std::numeric_limits<double>::infinity());
    std::fill(high.begin(), high.end(), -std::numeric_limits<double>::infinity());
    for (const floor_point& p : points) {
        const auto s = static_cast<std::size_t>(p.segment);
        const double r = p.y - slope * p.x;
        low[s] = std::min(low[s], r);
        high[s] = std::max(high[s], r);
    }
    double widest = 0;
    for (std::size_t s = 0; s < low.size(); ++s)
        if (low[s] <= high[s]) widest = std::max(widest, high[s] - low[s]);
    return widest;
}


}  // namespace

std::optional<double> least_squares_slope(const std::vector<floor_point>& points,
                                          const std::vector<bool>& use, int segments) {
    std::vector<double> n(static_cast<std::size_t>(segments), 0);
    std::vector<double> mx(n.size(), 0);
    std::vector<double> my(n.size(), 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!use[i]) continue;
        const auto s = static_cast<std::size_t>(points[i].segment);
        n[s] += 1;
        mx[s] += points[i].x;
        my[s] += points[i].y;
    }
    for (std::size_t s = 0; s < n.size(); ++s)
        if (n[s] > 0) {
            mx[s] /= n[s];
            my[s] /= n[s];
        }
    double sxy = 0;
    double sxx = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!use[i]) continue;
        const auto s = static_cast<std::size_t>(points[i].segment);
        sxy += (points[i].x - mx[s]) * (points[i].y - my[s]);
        sxx += (points[i].x - mx[s]) * (points[i].x - mx[s]);
    }
    if (!(sxx > 0)) return std::nullopt;
    return sxy / sxx;
}

double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

std::optional<floor_fit> fit_floor(const std::vector<floor_point>& points, int segments,
                                   double quantum, floor_method method) {
    if (segments < 1) return std::nullopt;
    for (const floor_point& p : points)
        if (p.segment < 0 || p.segment >= segments) return std::nullopt;
    // The total height and the widest spread are both convex and piecewise linear in the slope,
    // with their corners where two points of one segment line up: their least lies at one of
    // those slopes.
    std::vector<double> corners;
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t j = i + 1; j < points.size(); ++j)
            if (points[i].segment == points[j].segment && points[i].x != points[j].x)
                corners.push_back((points[j].y - points[i].y) / (points[j].x - points[i].x));
    if (corners.empty()) return std::nullopt;
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());

    std::vector<double> low(static_cast<std::size_t>(segments));
    std::vector<double> high(low.size());
    auto measure = [&](double slope) {
        return method == floor_method::band ? widest_spread(points, slope, low, high)
                                            : total_height(points, slope, low);
    };
    std::vector<double> values;
    values.reserve(corners.size());
    for (double slope : corners) values.push_back(measure(slope));
    const double least = *std::min_element(values.begin(), values.end());
    // The middle of the slopes that reach the least (a band: that come within a quantum of it, as
    // readings truncated to whole quanta allow; the spread rises steadily from its least, so those
    // slopes lie between the corners that do).
    const double allowed =
        least + (method == floor_method::band ? quantum : 0) + 1e-9 * (1 + std::fabs(least));
    double first = std::numeric_limits<double>::infinity();
    double last = -first;
    for (std::size_t k = 0; k < corners.size(); ++k)
        if (values[k] <= allowed) {
            first = std::min(first, corners[k]);
            last = std::max(last, corners[k]);
        }

    floor_fit f;
    f.slope = first + (last - first) / 2;
    f.lowest_slope = first;
    f.highest_slope = last;
    total_height(points, f.slope, low);
    if (method == floor_method::near_rows) {
        std::vector<double> heights;
        for (const floor_point& p : points)
            heights.push_back(p.y - f.slope * p.x - low[static_cast<std::size_t>(p.segment)]);
        const double near = std::max(2 * quantum, median_of(heights));
        std::vector<bool> use(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) use[i] = heights[i] <= near;
        if (const std::optional<double> refined = least_squares_slope(points, use, segments))
            f.slope = *refined;
        total_height(points, f.slope, low);
    }
    f.offsets.assign(low.size(), 0);
    for (std::size_t s = 0; s < low.size(); ++s)
        if (std::isfinite(low[s])) f.offsets[s] = low[s];
    for (const floor_point& p : points)
        f.above.push_back(p.y - f.slope * p.x - f.offsets[static_cast<std::size_t>(p.segment)]);
    return f;
}

std::optional<double> floor_slope_error(const std::vector<floor_point>& points,
                                        const std::vector<double>& heights, double quantum,
                                        floor_method method) {
    constexpr int tables = 400;
    int segments = 0;
    for (const floor_point& p : points) segments = std::max(segments, p.segment + 1);
    seeded_random random{20261212};
    std::vector<floor_point> table = points;
    std::vector<double> errors;
    errors.reserve(tables);
    for (int t = 0; t < tables; ++t) {
        // True slope 0: the fitted slope is then its error.
        for (floor_point& p : table)
            p.y = heights.empty() ? 0 : heights[random.next() % heights.size()];
        const std::optional<floor_fit> f = fit_floor(table, segments, quantum, method);
        if (!f) return std::nullopt;
        errors.push_back(std::fabs(f->slope));
    }
    const std::size_t at = errors.size() * 95 / 100;
    std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(at),
                     errors.end());
    return errors[at];
}
