// The simulated card's play cursor as a pure function of time, and the notification positions it
// crosses. No state: the buffers in dsound.cpp feed these with "now" from either time base.
//
// Two times are involved. Host time is the simulated machine's time base. Card time is host time
// with the platform's glitches taken out: while the mixer or the audio server stalls, card time
// stands still, so the cursor and its notifications stop; then they go on from where they stopped,
// or, after a server that catches up, from a jump ahead.
#pragma once

#include <cstdint>
#include <vector>

#include "ring_line.h"

namespace linux_platform {

// Exact integer arithmetic throughout: a cursor that lands a nanosecond late, or a frame short,
// would move the notifications and the waits that follow them.
struct cursor_clock {
    std::int64_t block_align = 4;
    std::int64_t rate = 48000;      // frames per second, nominal
    std::int64_t drift_ppb = 0;     // the card plays this many billionths more
    std::int64_t step_frames = 1;   // the cursor moves in steps of this many frames...
    std::int64_t phase_frames = 0;  // ...the first of them this far into playback (< step_frames)
    std::int64_t lead_bytes = 0;    // where the cursor jumps at Play: sound already handed on
};

cursor_clock make_cursor_clock(std::int64_t rate, std::int64_t block_align, double card_ppm,
                               double granularity_ms, double phase_ms, double lead_ms);

// Bytes the play cursor has moved dt_ns of card time after Play (0 before Play, lead_bytes at it).
std::int64_t cursor_advance(const cursor_clock& c, std::int64_t dt_ns);

// The shortest card time after Play at which cursor_advance reaches at least `bytes`.
std::int64_t time_to_advance(const cursor_clock& c, std::int64_t bytes);

// A stretch of host time during which the card stands still; `ns` < 0 means for ever. As it ends,
// card time jumps `catchup_ns` ahead (at most `ns`): an audio server that renders the time it
// missed in one go.
struct stall_span {
    std::int64_t at_ns = 0;
    std::int64_t ns = 0;
    std::int64_t catchup_ns = 0;
};

// Stalls in order of time, nothing after a stall that lasts for ever. Overlapping or touching ones
// make one, from the first start to the last end, that catches up the largest of their catch-ups:
// a server catches up what it holds, not the time it missed, so pauses within a pause add nothing.
std::vector<stall_span> merged_stalls(std::vector<stall_span> stalls);

// Card time at host time t: t less the stalled time before it, plus what was caught up.
std::int64_t card_time(const std::vector<stall_span>& merged, std::int64_t t_ns);
// The earliest host time at which card time reaches c_ns; -1 when a stall for ever comes first.
std::int64_t host_time(const std::vector<stall_span>& merged, std::int64_t c_ns);

// From host time `at_ns` on, the position reads `ns` of sound ahead of the card, the excess
// falling in a straight line to 0 over `over_ns`: a delay estimate that comes out short after a
// pause, so the position runs ahead of what is heard.
struct overshoot_span {
    std::int64_t at_ns = 0;
    std::int64_t ns = 0;
    std::int64_t over_ns = 0;
};

// How far ahead of the card the position reads at host time t: the largest excess in force.
std::int64_t overshoot_at(const std::vector<overshoot_span>& spans, std::int64_t t_ns);

}  // namespace linux_platform
