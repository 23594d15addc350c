/*
 * Cuts a trace's rows into windows of equal device time and reduces each window to one or two
 * rows, so later fits work on few points. lay_out_windows fixes the windows once from the first
 * and last device time and the row count; window_of maps a device time to its window, and the
 * three reducers group rows by it. window_floors keeps each window's lowest and highest reading
 * against a slope, rough_clock_slope gives such a slope for one clock against another, and
 * window_edges uses it to keep the edges of each window's band. window_floors and window_edges
 * group consecutive rows with the same window.
 */
#include "trace_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr std::size_t rows_per_window = 8;
constexpr int most_windows = 160;

}  // namespace

window_layout lay_out_windows(double first_ms, double last_ms, std::size_t rows) {
    window_layout l;
    l.from_ms = first_ms;
    // About eight rows a window: 100 rows give 12 windows, 5 rows give 1, and 10000 rows stop at
    // the cap of 160.
    l.count = static_cast<int>(std::clamp<std::size_t>(rows / rows_per_window, 1, most_windows));
    // A window a little wider than the span's share, so that the last row falls in the last one.
    const double span = last_ms - first_ms;
    // A span of zero or less, as with a single row, falls back to 1 ms, and every row then lands
    // in window 0.
    l.width_ms = span > 0 ? span / l.count * (1 + 1e-9) : 1;
    return l;
}

int window_of(const window_layout& layout, double device_ms) {
    const double k = std::floor((device_ms - layout.from_ms) / layout.width_ms);
    // !(k > 0) sends negatives, zero and NaN to window 0; times past the end are held in the last
    // window.
    if (!(k > 0)) return 0;
    return k >= layout.count ? layout.count - 1 : static_cast<int>(k);
}

std::vector<window_floor> window_floors(const trace_columns& cols, std::size_t begin,
                                        std::size_t end, const window_layout& layout, int c,
                                        double slope) {
    std::vector<window_floor> floors;
    int current = -1;
    double least = 0;
    double most = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const double x = cols.device(i);
        const double y = cols.clock(i, c) - x;
        const int k = window_of(layout, x);
        const double tilted = y - slope * x;
        // A new entry starts whenever the window differs from the row before; its first row is
        // both floor and top until a lower or higher tilted value replaces it. The stored x and y
        // are untilted, and only the comparisons use the slope.
        if (k != current) {
            floors.push_back({x, y, i, x, y});
            current = k;
            least = most = tilted;
            continue;
        }
        window_floor& f = floors.back();
        if (tilted < least) {
            f.x = x;
            f.y = y;
            f.row = i;
            least = tilted;
        }
        if (tilted > most) {
            f.top_x = x;
            f.top_y = y;
            most = tilted;
        }
    }
    return floors;
}

double rough_clock_slope(const trace_columns& cols, std::size_t begin, std::size_t end,
                         const window_layout& layout, int c, int reference) {
    struct mean {
        double n = 0, t = 0, d = 0;
    };
    // Each window's mean counts once in the fit, however many rows it holds.
    std::vector<mean> means(static_cast<std::size_t>(layout.count));
    for (std::size_t i = begin; i < end; ++i) {
        mean& m = means[static_cast<std::size_t>(window_of(layout, cols.device(i)))];
        const double t = cols.clock(i, reference);
        m.n += 1;
        m.t += t;
        m.d += cols.clock(i, c) - t;
    }
    double n = 0, st = 0, sd = 0;
    for (mean& m : means) {
        if (m.n == 0) continue;
        m.t /= m.n;
        m.d /= m.n;
        n += 1;
        st += m.t;
        sd += m.d;
    }
    // Fewer than two windows with rows, no spread in the reference, or a non-finite result each
    // give a slope of 0.
    if (n < 2) return 0;
    st /= n;
    sd /= n;
    double stt = 0, std_ = 0;
    for (const mean& m : means) {
        if (m.n == 0) continue;
        stt += (m.t - st) * (m.t - st);
        std_ += (m.t - st) * (m.d - sd);
    }
    const double slope = stt > 0 ? std_ / stt : 0;
    return std::isfinite(slope) ? slope : 0;
}

std::vector<floor_point> window_edges(const trace_columns& cols, std::size_t begin, std::size_t end,
                                      const window_layout& layout, int c, int reference,
                                      double slope, double screen_ms) {
    std::vector<floor_point> edges;
    std::vector<double> tilted;
    std::size_t i = begin;
    while (i < end) {
        const int k = window_of(layout, cols.device(i));
        std::size_t j = i;
        tilted.clear();
        // Rows are taken while they stay in the same window, so a window's rows must come one
        // after another.
        for (; j < end && window_of(layout, cols.device(j)) == k; ++j) {
            const double t = cols.clock(j, reference);
            tilted.push_back(cols.clock(j, c) - t - slope * t);
        }
        std::vector<double> sorted = tilted;
        // size/2 picks the upper of the two middles on an even count: for 8 rows, the fifth
        // smallest.
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        const double median = *middle;
        // j stands for no row found yet.
        std::size_t low = j;
        std::size_t high = j;
        for (std::size_t m = i; m < j; ++m) {
            const double v = tilted[m - i];
            if (std::fabs(v - median) > screen_ms) continue;
            if (low == j || v < tilted[low - i]) low = m;
            if (high == j || v > tilted[high - i]) high = m;
        }
        // Points hold the untilted difference against the reference time; the lower row index goes
        // first, so a window's two points keep their row order.
        auto keep = [&](std::size_t m) {
            const double t = cols.clock(m, reference);
            edges.push_back({t, cols.clock(m, c) - t, 0});
        };
        if (low != j) {  // the median's own row always passes the screen
            keep(std::min(low, high));
            if (high != low) keep(std::max(low, high));
        }
        i = j;
    }
    return edges;
}
