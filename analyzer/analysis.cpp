#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "clock_columns.h"
#include "clock_resolution.h"
#include "step_search.h"

namespace {

constexpr const char* clock_names[clock_count] = {"Tick", "Time", "PerformanceCounter"};
constexpr const char* clock_keys[clock_count] = {"tick", "time", "counter"};
constexpr int counter_clock = 2;

// The device time the segments span, added up: the slope's lever. One offset per segment takes
// out what a reading's constant lag adds; what is left for a lag to tilt is a change of it, and a
// change of one lag tilts a least-squares line of segments with one slope by about the same over
// the segments' spans added up as over one segment of that span.
double segments_span(const std::vector<floor_point>& points) {
    double span = 0;
    for (std::size_t i = 0; i < points.size();) {
        double low = points[i].x;
        double high = low;
        std::size_t j = i;
        for (; j < points.size() && points[j].segment == points[i].segment; ++j) {
            low = std::min(low, points[j].x);
            high = std::max(high, points[j].x);
        }
        span += high - low;
        i = j;
    }
    return span;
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

// What a drift past largest_believable_slope means, said after how far the rows drift.
constexpr const char* beyond_any_clock =
    "any clock runs off: the cursor stood still again and again, which the rows cannot tell from "
    "drift";

// A slope believable only at one end of its 99.9 % bound: the rows cannot tell a rate either. With
// breaks between nearly every two rows (a stream run dry again and again) the search cuts the
// largest and the rest tilt the floor, whose bound then reaches past any clock's rate; a rate in
// the middle of that is no finding, and its 95 % bound missed the truth in such a run. (A trace's
// bound passes 1 % only where the trace is short or its clock coarse, which tells nothing of
// stalls: traces keep why_no_rate's reasons alone.)
std::string why_rows_tell_no_rate(double slope, double strict) {
    if (std::fabs(slope) + strict <= largest_believable_slope) return "";
    char text[200];
    std::snprintf(text, sizeof text, "the rows allow drift of up to %.1f %%, more than %s",
                  (std::fabs(slope) + strict) * 100, beyond_any_clock);
    return text;
}

// The simulated error comes from a sample of some twenty heights, which may happen to be narrower
// than the noise they come from; this much wider, the bound holds the truth in 95 tables of 100.
constexpr double small_sample_widening = 1.5;

// A step of one lag midway through evenly spread rows tilts a least-squares line by 1.5 lags over
// their span: truncations moving against the rows tilt a fit no further.
constexpr double largest_truncation_tilt = 1.5;

// The card's rate against clock c with its 95 % and 99.9 % bounds.
//
// The estimate is the floor's slope (floor_fit.h) over the rows that are not odd. The bound is the
// larger of two:
//   - What the reading steps hide. y is a difference of readings truncated to whole ms (and a
//     coarse clock's to its steps): where the phase of those truncations against the rows never
//     changes down the table, the rows show nothing of up to a reading's lag worth of drift over
//     the segments (clock_resolution.h).
//   - What the scatter allows: how far the method's slope strays in tables with these rows and
//     segments and this table's own noise, simulated.
void fit_clock(clock_analysis& clock, const std::vector<floor_point>& points, int segments) {
    const double span = segments_span(points);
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
    const double strict =
        std::max(largest_truncation_tilt * lag / span, strict_widening * scattered);
    const double slope = f->slope;
    clock.no_rate = why_no_rate(slope, strict);
    if (clock.no_rate.empty()) clock.no_rate = why_rows_tell_no_rate(slope, strict);
    if (!clock.no_rate.empty()) return;
    const double fastest = card_ppm_of(slope - bound);
    const double slowest = card_ppm_of(slope + bound);
    clock.card_ppm = slowest + (fastest - slowest) / 2;
    clock.bound_ppm = (fastest - slowest) / 2;
    clock.strict_bound_ppm = (card_ppm_of(slope - strict) - card_ppm_of(slope + strict)) / 2;
    clock.slope = slope;
    clock.offsets = f->offsets;
}

// The rows a clock's rate is taken from: those not odd, each in its segment.
std::vector<floor_point> usable_points(const analysis& a, int clock) {
    std::vector<floor_point> all = clock_points(a.table, clock, a.segment_of_row);
    std::vector<floor_point> used;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!a.odd_row[i]) used.push_back(all[i]);
    return used;
}

// The clocks that decide where the cursor jumped: the performance counter, the finest; where it
// does not move, the other fine ones, and when none is fine, every clock that moves. A jump of the
// cursor moves every clock alike, so one fine clock sees it as well as all of them.
std::vector<int> deciding_clocks(const analysis& a) {
    if (a.clocks[counter_clock].moves) return {counter_clock};
    std::vector<int> fine;
    std::vector<int> moving;
    for (int c = 0; c < clock_count; ++c) {
        if (!a.clocks[c].moves) continue;
        moving.push_back(c);
        if (a.clocks[c].fine) fine.push_back(c);
    }
    return fine.empty() ? moving : fine;
}

// The deciding clocks' rows together, their mean where there are several.
std::vector<series_point> deciding_series(const analysis& a, const std::vector<int>& deciders) {
    std::vector<series_point> rows;
    for (const report_row& row : a.table) {
        series_point p;
        p.x = static_cast<double>(row.device);
        for (int c : deciders)
            p.y += static_cast<double>(clock_reading(row, c) - row.device) /
                   static_cast<double>(deciders.size());
        rows.push_back(p);
    }
    return rows;
}

// The least scale the deciding rows' noise can have: what truncating each reading to its step
// spreads clock minus device by (two readings each a lag wide, apart about half a lag).
double truncation_scale(const analysis& a, const std::vector<int>& deciders) {
    double lag = 0;
    for (int c : deciders) lag += reading_lag_ms(a.clocks[c].step_ms);
    return 0.5 * lag / static_cast<double>(deciders.size());
}

// A jump before the last row or two cannot be told from rows read late (or low) by those rows
// alone; the final line, taken once the sound has played out, tells: a stall stays in it, a row
// read late does not. The end never reads low (it comes a cursor step or a late wake after the
// sound ran out, never before), so a jump up is real only where the final line lies no lower than
// the level after it, and a jump down only where the final line lies below the level before it.
// Where it is not, the cut goes and the short segment's rows are odd.
void check_the_last_jump(const report& r, const std::vector<int>& deciders,
                         const std::vector<series_point>& series, step_search_result& steps) {
    constexpr std::size_t short_end = 2;
    constexpr double within_scales = 3;
    if (!r.diff || steps.starts.empty()) return;
    const std::size_t last = static_cast<std::size_t>(steps.starts.back());
    if (series.size() - last > short_end) return;
    const std::size_t before = steps.starts.size() >= 2
                                   ? static_cast<std::size_t>(steps.starts[steps.starts.size() - 2])
                                   : 0;
    auto level = [&](std::size_t from, std::size_t to) -> std::optional<double> {
        std::vector<double> v;
        for (std::size_t i = from; i < to; ++i)
            if (!steps.odd[i]) v.push_back(series[i].y - steps.slope * series[i].x);
        if (v.empty()) return std::nullopt;
        return median_of(v);
    };
    const std::optional<double> earlier = level(before, last);
    const std::optional<double> later = level(last, series.size());
    if (!earlier || !later) return;
    double end_y = 0;
    for (int c : deciders)
        end_y +=
            static_cast<double>(final_figure(*r.diff, c)) / static_cast<double>(deciders.size());
    const double end = end_y - steps.slope * static_cast<double>(sound_ms);
    const double slack = within_scales * steps.scale_ms;
    const bool carried = *later > *earlier ? end >= *later - slack : end < *earlier - slack;
    if (carried) return;
    steps.starts.pop_back();
    for (std::size_t i = last; i < series.size(); ++i) steps.odd[i] = true;
}

// The odd rows that read below their segment's level: those are left out of the rates. Odd rows
// above it stay: the floor a rate is taken from is not moved by rows above it, however far, and
// the rows a platform reads late are many, not odd.
std::vector<bool> low_odd_rows(const std::vector<series_point>& series,
                               const step_search_result& steps, const std::vector<int>& segment) {
    std::vector<std::vector<double>> r(steps.starts.size() + 1);
    for (std::size_t i = 0; i < series.size(); ++i)
        if (!steps.odd[i])
            r[static_cast<std::size_t>(segment[i])].push_back(series[i].y -
                                                              steps.slope * series[i].x);
    std::vector<bool> low(series.size(), false);
    for (std::size_t i = 0; i < series.size(); ++i) {
        const std::vector<double>& mine = r[static_cast<std::size_t>(segment[i])];
        low[i] = steps.odd[i] && !mine.empty() &&
                 series[i].y - steps.slope * series[i].x < median_of(mine);
    }
    return low;
}

// Each glitch's size: the jump of the deciding clocks' floors across it, where they have a rate;
// else the jump of the search's segment levels.
void measure_glitches(analysis& a, const std::vector<int>& deciders,
                      const std::vector<series_point>& series, double slope) {
    const int segments = static_cast<int>(a.glitches.size()) + 1;
    std::vector<double> level(static_cast<std::size_t>(segments), 0);
    {
        std::vector<std::vector<double>> r(static_cast<std::size_t>(segments));
        for (std::size_t i = 0; i < series.size(); ++i)
            if (!a.odd_row[i])
                r[static_cast<std::size_t>(a.segment_of_row[i])].push_back(series[i].y -
                                                                           slope * series[i].x);
        for (std::size_t s = 0; s < r.size(); ++s) level[s] = median_of(r[s]);
    }
    for (std::size_t g = 0; g < a.glitches.size(); ++g) {
        double sum = 0;
        int count = 0;
        for (int c : deciders) {
            const clock_analysis& clock = a.clocks[c];
            if (!clock.card_ppm || clock.offsets.size() != level.size()) continue;
            sum += clock.offsets[g + 1] - clock.offsets[g];
            ++count;
        }
        a.glitches[g].ms = count > 0 ? sum / count : level[g + 1] - level[g];
    }
}

}  // namespace

double card_ppm_of(double slope) { return (1 / (1 + slope) - 1) * 1e6; }

std::string why_no_rate(double slope, double widest) {
    if (!(slope - widest > -1) || !std::isfinite(card_ppm_of(slope - widest)) ||
        !std::isfinite(card_ppm_of(slope + widest)))
        return "the readings allow any rate";
    if (std::fabs(slope) > largest_believable_slope) {
        char text[200];
        std::snprintf(text, sizeof text, "the rows drift apart by %.1f %%, far more than %s",
                      std::fabs(card_ppm_of(slope)) / 1e4, beyond_any_clock);
        return text;
    }
    return "";
}

analysis analyse_report(const report& r) {
    analysis a;
    a.complete = r.complete();
    a.failed_on = r.failed_on;
    a.table = r.rows;
    a.segment_of_row.assign(a.table.size(), 0);
    a.odd_row.assign(a.table.size(), false);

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
        // The performance counter counts at a MHz or more on every platform clockdrift runs on:
        // it reads in whole ms, whatever grid a phase that never moved would let it fit. The tick
        // count and the multimedia timer count in whatever steps their platform gives them.
        clock.step_ms = !clock.moves ? 1 : c == counter_clock ? 1 : learn_step_ms(readings);
        clock.fine = clock.moves && clock.step_ms == 1;
        if (a.table.size() < 2)
            clock.no_rate = "too few rows for a rate";
        else if (!device_moves)
            clock.no_rate = "the device's position does not move";
        else if (!clock.moves)
            clock.no_rate = "the clock does not move";
    }
    const std::vector<int> deciders = deciding_clocks(a);
    if (!device_moves || a.table.size() < 2 || deciders.empty()) return a;

    const std::vector<series_point> series = deciding_series(a, deciders);
    step_search_result steps =
        search_steps(series, truncation_scale(a, deciders), largest_believable_slope);
    check_the_last_jump(r, deciders, series, steps);
    for (int start : steps.starts) a.glitches.push_back({start + 1, 0});
    a.segment_of_row = segments_from(steps.starts, row_count(a));
    a.odd_row = low_odd_rows(series, steps, a.segment_of_row);

    // A rate needs two row intervals within one segment, of rows that are not odd.
    const int segments = static_cast<int>(a.glitches.size()) + 1;
    std::vector<int> usable(static_cast<std::size_t>(segments), 0);
    for (std::size_t i = 0; i < a.table.size(); ++i)
        if (!a.odd_row[i]) ++usable[static_cast<std::size_t>(a.segment_of_row[i])];
    const bool enough = *std::max_element(usable.begin(), usable.end()) >= 3;
    for (int c = 0; c < clock_count; ++c) {
        clock_analysis& clock = a.clocks[c];
        if (!clock.no_rate.empty()) continue;
        if (!enough) {
            clock.no_rate = "too few rows for a rate: no segment between glitches holds three";
            continue;
        }
        fit_clock(clock, usable_points(a, c), segments);
    }
    measure_glitches(a, deciders, series, steps.slope);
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
