/*
 * Formats rates to the places their bounds call for, and lengths of sound in readable units.
 */
#include "trace_shown.h"

#include <cmath>

#include "figures.h"

int places_for(double bound_ppm) {
    if (!(bound_ppm > 0) || bound_ppm >= 1) return 1;
    // Two significant digits of the bound: 0.83 gives floor(log10) = -1, so 2 places; 0.05 gives
    // 3.
    const int places = 1 - static_cast<int>(std::floor(std::log10(bound_ppm)));
    return places < 1 ? 1 : places > 4 ? 4 : places;
}

std::string rate_text(const trace_rate& r, int places) {
    if (places < 0) places = places_for(r.bound_ppm);
    const shown_interval s = shown(r.card_ppm, r.bound_ppm, places);
    return signed_text(s.estimate, places) + " +- " + plain_text(s.bound, places);
}

std::string duration_text(double seconds) {
    const long long s = std::llround(seconds < 0 ? 0 : seconds);
    if (s < 600) return std::to_string(s) + " s";
    // Below ten hours, whole minutes and seconds: 725 s is shown as 12 min 5 s.
    if (s < 36000) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}
