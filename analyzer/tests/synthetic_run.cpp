/*
 * Makes a report from a modelled run. heard gives the sound played by a time, cursor floors that
 * to its step and adds the lead, and time_at inverts cursor. clock_ms counts each clock's
 * truncated reading from its reading at 0.
 */
#include "synthetic_run.h"

#include <algorithm>
#include <cmath>

#include "seeded_random.h"

namespace {

// Sound heard by time t (ms): the card's rate, less what the stalls held back, and what the
// cursor skipped.
double heard(const synthetic_run& run, double t) {
    double held = 0;
    // A stall (7000, 50) holds back 20 ms at t = 7020, and 50 ms from 7050 on.
    for (const auto& stall : run.stalls)
        if (t > stall.first) held += std::min(t - stall.first, stall.second);
    double skipped = 0;
    for (const auto& skip : run.skips)
        if (t > skip.first) skipped += skip.second;
    return (1 + run.card_ppm * 1e-6) * std::max(0.0, t - held) + skipped;
}

double cursor(const synthetic_run& run, double t) {
    double position = heard(run, t);
    // With a 10 ms step, 1234.7 ms of sound reads 1230.
    if (run.cursor_step_ms > 0)
        position = std::floor(position / run.cursor_step_ms) * run.cursor_step_ms;
    return position + run.lead_ms;
}

// The first time the cursor reaches `position`.
double time_at(const synthetic_run& run, double position) {
    double low = 0;
    double high = 1e6;
    // Bisects 0 to 1e6 ms; this needs a cursor that never falls as t grows.
    for (int i = 0; i < 100; ++i) {
        const double middle = (low + high) / 2;
        (cursor(run, middle) >= position ? high : low) = middle;
    }
    return high;
}

std::int64_t clock_ms(const synthetic_run& run, int c, double t) {
    const double step = run.clock_step_ms[c];
    auto reading = [&](double at) {
        const double v = run.clock_phase_ms[c] + (1 + run.clock_ppm[c] * 1e-6) * at;
        // With step 15.625, phase 5 and 100 ms at 0 ppm: 6 steps, 93.75, read as 93.
        return std::floor(std::floor(v / step) * step);
    };
    return static_cast<std::int64_t>(reading(t) - reading(0));
}

}  // namespace

double synthetic_run::true_ppm(int clock) const {
    return ((1 + card_ppm * 1e-6) / (1 + clock_ppm[clock] * 1e-6) - 1) * 1e6;
}

report make_report(const synthetic_run& run) {
    seeded_random random{run.seed};
    report r;
    // Row n is read after 5n s of sound were queued: the device has played about a second less.
    for (int n = 1; n <= run.rows; ++n) {
        // One draw per row and one for the final line, so a seed repeats its late wakes.
        const double t = time_at(run, 5000.0 * n - 930) + run.late_ms * random.unit();
        double low = 0;
        for (const auto& row : run.low_rows)
            if (row.first == n) low += row.second;
        r.rows.push_back({static_cast<std::int64_t>(std::floor(cursor(run, t) + low)),
                          clock_ms(run, 0, t), clock_ms(run, 1, t), clock_ms(run, 2, t)});
    }
    if (run.final_line && run.rows == report_rows) {
        const double end =
            time_at(run, static_cast<double>(sound_ms)) + run.late_ms * random.unit();
        report_diff d;
        d.tick = clock_ms(run, 0, end) - sound_ms;
        d.time = clock_ms(run, 1, end) - sound_ms;
        d.counter = clock_ms(run, 2, end) - sound_ms;
        r.diff = d;
    }
    return r;
}
