// A clock read against the reference clock rather than against the device: clock less reference
// holds no cursor noise and no glitch, only the two clocks' truncations, which spread it evenly
// over a band as wide as their steps. At the true slope it fits such a band, so the slopes at which
// it does hold the truth: their middle is the estimate, and half their range a bound that holds
// whatever the steps (a 15.625 ms tick count whose readings fall at every phase of its steps is
// pinned to a few ppm over 100 s; one whose phase never moves is bounded by its step over the run,
// as it must be).
#pragma once

#include <cstddef>
#include <optional>

#include "trace_columns.h"
#include "trace_rates.h"
#include "trace_windows.h"

struct against_reference {
    slope_estimate estimate;  // clock less reference, ms per ms of the reference
    double top = 0;           // the band's upper edge at reference 0: the clock, read on time
};

// Clock c against clock `reference` over rows [begin, end), in `layout`'s windows; `lag_ms` is how
// far the two truncations may set them apart (the two clocks' reading lags added).
//
// Rows whose difference lies far from the rest of their window's (the reader preempted between
// the two readings) are left out. Where the band is wider than the truncations allow after that
// (a clock whose rate wanders against the other, readings off their grid), the bound is what the
// band's middle strays by in tables of the run's own heights (trace_floor.h), widened by
// sample_widening. nullopt when no slope within +-1 fits.
std::optional<against_reference> fit_against(const trace_columns& cols, std::size_t begin,
                                             std::size_t end, const window_layout& layout, int c,
                                             int reference, double lag_ms);
