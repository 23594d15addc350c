/*
 * Models the card's play cursor as an exact integer function of card time, and maps host time to
 * card time through an ordered stall list. make_cursor_clock fixes the integer parameters once;
 * cursor_advance and time_to_advance invert each other through the same 128-bit scaled rate.
 * card_time and host_time expect the output of merged_stalls and stop at the first span past the
 * asked time.
 */
#include "card_model.h"

#include <algorithm>
#include <cmath>

#include "wide_int.h"

namespace linux_platform {

namespace {

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }

// One billion nanoseconds per second times one billion parts per billion; products with it need
// the 128-bit type.
constexpr wide_int ns_ppb = static_cast<wide_int>(1000000000) * 1000000000;

// Frames per ns, scaled by ns_ppb.
wide_int scaled_rate(const cursor_clock& c) {
    return static_cast<wide_int>(c.rate) * (1000000000 + c.drift_ppb);
}

std::int64_t exact_frames(const cursor_clock& c, std::int64_t dt_ns) {
    if (dt_ns <= 0) return 0;
    // Truncates, so 1 s at 48000 Hz with no drift gives exactly 48000 frames.
    return static_cast<std::int64_t>(static_cast<wide_int>(dt_ns) * scaled_rate(c) / ns_ppb);
}

std::int64_t ms_to_frames(double ms, std::int64_t rate) {
    return std::llround(ms * static_cast<double>(rate) / 1000.0);
}

// The cursor's positions after Play lie at phase + k * step frames (k >= 0), and at 0 before the
// first of them.
std::int64_t stepped_frames(const cursor_clock& c, std::int64_t frames) {
    if (frames < c.phase_frames) return 0;
    // Example: phase 3, step 10, 27 frames gives 3 + 24 / 10 * 10 = 23.
    return c.phase_frames + (frames - c.phase_frames) / c.step_frames * c.step_frames;
}

}  // namespace

cursor_clock make_cursor_clock(std::int64_t rate, std::int64_t block_align, double card_ppm,
                               double granularity_ms, double phase_ms, double lead_ms) {
    cursor_clock c;
    c.block_align = block_align > 0 ? block_align : 1;
    c.rate = rate;
    c.drift_ppb = std::llround(card_ppm * 1000.0);
    const std::int64_t step = ms_to_frames(granularity_ms, rate);
    // step_frames is a divisor below, so a granularity that rounds to 0 frames becomes 1.
    c.step_frames = step > 0 ? step : 1;
    c.phase_frames = ms_to_frames(phase_ms, rate) % c.step_frames;
    // % keeps the dividend's sign, so a phase of -3 with step 10 is moved to 7.
    if (c.phase_frames < 0) c.phase_frames += c.step_frames;
    c.lead_bytes = std::max<std::int64_t>(0, ms_to_frames(lead_ms, rate)) * c.block_align;
    return c;
}

std::int64_t cursor_advance(const cursor_clock& c, std::int64_t dt_ns) {
    if (dt_ns < 0) return 0;
    return c.lead_bytes + stepped_frames(c, exact_frames(c, dt_ns)) * c.block_align;
}

std::int64_t time_to_advance(const cursor_clock& c, std::int64_t bytes) {
    bytes -= c.lead_bytes;
    if (bytes <= 0) return 0;
    const std::int64_t frames = ceil_div(bytes, c.block_align);
    // The first position the cursor takes that is at least `frames`.
    std::int64_t target = c.phase_frames;
    // Example: phase 3, step 10, 15 frames gives 3 + ceil(12 / 10) * 10 = 23.
    if (frames > target) target += ceil_div(frames - target, c.step_frames) * c.step_frames;
    const wide_int rate = scaled_rate(c);
    // Rounds up where exact_frames rounds down, so this is the first time at which exact_frames
    // reaches target.
    return static_cast<std::int64_t>((static_cast<wide_int>(target) * ns_ppb + rate - 1) / rate);
}

std::vector<stall_span> merged_stalls(std::vector<stall_span> stalls) {
    std::sort(stalls.begin(), stalls.end(),
              [](const stall_span& a, const stall_span& b) { return a.at_ns < b.at_ns; });
    std::vector<stall_span> merged;
    for (stall_span s : stalls) {
        if (s.ns == 0) continue;
        // A 50 ms stall asking 80 ms of catch-up catches up 50.
        s.catchup_ns = s.ns < 0 ? 0 : std::clamp<std::int64_t>(s.catchup_ns, 0, s.ns);
        if (!merged.empty()) {
            stall_span& last = merged.back();
            if (last.ns < 0) break;
            if (s.at_ns <= last.at_ns + last.ns) {
                // Example: [100, 150) then a stall at 120 for 80 gives ns = max(50, 120 + 80 -
                // 100) = 100.
                last.ns = s.ns < 0 ? -1 : std::max(last.ns, s.at_ns + s.ns - last.at_ns);
                last.catchup_ns = last.ns < 0 ? 0 : std::max(last.catchup_ns, s.catchup_ns);
                continue;
            }
        }
        merged.push_back(s);
    }
    return merged;
}

// Example: stall at 100 for 50 catching up 20; t = 120 gives 100, t = 200 gives 170.
std::int64_t card_time(const std::vector<stall_span>& merged, std::int64_t t_ns) {
    std::int64_t lost = 0;
    for (const stall_span& s : merged) {
        if (t_ns <= s.at_ns) break;
        if (s.ns < 0 || t_ns < s.at_ns + s.ns) {
            lost += t_ns - s.at_ns;
            break;
        }
        lost += s.ns - s.catchup_ns;
    }
    return t_ns - lost;
}

// Example: stall at 100 for 50 catching up 20; c = 110 gives 150, c = 170 gives 200.
std::int64_t host_time(const std::vector<stall_span>& merged, std::int64_t c_ns) {
    std::int64_t t = c_ns;  // where card time would reach c_ns if no stall were left to come
    for (const stall_span& s : merged) {
        if (s.at_ns >= t) break;  // card time reaches c_ns before this stall begins
        if (s.ns < 0) return -1;
        if (t <= s.at_ns + s.catchup_ns) return s.at_ns + s.ns;  // reached by the jump at its end
        t += s.ns - s.catchup_ns;
    }
    return t;
}

std::int64_t overshoot_at(const std::vector<overshoot_span>& spans, std::int64_t t_ns) {
    std::int64_t most = 0;
    for (const overshoot_span& o : spans) {
        const std::int64_t into = t_ns - o.at_ns;
        if (into < 0 || into >= o.over_ns) continue;
        const auto left =
            static_cast<std::int64_t>(static_cast<wide_int>(o.ns) * (o.over_ns - into) / o.over_ns);
        most = std::max(most, left);
    }
    return most;
}

}  // namespace linux_platform
