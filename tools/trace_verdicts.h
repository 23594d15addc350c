// A real run of clockdrift-trace held to what it must show: a complete trace of the sound asked
// for, and its analysis against the sink's measured pace; and two traces side by side against the
// rate their sinks' clocks were set apart by. Every rate is held to its analysis's own 99.9 %
// bound, with the pace's own bound beside it; nothing is widened by hand.
#pragma once

#include <cstdint>
#include <string_view>

#include "sink_verdicts.h"
#include "trace_analysis.h"
#include "trace_format.h"
#include "verdict.h"

// The trace reads as a trace and ends "complete" with every frame of `seconds` of sound played.
verdict trace_complete(std::string_view out, std::int64_t seconds);

// Every clock of the analysis has a rate, and each holds truth.truth_ppm within the rate's 99.9 %
// bound and truth.truth_bound_ppm added.
verdict trace_against_pace(const trace_analysis& a, const sink_truth& truth);

// FAST's rate less PLAIN's, on every clock with a rate in both, is want_ppm within their two
// 99.9 % bounds added.
verdict trace_rate_difference(const trace_analysis& fast, const trace_analysis& plain,
                              double want_ppm);
