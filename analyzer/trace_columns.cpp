#include "trace_columns.h"

#include <cmath>
#include <cstdint>
#include <numeric>

#include "clock_resolution.h"

namespace {

constexpr int counter_clock = 2;

// Enough readings that chance cannot fit a grid to a clock that reads in whole ms, few enough that
// trying every grid on them takes no time at all.
constexpr std::size_t step_sample = 100;

}  // namespace

trace_columns columns_of(const trace& t) {
    trace_columns cols;
    cols.rows = &t.rows;
    cols.ms_per_frame = t.header.rate > 0 ? 1000.0 / static_cast<double>(t.header.rate) : 0;
    cols.ms_per_counter_tick =
        t.header.counter_hz > 0 ? 1000.0 / static_cast<double>(t.header.counter_hz) : 0;
    return cols;
}

std::size_t first_sound_row(const trace& t) {
    std::size_t i = 0;
    while (i < t.rows.size() && t.rows[i].frames == 0) ++i;
    return i;
}

bool clock_moves(const trace_columns& cols, std::size_t begin, std::size_t end, int c) {
    if (c == counter_clock && cols.ms_per_counter_tick == 0) return false;
    for (std::size_t i = begin + 1; i < end; ++i)
        if (cols.clock(i, c) != cols.clock(begin, c)) return true;
    return false;
}

double trace_step_ms(const trace_columns& cols, std::size_t begin, std::size_t end, int c) {
    if (c == counter_clock) return cols.ms_per_counter_tick;
    std::vector<std::int64_t> readings;
    const std::size_t n = end > begin ? end - begin : 0;
    const std::size_t stride = n > step_sample ? n / step_sample : 1;
    for (std::size_t i = begin; i < end; i += stride)
        readings.push_back(static_cast<std::int64_t>(cols.clock(i, c)));
    if (n > 0) readings.push_back(static_cast<std::int64_t>(cols.clock(end - 1, c)));
    return learn_step_ms(readings);
}

double trace_reading_lag_ms(const trace_columns& cols, int c, double step_ms) {
    if (c == counter_clock) return cols.ms_per_counter_tick;
    // A timer of f Hz steps at k * 1000 / f ms after its first step, and its reading in whole ms is
    // that truncated: the reading lies below the time by less than a step, and by the fraction the
    // truncation drops, a multiple of 1 / q where 1000 / f = p / q in lowest terms (1/8 for 64 Hz):
    // at most (q - 1) / q more.
    const long hz = std::lround(1000 / step_ms);
    if (step_ms <= 1 || hz <= 0 || std::fabs(1000.0 / static_cast<double>(hz) - step_ms) > 1e-9)
        return reading_lag_ms(step_ms);
    const double q = static_cast<double>(hz / std::gcd(1000L, hz));
    return step_ms + (q - 1) / q;
}
