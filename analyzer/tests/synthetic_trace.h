// Traces made from a model of the measurement, for testing the estimator on runs whose truth is
// known: a card and three clocks that drift, a cursor that steps (or a position that moves once per
// period, as through ALSA), reads that come late and find the cursor stale, stalls, a program that
// stops while the card plays on, a delay estimate that overshoots after a pause or wanders slowly,
// and every reading truncated as the real ones are.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "trace_format.h"

struct synthetic_trace {
    double seconds = 100;   // of sound
    double start_ms = 120;  // the sound begins this long after the start reading
    double card_ppm = 0;
    double card_ppm_per_hour = 0;     // a card warming up: its rate moves this much per hour
    double clock_ppm[3] = {0, 0, 0};  // tick count, multimedia timer, performance counter
    double tick_step_ms = 1;          // 15.625 for a Windows tick count
    double tick_phase_ms = 0;         // where within its step the tick count starts
    std::int64_t rate = 48000;
    std::int64_t counter_hz = 10000000;  // 0: no counter
    double period_ms = 62.5;             // of sound between notifications
    double cursor_step_ms = 10;          // the cursor moves in steps of this much sound; 0: exactly
    double cursor_phase_ms = 0;
    double wake_ms = 0;         // each read comes 0 to this late after its notification, evenly
    double extra_reads = 0;     // reads between notifications, per period, at random times
    double stale_mean_ms = 0;   // a read finds the cursor this stale on average, exponentially
    double far_late_share = 0;  // this share of reads finds it 10 to 60 ms stale besides
    double lead_ms = 0;         // the cursor reports this much sound ahead of the card
    // (s of sound, ms): the cursor and its notifications stop, the clocks go on
    std::vector<std::pair<double, double>> stalls;
    // (s of sound, ms): the program stops and reads nothing, the card plays on
    std::vector<std::pair<double, double>> pauses;
    struct overshoot {
        double at_s = 0;    // of sound
        double ms = 0;      // the position reads this far ahead, then less and less
        double over_s = 0;  // till it reads true again this long after
    };
    std::vector<overshoot> overshoots;
    // (s of sound, ms): the first read from then on finds the position this much ahead, the next
    // ones as they would
    std::vector<std::pair<double, double>> low_reads;
    // The position reads ahead by wander_ms * sin(2 pi t / wander_period_s + wander_phase) at t
    // s of sound: a platform's estimate that wanders slowly either way.
    double wander_ms = 0;
    double wander_period_s = 60;
    double wander_phase = 0;
    std::string end = "complete";  // the end line's reason; empty: none (a run cut short)
    std::uint64_t seed = 1;

    // The card's rate against clock c as the analyzer states it, in ppm (at the card's starting
    // rate when it warms up).
    double true_ppm(int clock) const;
};

trace make_trace(const synthetic_trace& s);

// The trace as clockdrift-trace writes it.
std::string trace_text(const trace& t);
