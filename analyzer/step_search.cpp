#include "step_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// The price of a cut per log of the rows: a BIC-like price (a cut adds a level and a place to the
// model), set on the seeded sweeps of the simulated card so that noise alone is cut in few runs
// while a step of a few noise scales over several rows is cut.
constexpr double price_per_log_row = 2.0;

// How much one odd row costs at the most, in prices: more than one cut, so that a jump before the
// last row, larger than that, is cut rather than called odd; less than two, so that one odd row in
// the middle stays odd rather than being cut out on its own.
constexpr double odd_row_in_prices = 1.5;

// A row lower than its segment's level by this many scales is odd too, however little it costs:
// the noise is mostly late, and a row read low (a delay estimate that overshot after a pause)
// would pull a floor down with it.
constexpr double low_row_scales = 3;

// The least jump between two segments' levels, in scales and in the noise's widths within the
// segments: noise spread evenly over a width moves a level by less, a stall worth telling by more.
constexpr double min_jump_scales = 3;
constexpr double min_jump_widths = 1.5;

// The least jump of the floors beside a cut, as a share of the least jump of the levels, in the
// same direction; the floor of each side is the lowest of this many rows next to the cut.
constexpr double min_floor_jump_share = 0.5;
constexpr std::size_t floor_rows = 4;

// A segment of this many rows or fewer at either end of the table must jump this many times as
// far from its neighbour.
constexpr std::size_t edge_rows = 2;
constexpr double edge_jump_factor = 2;
constexpr double down_jump_factor = 2;

// The slopes tried on a grid before the best ones are refined, across the whole allowed range.
constexpr int slope_grid_points = 201;

// 1.4826 times the median absolute deviation estimates the scale of normal noise; the noise here
// is not normal, but the scale only sets the unit of the costs, and the price was set with it.
constexpr double mad_to_scale = 1.4826;

// The readings' unit: every reading is truncated to whole ms.
constexpr double reading_quantum_ms = 1;

// Steps within this many rough scales of the clean steps' middle measure the spread.
constexpr double near_scales = 3;

// How much wider than the scale read off the steps the rows within the cut's segments must spread
// for the cut to be made again at their scale.
constexpr double rescale_above = 1.25;

// A third of normal values lie within this many scales of their middle.
constexpr double third_within_scales = 0.4307;

double middle_of_sorted(const std::vector<double>& sorted) {
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

struct cut {
    double cost = std::numeric_limits<double>::infinity();
    std::vector<int> starts;
};

// The cheapest cut of `r` (residuals at one slope) into segments, each row costing its distance
// from its segment's median in scales, capped at `cap`, each segment after the first `price`.
// Optimal partitioning, every start tried for every end: exact. (PELT's pruning would drop starts
// that cannot win any more, but only where adding rows never makes a segment cheaper, and with
// costs capped about a median it can: more rows move the median onto rows that cost nothing.)
cut cheapest_cut(const std::vector<double>& r, double scale, double price, double cap) {
    const int n = static_cast<int>(r.size());
    std::vector<double> best(static_cast<std::size_t>(n) + 1, 0);
    std::vector<int> from(static_cast<std::size_t>(n) + 1, 0);
    best[0] = -price;
    // For each start, its segment's rows so far, sorted, grown one row at a time.
    std::vector<std::vector<double>> sorted(static_cast<std::size_t>(n) + 1);
    for (int j = 1; j <= n; ++j) {
        const double added = r[static_cast<std::size_t>(j) - 1];
        double least = std::numeric_limits<double>::infinity();
        int arg = 0;
        for (int i = 0; i < j; ++i) {
            std::vector<double>& s = sorted[static_cast<std::size_t>(i)];
            s.insert(std::upper_bound(s.begin(), s.end(), added), added);
            const double level = middle_of_sorted(s);
            double cost = 0;
            for (double v : s) cost += std::min(std::fabs(v - level) / scale, cap);
            const double total = best[static_cast<std::size_t>(i)] + cost + price;
            if (total < least) {
                least = total;
                arg = i;
            }
        }
        best[static_cast<std::size_t>(j)] = least;
        from[static_cast<std::size_t>(j)] = arg;
    }
    cut c;
    c.cost = best[static_cast<std::size_t>(n)];
    for (int j = n; j > 0; j = from[static_cast<std::size_t>(j)])
        if (from[static_cast<std::size_t>(j)] > 0)
            c.starts.push_back(from[static_cast<std::size_t>(j)]);
    std::reverse(c.starts.begin(), c.starts.end());
    return c;
}

std::vector<double> residuals(const std::vector<series_point>& rows, double slope) {
    std::vector<double> r;
    r.reserve(rows.size());
    for (const series_point& p : rows) r.push_back(p.y - slope * p.x);
    return r;
}

// Each row's residual less its segment's median.
std::vector<double> off_level(const std::vector<double>& r, const std::vector<int>& starts) {
    std::vector<double> off(r.size());
    std::size_t begin = 0;
    for (std::size_t k = 0; k <= starts.size(); ++k) {
        const std::size_t end = k < starts.size() ? static_cast<std::size_t>(starts[k]) : r.size();
        std::vector<double> s(r.begin() + static_cast<std::ptrdiff_t>(begin),
                              r.begin() + static_cast<std::ptrdiff_t>(end));
        std::sort(s.begin(), s.end());
        const double level = middle_of_sorted(s);
        for (std::size_t i = begin; i < end; ++i) off[i] = r[i] - level;
        begin = end;
    }
    return off;
}

// The noise's scale within the segments of a cut: from the rows' distances to their segments'
// medians, in segments of three rows or more (a segment of m rows lies closer to its own median
// than to the truth, by about (m - 1) / m).
double scale_within(const std::vector<double>& r, const std::vector<int>& starts,
                    const std::vector<bool>& odd) {
    const std::vector<double> off = off_level(r, starts);
    std::vector<double> distances;
    std::size_t begin = 0;
    for (std::size_t k = 0; k <= starts.size(); ++k) {
        const std::size_t end = k < starts.size() ? static_cast<std::size_t>(starts[k]) : r.size();
        const double m = static_cast<double>(end - begin);
        if (m >= 3)
            for (std::size_t i = begin; i < end; ++i)
                if (!odd[i]) distances.push_back(std::fabs(off[i]) * m / (m - 1));
        begin = end;
    }
    if (distances.empty()) return 0;
    std::sort(distances.begin(), distances.end());
    return mad_to_scale * middle_of_sorted(distances);
}

std::vector<bool> odd_rows(const std::vector<double>& r, const std::vector<int>& starts,
                           double scale, double cap) {
    const std::vector<double> off = off_level(r, starts);
    std::vector<bool> odd(r.size(), false);
    for (std::size_t i = 0; i < r.size(); ++i)
        odd[i] = std::fabs(off[i]) >= cap * scale || off[i] <= -low_row_scales * scale;
    return odd;
}

// The slope whose cheapest cut is cheapest, and that cut: a grid over the allowed slopes and the
// slopes of neighbouring rows (where the least of such costs lies, two rows of a segment line up),
// then the best refined by golden sections between its neighbours on the grid.
struct sloped_cut {
    double slope = 0;
    cut best;
};

sloped_cut cheapest_slope(const std::vector<series_point>& rows, double scale, double price,
                          double cap, double largest_slope) {
    std::vector<double> slopes;
    const double grid_step = 2 * largest_slope / (slope_grid_points - 1);
    for (int k = 0; k < slope_grid_points; ++k) slopes.push_back(-largest_slope + k * grid_step);
    constexpr std::size_t neighbours = 3;
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = i + 1; j < rows.size() && j <= i + neighbours; ++j) {
            if (rows[j].x == rows[i].x) continue;
            const double s = (rows[j].y - rows[i].y) / (rows[j].x - rows[i].x);
            if (std::fabs(s) <= largest_slope) slopes.push_back(s);
        }
    sloped_cut found;
    auto consider = [&](double slope) {
        cut c = cheapest_cut(residuals(rows, slope), scale, price, cap);
        if (c.cost < found.best.cost) {
            found.best = std::move(c);
            found.slope = slope;
        }
        return found.best.cost;
    };
    for (double s : slopes) consider(s);
    // Golden sections about the best, a grid step either way.
    double low = std::max(-largest_slope, found.slope - grid_step);
    double high = std::min(largest_slope, found.slope + grid_step);
    constexpr double golden = 0.6180339887498949;
    for (int k = 0; k < 40 && high - low > 1e-10; ++k) {
        const double a = high - golden * (high - low);
        const double b = low + golden * (high - low);
        const double at_a = cheapest_cut(residuals(rows, a), scale, price, cap).cost;
        const double at_b = cheapest_cut(residuals(rows, b), scale, price, cap).cost;
        if (at_a <= at_b)
            high = b;
        else
            low = a;
    }
    consider(low + (high - low) / 2);
    return found;
}

// The levels of the segments of `r` between the cuts, each the median of its rows that are not
// odd (of all its rows, when every one is).
std::vector<double> segment_levels(const std::vector<double>& r, const step_search_result& cut) {
    std::vector<std::size_t> begin{0};
    for (int start : cut.starts) begin.push_back(static_cast<std::size_t>(start));
    begin.push_back(r.size());
    std::vector<double> level;
    for (std::size_t k = 0; k + 1 < begin.size(); ++k) {
        std::vector<double> kept;
        for (std::size_t i = begin[k]; i < begin[k + 1]; ++i)
            if (!cut.odd[i]) kept.push_back(r[i]);
        if (kept.empty())
            for (std::size_t i = begin[k]; i < begin[k + 1]; ++i) kept.push_back(r[i]);
        std::sort(kept.begin(), kept.end());
        level.push_back(middle_of_sorted(kept));
    }
    return level;
}

// How wide the noise spreads within the segments of a cut: twice the distance from their medians
// that most rows stay within (80 %: the noise of a cursor that steps is spread evenly, and the
// rows of a segment lie about its median by up to half its width), in segments of three rows or
// more, odd rows left out; 0 when there are none.
double width_within(const std::vector<double>& r, const step_search_result& cut) {
    const std::vector<double> off = off_level(r, cut.starts);
    std::vector<double> distances;
    std::size_t begin = 0;
    for (std::size_t k = 0; k <= cut.starts.size(); ++k) {
        const std::size_t end =
            k < cut.starts.size() ? static_cast<std::size_t>(cut.starts[k]) : r.size();
        if (end - begin >= 3)
            for (std::size_t i = begin; i < end; ++i)
                if (!cut.odd[i]) distances.push_back(std::fabs(off[i]));
        begin = end;
    }
    if (distances.empty()) return 0;
    std::sort(distances.begin(), distances.end());
    return 2 * distances[distances.size() * 8 / 10];
}

// The floors on either side of cut k (its first row is starts[k]): the lowest of up to
// floor_rows rows next to it, that are not odd, within the segments on either side.
std::pair<double, double> floors_beside(const std::vector<double>& r, const step_search_result& cut,
                                        std::size_t k) {
    const std::size_t at = static_cast<std::size_t>(cut.starts[k]);
    const std::size_t before = k == 0 ? 0 : static_cast<std::size_t>(cut.starts[k - 1]);
    const std::size_t after =
        k + 1 < cut.starts.size() ? static_cast<std::size_t>(cut.starts[k + 1]) : r.size();
    double low_before = std::numeric_limits<double>::infinity();
    double low_after = low_before;
    std::size_t taken = 0;
    for (std::size_t i = at; i > before && taken < floor_rows; --i)
        if (!cut.odd[i - 1]) {
            low_before = std::min(low_before, r[i - 1]);
            ++taken;
        }
    taken = 0;
    for (std::size_t i = at; i < after && taken < floor_rows; ++i)
        if (!cut.odd[i]) {
            low_after = std::min(low_after, r[i]);
            ++taken;
        }
    return {low_before, low_after};
}

// A cut whose levels differ by less than noise can make them is taken back, the weakest first.
// With the price low enough to find a run of small stalls, noise alone now and then pays for a cut
// too; but its jump is then about the noise's width, while a stall worth telling is several
// widths; and the noise is mostly late, so the rows' floors on either side of a true jump move
// with it, while those of noise stay put.
void drop_small_jumps(const std::vector<series_point>& rows, step_search_result& result) {
    const std::vector<double> r = residuals(rows, result.slope);
    for (;;) {
        const std::vector<double> level = segment_levels(r, result);
        std::vector<std::size_t> begin{0};
        for (int start : result.starts) begin.push_back(static_cast<std::size_t>(start));
        begin.push_back(r.size());
        const double smallest =
            std::max(min_jump_scales * result.scale_ms, min_jump_widths * width_within(r, result));
        std::size_t weakest = result.starts.size();
        double weakest_share = 1;
        for (std::size_t k = 0; k < result.starts.size(); ++k) {
            // A segment of a row or two at either end of the table has only itself to tell a jump
            // from rows that read high or low: its jump must stand out twice as far.
            const bool short_end =
                (k == 0 && begin[1] - begin[0] <= edge_rows) ||
                (k + 2 == level.size() && begin[k + 2] - begin[k + 1] <= edge_rows);
            const double jump = level[k + 1] - level[k];
            const std::pair<double, double> floors = floors_beside(r, result, k);
            const double floor_jump = floors.second - floors.first;
            // A jump down must stand out twice as far too: a cursor catching up after a stall is
            // rarer than the stall, and a cursor that moves in steps, read at a phase that drifts
            // against them, reads a step lower once in a while.
            const double factor =
                (short_end ? edge_jump_factor : 1) * (jump < 0 ? down_jump_factor : 1);
            const double share =
                std::min(std::fabs(jump) / (smallest * factor),
                         (jump > 0 ? floor_jump : -floor_jump) / (min_floor_jump_share * smallest));
            if (share < weakest_share) {
                weakest_share = share;
                weakest = k;
            }
        }
        if (weakest == result.starts.size()) return;
        result.starts.erase(result.starts.begin() + static_cast<std::ptrdiff_t>(weakest));
    }
}

// A segment of a row or two that lies off the segments on both sides of it, while those two
// agree, is rows read off, not a jump and a jump back: its rows are odd, and the two cuts go. A
// row or two read late by tens of ms (a platform that ran late and reported a stale cursor) lies
// above; a delay estimate that overshot after a pause reads low for a row or two. A stall that the
// cursor made up in full within a row or two looks the same, and leaves the cursor where it was.
void merge_excursions(const std::vector<double>& r, step_search_result& result) {
    constexpr std::size_t longest_excursion = 2;
    constexpr double agree_scales = 3;
    const double agree = agree_scales * result.scale_ms;
    for (bool merged = true; merged;) {
        merged = false;
        std::vector<std::size_t> begin{0};
        for (int start : result.starts) begin.push_back(static_cast<std::size_t>(start));
        begin.push_back(r.size());
        const std::vector<double> level = segment_levels(r, result);
        for (std::size_t k = 1; k + 1 < level.size(); ++k) {
            const bool short_one = begin[k + 1] - begin[k] <= longest_excursion;
            const bool below = level[k] < level[k - 1] - agree && level[k] < level[k + 1] - agree;
            const bool above = level[k] > level[k - 1] + agree && level[k] > level[k + 1] + agree;
            if (!short_one || !(below || above) || std::fabs(level[k + 1] - level[k - 1]) > agree)
                continue;
            for (std::size_t i = begin[k]; i < begin[k + 1]; ++i) result.odd[i] = true;
            result.starts.erase(result.starts.begin() + static_cast<std::ptrdiff_t>(k) - 1,
                                result.starts.begin() + static_cast<std::ptrdiff_t>(k) + 1);
            merged = true;
            break;
        }
    }
}

// The price of one cut, in units of the cost of a row one noise scale off its level.
double step_price(int rows) { return price_per_log_row * std::log(std::max(rows, 3)); }

// The noise's scale read off rows whose jumps are not known yet: from the row-to-row steps, by the
// narrowest stretch that holds a third of them.
double scale_from_steps(const std::vector<series_point>& rows) {
    std::vector<double> steps;
    for (std::size_t i = 1; i < rows.size(); ++i) steps.push_back(rows[i].y - rows[i - 1].y);
    if (steps.size() < 3) return 0;
    std::sort(steps.begin(), steps.end());
    // The narrowest stretch that holds a third of the steps finds where the steps between clean
    // rows lie together (the drift's step and noise), even where jumps are most of the steps.
    const std::size_t held = std::max<std::size_t>(3, (steps.size() + 2) / 3);
    std::size_t first = 0;
    for (std::size_t i = 0; i + held <= steps.size(); ++i)
        if (steps[i + held - 1] - steps[i] < steps[first + held - 1] - steps[first]) first = i;
    const double middle = (steps[first] + steps[first + held - 1]) / 2;
    // A third of so few steps says little of their spread: it is measured again on every step
    // near that middle, which a jump is not. The readings are whole ms, so the steps are spread
    // by their truncations too, which the stretch of few steps may not show: a ms wider at least.
    const double rough =
        (steps[first + held - 1] - steps[first] + reading_quantum_ms) / (2 * third_within_scales);
    std::vector<double> near;
    for (double d : steps)
        if (std::fabs(d - middle) <= near_scales * rough) near.push_back(std::fabs(d - middle));
    std::sort(near.begin(), near.end());
    const double spread = std::max(mad_to_scale * middle_of_sorted(near), rough / 2);
    // A step is the difference of two rows' noise: sqrt(2) scales of it.
    return spread / std::sqrt(2.0);
}

}  // namespace

step_search_result search_steps(const std::vector<series_point>& rows, double floor_scale_ms,
                                double largest_slope) {
    step_search_result result;
    result.odd.assign(rows.size(), false);
    result.scale_ms = floor_scale_ms;
    if (rows.size() < 3) return result;
    const double price = step_price(static_cast<int>(rows.size()));
    const double cap = odd_row_in_prices * price;
    // The scale is read off the row-to-row steps before any cut. Few steps may read it narrower
    // than it is, and a scale too narrow makes noise pay for cuts: where the rows within the
    // segments of the cut spread wider, the cut is made again at their scale. Only wider: a
    // scale read off a cut follows the cut, and one that missed jumps would read wider still and
    // miss more.
    // Never below half a reading's unit, whatever the caller's floor: the costs divide by it.
    double scale = std::max({floor_scale_ms, reading_quantum_ms / 2, scale_from_steps(rows)});
    for (int round = 0; round < 2; ++round) {
        const sloped_cut found = cheapest_slope(rows, scale, price, cap, largest_slope);
        const std::vector<double> r = residuals(rows, found.slope);
        result.starts = found.best.starts;
        result.slope = found.slope;
        result.scale_ms = scale;
        result.odd = odd_rows(r, result.starts, scale, cap);
        const double within = scale_within(r, result.starts, result.odd);
        if (!(within > rescale_above * scale)) break;
        scale = within;
    }
    merge_excursions(residuals(rows, result.slope), result);
    drop_small_jumps(rows, result);
    return result;
}
