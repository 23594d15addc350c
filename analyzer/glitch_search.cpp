#include "glitch_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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

// What every judgement of a cut looks at: the table, its clocks, which of them decide and which
// check, and their floors' levels.
struct glitch_scene {
    const std::vector<report_row>& table;
    const std::array<clock_analysis, clock_count>& clocks;
    judges j;
    std::array<level_column, clock_count> columns;
    int rows;
};

// How a cut at a row stands among the other cuts: its margin out of the noise (above 1: it stands)
// and the deciding clocks' mean jump there.
struct cut_verdict {
    double margin = 0;
    double jump = 0;
};

// The deciding clocks' jumps at the cut, each over what noise alone could make of it. Either floor
// may sit above the true line by chance, the more so the fewer rows it has (floor_rise), and the
// typical slope is itself a little off, so the noise's width counts once more; and never less than
// a reading's lag: a column's own step is its resolution, not a jump of the cursor. 0 where they
// disagree on the jump's sign. `widest_noise` gets the widest noise among them.
cut_verdict deciding_jumps(const glitch_scene& g, const cut_place& p,
                           const std::vector<int>& starts, double* widest_noise) {
    std::vector<int> with_cut = starts;
    with_cut.insert(std::upper_bound(with_cut.begin(), with_cut.end(), p.k), p.k);
    const int left = std::min(window_rows, p.k - p.from);
    const int right = std::min(window_rows, p.to - p.k);
    cut_verdict v;
    v.margin = std::numeric_limits<double>::infinity();
    double least = v.margin;
    double most = -v.margin;
    *widest_noise = 0;
    for (int c : g.j.deciding) {
        const double d = jump_at(g.columns[c], p);
        const double width = std::min(
            g.columns[c].width, width_from_heights(g.table, c, with_cut, g.clocks[c].step_ms));
        const double noise = std::max({smallest_glitch_ms, reading_lag_ms(g.clocks[c].step_ms),
                                       width * (1 + floor_rise(left) + floor_rise(right))});
        v.margin = std::min(v.margin, std::fabs(d) / noise);
        *widest_noise = std::max(*widest_noise, noise);
        least = std::min(least, d);
        most = std::max(most, d);
        v.jump += d / static_cast<double>(g.j.deciding.size());
    }
    if ((least < 0) != (most < 0)) v.margin = 0;
    return v;
}

// A segment of one row that would be a reading too high: a spike, not two jumps (noise makes
// readings high, never low).
bool one_row_spike(const glitch_scene& g, const cut_place& p, const std::vector<int>& starts,
                   double jump) {
    if (p.k - p.from == 1 && jump < 0) return true;
    if (p.to - p.k != 1) return false;
    if (p.to == g.rows) return true;
    const cut_place next = place_of(p.to, starts, g.rows);
    for (int c : g.j.deciding)
        if (jump_at(g.columns[c], cut_place{p.k, p.to, next.to}) <= 0) return true;
    return false;
}

// The cut at row k among `starts`: its jump, and how far it stands out of the noise. A margin of 0
// where the deciding clocks disagree on the jump's sign, where another moving clock does not move
// with them (give or take its step and that noise: a jump of the cursor moves every clock alike),
// or where it would make a one-row spike.
cut_verdict judge_cut(const glitch_scene& g, int k, const std::vector<int>& starts) {
    const cut_place p = place_of(k, starts, g.rows);
    double widest_noise = 0;
    cut_verdict v = deciding_jumps(g, p, starts, &widest_noise);
    if (v.margin == 0) return v;
    for (int c : g.j.checking)
        if (std::fabs(jump_at(g.columns[c], p) - v.jump) > g.clocks[c].step_ms + 1 + widest_noise)
            v.margin = 0;
    if (one_row_spike(g, p, starts, v.jump)) v.margin = 0;
    return v;
}

// The cuts without the one at index `g`.
std::vector<int> without(const std::vector<int>& starts, std::size_t g) {
    std::vector<int> others = starts;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(g));
    return others;
}

// Every row is a candidate, the largest step from the row before (less the drift's) first, and a
// cut is made where the floors of the rows on either side jump by more than noise could. A reading
// too high by itself (a spike, not a step) makes no cut: the rows after it are back on the old
// floor, so the floors find no jump there.
std::vector<int> first_cuts(const glitch_scene& g) {
    std::vector<double> step_off(g.table.size(), 0);
    for (int c : g.j.deciding)
        for (std::size_t k = 0; k < g.table.size(); ++k)
            step_off[k] +=
                std::fabs(g.columns[c].step[k]) / static_cast<double>(g.j.deciding.size());
    std::vector<int> candidates;
    for (int k = 1; k < g.rows; ++k)
        if (step_off[static_cast<std::size_t>(k)] > smallest_glitch_ms) candidates.push_back(k);
    std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
        return step_off[static_cast<std::size_t>(a)] > step_off[static_cast<std::size_t>(b)];
    });
    std::vector<int> starts;
    for (const int k : candidates) {
        if (g.rows - static_cast<int>(starts.size()) - 2 < spare_rows) break;
        if (judge_cut(g, k, starts).margin > 1)
            starts.insert(std::upper_bound(starts.begin(), starts.end(), k), k);
    }
    return starts;
}

// A cut whose jump no longer stands out between the cuts finally made is taken back, the weakest
// first.
void take_back_weak_cuts(const glitch_scene& g, std::vector<int>& starts) {
    while (!starts.empty()) {
        std::size_t weakest = 0;
        double weakest_margin = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const double m = judge_cut(g, starts[i], without(starts, i)).margin;
            if (m < weakest_margin) {
                weakest_margin = m;
                weakest = i;
            }
        }
        if (weakest_margin > 1) return;
        starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(weakest));
    }
}

// Each glitch's size on the floors fitted to all rows between the cuts, which measure it best;
// a cut whose jump comes out there smaller than a glitch can be, or against the jump next to
// it, was the rows' noise after all and is taken back. Unless that fit's slope is one no clock
// runs at (a cursor that stood still between most rows): then each size is the jump between
// the rows next to it.
std::vector<glitch> sized_glitches(const glitch_scene& g, std::vector<int> starts) {
    for (;;) {
        std::vector<glitch> found;
        for (int s : starts) found.push_back({s + 1, 0});
        const std::vector<int> segment = segments_from(starts, g.rows);
        bool believable = true;
        for (int c : g.j.deciding) {
            const std::optional<floor_fit> f =
                fit_floor(clock_points(g.table, c, segment), static_cast<int>(starts.size()) + 1,
                          g.clocks[c].step_ms);
            if (!f || std::fabs(f->slope) > largest_believable_slope) {
                believable = false;
                break;
            }
            for (std::size_t i = 0; i < found.size(); ++i)
                found[i].ms +=
                    (f->offsets[i + 1] - f->offsets[i]) / static_cast<double>(g.j.deciding.size());
        }
        std::size_t weakest = found.size();
        double weakest_ms = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < found.size(); ++i) {
            const double local = judge_cut(g, starts[i], without(starts, i)).jump;
            if (!believable) {
                found[i].ms = local;
                continue;
            }
            const bool stands =
                std::fabs(found[i].ms) >= smallest_glitch_ms && (found[i].ms < 0) == (local < 0);
            if (!stands && std::fabs(found[i].ms) < weakest_ms) {
                weakest_ms = std::fabs(found[i].ms);
                weakest = i;
            }
        }
        if (weakest == found.size()) return found;
        starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(weakest));
    }
}

}  // namespace

// The cuts first made where the floors jump, then those that no longer stand out taken back, then
// each glitch sized on the floors between the cuts that remain.
std::vector<glitch> find_glitches(const std::vector<report_row>& table,
                                  const std::array<clock_analysis, clock_count>& clocks) {
    glitch_scene g{table, clocks, judges_of(clocks), {}, static_cast<int>(table.size())};
    if (g.j.deciding.empty() || g.rows < 2 + spare_rows) return {};
    for (int c : g.j.deciding) g.columns[c] = level_of(table, c);
    for (int c : g.j.checking) g.columns[c] = level_of(table, c);
    std::vector<int> starts = first_cuts(g);
    take_back_weak_cuts(g, starts);
    return sized_glitches(g, std::move(starts));
}
