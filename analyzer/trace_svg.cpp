/*
 * Builds one SVG document as a string: a heading with every clock's rate and the run's state, then
 * a panel per clock stacked down the page, each plotting that clock's residuals (ms) against
 * device time with its grid, axis labels and the glitches as dashed lines. trace_svg picks the
 * time unit from the run's length, sets the page height from the fixed margins and panel height,
 * and hands each panel its top edge; clock_panel builds a box that maps data to picture
 * coordinates, and axes draws the grid through it. Text from the trace goes through escaped, every
 * number through number.
 */
#include "trace_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <vector>

#include "figures.h"
#include "trace_shown.h"

namespace {

// Picture units; the plot spans x from left to right, and the rest of width is margin.
constexpr double width = 960;
constexpr double left = 80;  // room for the y axis' labels
constexpr double right = 900;
constexpr double head = 100;   // room for the title
constexpr double panel = 190;  // each clock's panel, its title included
constexpr double panel_title = 24;
constexpr double foot = 50;  // room for the x axis' labels
// Indexed like a.clocks: panel c draws its title and points in colours[c].
const char* const colours[clock_count] = {"#1f77b4", "#d62728", "#2ca02c"};

std::string number(double v) {
    char text[64];
    // Two fixed decimals for every coordinate and size written into the markup.
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Text from the trace for an XML document: the markup characters as entities, and every byte a
// parser could refuse (controls; bytes beyond ASCII, which need not be UTF-8) as '?'.
std::string escaped(const std::string& text) {
    std::string e;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '&')
            e += "&amp;";
        else if (c == '<')
            e += "&lt;";
        else if (c == '>')
            e += "&gt;";
        else if (c == '"')
            e += "&quot;";
        else if (c < 0x20 || c >= 0x7f)
            e += '?';
        else
            e += ch;
    }
    return e;
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about `parts`.
double tick_step(double span, int parts) {
    // Span 35 in 10 parts: raw 3.5, power 1, and 5 is the first of 1, 2, 5 times it that is not
    // below raw, so the step is 5. Span 7.3: raw 0.73, power 0.1, none of 0.1, 0.2, 0.5 reaches
    // it, so 10 times power gives 1.
    const double raw = span / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

// Device time in the unit a run of its length reads best in.
struct time_unit {
    double seconds;
    const char* name;
};

time_unit unit_for(double sound_s) {
    // Up to ten minutes of sound reads in seconds, up to ten hours in minutes, anything longer in
    // hours.
    if (sound_s <= 600) return {1, "s"};
    if (sound_s <= 36000) return {60, "min"};
    return {3600, "h"};
}

// Maps a panel's data to picture coordinates: x from 0..x_high onto left..right, y from
// y_low..y_high onto bottom..top, so larger values sit higher.
struct box {
    double top, bottom;    // in the picture
    double x_high;         // in the unit
    double y_low, y_high;  // ms
    double x(double v) const { return left + v / x_high * (right - left); }
    double y(double ms) const {
        // A value outside the range is pinned to the nearest edge, which is how the residuals cut
        // off by y_range land on the top line.
        const double clamped = std::clamp(ms, y_low, y_high);
        return bottom - (clamped - y_low) / (y_high - y_low) * (bottom - top);
    }
};

// The residuals' range, less the few far above (a window read late) that would squash the rest:
// those are drawn at the panel's top edge.
std::pair<double, double> y_range(const std::vector<trace_residual>& residuals) {
    std::vector<double> v;
    for (const trace_residual& r : residuals) v.push_back(r.ms);
    std::sort(v.begin(), v.end());
    // The range always takes in 0. Its top is the value 95 % of the way up the sorted list: with
    // 40 residuals index 38, so only the highest lies above it. Callers pass at least one
    // residual.
    const double low = std::min(0.0, v.front());
    const double high = v[v.size() * 95 / 100];
    // The floor of 1e-3 ms keeps the span above zero when every residual is equal, so the y
    // mapping and tick_step never divide by zero.
    const double pad = std::max((high - low) * 0.15, 1e-3);
    return {low - pad, high + pad};
}

void axes(std::string& s, const box& b, const time_unit& unit, bool x_labels) {
    s += "<g stroke=\"#ddd\" stroke-width=\"1\" font-size=\"11\" fill=\"#333\">\n";
    const double xs = tick_step(b.x_high, 10);
    // At most 41 lines; the 1e-9 lets a tick that falls on x_high but for rounding still be drawn.
    // Labels get one decimal when the step is below 1.
    for (int i = 0; i <= 40 && i * xs <= b.x_high + 1e-9; ++i) {
        const double v = i * xs;
        s += "<line x1=\"" + number(b.x(v)) + "\" y1=\"" + number(b.top) + "\" x2=\"" +
             number(b.x(v)) + "\" y2=\"" + number(b.bottom) + "\"/>\n";
        if (x_labels)
            s += "<text stroke=\"none\" text-anchor=\"middle\" x=\"" + number(b.x(v)) + "\" y=\"" +
                 number(b.bottom + 16) + "\">" + plain_text(v, xs < 1 ? 1 : 0) + "</text>\n";
    }
    const double ys = tick_step(b.y_high - b.y_low, 4);
    for (int i = 0; i <= 40; ++i) {
        // Ticks start at the first multiple of ys at or above y_low and stop past y_high.
        const double v = (std::ceil(b.y_low / ys) + i) * ys;
        if (v > b.y_high + 1e-12) break;
        s += "<line x1=\"" + number(left) + "\" y1=\"" + number(b.y(v)) + "\" x2=\"" +
             number(right) + "\" y2=\"" + number(b.y(v)) + "\"/>\n";
        // Enough places to show the step: ys 0.05 gives ceil(1.30) = 2, capped at 4.
        const int places = ys >= 1 ? 0 : std::min(4, static_cast<int>(std::ceil(-std::log10(ys))));
        s += "<text stroke=\"none\" text-anchor=\"end\" x=\"" + number(left - 6) + "\" y=\"" +
             number(b.y(v) + 4) + "\">" + plain_text(v, places) + "</text>\n";
    }
    s += "</g>\n<rect x=\"" + number(left) + "\" y=\"" + number(b.top) + "\" width=\"" +
         number(right - left) + "\" height=\"" + number(b.bottom - b.top) +
         "\" fill=\"none\" stroke=\"#333\"/>\n";
    if (x_labels)
        s += "<text x=\"" + number((left + right) / 2) + "\" y=\"" + number(b.bottom + 36) +
             "\" text-anchor=\"middle\" font-size=\"13\">device time (" + unit.name + ")</text>\n";
}

void clock_panel(std::string& s, const trace_analysis& a, int c, double top, const time_unit& unit,
                 bool last) {
    const trace_clock& clock = a.clocks[c];
    std::string title = std::string(clock.name) + ": ";
    title += clock.rate ? rate_text(*clock.rate) + " ppm; window floors less the fitted line (ms)"
                        : "no rate: " + clock.no_rate;
    s += "<text x=\"" + number(left) + "\" y=\"" + number(top + 16) +
         "\" font-size=\"13\" fill=\"" + colours[c] + "\">" + escaped(title) + "</text>\n";
    // A clock without residuals gets its title only, with no axes or points.
    if (clock.residuals.empty()) return;
    box b;
    b.top = top + panel_title;
    // The last panel leaves less room under it, since the page foot holds its x labels.
    b.bottom = top + panel - (last ? 8 : 12);
    // The floor keeps x() from dividing by zero on a run with no sound.
    b.x_high = std::max(a.sound_s / unit.seconds, 1e-9);
    std::tie(b.y_low, b.y_high) = y_range(clock.residuals);
    axes(s, b, unit, last);
    for (const trace_glitch& g : a.glitches)
        s += "<line x1=\"" + number(b.x(g.at_s / unit.seconds)) + "\" y1=\"" + number(b.top) +
             "\" x2=\"" + number(b.x(g.at_s / unit.seconds)) + "\" y2=\"" + number(b.bottom) +
             "\" stroke=\"#888\" stroke-dasharray=\"6 4\"/>\n";
    s += "<g fill=\"" + std::string(colours[c]) + "\" stroke=\"" + colours[c] + "\">\n";
    for (const trace_residual& r : clock.residuals) {
        // Points above the range are drawn hollow, like those left out of the fit, so the
        // caption's word hollow covers both.
        const bool above = r.ms > b.y_high;
        s += "<circle cx=\"" + number(b.x(r.s / unit.seconds)) + "\" cy=\"" + number(b.y(r.ms)) +
             "\" r=\"" + (r.left_out || above ? "3\" fill=\"none\"" : "2\"") + "/>\n";
    }
    s += "</g>\n";
}

}  // namespace

std::string trace_svg(const trace_analysis& a) {
    const time_unit unit = unit_for(a.sound_s);
    // With clock_count 3: 100 + 3 × 190 + 50 = 720.
    const double height = head + clock_count * panel + foot;
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
         "\" font-family=\"sans-serif\">\n";
    std::string rates;
    for (const trace_clock& c : a.clocks)
        rates += std::string(rates.empty() ? "" : ",  ") + c.name + " " +
                 (c.rate ? rate_text(*c.rate) + " ppm" : std::string("no rate"));
    const std::string heading = "The card against each clock (95 %), positive: the card runs fast";
    // The title repeats the rates as text for viewers that show a document's title.
    s += "<title>" + escaped(heading + ": " + rates) + "</title>\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s += "<text x=\"" + number(left) + "\" y=\"26\" font-size=\"16\">" + heading + "</text>\n";
    s += "<text x=\"" + number(left) + "\" y=\"50\" font-size=\"14\" font-weight=\"bold\">" +
         escaped(rates) + "</text>\n";
    std::string state = "a trace of " + std::to_string(a.rows) + " rows, " +
                        duration_text(a.sound_s) + " of sound, " +
                        (a.complete ? "a complete run" : "an incomplete run") + "; " +
                        std::to_string(a.glitches.size()) +
                        " glitches (dashed); hollow: left out of the fit, or far above";
    s += "<text x=\"" + number(left) + "\" y=\"72\" font-size=\"12\" fill=\"#555\">" +
         escaped(state) + "</text>\n";
    int drawn = 0;
    // Panels go down the page in clock order 2, 1, 0; only the one drawn when drawn reaches
    // clock_count gets x labels.
    for (int c : {2, 1, 0}) {
        clock_panel(s, a, c, head + drawn * panel, unit, drawn + 1 == clock_count);
        ++drawn;
    }
    s += "</svg>\n";
    return s;
}
