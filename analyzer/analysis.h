// What a clockdrift report says about the card: its rate against each PC clock with a 95 % bound,
// the start offset, the glitches where the play cursor jumped against every clock alike, and how
// the final line comes about.
//
// Per row and clock, y = clock - device (ms) is offset + slope * device + glitches + noise. The
// noise is nearly all one-sided: the cursor reports its last step, a row read late finds it stale,
// the device's position is truncated to whole ms (y reads high); only the clock's truncation to
// its step makes y read low. So the rows lie on or above a floor; see floor_fit.h and
// docs/analysis.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report.h"

constexpr int clock_count = 3;  // the tick count, the multimedia timer, the performance counter

// No clock of a PC or a sound card runs a hundredth off: a table whose rows drift apart faster
// shows a cursor that stood still again and again, not a rate.
constexpr double largest_believable_slope = 0.01;

// From 95 % to 99.9 % of errors that spread about normally: 3.29 / 1.96.
constexpr double strict_widening = 1.68;

// The card's rate against a clock, from the slope of clock minus device, in ppm: y rises by
// `slope` per ms of device, so the card plays 1 / (1 + slope) ms of sound per clock ms.
double card_ppm_of(double slope);

// Why a slope whose widest bound is `widest` gives no rate: one at or below -1 within it (a clock
// that stands still or runs backwards), or one steeper than largest_believable_slope. Empty when it
// gives one.
std::string why_no_rate(double slope, double widest);

struct clock_analysis {
    const char* name = "";  // as the final line names it: Tick, Time, PerformanceCounter
    const char* key = "";   // as the JSON names it: tick, time, counter
    bool moves = false;     // its column changes down the table
    bool fine = false;      // it reads in whole ms: its readings fit no coarser grid
    double step_ms = 1;     // the step its readings show it counts in (clock_resolution.h)

    std::optional<double> card_ppm;   // the card's rate against this clock; positive: card fast
    std::optional<double> bound_ppm;  // 95 % of cases lie within card_ppm +- bound_ppm
    std::optional<double> strict_bound_ppm;  // 99.9 % of cases lie within card_ppm +- this
    std::optional<std::int64_t> diff_ms;     // its figure on the final line
    std::string no_rate;                     // why there is no rate, when there is none

    // The fit in the table's own terms, for the plot and for the final line.
    double slope = 0;             // clock minus device, ms per ms of device
    std::vector<double> offsets;  // clock minus device at device 0, one per segment; with a rate
    double scatter_ms = 0;        // how far above the floor nine rows in ten lie
};

struct glitch {
    int row = 0;    // the first row after the jump, counted from 1
    double ms = 0;  // how far every clock moved ahead of the device (a stall: positive)
};

struct analysis {
    bool complete = false;
    std::string failed_on;  // the operation of the error line, if any
    std::vector<report_row> table;
    std::vector<int> segment_of_row;  // which stretch between glitches each row lies in
    std::vector<bool> odd_row;        // far below its segment's level: left out of the rates
    std::array<clock_analysis, clock_count> clocks;
    std::vector<glitch> glitches;
};

analysis analyse_report(const report& r);

inline int row_count(const analysis& a) { return static_cast<int>(a.table.size()); }

// Clock minus device at the start of the sound: the first segment's offset, for a clock with a
// rate.
inline std::optional<double> start_offset_ms(const clock_analysis& c) {
    if (!c.card_ppm || c.offsets.empty()) return std::nullopt;
    return c.offsets.front();
}

// The final line in parts, for a clock with a rate and a final line: its start offset, the
// glitches, the drift over the run's sound, and what the end of the run adds to them.
struct final_line_parts {
    double offset_ms = 0;
    double glitches_ms = 0;
    double drift_ms = 0;
    double end_ms = 0;
};
std::optional<final_line_parts> explain_final_line(const analysis& a, int clock);
