// A trace's rows brought down to at most 160 windows of device time, whatever the run's length,
// so that the cut at the glitches (cubic in its points) and the bounds (hundreds of fits each)
// cost the same for a minute as for a day.
//
// Of clock minus device a window keeps its floor: the row whose reading lies lowest against the
// slope the rows drift at. All of a reading's noise but the clock's truncation makes it read
// high (trace_analysis.h), so the floor is the window's freshest reading, and the lowest floor fit
// through the windows' floors is the one through all the rows. Of one clock less another (both
// read back to back, no device between them) a window keeps its highest and its lowest, the edges
// of the band the clocks' truncations spread them over.
#pragma once

#include <cstddef>
#include <vector>

#include "floor_fit.h"
#include "trace_columns.h"

struct window_layout {
    double from_ms = 0;   // device time where the first window begins
    double width_ms = 1;  // each window's span of device time
    int count = 1;
};

// Windows of equal device time over [first_ms, last_ms] for `rows` rows: about eight rows each,
// 160 at the most.
window_layout lay_out_windows(double first_ms, double last_ms, std::size_t rows);

int window_of(const window_layout& layout, double device_ms);

struct window_floor {
    double x = 0;  // the device, ms
    double y = 0;  // clock minus device, ms
    std::size_t row = 0;
    // The window's highest reading against the slope, the other edge of a cursor's steps.
    double top_x = 0;
    double top_y = 0;
};

// Each window's floor (and highest reading) of clock c over rows [begin, end), at `slope` (clock
// minus device per ms of device); windows without rows are left out.
std::vector<window_floor> window_floors(const trace_columns& cols, std::size_t begin,
                                        std::size_t end, const window_layout& layout, int c,
                                        double slope);

// The slope of clock c less clock `reference` against the reference, by least squares through the
// windows' means: near enough to tilt the windows by.
double rough_clock_slope(const trace_columns& cols, std::size_t begin, std::size_t end,
                         const window_layout& layout, int c, int reference);

// Each window's highest and lowest of clock c less the reference (x the reference, y the
// difference, ms), at `slope`, among its rows within `screen_ms` of the window's median: a row
// whose two readings were taken far apart (the reader preempted between them) lies outside it.
// All in segment 0.
std::vector<floor_point> window_edges(const trace_columns& cols, std::size_t begin, std::size_t end,
                                      const window_layout& layout, int c, int reference,
                                      double slope, double screen_ms);
