// Verdicts on what clockdrift-analyze makes of real runs: the Windows build's analysis of a report
// against the native one, and two runs' rates against the drift one of them was given.
#pragma once

#include <string>
#include <string_view>

#include "analysis.h"
#include "verdict.h"

// The native analyzer's text for an analysis, as clockdrift-analyze prints it.
std::string native_summary(const analysis& a);

// The Windows analyzer's output (its line ends made plain) equals the native text, line by line.
verdict analyses_agree(std::string_view windows_text, std::string_view native_text);

// The rate of `fast` minus that of `plain` is want_ppm on every clock that has a rate in both,
// within the two bounds added and wander_ppm more. Two runs side by side share the platform's
// quirks, so the difference shows the drift that one of them was given (a sound server whose clock
// runs 1.0002 times as fast: +200 ppm) where either run's own rate carries the platform's wander.
verdict rate_difference(const analysis& fast, const analysis& plain, double want_ppm,
                        double wander_ppm);
