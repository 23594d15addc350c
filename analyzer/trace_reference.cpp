#include "trace_reference.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

#include "analysis.h"
#include "trace_floor.h"

namespace {

// A step of one lag midway through evenly spread points tilts a least-squares line by 1.5 lags
// over their span (analysis.cpp).
constexpr double largest_truncation_tilt = 1.5;

// 1.4826 times the median absolute deviation estimates the scale of normal noise.
constexpr double mad_to_scale = 1.4826;

// A window's highest reading this many spreads above the others' is left out of the band.
constexpr double top_screen_spreads = 3;

// The least noise scale the floors of a clock read in its own ticks are given: a microsecond,
// below which nothing a sound card's position does is worth a cut.
constexpr double least_floor_scale_ms = 0.001;

// A reference read this coarsely has truncations that least squares near the floor average out.
constexpr double coarse_lag_ms = 0.5;

// Rows come every notification period (62.5 ms) or more often: a gap of four periods is a pause.
constexpr double pause_gap_ms = 250;

// The window floors are taken and cut this many times, each time tilted by the slope the last
// round gave.
constexpr int fit_rounds = 3;

// A first slope for the window floors, before any glitch is known: the median slope between
// floors a few windows apart, which the few pairs across a glitch do not move.
double rough_floor_slope(const std::vector<window_floor>& floors) {
    constexpr std::size_t farthest = 4;
    std::vector<double> slopes;
    for (std::size_t i = 0; i < floors.size(); ++i)
        for (std::size_t j = i + 1; j < floors.size() && j <= i + farthest; ++j)
            if (floors[j].x > floors[i].x)
                slopes.push_back((floors[j].y - floors[i].y) / (floors[j].x - floors[i].x));
    if (slopes.empty()) return 0;
    const double m = median_of(slopes);
    if (!std::isfinite(m)) return 0;
    return std::clamp(m, -largest_believable_slope, largest_believable_slope);
}

// The device time the segments span, added up: the slope's lever (analysis.cpp).
double segments_span(const std::vector<floor_point>& points) {
    double span = 0;
    for (std::size_t i = 0; i < points.size();) {
        std::size_t j = i;
        while (j < points.size() && points[j].segment == points[i].segment) ++j;
        span += points[j - 1].x - points[i].x;
        i = j;
    }
    return span;
}

// The points' heights above their floors at `slope`, as a sample of the noise: the point each
// segment's floor rests on left out (its height is 0 by the floor's making), and a segment of m
// points stretched by (m + 1) / (m - 1), for the heights of few points span less than the noise
// does (analysis.cpp).
std::vector<double> noise_sample(const std::vector<floor_point>& points, int segments,
                                 double slope) {
    const std::vector<double> offsets = floor_offsets(points, segments, slope);
    std::vector<int> count(static_cast<std::size_t>(segments), 0);
    for (const floor_point& p : points) ++count[static_cast<std::size_t>(p.segment)];
    std::vector<bool> rested(count.size(), false);
    std::vector<double> heights;
    for (const floor_point& p : points) {
        const auto s = static_cast<std::size_t>(p.segment);
        const double h = p.y - slope * p.x - offsets[s];
        if (!rested[s] && h <= 1e-12 * (1 + std::fabs(offsets[s]))) {
            rested[s] = true;
            continue;
        }
        if (count[s] >= 2) heights.push_back(h * (count[s] + 1) / (count[s] - 1));
    }
    return heights;
}

// The points of the band a cursor's steps make: each window's floor and its highest reading, in
// their segments, tilted as `floors` are. A highest reading far above the others (a stall's rows,
// the cursor standing while the clock runs; a row read far late) would set the band's width by
// itself: those beyond the highest readings' median by top_screen_spreads of their spreads are
// left out.
std::vector<floor_point> band_points(const reference_fit& f,
                                     const std::vector<floor_point>& floors) {
    const std::vector<double> offsets = floor_offsets(floors, f.cut.segments, 0);
    std::vector<double> heights;
    for (std::size_t k = 0; k < f.floors.size(); ++k)
        if (!f.cut.odd[k])
            heights.push_back(f.floors[k].top_y - f.tilt * f.floors[k].top_x -
                              offsets[static_cast<std::size_t>(f.cut.segment[k])]);
    if (heights.size() < 3) return {};
    const double middle = median_of(heights);
    std::vector<double> spread;
    for (double h : heights) spread.push_back(std::fabs(h - middle));
    const double highest = middle + top_screen_spreads * mad_to_scale * median_of(spread);
    std::vector<floor_point> band;
    std::size_t used = 0;
    for (std::size_t k = 0; k < f.floors.size(); ++k) {
        if (f.cut.odd[k]) continue;
        const window_floor& w = f.floors[k];
        band.push_back({w.x, w.y - f.tilt * w.x, f.cut.segment[k]});
        if (heights[used++] <= highest && w.top_x != w.x)
            band.push_back({w.top_x, w.top_y - f.tilt * w.top_x, f.cut.segment[k]});
    }
    std::stable_sort(band.begin(), band.end(), [](const floor_point& a, const floor_point& b) {
        return a.segment != b.segment ? a.segment < b.segment : a.x < b.x;
    });
    return band;
}

// For each window floor, whether the rows resumed in its window after a pause: a gap of
// pause_gap_ms or more on the clock between two rows, where the reader read nothing at all.
std::vector<bool> resumed_windows(const trace_columns& cols, std::size_t begin, std::size_t end,
                                  int c, const reference_fit& f) {
    std::vector<bool> window_resumed(static_cast<std::size_t>(f.layout.count), false);
    for (std::size_t i = begin + 1; i < end; ++i)
        if (cols.clock(i, c) - cols.clock(i - 1, c) >= pause_gap_ms)
            window_resumed[static_cast<std::size_t>(window_of(f.layout, cols.device(i)))] = true;
    std::vector<bool> resumed;
    for (const window_floor& w : f.floors)
        resumed.push_back(window_resumed[static_cast<std::size_t>(window_of(f.layout, w.x))]);
    return resumed;
}

// The window floors that are not odd, tilted by f.tilt, in their segments.
std::vector<floor_point> usable_floors(const reference_fit& f) {
    std::vector<floor_point> points;
    for (std::size_t k = 0; k < f.floors.size(); ++k)
        if (!f.cut.odd[k])
            points.push_back(
                {f.floors[k].x, f.floors[k].y - f.tilt * f.floors[k].x, f.cut.segment[k]});
    return points;
}

// Each segment's floor at `slope` (relative to the tilt). A segment whose floors are all odd (a
// short one, settling all through after a pause) takes the lowest of its later half, the most
// settled.
std::vector<double> segment_offsets(const reference_fit& f, const std::vector<floor_point>& points,
                                    double slope) {
    std::vector<double> offsets = floor_offsets(points, f.cut.segments, slope);
    std::vector<bool> has(offsets.size(), false);
    for (const floor_point& p : points) has[static_cast<std::size_t>(p.segment)] = true;
    for (int s = 0; s < f.cut.segments; ++s) {
        if (has[static_cast<std::size_t>(s)]) continue;
        std::vector<std::size_t> mine;
        for (std::size_t k = 0; k < f.floors.size(); ++k)
            if (f.cut.segment[k] == s) mine.push_back(k);
        double low = std::numeric_limits<double>::infinity();
        for (std::size_t j = mine.size() / 2; j < mine.size(); ++j)
            low = std::min(low, f.floors[mine[j]].y - (f.tilt + slope) * f.floors[mine[j]].x);
        offsets[static_cast<std::size_t>(s)] = std::isfinite(low) ? low : 0;
    }
    return offsets;
}

// Where the run is split in two to see whether its floor bends: at a third, a half and two thirds
// of its device time, so that a bend near either end shows as well as one in the middle.
constexpr double wander_splits[] = {1.0 / 3, 0.5, 2.0 / 3};

// How far the floor bends beyond what its noise makes, as a slope: the slopes of the run's two
// parts apart, less how far apart they lie in 95 % of simulated tables of the same noise, at the
// split where that is most; 0 where they agree as well as the noise lets them. A floor that the
// noise alone scatters gives the same slope in both parts, up to the noise. One that bends (a
// platform's delay estimate that wanders for tens of seconds after a disturbance the program never
// saw) gives other slopes, and the run's slope is then known no better than the parts disagree:
// the noise's scatter, drawn from heights as if each were independent, does not tell that.
double wander_slope(const std::vector<floor_point>& points, int segments, double slope,
                    const slope_method& method) {
    const std::vector<double> shares(std::begin(wander_splits), std::end(wander_splits));
    const std::vector<std::optional<double>> noise_apart =
        simulated_parts_apart(points, noise_sample(points, segments, slope), method, shares);
    double beyond = 0;
    for (std::size_t k = 0; k < shares.size(); ++k) {
        const std::optional<double> seen = parts_disagreement(points, segments, method, shares[k]);
        if (seen && noise_apart[k]) beyond = std::max(beyond, std::fabs(*seen) - *noise_apart[k]);
    }
    return beyond;
}

}  // namespace

reference_fit fit_reference(const trace_columns& cols, std::size_t begin, std::size_t end, int c,
                            const clock_facts& facts, bool sound_begins) {
    reference_fit f;
    f.layout = lay_out_windows(cols.device(begin), cols.device(end - 1), end - begin);
    double slope = rough_floor_slope(window_floors(cols, begin, end, f.layout, c, 0));
    const double least_scale = std::max(least_floor_scale_ms, facts.lag_ms / 2);

    // Until the last round the tilt is taken without the windows just after each glitch, where a
    // delay estimate may still be settling: floors read low there would tilt it, and floors
    // tilted so would hide them from the cut.
    for (int round = 0; round < fit_rounds; ++round) {
        f.tilt = slope;
        f.floors = window_floors(cols, begin, end, f.layout, c, slope);
        std::vector<floor_point> all;
        for (const window_floor& w : f.floors) all.push_back({w.x, w.y, 0});
        std::vector<bool> resumed = resumed_windows(cols, begin, end, c, f);
        if (sound_begins && !resumed.empty()) resumed.front() = true;
        f.cut = cut_at_glitches(all, slope, least_scale, f.layout.width_ms, resumed);
        if (round + 1 == fit_rounds) break;
        std::vector<floor_point> settled;
        double cut_at = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < f.floors.size(); ++k) {
            if (k > 0 && f.cut.segment[k] != f.cut.segment[k - 1]) cut_at = f.floors[k].x;
            if (!f.cut.odd[k] && f.floors[k].x - cut_at > settling_ms)
                settled.push_back(
                    {f.floors[k].x, f.floors[k].y - slope * f.floors[k].x, f.cut.segment[k]});
        }
        std::optional<double> tilted = lowest_floor_slope(settled, f.cut.segments);
        if (!tilted) tilted = lowest_floor_slope(usable_floors(f), f.cut.segments);
        if (!tilted || !std::isfinite(slope + *tilted)) break;
        slope = std::clamp(slope + *tilted, -2 * largest_believable_slope,
                           2 * largest_believable_slope);
    }

    // A rate needs two window intervals within one segment, of floors that are not odd.
    const std::vector<floor_point> points = usable_floors(f);
    std::vector<int> usable(static_cast<std::size_t>(f.cut.segments), 0);
    for (const floor_point& p : points) ++usable[static_cast<std::size_t>(p.segment)];
    if (points.empty() || *std::max_element(usable.begin(), usable.end()) < 3) {
        f.no_rate = f.floors.size() < 3 ? "too few rows for a rate"
                                        : "too few rows for a rate: no segment between glitches "
                                          "holds three windows";
        return f;
    }

    struct candidate {
        const std::vector<floor_point>* points;
        slope_method method;
    };
    const bool coarse = facts.lag_ms >= coarse_lag_ms;
    const std::vector<floor_point> band = band_points(f, points);
    std::vector<candidate> candidates{{&points, {slope_method::kind::lowest_floor}}};
    if (coarse) candidates.push_back({&points, {slope_method::kind::near_floor, facts.lag_ms}});
    if (!band.empty())
        candidates.push_back({&band, {slope_method::kind::band_middle, 0, facts.lag_ms, 0}});
    std::optional<double> best;
    std::optional<double> best_error;
    const candidate* chosen = nullptr;
    for (const candidate& m : candidates) {
        const std::optional<double> s = take_slope(*m.points, f.cut.segments, m.method);
        if (!s) continue;
        const std::optional<double> e = simulated_slope_error(
            *m.points, f.cut.segments, noise_sample(*m.points, f.cut.segments, *s), m.method);
        if (e && (!best_error || *e < *best_error)) {
            best = s;
            best_error = e;
            chosen = &m;
        }
    }
    const double span = segments_span(points);
    if (!best || !(span > 0)) {
        f.no_rate = "too few rows for a rate";
        return f;
    }
    // What the readings' steps may hide: the floor rests on two readings, each of which may lie up
    // to a lag low; for a reference read in whole ms or coarser, what analysis.cpp allows for a
    // phase that hardly moves (the slopes at which the floors fit a band no wider than the
    // narrowest and a lag, up to 1.5 lags over the span).
    const double lag = facts.lag_ms;
    double hidden = 2 * lag / span;
    if (coarse)
        if (const std::optional<band_slopes> b = fit_band(points, f.cut.segments, lag, 0))
            hidden = std::max(hidden, std::min((b->highest - b->lowest) / 2,
                                               largest_truncation_tilt * lag / span));
    // The noise's scatter and the floor's bend come from apart, and add as such errors do.
    const double scattered =
        std::hypot(sample_widening * *best_error,
                   wander_slope(*chosen->points, f.cut.segments, *best, chosen->method));
    f.estimate.slope = f.tilt + *best;
    f.estimate.bound = std::max(hidden, scattered);
    f.estimate.strict = std::max(
        {f.estimate.bound, largest_truncation_tilt * lag / span, strict_widening * scattered});
    f.offsets = segment_offsets(f, points, *best);
    std::vector<double> heights;
    for (const floor_point& p : points)
        heights.push_back(p.y - *best * p.x - f.offsets[static_cast<std::size_t>(p.segment)]);
    std::sort(heights.begin(), heights.end());
    f.scatter_ms = heights[(heights.size() * 9 - 1) / 10];
    return f;
}
