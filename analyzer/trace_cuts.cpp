#include "trace_cuts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The price of a cut per log of the windows, in units of a floor one scale off its level: a
// BIC-like price, as step_search.h's.
constexpr double price_per_log_window = 2.0;

// One odd floor costs at most this many prices: more than one cut, less than two.
constexpr double odd_in_prices = 1.5;

// Levels that differ by less than this many scales, or than this many widths of the noise within
// the segments, are one level; the floors beside a cut must move by this share of that too, the
// same way. A jump down, and a jump of a segment of few windows at either end, must stand out
// twice as far: a cursor that catches up is rarer than one that stalls, and a short end has only
// itself to tell a jump from floors read off.
constexpr double min_jump_scales = 3;
constexpr double min_jump_widths = 1.5;
constexpr double min_floor_jump_share = 0.5;
constexpr std::size_t floor_windows = 4;
constexpr std::size_t edge_windows = 2;
constexpr double edge_jump_factor = 2;
constexpr double down_jump_factor = 2;

// How long a stretch read off may last, in device time, and how deep a settling delay estimate
// reads: a platform's delay estimate overshoots by a few ms after a pause and settles over some
// seconds. A stretch of two windows counts as short however wide the windows are.
constexpr double off_stretch_ms = settling_ms;
constexpr std::size_t off_stretch_windows = 2;
constexpr double settling_depth_ms = 12;

// A settling stretch must reach this deep in Page's sum (mark_settling): deeper than one floor read
// low, less than noise about the level reaches over the few windows of a stretch.
constexpr double settle_scales = 3;

// A floor this many scales below the floors before it begins a settling too (dropped_at).
constexpr double drop_scales = 6;

// 1.4826 times the median absolute deviation estimates the scale of normal noise: here only the
// unit of the costs, as in step_search.h.
constexpr double mad_to_scale = 1.4826;

// Where the floors within the segments spread this much wider than the scale read off the steps,
// the cut is made again at their scale.
constexpr double rescale_above = 1.25;

double middle_of_sorted(const std::vector<double>& sorted) {
    const std::size_t n = sorted.size();
    if (n == 0) return 0;
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double middle_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return middle_of_sorted(v);
}

double lowest_fifth_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 5];
}

// The cheapest cut of `r` into segments (starts of the segments after the first), each floor
// costing its distance from its segment's median in scales, capped at `cap`, each cut `price`.
// Optimal partitioning, relaxed forward from each start: exact.
std::vector<int> cheapest_cut(const std::vector<double>& r, double scale, double price,
                              double cap) {
    const std::size_t n = r.size();
    std::vector<double> best(n + 1, std::numeric_limits<double>::infinity());
    std::vector<std::size_t> from(n + 1, 0);
    best[0] = -price;
    std::vector<double> sorted;
    sorted.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double base = best[i] + price;
        sorted.clear();
        for (std::size_t j = i + 1; j <= n; ++j) {
            const double added = r[j - 1];
            sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), added), added);
            const double level = middle_of_sorted(sorted);
            double cost = base;
            for (double v : sorted) cost += std::min(std::fabs(v - level) / scale, cap);
            if (cost < best[j]) {
                best[j] = cost;
                from[j] = i;
            }
        }
    }
    std::vector<int> starts;
    for (std::size_t j = n; j > 0; j = from[j])
        if (from[j] > 0) starts.push_back(static_cast<int>(from[j]));
    std::reverse(starts.begin(), starts.end());
    return starts;
}

// The noise's scale read off floors whose jumps are not known yet: from the steps between
// neighbouring floors, by their median absolute deviation (a step is the difference of two
// floors' noise: sqrt(2) scales of it). The jumps are a few steps among hundreds, and do not move
// it; and every step counts, for a window's floor may come from either of two groups of readings
// (a cursor read at a few phases of its steps, and now and then between them), which a scale read
// off the closest steps alone would take for one narrow group and the other for readings off it.
double scale_from_steps(const std::vector<double>& r, double quantum) {
    std::vector<double> steps;
    for (std::size_t i = 1; i < r.size(); ++i) steps.push_back(r[i] - r[i - 1]);
    if (steps.size() < 3) return 0;
    const double middle = middle_of(steps);
    std::vector<double> off;
    for (double d : steps) off.push_back(std::fabs(d - middle));
    return std::max(mad_to_scale * middle_of(off), quantum) / std::sqrt(2.0);
}

struct cut_state {
    std::vector<int> starts;
    std::vector<bool> odd;
};

std::vector<std::size_t> bounds_of(const cut_state& c, std::size_t n) {
    std::vector<std::size_t> b{0};
    for (int s : c.starts) b.push_back(static_cast<std::size_t>(s));
    b.push_back(n);
    return b;
}

// Each segment's level: the median of its floors that are not odd (of all of them when every one
// is).
std::vector<double> levels_of(const std::vector<double>& r, const cut_state& c) {
    const std::vector<std::size_t> b = bounds_of(c, r.size());
    std::vector<double> level;
    for (std::size_t k = 0; k + 1 < b.size(); ++k) {
        std::vector<double> kept;
        for (std::size_t i = b[k]; i < b[k + 1]; ++i)
            if (!c.odd[i]) kept.push_back(r[i]);
        if (kept.empty())
            for (std::size_t i = b[k]; i < b[k + 1]; ++i) kept.push_back(r[i]);
        level.push_back(middle_of(kept));
    }
    return level;
}

// Each floor's distance from its segment's median, all floors counted.
std::vector<double> off_level(const std::vector<double>& r, const std::vector<int>& starts) {
    cut_state c{starts, std::vector<bool>(r.size(), false)};
    const std::vector<double> level = levels_of(r, c);
    const std::vector<std::size_t> b = bounds_of(c, r.size());
    std::vector<double> off(r.size());
    for (std::size_t k = 0; k + 1 < b.size(); ++k)
        for (std::size_t i = b[k]; i < b[k + 1]; ++i) off[i] = r[i] - level[k];
    return off;
}

// The scale within the segments of a cut: the floors' distances from their medians, in segments
// of three or more (which lie closer to their own median than to the truth, by (m - 1) / m).
double scale_within(const std::vector<double>& r, const cut_state& c) {
    const std::vector<double> off = off_level(r, c.starts);
    const std::vector<std::size_t> b = bounds_of(c, r.size());
    std::vector<double> distances;
    for (std::size_t k = 0; k + 1 < b.size(); ++k) {
        const double m = static_cast<double>(b[k + 1] - b[k]);
        if (m < 3) continue;
        for (std::size_t i = b[k]; i < b[k + 1]; ++i)
            if (!c.odd[i]) distances.push_back(std::fabs(off[i]) * m / (m - 1));
    }
    if (distances.empty()) return 0;
    return mad_to_scale * middle_of(distances);
}

// Twice the distance from their medians that four floors in five stay within, in segments of
// three or more: the width of the noise within the segments.
double width_within(const std::vector<double>& r, const cut_state& c) {
    const std::vector<double> off = off_level(r, c.starts);
    const std::vector<std::size_t> b = bounds_of(c, r.size());
    std::vector<double> distances;
    for (std::size_t k = 0; k + 1 < b.size(); ++k)
        if (b[k + 1] - b[k] >= 3)
            for (std::size_t i = b[k]; i < b[k + 1]; ++i)
                if (!c.odd[i]) distances.push_back(std::fabs(off[i]));
    if (distances.empty()) return 0;
    std::sort(distances.begin(), distances.end());
    return 2 * distances[distances.size() * 8 / 10];
}

// The smallest jump the cut keeps: three scales of the noise, or 1.5 widths of it within the
// segments, whichever is more.
double smallest_jump(const std::vector<double>& r, const cut_state& c, double scale) {
    return std::max(min_jump_scales * scale, min_jump_widths * width_within(r, c));
}

// How long segment k lasts in device time, its windows counted whole.
double duration_of(const std::vector<floor_point>& w, const std::vector<std::size_t>& b,
                   std::size_t k, double window_ms) {
    return w[b[k + 1] - 1].x - w[b[k]].x + window_ms;
}

bool short_stretch(const std::vector<floor_point>& w, const std::vector<std::size_t>& b,
                   std::size_t k, double window_ms) {
    return b[k + 1] - b[k] <= off_stretch_windows ||
           duration_of(w, b, k, window_ms) <= off_stretch_ms;
}

// A short segment off both its neighbours, which agree: floors read off, not a jump and a jump
// back. Its floors are odd and the two cuts go. Beside a stretch read low (a position read ahead
// for a while) the neighbours agree where they lie closer than the smallest jump drop_small_jumps
// keeps: a floor that wanders a little across it makes no jump. Beside one read high they must
// agree within three scales of the noise: a stall made up in part is a jump.
void merge_off_stretches(const std::vector<floor_point>& w, const std::vector<double>& r,
                         double window_ms, cut_state& c, double scale) {
    for (bool merged = true; merged;) {
        merged = false;
        const std::vector<std::size_t> b = bounds_of(c, r.size());
        const std::vector<double> level = levels_of(r, c);
        const double off = min_jump_scales * scale;
        const double agree = smallest_jump(r, c, scale);
        for (std::size_t k = 1; k + 1 < level.size(); ++k) {
            const bool below = level[k] < level[k - 1] - off && level[k] < level[k + 1] - off;
            const bool above = level[k] > level[k - 1] + off && level[k] > level[k + 1] + off;
            if (!(below || above) ||
                std::fabs(level[k + 1] - level[k - 1]) > (below ? agree : off) ||
                !short_stretch(w, b, k, window_ms))
                continue;
            for (std::size_t i = b[k]; i < b[k + 1]; ++i) c.odd[i] = true;
            c.starts.erase(c.starts.begin() + static_cast<std::ptrdiff_t>(k) - 1,
                           c.starts.begin() + static_cast<std::ptrdiff_t>(k) + 1);
            merged = true;
            break;
        }
    }
}

// A short segment that begins at a cut and lies below the next one by no more than a delay
// estimate overshoots: the estimate settling after a pause, cut as a staircase. Its floors are
// odd, and it joins the segment after it, which may in turn be such a step.
void merge_settling(const std::vector<floor_point>& w, const std::vector<double>& r,
                    double window_ms, cut_state& c) {
    for (bool merged = true; merged;) {
        merged = false;
        const std::vector<std::size_t> b = bounds_of(c, r.size());
        const std::vector<double> level = levels_of(r, c);
        for (std::size_t k = 1; k + 1 < level.size(); ++k) {
            const double rise = level[k + 1] - level[k];
            if (!(rise > 0 && rise <= settling_depth_ms) || !short_stretch(w, b, k, window_ms))
                continue;
            for (std::size_t i = b[k]; i < b[k + 1]; ++i) c.odd[i] = true;
            c.starts.erase(c.starts.begin() + static_cast<std::ptrdiff_t>(k));
            merged = true;
            break;
        }
    }
}

// A segment of one window between two cuts is a window across a jump: its floor comes from the
// few rows on one side of the jump, read later than a whole window's freshest. It is odd, and
// joins the segment on the side of the smaller jump.
void fold_lone_windows(const std::vector<double>& r, cut_state& c) {
    for (bool folded = true; folded;) {
        folded = false;
        const std::vector<std::size_t> b = bounds_of(c, r.size());
        const std::vector<double> level = levels_of(r, c);
        for (std::size_t k = 0; k + 1 < level.size(); ++k) {
            if (b[k + 1] - b[k] != 1) continue;
            c.odd[b[k]] = true;
            const bool first = k == 0;
            const bool last = k + 2 == b.size();
            if (first && last) return;
            const bool join_before = !first && (last || std::fabs(level[k] - level[k - 1]) <=
                                                            std::fabs(level[k + 1] - level[k]));
            c.starts.erase(c.starts.begin() + static_cast<std::ptrdiff_t>(join_before ? k - 1 : k));
            folded = true;
            break;
        }
    }
}

// The lowest of up to floor_windows floors that are not odd either side of cut k.
std::pair<double, double> floors_beside(const std::vector<double>& r, const cut_state& c,
                                        std::size_t k) {
    const std::size_t at = static_cast<std::size_t>(c.starts[k]);
    const std::size_t before = k == 0 ? 0 : static_cast<std::size_t>(c.starts[k - 1]);
    const std::size_t after =
        k + 1 < c.starts.size() ? static_cast<std::size_t>(c.starts[k + 1]) : r.size();
    double low_before = std::numeric_limits<double>::infinity();
    double low_after = low_before;
    std::size_t taken = 0;
    for (std::size_t i = at; i > before && taken < floor_windows; --i)
        if (!c.odd[i - 1]) {
            low_before = std::min(low_before, r[i - 1]);
            ++taken;
        }
    taken = 0;
    for (std::size_t i = at; i < after && taken < floor_windows; ++i)
        if (!c.odd[i]) {
            low_after = std::min(low_after, r[i]);
            ++taken;
        }
    return {low_before, low_after};
}

// Cuts whose levels differ by less than the noise can make them are taken back, the weakest
// first: noise moves a level by about its width and leaves the floors beside the cut where they
// were; a stall worth telling moves both by several widths.
void drop_small_jumps(const std::vector<double>& r, cut_state& c, double scale) {
    for (;;) {
        const std::vector<double> level = levels_of(r, c);
        const std::vector<std::size_t> b = bounds_of(c, r.size());
        const double smallest = smallest_jump(r, c, scale);
        std::size_t weakest = c.starts.size();
        double weakest_share = 1;
        for (std::size_t k = 0; k < c.starts.size(); ++k) {
            const bool short_end = (k == 0 && b[1] - b[0] <= edge_windows) ||
                                   (k + 2 == level.size() && b[k + 2] - b[k + 1] <= edge_windows);
            const double jump = level[k + 1] - level[k];
            const std::pair<double, double> floors = floors_beside(r, c, k);
            const double floor_jump = floors.second - floors.first;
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
        if (weakest == c.starts.size()) return;
        c.starts.erase(c.starts.begin() + static_cast<std::ptrdiff_t>(weakest));
    }
}

// Whether the floor at `at` lies far below each of the floor_windows floors right before it in its
// segment, none of them odd: a delay estimate that jumped ahead, as after a pause, where the
// platform left no gap in the rows and no jump of the level (a disturbance of the audio server's
// that the program did not see). The noise does not make such a drop: a floor is a window's
// freshest reading, and those before it were as fresh.
bool dropped_at(const std::vector<double>& r, const cut_state& c, std::size_t first, std::size_t at,
                double scale) {
    if (at < first + floor_windows) return false;
    double before = std::numeric_limits<double>::infinity();
    for (std::size_t i = at - floor_windows; i < at; ++i) {
        if (c.odd[i]) return false;
        before = std::min(before, r[i]);
    }
    return r[at] < before - drop_scales * scale;
}

// Lone low floors: one or two floors in a row far below the floors either side of them, which
// agree with each other. Under Wine's DirectSound, whose cursor steps by 20 ms, now and then a
// single read lies 0.3 to 3 ms below the rest, and two such reads may fall in neighbouring
// windows: too few to pin a floor of their own, at depths that vary, so that a floor resting on
// them tilts by how their depths differ. A settling estimate makes no such floors, for it reads low
// less and less, so that the floor after its deepest ones still lies low. Lone low floors are odd,
// and no part of a settling (the floors after them may begin one). A cut beside them or between
// them was made for them, and goes, where the few floors before them and the few after lie at one
// level (their medians closer than the smallest jump drop_small_jumps keeps); otherwise it stays,
// and they are left out all the same.
std::vector<bool> take_dips(const std::vector<double>& r, cut_state& c, double scale) {
    const double no_jump = smallest_jump(r, c, scale);
    const std::size_t n = r.size();
    std::vector<bool> dip(n, false);
    for (std::size_t i = 1; i + 1 < n; ++i)
        for (std::size_t j = i + 1; j < n && j - i <= off_stretch_windows; ++j) {
            const double beside = std::min(r[i - 1], r[j]);
            const double highest = *std::max_element(r.begin() + static_cast<std::ptrdiff_t>(i),
                                                     r.begin() + static_cast<std::ptrdiff_t>(j));
            const double depth = beside - highest;
            if (!(depth > drop_scales * scale && std::fabs(r[i - 1] - r[j]) <= depth / 2)) continue;
            auto across = [&](int start) {
                return static_cast<std::size_t>(start) >= i && static_cast<std::size_t>(start) <= j;
            };
            const std::vector<double> before(
                r.begin() + static_cast<std::ptrdiff_t>(i > floor_windows ? i - floor_windows : 0),
                r.begin() + static_cast<std::ptrdiff_t>(i));
            const std::vector<double> after(
                r.begin() + static_cast<std::ptrdiff_t>(j),
                r.begin() + static_cast<std::ptrdiff_t>(std::min(n, j + floor_windows)));
            if (std::fabs(middle_of(after) - middle_of(before)) <= no_jump)
                c.starts.erase(std::remove_if(c.starts.begin(), c.starts.end(), across),
                               c.starts.end());
            for (std::size_t k = i; k < j; ++k) {
                dip[k] = true;
                c.odd[k] = true;
            }
            break;
        }
    return dip;
}

// Where a delay estimate that overshot settles: after a pause (a segment's start, where the pause
// left a jump; a window where the rows resumed, where it left none), where the sound began, and
// where a floor dropped far below the few before it (dropped_at), the floors lie below the
// segment's settled level, less and less, down to the noise. The settled level is the median of
// the segment's floors after the longest such stretch (or, in a short segment, in its later half);
// where no pause is seen, the lowest fifth of them instead. (Elsewhere a floor below its
// neighbours begins nothing: a cursor read now and then between the phases it is mostly read at
// gives floors lower than the rest, and they are the floor.) The stretch ends where Page's
// cumulative sum of (floor - level + half a scale) is lowest: it falls while the floors lie more
// than half a scale below the level and rises after, whatever the shape of the settling, so a
// settling is left only where it lies within half a scale of the level. It is read low when that
// sum goes deeper than settle_scales scales.
void mark_settling(const std::vector<floor_point>& w, const std::vector<double>& r,
                   const std::vector<bool>& resumed, const std::vector<bool>& dip, double window_ms,
                   cut_state& c, double scale) {
    const std::vector<std::size_t> b = bounds_of(c, r.size());
    for (std::size_t k = 0; k + 1 < b.size(); ++k) {
        std::vector<double> later;
        for (std::size_t i = b[k] + (b[k + 1] - b[k]) / 2; i < b[k + 1]; ++i)
            if (!c.odd[i]) later.push_back(r[i]);
        if (later.size() < 3) continue;
        for (std::size_t start = b[k]; start < b[k + 1]; ++start) {
            if (!(start == b[k] && k > 0) && !resumed[start] &&
                !dropped_at(r, c, b[k], start, scale))
                continue;
            auto within = [&](std::size_t i) {
                return i - start < off_stretch_windows ||
                       w[i].x - w[start].x + window_ms <= off_stretch_ms;
            };
            std::vector<double> settled;
            for (std::size_t i = start; i < b[k + 1]; ++i)
                if (!within(i) && !c.odd[i]) settled.push_back(r[i]);
            // Where nothing shows that a pause came (the sound's start, a floor that dropped), the
            // settled level is taken as low as the lowest fifth of the floors after, so that a
            // cursor read now and then between its steps, whose floors lie in two groups, is not
            // taken for one that settles.
            const bool seen_pause = (start == b[k] && k > 0) || (start > 0 && resumed[start]);
            const std::vector<double>& after = settled.size() >= 3 ? settled : later;
            const double level = seen_pause ? middle_of(after) : lowest_fifth_of(after);
            double sum = 0;
            double deepest = 0;
            std::size_t deepest_at = start;
            for (std::size_t i = start; i < b[k + 1] && within(i); ++i) {
                if (dip[i] || (c.odd[i] && r[i] > level)) continue;
                sum += r[i] - level + scale / 2;
                if (sum < deepest) {
                    deepest = sum;
                    deepest_at = i;
                }
            }
            if (!(deepest < -settle_scales * scale)) continue;
            // The sum turns where the settling comes within half a scale of the level; what is left
            // of it beyond lies within the noise but still below the floor, and tilts it. As long
            // again leaves it behind for a settling that fades steadily.
            const double until = w[deepest_at].x + (w[deepest_at].x - w[start].x) + window_ms;
            for (std::size_t i = start; i < b[k + 1] && (i <= deepest_at || w[i].x <= until); ++i)
                c.odd[i] = true;
        }
    }
}

}  // namespace

window_cut cut_at_glitches(const std::vector<floor_point>& windows, double slope,
                           double least_scale_ms, double window_ms,
                           const std::vector<bool>& resumed) {
    const std::size_t n = windows.size();
    window_cut result;
    result.segment.assign(n, 0);
    result.odd.assign(n, false);
    result.scale_ms = least_scale_ms;
    if (n < 3) return result;
    std::vector<double> r;
    r.reserve(n);
    for (const floor_point& p : windows) r.push_back(p.y - slope * p.x);

    const double price =
        price_per_log_window * std::log(static_cast<double>(std::max<std::size_t>(n, 3)));
    const double cap = odd_in_prices * price;
    double scale = std::max(least_scale_ms, scale_from_steps(r, least_scale_ms));
    if (!(scale > 0)) scale = 1e-6;
    cut_state c;
    // Where the floors within the segments spread wider than the scale read off the steps, the
    // cut is made again at their scale (only wider: a scale read off a cut follows the cut).
    for (int round = 0; round < 2; ++round) {
        c.starts = cheapest_cut(r, scale, price, cap);
        const std::vector<double> off = off_level(r, c.starts);
        c.odd.assign(n, false);
        // Far off the level either way is odd. Lower than the level but not far is not: a window's
        // floor may come from either of two groups of readings (trace_windows.h), and the lower
        // group is the floor itself; floors read low come in stretches, found below.
        for (std::size_t i = 0; i < n; ++i) c.odd[i] = std::fabs(off[i]) >= cap * scale;
        const double within = scale_within(r, c);
        if (!(within > rescale_above * scale)) break;
        scale = within;
    }
    fold_lone_windows(r, c);
    merge_off_stretches(windows, r, window_ms, c, scale);
    drop_small_jumps(r, c, scale);
    merge_settling(windows, r, window_ms, c);
    const std::vector<bool> dip = take_dips(r, c, scale);
    mark_settling(windows, r, resumed, dip, window_ms, c, scale);

    result.scale_ms = scale;
    result.segments = static_cast<int>(c.starts.size()) + 1;
    const std::vector<std::size_t> b = bounds_of(c, n);
    for (std::size_t k = 0; k + 1 < b.size(); ++k)
        for (std::size_t i = b[k]; i < b[k + 1]; ++i) result.segment[i] = static_cast<int>(k);
    result.odd = c.odd;
    return result;
}
