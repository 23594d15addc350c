/*
 * Builds the report's JSON by hand as one string, in a fixed order: the completeness flag, the row
 * count, then one object per clock in index order, then the glitches. A clock's three rate figures
 * come out together or all as null. Figures are printed with a set number of decimals, and
 * integers are printed as they are.
 */
#include "json_result.h"

#include "figures.h"

namespace {

// An absent value becomes the JSON literal null, so a key is never left out.
std::string number_or_null(const std::optional<double>& value, int decimals) {
    return value ? plain_text(*value, decimals) : "null";
}

}  // namespace

std::string json_result(const analysis& a) {
    std::string j = "{\n  \"complete\": ";
    j += a.complete ? "true" : "false";
    j += ",\n  \"rows\": " + std::to_string(row_count(a)) + ",\n  \"clocks\": {";
    for (int c = 0; c < clock_count; ++c) {
        const clock_analysis& clock = a.clocks[c];
        std::optional<double> rate;
        std::optional<double> bound;
        std::optional<double> strict;
        // All three must be known, since the rate is only rounded together with a bound; if any
        // one is missing, all three stay null.
        if (clock.card_ppm && clock.bound_ppm && clock.strict_bound_ppm) {
            const shown_interval s = shown(*clock.card_ppm, *clock.bound_ppm, 2);
            rate = s.estimate;
            bound = s.bound;
            // The strict bound is rounded against the same estimate, so both bounds are printed at
            // the rate already shown.
            strict = shown(*clock.card_ppm, *clock.strict_bound_ppm, 2).bound;
        }
        // The first entry opens a new line and each later entry is preceded by a comma.
        j += c == 0 ? "\n" : ",\n";
        j += "    \"" + std::string(clock.key) + "\": {\"card_ppm\": " + number_or_null(rate, 2) +
             ", \"bound_ppm\": " + number_or_null(bound, 2) +
             ", \"strict_bound_ppm\": " + number_or_null(strict, 2) +
             ", \"offset_ms\": " + number_or_null(start_offset_ms(clock), 2) + ", \"diff_ms\": " +
             (clock.diff_ms ? std::to_string(*clock.diff_ms) : std::string("null")) + "}";
    }
    j += "\n  },\n  \"glitches\": [";
    for (std::size_t g = 0; g < a.glitches.size(); ++g) {
        j += g == 0 ? "\n" : ",\n";
        j += "    {\"row\": " + std::to_string(a.glitches[g].row) +
             ", \"ms\": " + plain_text(a.glitches[g].ms, 2) + "}";
    }
    // With no glitches, the array closes on its own line as "[]".
    j += a.glitches.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return j;
}
