#include "clock_resolution.h"

#include <algorithm>
#include <cmath>

namespace {

// Below this chance of a finer clock's readings fitting one of the grids at random (rows read at
// scattered times), the grid is the clock's.
constexpr double chance_taken_for_a_step = 0.01;

// How often n readings at random phases all fall within 1 ms of some grid of `step`, over all the
// grids tried: each of the n may be the lowest of them, and each other falls within the ms above
// it one time in `step`.
double chance_of_fit(double step, std::size_t n) {
    const double grids = fastest_timer_hz - slowest_timer_hz + 1;
    return grids * static_cast<double>(n) * std::pow(1 / step, static_cast<double>(n) - 1);
}

// The narrowest stretch of the grid of `step` that holds every reading: sorted around the grid,
// the readings leave their widest gap outside it.
double stretch_on_grid(const std::vector<double>& readings, double step) {
    std::vector<double> phase;
    for (double r : readings) phase.push_back(r - step * std::floor(r / step));
    std::sort(phase.begin(), phase.end());
    double widest_gap = phase.front() + step - phase.back();
    for (std::size_t i = 1; i < phase.size(); ++i)
        widest_gap = std::max(widest_gap, phase[i] - phase[i - 1]);
    return step - widest_gap;
}

// Readings of one clock lie within less than 1 ms of its grid.
bool fits(double stretch) { return stretch < 1 - 1e-9; }

}  // namespace

double learn_step_ms(const std::vector<std::int64_t>& readings) {
    std::vector<std::int64_t> distinct = readings;
    distinct.push_back(0);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() < 3) return 1;
    std::vector<double> v;
    for (std::int64_t r : distinct) v.push_back(static_cast<double>(r - distinct.front()));
    // The coarsest grid that fits is what the readings allow. A grid a little finer or coarser
    // than the clock's fits too while its phase has moved by only a few steps (4.03 ms for a 4 ms
    // tick that stepped six times against rows 5 s apart), but less tightly: of the grids within
    // a ms of the coarsest, the tightest is the clock's.
    int coarsest = 0;
    for (int hz = slowest_timer_hz; hz <= fastest_timer_hz && coarsest == 0; ++hz) {
        if (chance_of_fit(1000.0 / hz, v.size()) > chance_taken_for_a_step) break;
        if (fits(stretch_on_grid(v, 1000.0 / hz))) coarsest = hz;
    }
    if (coarsest == 0) return 1;
    double best_step = 1000.0 / coarsest;
    double best_stretch = stretch_on_grid(v, best_step);
    for (int hz = coarsest + 1; 1000.0 / hz >= 1000.0 / coarsest - 1; ++hz) {
        const double stretch = stretch_on_grid(v, 1000.0 / hz);
        if (stretch < best_stretch - 1e-9) {
            best_step = 1000.0 / hz;
            best_stretch = stretch;
        }
    }
    return best_step;
}

double reading_lag_ms(double step_ms) {
    return std::fabs(step_ms - std::round(step_ms)) < 1e-6 ? step_ms : step_ms + 1;
}
