#include "trace_rates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis.h"

double card_ppm_of(double slope) { return (1 / (1 + slope) - 1) * 1e6; }

std::optional<trace_rate> rate_from(const slope_estimate& e, std::string* no_rate) {
    const double s = e.slope;
    const double widest = std::max(e.bound, e.strict);
    if (!(s - widest > -1) || !std::isfinite(card_ppm_of(s - widest)) ||
        !std::isfinite(card_ppm_of(s + widest))) {
        *no_rate = "the readings allow any rate";
        return std::nullopt;
    }
    if (std::fabs(s) > largest_believable_slope) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the rows drift apart by %.1f %%, far more than any clock runs off: the "
                      "cursor stood still again and again, which the rows cannot tell from drift",
                      std::fabs(card_ppm_of(s)) / 1e4);
        *no_rate = text;
        return std::nullopt;
    }
    trace_rate r;
    const double fastest = card_ppm_of(s - e.bound);
    const double slowest = card_ppm_of(s + e.bound);
    r.card_ppm = slowest + (fastest - slowest) / 2;
    r.bound_ppm = (fastest - slowest) / 2;
    r.strict_bound_ppm = (card_ppm_of(s - e.strict) - card_ppm_of(s + e.strict)) / 2;
    return r;
}
