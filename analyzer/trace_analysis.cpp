#include "trace_analysis.h"

#include <algorithm>
#include <cmath>

#include "trace_against.h"
#include "trace_columns.h"
#include "trace_reference.h"

namespace {

constexpr const char* clock_names[clock_count] = {"Tick", "Time", "PerformanceCounter"};
constexpr const char* clock_keys[clock_count] = {"tick", "time", "counter"};
constexpr int counter_clock = 2;
constexpr int time_clock = 1;
constexpr int tick_clock = 0;

struct clock_fit {
    std::optional<trace_rate> rate;
    std::string no_rate;
    double slope = 0;
    std::vector<double> offsets;
};

// Every clock's rate over rows [begin, end): the reference's own, each other's through it.
struct span_fit {
    reference_fit reference;
    std::array<clock_fit, clock_count> clocks;
};

span_fit fit_span(const trace_columns& cols, std::size_t begin, std::size_t end, int ref,
                  const std::array<clock_facts, clock_count>& facts, bool sound_begins) {
    span_fit out;
    if (end < begin + 3) {
        for (int c = 0; c < clock_count; ++c) out.clocks[c].no_rate = "too few rows for a rate";
        return out;
    }
    out.reference = fit_reference(cols, begin, end, ref, facts[ref], sound_begins);
    const reference_fit& r = out.reference;
    clock_fit& mine = out.clocks[ref];
    if (r.no_rate.empty())
        mine.rate = rate_from(r.estimate, &mine.no_rate);
    else
        mine.no_rate = r.no_rate;
    for (int c = 0; c < clock_count; ++c)
        if (c != ref && facts[c].moves && !mine.rate) out.clocks[c].no_rate = mine.no_rate;
    if (!mine.rate) return out;
    const double s_ref = r.estimate.slope;
    mine.slope = s_ref;
    mine.offsets = r.offsets;
    for (int c = 0; c < clock_count; ++c) {
        if (c == ref || !facts[c].moves) continue;
        clock_fit& clock = out.clocks[c];
        const std::optional<against_reference> z =
            fit_against(cols, begin, end, r.layout, c, ref, facts[c].lag_ms + facts[ref].lag_ms);
        if (!z) {
            clock.no_rate = "the readings allow any rate";
            continue;
        }
        // Clock less device is clock less reference plus reference less device; the first's slope
        // is per ms of the reference, which runs (1 + s_ref) ms per ms of device. Their errors come
        // from apart (the cursor's noise, the truncations), so their bounds add as such do.
        slope_estimate e;
        e.slope = s_ref + z->estimate.slope * (1 + s_ref);
        e.bound = std::hypot(r.estimate.bound, z->estimate.bound);
        e.strict = std::hypot(r.estimate.strict, z->estimate.strict);
        clock.rate = rate_from(e, &clock.no_rate);
        if (!clock.rate) continue;
        clock.slope = e.slope;
        // At device x the reference reads x + its offset (+ s_ref x), and the clock that plus the
        // band's top at that reading.
        for (double offset : r.offsets)
            clock.offsets.push_back(offset + z->top + z->estimate.slope * offset);
    }
    return out;
}

// The rows of [begin, end) whose device time lies within [from_ms, to_ms].
std::pair<std::size_t, std::size_t> rows_within(const trace_columns& cols, std::size_t begin,
                                                std::size_t end, double from_ms, double to_ms) {
    std::size_t first = begin;
    while (first < end && cols.device(first) < from_ms) ++first;
    std::size_t last = first;
    while (last < end && cols.device(last) <= to_ms) ++last;
    return {first, last};
}

// The device time of the jump between two windows' floors: the first row from which on every row
// up to the later floor lies past half the jump (a stall), or the first row past it (a cursor that
// caught up).
double glitch_time_s(const trace_columns& cols, int ref, std::size_t from, std::size_t to,
                     double slope, double level, double jump) {
    const double half = level + jump / 2;
    auto residual = [&](std::size_t i) {
        return cols.clock(i, ref) - cols.device(i) - slope * cols.device(i);
    };
    std::size_t at = to;
    if (jump > 0) {
        for (std::size_t i = to; i > from && residual(i) > half; --i) at = i;
    } else {
        for (std::size_t i = from + 1; i <= to; ++i)
            if (residual(i) < half) {
                at = i;
                break;
            }
    }
    return cols.device(at) / 1000;
}

std::vector<trace_glitch> glitches_of(const trace_columns& cols, int ref, const span_fit& whole) {
    const reference_fit& r = whole.reference;
    const clock_fit& clock = whole.clocks[ref];
    std::vector<trace_glitch> glitches;
    if (!clock.rate) return glitches;
    for (std::size_t k = 1; k < r.floors.size(); ++k) {
        const auto s = static_cast<std::size_t>(r.cut.segment[k]);
        if (s == static_cast<std::size_t>(r.cut.segment[k - 1])) continue;
        const double level = clock.offsets[s - 1];
        const double jump = clock.offsets[s] - level;
        glitches.push_back({glitch_time_s(cols, ref, r.floors[k - 1].row, r.floors[k].row,
                                          clock.slope, level, jump),
                            jump});
    }
    return glitches;
}

// Each window's floor of clock c against the clock's fitted line, for the plot.
std::vector<trace_residual> residuals_of(const trace_columns& cols, std::size_t begin,
                                         std::size_t end, const reference_fit& r,
                                         const clock_fit& clock, int c) {
    std::vector<trace_residual> residuals;
    if (!clock.rate || clock.offsets.size() != static_cast<std::size_t>(r.cut.segments))
        return residuals;
    const std::vector<window_floor> floors =
        window_floors(cols, begin, end, r.layout, c, clock.slope);
    if (floors.size() != r.floors.size()) return residuals;
    for (std::size_t k = 0; k < floors.size(); ++k) {
        const double line =
            clock.offsets[static_cast<std::size_t>(r.cut.segment[k])] + clock.slope * floors[k].x;
        residuals.push_back({floors[k].x / 1000, floors[k].y - line, r.cut.odd[k]});
    }
    return residuals;
}

// The Linux build reads the multimedia timer as CLOCK_MONOTONIC in whole ms: its step is known,
// not learnt. Learnt, it is wrong on a quiet machine, where every row comes at a notification,
// 62.5 ms apart: four steps of a 64 Hz timer, so that the readings fit that coarser grid as well,
// and the bound is then a 15.625 ms clock's whose phase never moves (some 160 ppm over 100 s).
// The simulator's timer steps as it is told (--time-step), and Windows' may step by 15.625 ms.
bool counts_time_in_ms(const std::string& platform) { return platform == "alsa"; }

}  // namespace

std::optional<double> trace_start_lead_ms(const trace_clock& c) {
    if (!c.rate || c.offsets.empty()) return std::nullopt;
    return c.offsets.front();
}

trace_analysis analyse_trace(const trace& t) {
    trace_analysis a;
    a.platform = t.header.platform;
    a.rate = t.header.rate;
    a.counter_hz = t.header.counter_hz;
    a.rows = t.rows.size();
    a.ended = t.ended;
    a.complete = t.complete();
    a.end_reason = t.end_reason;
    for (int c = 0; c < clock_count; ++c) {
        a.clocks[c].name = clock_names[c];
        a.clocks[c].key = clock_keys[c];
    }
    const trace_columns cols = columns_of(t);
    const std::size_t begin = first_sound_row(t);
    const std::size_t end = t.rows.size();
    a.sound_rows = end - begin;
    if (begin < end) a.sound_s = cols.device(end - 1) / 1000;

    std::array<clock_facts, clock_count> facts;
    const bool device_moves = begin < end && cols.device(end - 1) > cols.device(begin);
    for (int c = 0; c < clock_count; ++c) {
        trace_clock& clock = a.clocks[c];
        clock_facts& f = facts[c];
        f.moves = begin < end && clock_moves(cols, begin, end, c);
        const bool known_ms = c == time_clock && counts_time_in_ms(t.header.platform);
        f.step_ms = f.moves && !known_ms ? trace_step_ms(cols, begin, end, c) : 1;
        f.lag_ms = trace_reading_lag_ms(cols, c, f.step_ms);
        clock.moves = f.moves;
        clock.step_ms = f.step_ms;
        clock.fine = f.moves && f.step_ms <= 1;
        if (c == counter_clock && t.header.counter_hz == 0)
            clock.no_rate = "the trace has no performance counter (counter_hz=0)";
        else if (begin == end)
            clock.no_rate = "the sound had not begun: every row's frames are 0";
        else if (a.sound_rows < 3)
            clock.no_rate = "too few rows for a rate";
        else if (!device_moves)
            clock.no_rate = "the device's position does not move";
        else if (!f.moves)
            clock.no_rate = "the clock does not move";
    }
    // The finest clock that moves finds the glitches and reads the device; the others are read
    // against it.
    for (int c : {counter_clock, time_clock, tick_clock})
        if (a.clocks[c].no_rate.empty()) {
            a.reference = c;
            break;
        }
    if (a.reference < 0) return a;

    const span_fit whole = fit_span(cols, begin, end, a.reference, facts, true);
    for (int c = 0; c < clock_count; ++c) {
        trace_clock& clock = a.clocks[c];
        if (!clock.no_rate.empty()) continue;
        const clock_fit& fit = whole.clocks[c];
        clock.rate = fit.rate;
        clock.no_rate = fit.no_rate;
        clock.slope = fit.slope;
        clock.offsets = fit.offsets;
        clock.scatter_ms = whole.reference.scatter_ms;
        clock.residuals = residuals_of(cols, begin, end, whole.reference, fit, c);
    }
    a.glitches = glitches_of(cols, a.reference, whole);

    // The rate over the first and the last minutes apart: a card that warms up changes it.
    if (a.sound_s >= rate_change_least_s) {
        a.compared_minutes = true;
        const double first_ms = cols.device(begin);
        const double last_ms = cols.device(end - 1);
        const auto early =
            rows_within(cols, begin, end, first_ms, first_ms + rate_change_span_s * 1000);
        const auto late =
            rows_within(cols, begin, end, last_ms - rate_change_span_s * 1000, last_ms);
        const span_fit first =
            fit_span(cols, early.first, early.second, a.reference, facts, early.first == begin);
        const span_fit last =
            fit_span(cols, late.first, late.second, a.reference, facts, late.first == begin);
        for (int c = 0; c < clock_count; ++c) {
            trace_clock& clock = a.clocks[c];
            if (!clock.rate) continue;
            clock.first_minute = first.clocks[c].rate;
            clock.last_minute = last.clocks[c].rate;
            if (clock.first_minute && clock.last_minute)
                clock.rate_changes =
                    std::fabs(clock.first_minute->card_ppm - clock.last_minute->card_ppm) >
                    std::hypot(clock.first_minute->strict_bound_ppm,
                               clock.last_minute->strict_bound_ppm);
        }
    }
    return a;
}
