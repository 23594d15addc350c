#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "clock_columns.h"
#include "clock_resolution.h"
#include "glitch_search.h"

namespace {

constexpr const char* clock_names[clock_count] = {"Tick", "Time", "PerformanceCounter"};
constexpr const char* clock_keys[clock_count] = {"tick", "time", "counter"};

// The longest stretch of device time within one segment: the slope's lever.
double longest_segment_span(const std::vector<floor_point>& points) {
    double longest = 0;
    for (std::size_t i = 0; i < points.size();) {
        double low = points[i].x;
        double high = low;
        std::size_t j = i;
        for (; j < points.size() && points[j].segment == points[i].segment; ++j) {
            low = std::min(low, points[j].x);
            high = std::max(high, points[j].x);
        }
        longest = std::max(longest, high - low);
        i = j;
    }
    return longest;
}

// The height above the floor that nine rows in ten stay within.
double scatter_of(std::vector<double> above) {
    if (above.empty()) return 0;
    std::sort(above.begin(), above.end());
    return above[(above.size() * 9 - 1) / 10];
}

// The rows' heights above the floor, as a sample of the noise. The floor of each segment rests on
// one of its rows, whose height is 0 by the floor's making, not by the noise's: that row is left
// out. And the heights of a segment of m rows span less than the noise does, by (m - 1) / (m + 1)
// for noise spread evenly: they are stretched by the inverse, so that short segments do not make
// the noise look narrower than it is.
std::vector<double> heights_off_the_floor(const std::vector<floor_point>& points,
                                          const floor_fit& f) {
    std::vector<int> rows(f.offsets.size(), 0);
    for (const floor_point& p : points) ++rows[static_cast<std::size_t>(p.segment)];
    std::vector<bool> rested(f.offsets.size(), false);
    std::vector<double> heights;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto s = static_cast<std::size_t>(points[i].segment);
        if (!rested[s] && f.above[i] <= 1e-9) {
            rested[s] = true;
            continue;
        }
        if (rows[s] >= 2) heights.push_back(f.above[i] * (rows[s] + 1) / (rows[s] - 1));
    }
    return heights;
}

// The simulated error comes from a sample of some twenty heights, which may happen to be narrower
// than the noise they come from; this much wider, the bound holds the truth in 95 tables of 100.
constexpr double small_sample_widening = 1.5;

// A step of one lag midway through evenly spread rows tilts a least-squares line by 1.5 lags over
// their span: truncations moving against the rows tilt a fit no further.
constexpr double largest_truncation_tilt = 1.5;

// The card's rate against clock c with its 95 % bound.
//
// The estimate is the floor's slope (floor_fit.h). The bound is the larger of two:
//   - What the reading steps hide. y is a difference of readings truncated to whole ms (and a
//     coarse clock's to its steps): where the phase of those truncations against the rows never
//     changes down the table, the rows show nothing of up to a reading's lag worth of drift over
//     the longest segment (clock_resolution.h).
//   - What the scatter allows: the slope's standard error from the scatter of the rows it was
//     taken from, times Student's t at 95 % for their degrees of freedom, which widens it as much
//     as a scatter read off few rows needs.
void fit_clock(clock_analysis& clock, const std::vector<floor_point>& points, int segments,
               double span) {
    // Each way to the slope is judged by its own simulated error on this table's noise, and the
    // one that strays less gives the rate.
    std::optional<floor_fit> f;
    std::optional<double> error;
    for (const floor_method method : {floor_method::near_rows, floor_method::band}) {
        std::optional<floor_fit> fit = fit_floor(points, segments, clock.step_ms, method);
        if (!fit) continue;
        const std::optional<double> e =
            floor_slope_error(points, heights_off_the_floor(points, *fit), clock.step_ms, method);
        if (e && (!error || *e < *error)) {
            f = std::move(fit);
            error = e;
        }
    }
    if (!f || !error || !(span > 0)) {
        clock.no_rate = "too few rows for a rate";
        return;
    }
    clock.scatter_ms = scatter_of(f->above);
    // Truncations whose phase moves against the rows only once or twice over the run tilt any fit,
    // and the rows do not show which way: the truth may lie anywhere among the slopes at which the
    // rows fit a band no wider than the narrowest and a lag, so the bound is at least half their
    // range; but no more than such a tilt can be, a lag's step midway through evenly spread rows
    // under least squares, 1.5 lags over the span (beyond that the range is the scatter's, which
    // the simulated error below measures).
    const double lag = reading_lag_ms(clock.step_ms);
    double hidden = lag / span;
    if (const std::optional<floor_fit> band = fit_floor(points, segments, lag, floor_method::band))
        hidden = std::max(hidden, std::min((band->highest_slope - band->lowest_slope) / 2,
                                           largest_truncation_tilt * lag / span));
    const double scattered = small_sample_widening * *error;
    const double bound = std::max(hidden, scattered);
    const double slope = f->slope;
    // y rises by `slope` per ms of device: the card plays 1 / (1 + slope) ms of sound per clock
    // ms. A slope at or below -1 would be a clock that stands still or runs backwards.
    const double low = slope - bound;
    const double high = slope + bound;
    const double fastest = (1 / (1 + low) - 1) * 1e6;
    const double slowest = (1 / (1 + high) - 1) * 1e6;
    if (!(low > -1) || !std::isfinite(fastest) || !std::isfinite(slowest)) {
        clock.no_rate = "the readings allow any rate";
        return;
    }
    const double estimate = (1 / (1 + slope) - 1) * 1e6;
    if (std::fabs(slope) > largest_believable_slope) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the rows drift apart by %.1f %%, far more than any clock runs off: the "
                      "cursor stood still again and again, which the rows cannot tell from drift",
                      std::fabs(estimate) / 1e4);
        clock.no_rate = text;
        return;
    }
    clock.card_ppm = slowest + (fastest - slowest) / 2;
    clock.bound_ppm = (fastest - slowest) / 2;
    clock.slope = slope;
    clock.offsets = f->offsets;
}

void fit_clocks(analysis& a) {
    const int rows = static_cast<int>(a.table.size());
    const int segments = static_cast<int>(a.glitches.size()) + 1;
    // Every segment costs the fit one reading, the slope another; the scatter needs a few more to
    // be seen at all.
    if (rows - segments < 3) {
        for (clock_analysis& clock : a.clocks)
            if (clock.no_rate.empty()) clock.no_rate = "too few rows for a rate";
        return;
    }
    const double span = longest_segment_span(clock_points(a.table, 0, a.segment_of_row));
    for (int c = 0; c < clock_count; ++c) {
        clock_analysis& clock = a.clocks[c];
        if (!clock.no_rate.empty()) continue;
        fit_clock(clock, clock_points(a.table, c, a.segment_of_row), segments, span);
    }
}

}  // namespace

analysis analyse_report(const report& r) {
    analysis a;
    a.complete = r.complete();
    a.failed_on = r.failed_on;
    a.table = r.rows;
    a.segment_of_row.assign(a.table.size(), 0);

    bool device_moves = false;
    for (const report_row& row : a.table) device_moves |= row.device != a.table.front().device;

    for (int c = 0; c < clock_count; ++c) {
        clock_analysis& clock = a.clocks[c];
        clock.name = clock_names[c];
        clock.key = clock_keys[c];
        if (r.diff) clock.diff_ms = final_figure(*r.diff, c);
        std::vector<std::int64_t> readings;
        for (const report_row& row : a.table) readings.push_back(clock_reading(row, c));
        clock.moves = std::any_of(readings.begin(), readings.end(),
                                  [&](std::int64_t v) { return v != readings.front(); });
        // The end reading is one more of the clock's readings: it counted diff + the sound.
        if (clock.diff_ms) readings.push_back(*clock.diff_ms + sound_ms);
        clock.step_ms = clock.moves ? learn_step_ms(readings) : 1;
        clock.fine = clock.moves && clock.step_ms == 1;
        if (a.table.size() < 2)
            clock.no_rate = "too few rows for a rate";
        else if (!device_moves)
            clock.no_rate = "the device's position does not move";
        else if (!clock.moves)
            clock.no_rate = "the clock does not move";
    }
    if (!device_moves || a.table.size() < 2) return a;

    a.glitches = find_glitches(a.table, a.clocks);
    std::vector<int> starts;
    for (const glitch& g : a.glitches) starts.push_back(g.row - 1);
    a.segment_of_row = segments_from(starts, row_count(a));
    fit_clocks(a);
    return a;
}

std::optional<final_line_parts> explain_final_line(const analysis& a, int clock) {
    const clock_analysis& c = a.clocks[clock];
    const std::optional<double> offset = start_offset_ms(c);
    if (!c.diff_ms || !offset) return std::nullopt;
    final_line_parts p;
    p.offset_ms = *offset;
    for (const glitch& g : a.glitches) p.glitches_ms += g.ms;
    p.drift_ms = c.slope * static_cast<double>(sound_ms);
    p.end_ms = static_cast<double>(*c.diff_ms) - p.offset_ms - p.glitches_ms - p.drift_ms;
    return p;
}
