// A slope of clock minus device with its bounds, turned into the card's rate against the clock,
// and the figures every bound of a trace shares.
#pragma once

#include <optional>
#include <string>

#include "analysis.h"

struct trace_rate {
    double card_ppm = 0;          // positive: the card runs fast against the clock
    double bound_ppm = 0;         // 95 % of cases lie within card_ppm +- bound_ppm
    double strict_bound_ppm = 0;  // 99.9 % of cases lie within card_ppm +- this
};

// Clock minus device, ms per ms of device, with how far it may be off.
struct slope_estimate {
    double slope = 0;
    double bound = 0;   // 95 %
    double strict = 0;  // 99.9 %
};

// The simulated error of a slope (trace_floor.h) comes from the heights of the run's windows above
// a floor fitted to them, which rests on the lowest of them: they lie closer to it than the noise
// lies to the true floor, so the simulated tables' floors are pinned better than the run's. And a
// delay estimate settling after a pause may leave, beyond what is found of it, floors low by less
// than the noise. On the seeded sweeps (trace_analysis_test.cpp) the simulated error falls short
// of the true error's 95th percentile by up to a half; this much wider, the bound holds the truth
// in 95 runs of 100 or more of every kind.
constexpr double sample_widening = 1.5;

// The card's rate, the interval of the slope's bound turned into ppm; or nullopt with why there
// is none: a slope at or below -1 (a clock that stands still), or one steeper than any clock runs
// off (analysis.h's largest_believable_slope: a cursor that stood still again and again).
std::optional<trace_rate> rate_from(const slope_estimate& e, std::string* no_rate);
