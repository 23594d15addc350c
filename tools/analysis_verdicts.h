// Verdicts on what clockdrift-analyze makes of real runs: the Windows build's analysis of a report
// against the native one, and two runs' rates against the drift one of them was given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis.h"
#include "verdict.h"

// The native analyzer's text for an analysis, as clockdrift-analyze prints it.
std::string native_summary(const analysis& a);

// The Windows analyzer's output (its line ends made plain) equals the native text, line by line.
verdict analyses_agree(std::string_view windows_text, std::string_view native_text);

// The rate of `fast` minus that of `plain` is want_ppm on every clock that has a rate in both,
// within their two 99.9 % bounds added (both hold together at least 99.8 % of the time, whatever
// the two runs share). Two runs side by side share the platform's quirks, so the difference shows
// the drift that one of them was given (a sound server whose clock runs 1.0002 times as fast:
// +200 ppm) where either run's own rate may carry the sink's own pace. No margin is added for a
// cursor that wanders from its sink: the bounds cover the cursor's rate, and a platform whose
// cursor does not follow its sink is a finding this verdict must show.
verdict rate_difference(const analysis& fast, const analysis& plain, double want_ppm);

// One clock's rate and 99.9 % bound in each of two runs side by side (nullopt: none).
struct paired_rates {
    std::string name;
    std::optional<double> fast_ppm;
    std::optional<double> fast_strict_ppm;
    std::optional<double> plain_ppm;
    std::optional<double> plain_strict_ppm;
};

// The verdict of rate_difference over the clocks given, their figures shown to `places` decimals:
// reports' and traces' rates alike.
verdict paired_rate_difference(const std::vector<paired_rates>& clocks, double want_ppm,
                               int places);
