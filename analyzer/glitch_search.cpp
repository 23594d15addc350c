#include "glitch_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "clock_columns.h"
#include "clock_resolution.h"
#include "floor_fit.h"

namespace {

// A jump of the cursor smaller than this is not told from the readings' own steps.
constexpr double smallest_glitch_ms = 2;
// Rows a fit keeps beyond one per segment: one for the slope, the rest to see the noise by.
constexpr int spare_rows = 3;
// Rows on either side of a cut that judge its jump: near enough that the drift, taken out by a
// typical slope, cannot move them far, and that other jumps further on do not count.
constexpr int window_rows = 4;

struct judges {
    std::vector<int> deciding;  // clocks whose jumps decide a glitch: the fine ones
    std::vector<int> checking;  // the other moving clocks, which must move with them
};

judges judges_of(const std::array<clock_analysis, clock_count>& clocks) {
    judges j;
    for (int c = 0; c < clock_count; ++c)
        if (clocks[c].moves) (clocks[c].fine ? j.deciding : j.checking).push_back(c);
    if (j.deciding.empty()) std::swap(j.deciding, j.checking);
    return j;
}

// One clock's column with the drift taken out by the typical slope (the median of the row-to-row
// slopes, which a few jumps do not move), and the width of its noise.
struct level_column {
    std::vector<double> level;  // clock minus device, less the typical slope times the device
    std::vector<double> step;   // each row's step from the row before; 0 for the first
    double width = 0;
};

// The noise's width from the row-to-row steps: the smaller half of them, which the steps of jumps
// do not reach while they are fewer than half (a platform that stalls now and then may stall
// between many rows). For noise spread evenly over a width W, the smaller half of the steps
// average 0.138 W.
double width_from_steps(std::vector<double> steps) {
    if (steps.size() < 3) return 0;
    steps.erase(steps.begin());
    for (double& s : steps) s = std::fabs(s);
    std::sort(steps.begin(), steps.end());
    const std::size_t kept = (steps.size() + 1) / 2;
    double total = 0;
    for (std::size_t i = 0; i < kept; ++i) total += steps[i];
    return total / static_cast<double>(kept) / 0.138;
}

level_column level_of(const std::vector<report_row>& table, int clock) {
    const std::vector<floor_point> points =
        clock_points(table, clock, std::vector<int>(table.size(), 0));
    std::vector<double> slopes;
    for (std::size_t k = 1; k < points.size(); ++k)
        if (points[k].x != points[k - 1].x)
            slopes.push_back((points[k].y - points[k - 1].y) / (points[k].x - points[k - 1].x));
    const double typical = median_of(slopes);
    level_column c;
    for (const floor_point& p : points) c.level.push_back(p.y - typical * p.x);
    c.step.assign(points.size(), 0);
    for (std::size_t k = 1; k < points.size(); ++k) c.step[k] = c.level[k] - c.level[k - 1];
    c.width = width_from_steps(c.step);
    return c;
}

// The noise's width from the rows' heights above their floors fitted between the cuts `starts`:
// for noise spread evenly over a width W, three heights in four lie below 3/4 W; readings far
// above (spikes) do not move it while they are fewer than one in four. A jump not yet cut raises
// the heights after it, so this is taken with width_from_steps, which a jump does not move.
double width_from_heights(const std::vector<report_row>& table, int clock,
                          const std::vector<int>& starts, double quantum) {
    const std::optional<floor_fit> f =
        fit_floor(clock_points(table, clock, segments_from(starts, static_cast<int>(table.size()))),
                  static_cast<int>(starts.size()) + 1, quantum);
    if (!f || f->above.empty()) return std::numeric_limits<double>::infinity();
    std::vector<double> heights = f->above;
    std::sort(heights.begin(), heights.end());
    return heights[(heights.size() * 3) / 4] / 0.75;
}

// How high above the true line the floor of m rows can sit by chance, as a share of the noise's
// width: the lowest of m heights spread evenly over the width stays above this share one time in a
// thousand.
double floor_rise(int m) { return 1 - std::pow(0.001, 1.0 / m); }

// The rows [from, to) of the table around a cut at row k, from the cuts around it.
struct cut_place {
    int from = 0;
    int k = 0;
    int to = 0;
};

cut_place place_of(int k, const std::vector<int>& starts, int rows) {
    cut_place p{0, k, rows};
    for (int s : starts) {
        if (s < k) p.from = s;
        if (s > k) {
            p.to = s;
            break;
        }
    }
    return p;
}

double lowest(const std::vector<double>& v, int from, int to) {
    double low = std::numeric_limits<double>::infinity();
    for (int i = from; i < to; ++i) low = std::min(low, v[static_cast<std::size_t>(i)]);
    return low;
}

// The jump of the floors at a cut: the lowest level just after it less the lowest just before.
double jump_at(const level_column& c, const cut_place& p) {
    return lowest(c.level, p.k, std::min(p.to, p.k + window_rows)) -
           lowest(c.level, std::max(p.from, p.k - window_rows), p.k);
}

// How far the jump at a cut stands out of the noise: the least, over the deciding clocks, of the
// jump over what noise alone could make of it, and never less than a reading's lag: a column's own
// step is its resolution, not a jump of the cursor. Either floor may sit above the true line by
// chance, the more so the fewer rows it has (floor_rise), and the typical slope is itself a little
// off, so the noise's width counts once more. 0 where the deciding clocks disagree on the jump's
// sign, where another moving clock does not move with them (give or take its step and that noise: a
// jump of the cursor moves every clock alike), or where a segment of one row would be a reading too
// high (a spike, not two jumps: noise makes readings high, never low). `jump` gets the deciding
// clocks' mean jump.
double margin_of(const cut_place& p, const std::vector<int>& starts, int rows, const judges& j,
                 const std::array<level_column, clock_count>& columns,
                 const std::array<clock_analysis, clock_count>& clocks,
                 const std::vector<report_row>& table, double* jump) {
    std::vector<int> with_cut = starts;
    with_cut.insert(std::upper_bound(with_cut.begin(), with_cut.end(), p.k), p.k);
    const int left = std::min(window_rows, p.k - p.from);
    const int right = std::min(window_rows, p.to - p.k);
    double margin = std::numeric_limits<double>::infinity();
    double least = margin;
    double most = -margin;
    double widest_noise = 0;
    *jump = 0;
    for (int c : j.deciding) {
        const double d = jump_at(columns[c], p);
        const double width =
            std::min(columns[c].width, width_from_heights(table, c, with_cut, clocks[c].step_ms));
        const double noise = std::max({smallest_glitch_ms, reading_lag_ms(clocks[c].step_ms),
                                       width * (1 + floor_rise(left) + floor_rise(right))});
        margin = std::min(margin, std::fabs(d) / noise);
        widest_noise = std::max(widest_noise, noise);
        least = std::min(least, d);
        most = std::max(most, d);
        *jump += d / static_cast<double>(j.deciding.size());
    }
    if ((least < 0) != (most < 0)) return 0;
    for (int c : j.checking)
        if (std::fabs(jump_at(columns[c], p) - *jump) > clocks[c].step_ms + 1 + widest_noise)
            return 0;
    if (p.k - p.from == 1 && *jump < 0) return 0;
    if (p.to - p.k == 1) {
        if (p.to == rows) return 0;
        const cut_place next = place_of(p.to, starts, rows);
        for (int c : j.deciding)
            if (jump_at(columns[c], cut_place{p.k, p.to, next.to}) <= 0) return 0;
    }
    return margin;
}

}  // namespace

// Every row is a candidate, the largest step from the row before (less the drift's) first, and a
// cut is made where the floors of the rows on either side jump by more than noise could. A reading
// too high by itself (a spike, not a step) makes no cut: the rows after it are back on the old
// floor, so the floors find no jump there. Then a cut whose jump no longer stands out between the
// cuts finally made is taken back, the weakest first. The size of each glitch is measured last, on
// the floors fitted to all rows between the cuts.
std::vector<glitch> find_glitches(const std::vector<report_row>& table,
                                  const std::array<clock_analysis, clock_count>& clocks) {
    const int rows = static_cast<int>(table.size());
    const judges j = judges_of(clocks);
    if (j.deciding.empty() || rows < 2 + spare_rows) return {};
    std::array<level_column, clock_count> columns;
    for (int c : j.deciding) columns[c] = level_of(table, c);
    for (int c : j.checking) columns[c] = level_of(table, c);

    std::vector<double> step_off(table.size(), 0);
    for (int c : j.deciding)
        for (std::size_t k = 0; k < table.size(); ++k)
            step_off[k] += std::fabs(columns[c].step[k]) / static_cast<double>(j.deciding.size());
    std::vector<int> candidates;
    for (int k = 1; k < rows; ++k)
        if (step_off[static_cast<std::size_t>(k)] > smallest_glitch_ms) candidates.push_back(k);
    std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
        return step_off[static_cast<std::size_t>(a)] > step_off[static_cast<std::size_t>(b)];
    });

    std::vector<int> starts;
    for (const int k : candidates) {
        if (rows - static_cast<int>(starts.size()) - 2 < spare_rows) break;
        double jump = 0;
        if (margin_of(place_of(k, starts, rows), starts, rows, j, columns, clocks, table, &jump) >
            1)
            starts.insert(std::upper_bound(starts.begin(), starts.end(), k), k);
    }
    while (!starts.empty()) {
        std::size_t weakest = 0;
        double weakest_margin = std::numeric_limits<double>::infinity();
        for (std::size_t g = 0; g < starts.size(); ++g) {
            std::vector<int> others = starts;
            others.erase(others.begin() + static_cast<std::ptrdiff_t>(g));
            double jump = 0;
            const double m = margin_of(place_of(starts[g], others, rows), others, rows, j, columns,
                                       clocks, table, &jump);
            if (m < weakest_margin) {
                weakest_margin = m;
                weakest = g;
            }
        }
        if (weakest_margin > 1) break;
        starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(weakest));
    }

    // Each glitch's size on the floors fitted to all rows between the cuts, which measure it best;
    // a cut whose jump comes out there smaller than a glitch can be, or against the jump next to
    // it, was the rows' noise after all and is taken back. Unless that fit's slope is one no clock
    // runs at (a cursor that stood still between most rows): then each size is the jump between
    // the rows next to it.
    for (;;) {
        std::vector<glitch> found;
        for (int s : starts) found.push_back({s + 1, 0});
        const std::vector<int> segment = segments_from(starts, rows);
        bool believable = true;
        for (int c : j.deciding) {
            const std::optional<floor_fit> f =
                fit_floor(clock_points(table, c, segment), static_cast<int>(starts.size()) + 1,
                          clocks[c].step_ms);
            if (!f || std::fabs(f->slope) > largest_believable_slope) {
                believable = false;
                break;
            }
            for (std::size_t g = 0; g < found.size(); ++g)
                found[g].ms +=
                    (f->offsets[g + 1] - f->offsets[g]) / static_cast<double>(j.deciding.size());
        }
        std::size_t weakest = found.size();
        double weakest_ms = std::numeric_limits<double>::infinity();
        for (std::size_t g = 0; g < found.size(); ++g) {
            std::vector<int> others = starts;
            others.erase(others.begin() + static_cast<std::ptrdiff_t>(g));
            double local = 0;
            margin_of(place_of(starts[g], others, rows), others, rows, j, columns, clocks, table,
                      &local);
            if (!believable) {
                found[g].ms = local;
                continue;
            }
            const bool stands =
                std::fabs(found[g].ms) >= smallest_glitch_ms && (found[g].ms < 0) == (local < 0);
            if (!stands && std::fabs(found[g].ms) < weakest_ms) {
                weakest_ms = std::fabs(found[g].ms);
                weakest = g;
            }
        }
        if (weakest == found.size()) return found;
        starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(weakest));
    }
}
