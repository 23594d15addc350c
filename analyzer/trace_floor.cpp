#include "trace_floor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "seeded_random.h"

namespace {

struct hull_point {
    double x = 0;
    double y = 0;
};

// Adds the next point (x ascending) to a lower or an upper hull, Andrew's monotone chain: a vertex
// stays only while the hull turns the hull's way at it.
void extend_hull(std::vector<hull_point>& hull, hull_point p, bool lower) {
    if (!hull.empty() && p.x == hull.back().x) {
        if (lower ? p.y >= hull.back().y : p.y <= hull.back().y) return;
        hull.pop_back();
    }
    while (hull.size() >= 2) {
        const hull_point& o = hull[hull.size() - 2];
        const hull_point& a = hull.back();
        const double turn = (a.x - o.x) * (p.y - o.y) - (a.y - o.y) * (p.x - o.x);
        if (lower ? turn <= 0 : turn >= 0)
            hull.pop_back();
        else
            break;
    }
    hull.push_back(p);
}

// Where each segment's points begin: begin[s] to begin[s + 1].
std::vector<std::size_t> segment_starts(const std::vector<floor_point>& points, int segments) {
    std::vector<std::size_t> begin(static_cast<std::size_t>(segments) + 1, points.size());
    for (std::size_t i = points.size(); i-- > 0;)
        begin[static_cast<std::size_t>(points[i].segment)] = i;
    for (std::size_t s = static_cast<std::size_t>(segments); s-- > 0;)
        begin[s] = std::min(begin[s], begin[s + 1]);
    return begin;
}

bool well_formed(const std::vector<floor_point>& points, int segments) {
    if (segments < 1) return false;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].segment < 0 || points[i].segment >= segments) return false;
        if (i > 0 &&
            (points[i].segment < points[i - 1].segment ||
             (points[i].segment == points[i - 1].segment && points[i].x < points[i - 1].x)))
            return false;
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return false;
    }
    return true;
}

// The lower and upper hull of each segment.
struct segment_hulls {
    std::vector<std::vector<hull_point>> lower;
    std::vector<std::vector<hull_point>> upper;
    std::vector<double> count;
    std::vector<double> mean_x;
};

segment_hulls hulls_of(const std::vector<floor_point>& points, int segments, bool with_upper) {
    const std::vector<std::size_t> begin = segment_starts(points, segments);
    segment_hulls h;
    h.lower.resize(static_cast<std::size_t>(segments));
    if (with_upper) h.upper.resize(static_cast<std::size_t>(segments));
    h.count.assign(static_cast<std::size_t>(segments), 0);
    h.mean_x.assign(static_cast<std::size_t>(segments), 0);
    for (std::size_t s = 0; s < static_cast<std::size_t>(segments); ++s) {
        double sum = 0;
        for (std::size_t i = begin[s]; i < begin[s + 1]; ++i) {
            const hull_point p{points[i].x, points[i].y};
            extend_hull(h.lower[s], p, true);
            if (with_upper) extend_hull(h.upper[s], p, false);
            sum += p.x;
        }
        h.count[s] = static_cast<double>(begin[s + 1] - begin[s]);
        if (h.count[s] > 0) h.mean_x[s] = sum / h.count[s];
    }
    return h;
}

// The widest segment's band at a slope: the least height above it of the upper hull's vertices
// less the least of the lower hull's.
double band_width_at(const segment_hulls& h, double slope) {
    double widest = 0;
    for (std::size_t s = 0; s < h.lower.size(); ++s) {
        if (h.lower[s].empty()) continue;
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (const hull_point& p : h.lower[s]) low = std::min(low, p.y - slope * p.x);
        for (const hull_point& p : h.upper[s]) high = std::max(high, p.y - slope * p.x);
        widest = std::max(widest, high - low);
    }
    return widest;
}

// How finely the band's slopes are searched for: 1e-9 ppm, far below any bound. Searching on to
// the last bit of a double made every band fitted cost about a third more.
constexpr double slope_precision = 1e-15;

double percentile_95(std::vector<double> values) {
    const std::size_t at = values.size() * 95 / 100;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

}  // namespace

std::optional<double> lowest_floor_slope(const std::vector<floor_point>& points, int segments) {
    if (!well_formed(points, segments)) return std::nullopt;
    const segment_hulls h = hulls_of(points, segments, false);
    // At a slope below every edge each segment's least point is its first; the derivative of the
    // total height is then the sum of count * (that x - the mean x), and it grows by
    // count * (the edge's run) at each edge passed.
    struct edge {
        double slope;
        double step;
    };
    std::vector<edge> edges;
    double derivative = 0;
    double scale = 0;
    for (std::size_t s = 0; s < h.lower.size(); ++s) {
        const std::vector<hull_point>& hull = h.lower[s];
        if (hull.empty()) continue;
        derivative += h.count[s] * (hull.front().x - h.mean_x[s]);
        for (std::size_t k = 1; k < hull.size(); ++k) {
            const double run = hull[k].x - hull[k - 1].x;
            edges.push_back({(hull[k].y - hull[k - 1].y) / run, h.count[s] * run});
            scale += h.count[s] * run;
        }
    }
    if (edges.empty()) return std::nullopt;
    std::sort(edges.begin(), edges.end(),
              [](const edge& a, const edge& b) { return a.slope < b.slope; });
    const double tiny = 1e-12 * scale;
    for (std::size_t k = 0; k < edges.size(); ++k) {
        derivative += edges[k].step;
        if (derivative < -tiny) continue;
        if (derivative > tiny) return edges[k].slope;
        // The total height stays at its least up to the next edge: the middle of that stretch.
        for (std::size_t next = k + 1; next < edges.size(); ++next)
            if (edges[next].slope > edges[k].slope)
                return edges[k].slope + (edges[next].slope - edges[k].slope) / 2;
        return edges[k].slope;
    }
    return edges.back().slope;
}

std::vector<double> floor_offsets(const std::vector<floor_point>& points, int segments,
                                  double slope) {
    std::vector<double> low(static_cast<std::size_t>(std::max(segments, 0)),
                            std::numeric_limits<double>::infinity());
    for (const floor_point& p : points) {
        if (p.segment < 0 || p.segment >= segments) continue;
        double& l = low[static_cast<std::size_t>(p.segment)];
        l = std::min(l, p.y - slope * p.x);
    }
    for (double& l : low)
        if (!std::isfinite(l)) l = 0;
    return low;
}

std::optional<double> near_floor_slope(const std::vector<floor_point>& points, int segments,
                                       double slope, double quantum) {
    if (!well_formed(points, segments)) return std::nullopt;
    const std::vector<double> offsets = floor_offsets(points, segments, slope);
    std::vector<double> heights;
    heights.reserve(points.size());
    for (const floor_point& p : points)
        heights.push_back(p.y - slope * p.x - offsets[static_cast<std::size_t>(p.segment)]);
    const double near = std::max(2 * quantum, median_of(heights));
    std::vector<bool> use(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) use[i] = heights[i] <= near;
    return least_squares_slope(points, use, segments);
}

std::optional<band_slopes> fit_band(const std::vector<floor_point>& points, int segments,
                                    double slack, double at_least) {
    if (!well_formed(points, segments)) return std::nullopt;
    const segment_hulls h = hulls_of(points, segments, true);
    // The width is convex in the slope: each segment's is, bending at its hulls' edges, and the
    // widest segment's is the greatest of them, which also bends where one segment's width
    // overtakes another's. So its least and the stretch where it stays within a width are found
    // by sections and halvings, which convexity makes safe, starting from the edges' slopes.
    double first = std::numeric_limits<double>::infinity();
    double last = -first;
    for (const auto* hulls : {&h.lower, &h.upper})
        for (const std::vector<hull_point>& hull : *hulls)
            for (std::size_t k = 1; k < hull.size(); ++k) {
                const double s = (hull[k].y - hull[k - 1].y) / (hull[k].x - hull[k - 1].x);
                first = std::min(first, s);
                last = std::max(last, s);
            }
    if (!(first <= last)) return std::nullopt;
    auto width = [&](double slope) { return band_width_at(h, slope); };
    // Below the lowest edge and above the highest every width only grows.
    double low = first;
    double high = last;
    constexpr double golden = 0.6180339887498949;
    for (int k = 0; k < 200 && high - low > slope_precision; ++k) {
        const double a = high - golden * (high - low);
        const double b = low + golden * (high - low);
        if (!(a > low && b < high)) break;
        if (width(a) <= width(b))
            high = b;
        else
            low = a;
    }
    const double best = low + (high - low) / 2;
    band_slopes out;
    out.narrowest = std::min({width(best), width(first), width(last)});
    const double asked = std::max(out.narrowest + slack, at_least);
    // The last slope within what was asked on each side, by halving between one inside and one
    // outside; the outside one found by stepping out twice as far each time, up to +-1.
    auto edge = [&](double direction) -> std::optional<double> {
        double inside = best;
        double step = std::max(last - first, 1e-12);
        double outside = best + direction * step;
        while (width(outside) <= asked) {
            inside = outside;
            step *= 2;
            outside = best + direction * step;
            if (std::fabs(outside) > 2) return std::nullopt;
        }
        for (int k = 0; k < 200 && std::fabs(outside - inside) > slope_precision; ++k) {
            const double middle = inside + (outside - inside) / 2;
            if (middle == inside || middle == outside) break;
            (width(middle) <= asked ? inside : outside) = middle;
        }
        return inside;
    };
    const std::optional<double> lowest = edge(-1);
    const std::optional<double> highest = edge(1);
    if (!lowest || !highest || !(*lowest >= -1 && *highest <= 1)) return std::nullopt;
    out.lowest = *lowest;
    out.highest = *highest;
    return out;
}

std::optional<double> take_slope(const std::vector<floor_point>& points, int segments,
                                 const slope_method& method) {
    switch (method.how) {
        case slope_method::kind::lowest_floor:
            return lowest_floor_slope(points, segments);
        case slope_method::kind::near_floor: {
            const std::optional<double> lowest = lowest_floor_slope(points, segments);
            if (!lowest) return std::nullopt;
            const std::optional<double> near =
                near_floor_slope(points, segments, *lowest, method.quantum);
            return near ? near : lowest;
        }
        case slope_method::kind::band_middle: {
            const std::optional<band_slopes> b =
                fit_band(points, segments, method.slack, method.at_least);
            if (!b) return std::nullopt;
            return b->lowest + (b->highest - b->lowest) / 2;
        }
    }
    return std::nullopt;
}

namespace {

// The points before `split` in device time, or those from it on, their segments numbered again
// from 0.
std::vector<floor_point> part_of(const std::vector<floor_point>& points, double split, bool later,
                                 int* segments) {
    std::vector<floor_point> part;
    int last = -1;
    *segments = 0;
    for (const floor_point& p : points) {
        if ((p.x >= split) != later) continue;
        if (p.segment != last) {
            last = p.segment;
            ++*segments;
        }
        part.push_back({p.x, p.y, *segments - 1});
    }
    return part;
}

double split_x(const std::vector<floor_point>& points, double share) {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const floor_point& p : points) {
        low = std::min(low, p.x);
        high = std::max(high, p.x);
    }
    return low + (high - low) * share;
}

std::optional<double> parts_apart(const std::vector<floor_point>& points, double split,
                                  const slope_method& method) {
    int early_segments = 0;
    int late_segments = 0;
    const std::vector<floor_point> early = part_of(points, split, false, &early_segments);
    const std::vector<floor_point> late = part_of(points, split, true, &late_segments);
    if (early_segments == 0 || late_segments == 0) return std::nullopt;
    const std::optional<double> a = take_slope(early, early_segments, method);
    const std::optional<double> b = take_slope(late, late_segments, method);
    if (!a || !b) return std::nullopt;
    return *a - *b;
}

}  // namespace

std::optional<double> parts_disagreement(const std::vector<floor_point>& points, int segments,
                                         const slope_method& method, double share) {
    if (points.empty() || !well_formed(points, segments)) return std::nullopt;
    return parts_apart(points, split_x(points, share), method);
}

namespace {

// Tables with the x and segments of `points` whose y are heights drawn from `heights` (a true slope
// of 0), from a fixed seed, so that the same points always give the same tables; `look` sees each
// and says whether to go on.
template <typename Look>
void draw_tables(const std::vector<floor_point>& points, const std::vector<double>& heights,
                 Look look) {
    constexpr int tables = 300;
    seeded_random random{20270117};
    std::vector<floor_point> table = points;
    for (int t = 0; t < tables; ++t) {
        for (floor_point& p : table)
            p.y = heights.empty() ? 0 : heights[random.below(heights.size())];
        if (!look(table)) return;
    }
}

}  // namespace

std::vector<std::optional<double>> simulated_parts_apart(const std::vector<floor_point>& points,
                                                         const std::vector<double>& heights,
                                                         const slope_method& method,
                                                         const std::vector<double>& shares) {
    std::vector<double> splits;
    for (double share : shares) splits.push_back(split_x(points, share));
    std::vector<std::vector<double>> apart(shares.size());
    std::vector<bool> taken(shares.size(), true);
    draw_tables(points, heights, [&](const std::vector<floor_point>& table) {
        for (std::size_t k = 0; k < splits.size(); ++k) {
            if (!taken[k]) continue;
            const std::optional<double> d = parts_apart(table, splits[k], method);
            if (d)
                apart[k].push_back(std::fabs(*d));
            else
                taken[k] = false;
        }
        return true;
    });
    std::vector<std::optional<double>> out;
    for (std::size_t k = 0; k < shares.size(); ++k)
        out.push_back(taken[k] ? std::optional<double>(percentile_95(apart[k])) : std::nullopt);
    return out;
}

std::optional<double> simulated_slope_error(const std::vector<floor_point>& points, int segments,
                                            const std::vector<double>& heights,
                                            const slope_method& method) {
    std::vector<double> errors;
    bool taken = true;
    draw_tables(points, heights, [&](const std::vector<floor_point>& table) {
        // True slope 0: the slope taken is then its error.
        const std::optional<double> slope = take_slope(table, segments, method);
        if (!slope) return taken = false;
        errors.push_back(std::fabs(*slope));
        return true;
    });
    if (!taken) return std::nullopt;
    return percentile_95(errors);
}
