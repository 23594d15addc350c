/*
 * Writes a trace_analysis as one JSON object, built by string concatenation in a fixed key order.
 * trace_json writes the top-level fields, then each clock through clock_object, then the glitch
 * list. Numbers go through figures.h's plain_text at fixed places. Rates go through shown, so the
 * rounded interval still holds the computed one, and every text field goes through quoted.
 */
#include "trace_json.h"

#include <cstdio>

#include "figures.h"

namespace {

// Decimal places for ppm figures, and for the seconds and milliseconds figures.
constexpr int rate_places = 4;
constexpr int ms_places = 3;

// A JSON string of any bytes: the trace's text may hold anything up to its line's end, so every
// byte a parser could refuse (controls, and bytes beyond ASCII, which need not be UTF-8) is
// escaped, taken as Latin-1.
std::string quoted(const std::string& text) {
    std::string q = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            q += '\\';
            q += ch;
        } else if (c < 0x20 || c >= 0x7f) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            q += e;
        } else {
            q += ch;
        }
    }
    return q + "\"";
}

std::string rate_fields(const trace_rate& r) {
    // The estimate and bound are rounded together; the strict bound is rounded against the same
    // estimate on its own, and only its bound is kept.
    const shown_interval s = shown(r.card_ppm, r.bound_ppm, rate_places);
    return "\"card_ppm\": " + plain_text(s.estimate, rate_places) +
           ", \"bound_ppm\": " + plain_text(s.bound, rate_places) + ", \"strict_bound_ppm\": " +
           plain_text(shown(r.card_ppm, r.strict_bound_ppm, rate_places).bound, rate_places);
}

std::string minute(const std::optional<trace_rate>& r) {
    return r ? "{" + rate_fields(*r) + "}" : "null";
}

std::string clock_object(const trace_analysis& a, const trace_clock& c) {
    std::string j = "{";
    if (c.rate)
        j += rate_fields(*c.rate) +
             ", \"offset_ms\": " + plain_text(*trace_start_lead_ms(c), ms_places);
    else
        j += "\"card_ppm\": null, \"bound_ppm\": null, \"strict_bound_ppm\": null, "
             "\"offset_ms\": null";
    j += ", \"step_ms\": " + plain_text(c.step_ms, 6);
    j += ", \"no_rate\": " + (c.rate ? std::string("null") : quoted(c.no_rate));
    // The minute fields appear only when the analysis compared minutes and this clock has a rate;
    // otherwise all three stay null.
    const bool compared = a.compared_minutes && c.rate;
    j += ", \"first_minute\": " + (compared ? minute(c.first_minute) : "null");
    j += ", \"last_minute\": " + (compared ? minute(c.last_minute) : "null");
    // rate_changes needs both minutes, so a missing one gives null rather than false.
    j += ", \"rate_changes\": " + (compared && c.first_minute && c.last_minute
                                       ? (c.rate_changes ? "true" : "false")
                                       : std::string("null"));
    return j + "}";
}

}  // namespace

std::string trace_json(const trace_analysis& a) {
    std::string j = "{\n  \"kind\": \"trace\",\n  \"complete\": ";
    j += a.complete ? "true" : "false";
    j += ",\n  \"rows\": " + std::to_string(a.rows);
    j += ",\n  \"sound_s\": " + plain_text(a.sound_s, ms_places);
    j += ",\n  \"end\": " + (a.ended ? quoted(a.end_reason) : std::string("null"));
    j += ",\n  \"platform\": " + quoted(a.platform);
    j += ",\n  \"rate\": " + std::to_string(a.rate);
    j += ",\n  \"counter_hz\": " + std::to_string(a.counter_hz);
    j += ",\n  \"clocks\": {";
    // The separator comes before every entry but the first, so no trailing comma is written.
    for (int c = 0; c < clock_count; ++c)
        j += std::string(c == 0 ? "\n" : ",\n") + "    \"" + a.clocks[c].key +
             "\": " + clock_object(a, a.clocks[c]);
    j += "\n  },\n  \"glitches\": [";
    for (std::size_t g = 0; g < a.glitches.size(); ++g)
        j += std::string(g == 0 ? "\n" : ",\n") +
             "    {\"s\": " + plain_text(a.glitches[g].at_s, ms_places) +
             ", \"ms\": " + plain_text(a.glitches[g].ms, ms_places) + "}";
    // An empty list closes as [] on the same line.
    j += a.glitches.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return j;
}
