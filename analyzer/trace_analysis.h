// What a trace says about the card: its rate against each PC clock with a 95 % and a 99.9 % bound,
// the start lead, the glitches where the play cursor jumped against every clock alike, and whether
// the rate changed between the run's first and last minutes.
//
// The model is the report's (analysis.h): per row and clock, y = clock - device (ms) is
// offset + slope * device + glitches + noise, the noise nearly all high (a cursor that reports its
// last step or its last period, a row read late) and low only by the clock's truncation to its
// step, or for a while after a pause where a platform's delay estimate overshoots. A trace has
// thousands of rows where a report has twenty, and its device column is exact (frames, not whole
// ms), so:
//   - The glitches and the rate are found on one clock, the finest that moves (the performance
//     counter, read in its own ticks): its rows are brought down to the floors of at most 160
//     windows of device time (trace_windows.h), cut at the glitches (trace_cuts.h), and the rate
//     is the slope of the floor under them, one offset per segment (trace_reference.h).
//   - The other clocks are read against that one, not against the device (trace_against.h):
//     clock less reference has no cursor noise and no glitch in it, only the two clocks'
//     truncations, which spread it evenly over a band a step wide whose edges pin its slope. The
//     card's rate against such a clock is the two slopes together; a coarse tick count costs its
//     own bound, not the cursor's.
//   - Every bound is the larger of what the readings' steps may hide and what the data's own
//     scatter lets the method stray by, simulated on this run's layout (docs/analysis.md).
// The cost is linear in the rows: a day's trace is analysed in a fraction of a second.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "trace_format.h"
#include "trace_rates.h"

// A run this long (device time) has its first and last minutes compared.
constexpr double rate_change_least_s = 240;
constexpr double rate_change_span_s = 60;

// A window's floor against the clock's fitted line, for the plot.
struct trace_residual {
    double s = 0;           // device time, s
    double ms = 0;          // clock minus device less the fitted line
    bool left_out = false;  // read low or off its segment: not in the fit
};

struct trace_clock {
    const char* name = "";  // Tick, Time, PerformanceCounter (as analysis.h names them)
    const char* key = "";   // tick, time, counter
    bool moves = false;
    bool fine = false;   // it reads in whole ms or finer: known so, or no coarser grid fits it
    double step_ms = 1;  // the step it counts in, known for the platform or shown by its readings

    std::optional<trace_rate> rate;
    std::string no_rate;  // why there is no rate, when there is none

    // The fit in the trace's own terms: clock minus device, ms per ms of device, and at device 0
    // one offset per segment between glitches.
    double slope = 0;
    std::vector<double> offsets;
    double scatter_ms = 0;  // how far above the floor nine windows' floors in ten lie

    // Over the run's first and last minutes, for a run of rate_change_least_s or more.
    std::optional<trace_rate> first_minute;
    std::optional<trace_rate> last_minute;
    bool rate_changes = false;  // the two differ by more than their 99.9 % bounds allow

    std::vector<trace_residual> residuals;
};

struct trace_glitch {
    double at_s = 0;  // device time of the jump, s of sound
    double ms = 0;    // how far every clock moved ahead of the device (a stall: positive)
};

struct trace_analysis {
    std::string platform;
    std::int64_t rate = 0;
    std::int64_t counter_hz = 0;
    std::size_t rows = 0;        // every row of the trace
    std::size_t sound_rows = 0;  // those read once the sound had begun
    double sound_s = 0;          // device time at the last row, s
    bool ended = false;          // the trace's end line was read
    bool complete = false;       // ... and says the run completed
    std::string end_reason;      // with ended

    std::array<trace_clock, clock_count> clocks;
    int reference = -1;  // the clock the glitches and the rate were found on; -1: none could be
    std::vector<trace_glitch> glitches;
    bool compared_minutes = false;  // the run was long enough for first_minute and last_minute
};

trace_analysis analyse_trace(const trace& t);

// Clock minus device at the start of the sound: the first segment's offset, for a clock with a
// rate.
std::optional<double> trace_start_lead_ms(const trace_clock& c);

// One short line of the rates so far, for a display that shows a run as it goes:
//   "  35 s  counter +12.41 +- 0.83 ppm  time +12.9 +- 1.4  tick +11.0 +- 9.1  glitches 1"
// each rate to the places its bound needs, "--" for a clock that moves but gives no rate.
std::string trace_rate_line(const trace_analysis& a);
