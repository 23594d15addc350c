/*
 * Turns a slope estimate into the card's rate in ppm, unless why_no_rate refuses the slope.
 */
#include "trace_rates.h"

#include <algorithm>

#include "analysis.h"

std::optional<trace_rate> rate_from(const slope_estimate& e, std::string* no_rate) {
    const double s = e.slope;
    *no_rate = why_no_rate(s, std::max(e.bound, e.strict));
    if (!no_rate->empty()) return std::nullopt;
    trace_rate r;
    const double fastest = card_ppm_of(s - e.bound);
    const double slowest = card_ppm_of(s + e.bound);
    // The rate is the middle of the converted interval's two ends, so the bound is symmetric about
    // it.
    r.card_ppm = slowest + (fastest - slowest) / 2;
    r.bound_ppm = (fastest - slowest) / 2;
    r.strict_bound_ppm = (card_ppm_of(s - e.strict) - card_ppm_of(s + e.strict)) / 2;
    return r;
}
