// The clock a trace's glitches and rate are found on (the finest that moves), fitted over a stretch
// of rows: its window floors (trace_windows.h), cut at the glitches (trace_cuts.h), and the slope
// of their floor (trace_floor.h) with its bound.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "trace_columns.h"
#include "trace_cuts.h"
#include "trace_rates.h"
#include "trace_windows.h"

// What a clock's readings show of it over the whole trace.
struct clock_facts {
    bool moves = false;
    double step_ms = 1;  // the step it counts in
    double lag_ms = 1;   // how far a reading may lag the clock (trace_columns.h)
};

struct reference_fit {
    std::string no_rate;  // why there is no fit; empty when there is one
    slope_estimate estimate;
    std::vector<double> offsets;  // clock minus device at device 0, per segment
    double scatter_ms = 0;        // how far above the floor nine windows' floors in ten lie

    window_layout layout;
    std::vector<window_floor> floors;  // taken at `tilt`, the slope of the last round but one
    double tilt = 0;
    window_cut cut;
};

// Clock c over rows [begin, end), which hold at least two device positions.
//
// The estimate is taken three ways, each judged by its own simulated error on the run's noise,
// and the one that strays least gives it: the lowest floor under the windows' floors (the
// estimator of clock-skew estimation from network delays, which readings far above do not move);
// least squares near that floor, for a reference read in whole ms, whose truncations it averages
// out; and the narrowest band between the windows' floors and their highest readings, for a
// cursor that steps, whose readings lie within a step above the floor so that both edges pin the
// slope. The bound is the larger of what the readings' steps may hide and the simulated error,
// widened by sample_widening and joined by how far the floor bends beyond its noise (the slopes of
// the run's two parts apart, where they disagree more than the simulated tables do).
// `sound_begins`: row `begin` is the first of the sound, where a delay estimate may still settle
// as after a pause.
reference_fit fit_reference(const trace_columns& cols, std::size_t begin, std::size_t end, int c,
                            const clock_facts& facts, bool sound_begins);
