// A trace's figures as they are shown: a rate to as many places as its bound needs (a bound of
// some ppm to a tenth, one of a fraction of a ppm to its first two digits), rounded so that the
// interval shown always holds the interval computed (figures.h).
#pragma once

#include <string>

#include "trace_rates.h"

// Places enough to show a bound to two digits: 1 for 10 ppm and more, up to 4.
int places_for(double bound_ppm);

// "+12.41 +- 0.83", at places_for(the bound), or at `places` when given.
std::string rate_text(const trace_rate& r, int places = -1);

// Seconds of sound as a person reads a run's length: "35 s", "12 min 5 s", "3 h 20 min".
std::string duration_text(double seconds);
