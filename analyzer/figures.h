// Figures rounded for showing: an estimate to the nearest step, its bound upward, so that the
// interval shown always holds the interval computed.
#pragma once

#include <string>

struct shown_interval {
    double estimate = 0;
    double bound = 0;
};

// `decimals` places: 1 for the text, 2 for the JSON.
shown_interval shown(double estimate, double bound, int decimals);

// Rounded to `decimals` places, never "-0".
double rounded(double value, int decimals);

// "%+.*f" with the sign always written, and "-0.0" written as "+0.0".
std::string signed_text(double value, int decimals);
// "%.*f", with "-0.0" written as "0.0".
std::string plain_text(double value, int decimals);
