// A trace's rows as the fits see them: the device's position and each clock's reading in ms, from
// the frames and the counter's ticks as the trace gives them, and what each clock's readings show
// of the steps it counts in.
#pragma once

#include <cstddef>
#include <vector>

#include "trace_format.h"

// Clock 0 the tick count, 1 the multimedia timer, 2 the performance counter (analysis.h's order).
struct trace_columns {
    const std::vector<trace_row>* rows = nullptr;
    double ms_per_frame = 0;
    double ms_per_counter_tick = 0;  // 0: the trace has no performance counter

    double device(std::size_t i) const {
        return static_cast<double>((*rows)[i].frames) * ms_per_frame;
    }
    double clock(std::size_t i, int c) const {
        const trace_row& r = (*rows)[i];
        return c == 0   ? static_cast<double>(r.tick)
               : c == 1 ? static_cast<double>(r.time)
                        : static_cast<double>(r.counter) * ms_per_counter_tick;
    }
};

trace_columns columns_of(const trace& t);

// The first row whose frames are not 0: rows before it were read before the sound began.
std::size_t first_sound_row(const trace& t);

// Whether clock c reads anything but its first reading over rows [begin, end).
bool clock_moves(const trace_columns& cols, std::size_t begin, std::size_t end, int c);

// The step clock c counts in, learnt from its readings (clock_resolution.h) over rows
// [begin, end): the tick count and the multimedia timer from a sample of some hundreds of
// readings spread over the rows (a grid that holds them all holds any; one that does not shows
// it on so many), the performance counter by its rate.
double trace_step_ms(const trace_columns& cols, std::size_t begin, std::size_t end, int c);

// How far a reading of clock c may lag the clock it reads: for the counter a tick of it; for a
// clock that steps at a timer's rate, a step and the fraction of a ms its truncation to whole ms
// can drop (7/8 ms for 64 Hz, none for 250 Hz); else clock_resolution.h's reading_lag_ms.
double trace_reading_lag_ms(const trace_columns& cols, int c, double step_ms);
