/*
 * Builds a trace from the model, with known truth, for tests of the estimator. Helpers convert
 * between three timelines: clock time since the start reading, playing time (clock time that
 * stalls hold still), and sound played (playing time stretched by the card's drift and warming).
 * make_trace first schedules read times from each notification and moves reads out of pauses.
 * Then, for each read, it takes the sound the cursor shows at a possibly stale moment, adds lead,
 * overshoots, wander and low reads, and records the three clocks truncated to their steps.
 * trace_text writes the result through the trace format's writers.
 */
#include "synthetic_trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "seeded_random.h"

namespace {

constexpr double pi = 3.14159265358979323846;

constexpr double ms_per_hour = 3.6e6;

// Sound played after `u` ms of playing (time the card was not stalled).
double played(const synthetic_trace& s, double u) {
    // Integral of the rate 1 + 1e-6 * (card_ppm + card_ppm_per_hour * u / ms_per_hour) over u. For
    // example, card_ppm 100 with no warming gives 1,000,100 ms of sound after 1,000,000 ms of
    // playing.
    return u + 1e-6 * (s.card_ppm * u + s.card_ppm_per_hour * u * u / (2 * ms_per_hour));
}

// The playing time at which `sound` ms have played.
double playing_time(const synthetic_trace& s, double sound) {
    // Starts from the constant-rate guess, then refines it with four Newton steps, where rate is
    // the derivative of played.
    double u = sound / (1 + s.card_ppm * 1e-6);
    for (int k = 0; k < 4; ++k) {
        const double rate = 1 + 1e-6 * (s.card_ppm + s.card_ppm_per_hour * u / ms_per_hour);
        u -= (played(s, u) - sound) / rate;
    }
    return u;
}

// Playing time at time t (ms since the start reading): stalls hold it still.
double playing_at(const synthetic_trace& s, double t) {
    double u = t - s.start_ms;
    if (u <= 0) return 0;
    // The stalls must be in ascending order, which make_trace ensures; the loop stops at the first
    // stall not yet reached.
    for (const auto& stall : s.stalls) {
        const double at = stall.first * 1000;
        if (u <= at) break;
        // Inside a stall, playing time is held at the stall's start; past it, the stall's length
        // is subtracted. For a 100 ms stall at 2 s, u = 2050 gives 2000 and u = 2300 gives 2200.
        u = u - at < stall.second ? at : u - stall.second;
    }
    return u;
}

// The time at which the card has played for `u` ms.
double time_at_playing(const synthetic_trace& s, double u) {
    double t = s.start_ms + u;
    for (const auto& stall : s.stalls)
        if (stall.first * 1000 < u) t += stall.second;
    return t;
}

double time_at_sound(const synthetic_trace& s, double sound_ms) {
    return time_at_playing(s, playing_time(s, sound_ms));
}

// Floors to a multiple of step; a step of 0 leaves v exact. For example, v = 27 with step 10 gives
// 20.
double stepped(double v, double step) { return step > 0 ? std::floor(v / step) * step : v; }

}  // namespace

double synthetic_trace::true_ppm(int clock) const {
    // Example: card 100 ppm against clock 50 ppm gives (1.0001 / 1.00005 - 1) * 1e6, about
    // 49.9975. Warming is left out.
    return ((1 + card_ppm * 1e-6) / (1 + clock_ppm[clock] * 1e-6) - 1) * 1e6;
}

trace make_trace(const synthetic_trace& given) {
    synthetic_trace s = given;
    // playing_at relies on this order.
    std::sort(s.stalls.begin(), s.stalls.end());
    seeded_random random{s.seed};
    trace t;
    t.header.platform = "sim";
    t.header.rate = s.rate;
    t.header.counter_hz = s.counter_hz;

    // When the program reads: once per notification (late by its wake), between them now and
    // then, and, where it was stopped, once as it goes on.
    const double total_ms = s.seconds * 1000;
    // Two reads before the sound begins.
    std::vector<double> reads{s.start_ms * 0.3, s.start_ms * 0.8};
    for (double sound = s.period_ms; sound <= total_ms + 1e-9; sound += s.period_ms) {
        const double notified = time_at_sound(s, sound);
        reads.push_back(notified + s.wake_ms * random.unit());
        // The fractional part acts as a chance: 1.3 gives one extra read always and a second one
        // 30 % of the time.
        for (double extra = s.extra_reads; extra > 0; extra -= 1)
            if (extra >= 1 || random.unit() < extra)
                reads.push_back(notified + s.period_ms * random.unit());
    }
    for (const auto& pause : s.pauses) {
        const double from = time_at_sound(s, pause.first * 1000);
        const double to = from + pause.second;
        bool woke = false;
        for (double& r : reads)
            if (r >= from && r < to) {
                // The first read inside a pause moves to the pause's end plus a random wake; the
                // others are marked -1 for the erase below.
                r = woke ? -1 : to + s.wake_ms * random.unit();
                woke = true;
            }
    }
    reads.erase(std::remove(reads.begin(), reads.end(), -1.0), reads.end());
    std::sort(reads.begin(), reads.end());

    auto clock_reading = [&](int c, double at) {
        const double v = (1 + s.clock_ppm[c] * 1e-6) * at;
        // The counter counts counter_hz per second, so ms * hz / 1000.
        if (c == 2) return std::floor(v * static_cast<double>(s.counter_hz) / 1000);
        const double step = c == 0 ? s.tick_step_ms : 1;
        const double phase = c == 0 ? s.tick_phase_ms : 0;
        return std::floor(std::floor((v + phase) / step) * step);
    };
    double start[3];
    // Every reading is stored relative to its value at time 0, the start reading.
    for (int c = 0; c < 3; ++c) start[c] = clock_reading(c, 0);
    std::sort(s.low_reads.begin(), s.low_reads.end());
    std::size_t next_low = 0;
    std::int64_t frames = 0;
    const std::int64_t last_frames =
        static_cast<std::int64_t>(std::llround(total_ms * static_cast<double>(s.rate) / 1000));
    for (const double at : reads) {
        double stale = 0;
        // Exponentially distributed staleness with mean stale_mean_ms.
        if (s.stale_mean_ms > 0) stale -= s.stale_mean_ms * std::log(1 - random.unit());
        if (random.unit() < s.far_late_share) stale += random.uniform(10, 60);
        const double sound = played(s, playing_at(s, at - stale));
        double cursor = 0;
        // Until the stale moment passes the sound's start, the cursor stays at 0.
        if (at - stale > s.start_ms) {
            cursor = stepped(sound - s.cursor_phase_ms, s.cursor_step_ms) + s.cursor_phase_ms +
                     s.lead_ms;
            for (const auto& o : s.overshoots) {
                const double since = at - time_at_sound(s, o.at_s * 1000);
                if (since >= 0 && since < o.over_s * 1000)
                    cursor += o.ms * (1 - since / (o.over_s * 1000));
            }
            if (s.wander_ms != 0)
                cursor += s.wander_ms *
                          std::sin(2 * pi * sound / (s.wander_period_s * 1000) + s.wander_phase);
        }
        double ahead = 0;
        for (; next_low < s.low_reads.size() &&
               at >= time_at_sound(s, s.low_reads[next_low].first * 1000);
             ++next_low)
            ahead = std::max(ahead, s.low_reads[next_low].second);
        if (cursor > 0) cursor += ahead;
        const std::int64_t f = static_cast<std::int64_t>(
            std::floor(std::max(0.0, cursor) * static_cast<double>(s.rate) / 1000));
        // Frames never go backwards and never exceed the run's last frame plus the lead.
        frames = std::min(std::max(frames, f),
                          last_frames + static_cast<std::int64_t>(s.lead_ms * s.rate / 1000));
        trace_row row;
        row.frames = frames;
        row.tick = static_cast<std::uint32_t>(clock_reading(0, at) - start[0]);
        row.time = static_cast<std::uint32_t>(clock_reading(1, at) - start[1]);
        row.counter =
            s.counter_hz > 0 ? static_cast<std::int64_t>(clock_reading(2, at) - start[2]) : 0;
        t.rows.push_back(row);
    }
    // An empty end leaves ended false, as for a run cut short.
    if (!s.end.empty()) {
        t.ended = true;
        t.end_reason = s.end;
    }
    return t;
}

std::string trace_text(const trace& t) {
    char* buffer = nullptr;
    std::size_t size = 0;
    // open_memstream grows the buffer as it is written; buffer and size hold the final text only
    // after fclose.
    std::FILE* f = open_memstream(&buffer, &size);
    write_trace_header(f, t.header);
    for (const trace_row& r : t.rows) write_trace_row(f, r);
    if (t.ended) write_trace_end(f, t.end_reason, t.rows.empty() ? 0 : t.rows.back().frames);
    std::fclose(f);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}
