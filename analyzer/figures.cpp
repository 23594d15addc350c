#include "figures.h"

#include <cmath>
#include <cstdio>

namespace {

double scale(int decimals) { return std::pow(10.0, decimals); }

std::string formatted(const char* format, int decimals, double value) {
    char text[400];  // room for any double in %f
    std::snprintf(text, sizeof text, format, decimals, value);
    return text;
}

}  // namespace

double rounded(double value, int decimals) {
    const double r = std::round(value * scale(decimals)) / scale(decimals);
    return r == 0 ? 0 : r;
}

shown_interval shown(double estimate, double bound, int decimals) {
    shown_interval s;
    s.estimate = rounded(estimate, decimals);
    // The rounded estimate moved by up to half a step: the bound takes that on, then rounds up.
    const double needed = bound + std::fabs(s.estimate - estimate);
    s.bound = std::ceil(needed * scale(decimals) - 1e-9) / scale(decimals);
    return s;
}

std::string signed_text(double value, int decimals) {
    return formatted("%+.*f", decimals, rounded(value, decimals));
}

std::string plain_text(double value, int decimals) {
    return formatted("%.*f", decimals, rounded(value, decimals));
}
