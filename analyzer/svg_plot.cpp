/*
 * Turns one analysis into a standalone SVG chart of each clock's reading minus the device's
 * position against device time, as a single string. svg_plot first fixes the axes from the rows of
 * the clocks that move, then hands one growing string to the helpers in a fixed order: background,
 * title lines, grid, glitch lines, each moving clock's marks and fitted lines, and the legend. SVG
 * paints in document order, so that order puts the data above the grid and the background below
 * everything. The colours and marks arrays are shared by clock index between the plotted points
 * and the legend, so the two always match.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "clock_columns.h"
#include "figures.h"

namespace {

// The canvas in SVG units; the plot area spans left to right and top to bottom, and SVG's y grows
// downward.
constexpr double width = 960;
constexpr double height = 600;
constexpr double left = 80;     // room for the y axis' labels
constexpr double right = 760;   // the legend stands to the right of this
constexpr double top = 90;      // room for the title
constexpr double bottom = 540;  // room for the x axis' labels
const char* const colours[clock_count] = {"#1f77b4", "#d62728", "#2ca02c"};
// Each clock's own mark, so that clocks that agree do not hide each other: a dot, a ring, a small
// dot.
const char* const marks[clock_count] = {"r=\"3.5\"", "r=\"5.5\" fill=\"none\" stroke-width=\"1.5\"",
                                        "r=\"2\""};

// Every coordinate and size goes out with two decimals, e.g. 3.5 becomes "3.50".
std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Replaces the characters that would end an XML text run or a double-quoted attribute early; used
// on text built from the analysis' own strings.
std::string escaped(const std::string& text) {
    std::string e;
    for (char c : text) {
        if (c == '&')
            e += "&amp;";
        else if (c == '<')
            e += "&lt;";
        else if (c == '>')
            e += "&gt;";
        else if (c == '"')
            e += "&quot;";
        else
            e += c;
    }
    return e;
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about `parts`.
double tick_step(double span, int parts) {
    // Worked example: a span of 37 in 10 parts gives raw 3.7 and power 1; 3.7 exceeds 1 and 2 but
    // not 5, so the step is 5. A raw of 9.5 passes all three and gets 10. The span must be
    // positive for the log; axes_for sees to that.
    const double raw = span / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

struct axes {
    double x_low = 0, x_high = 1, y_low = 0, y_high = 1;
    // Linear map: x_low lands on left and x_high on right; y is flipped so y_low lands on bottom.
    double x(double seconds) const {
        return left + (seconds - x_low) / (x_high - x_low) * (right - left);
    }
    double y(double ms) const { return bottom - (ms - y_low) / (y_high - y_low) * (bottom - top); }
};

// The clocks worth drawing: those that move. One that stands still would only squash the others.
axes axes_for(const analysis& a) {
    axes ax;
    // Starting at sound_s keeps the final-line diamond, drawn at sound_s, inside the plot.
    ax.x_high = static_cast<double>(sound_s);
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (int c = 0; c < clock_count; ++c) {
        if (!a.clocks[c].moves) continue;
        for (const report_row& row : a.table) {
            const double y = static_cast<double>(clock_reading(row, c) - row.device);
            low = std::min(low, y);
            high = std::max(high, y);
            // Device positions are ms, the x axis is seconds.
            ax.x_high = std::max(ax.x_high, static_cast<double>(row.device) / 1000);
        }
        if (a.clocks[c].diff_ms) {
            low = std::min(low, static_cast<double>(*a.clocks[c].diff_ms));
            high = std::max(high, static_cast<double>(*a.clocks[c].diff_ms));
        }
    }
    // With no moving clock, low stays infinite and high minus infinite; the comparison is false
    // and both become 0.
    if (!(low <= high)) low = high = 0;
    // Pads by 8 % of the range, at least 1 ms: low -4 and high 21 give a pad of 2, so -6 to 23;
    // with glitches, 20 % of 29 is added on top, so 28.8.
    const double pad = std::max((high - low) * 0.08, 1.0);
    ax.y_low = low - pad;
    ax.y_high = high + pad;
    // Room above the rows for the glitches' labels.
    if (!a.glitches.empty()) ax.y_high += (ax.y_high - ax.y_low) * 0.2;
    if (!std::isfinite(ax.x_high) || ax.x_high <= 0) ax.x_high = 1;
    return ax;
}

// The three rates, for the title.
std::string rates_of(const analysis& a) {
    // Reads bound_ppm whenever card_ppm is set, so the two are expected to be set together. The
    // text holds the &#177; entity and so must not pass through escaped.
    std::string t;
    const char* separator = "";
    for (const clock_analysis& c : a.clocks) {
        t += separator + std::string(c.name) + " ";
        if (c.card_ppm) {
            const shown_interval s = shown(*c.card_ppm, *c.bound_ppm, 1);
            t += signed_text(s.estimate, 1) + " &#177; " + plain_text(s.bound, 1) + " ppm";
        } else {
            t += "no rate";
        }
        separator = ",  ";
    }
    return t;
}

void grid(std::string& s, const axes& ax) {
    s += "<g stroke=\"#ddd\" stroke-width=\"1\" font-size=\"12\" fill=\"#333\">\n";
    // About 10 x ticks and 8 y ticks, starting at the first multiple of the step at or above the
    // low end; at most 40 each, and the 1e-9 lets a tick at the high end through despite rounding.
    // Labels get a decimal only when the step is below 1.
    const double xs = tick_step(ax.x_high - ax.x_low, 10);
    for (int i = 0; i < 40; ++i) {
        const double v = (std::ceil(ax.x_low / xs) + i) * xs;
        if (v > ax.x_high + 1e-9) break;
        s += "<line x1=\"" + number(ax.x(v)) + "\" y1=\"" + number(top) + "\" x2=\"" +
             number(ax.x(v)) + "\" y2=\"" + number(bottom) + "\"/>\n";
        s += "<text stroke=\"none\" text-anchor=\"middle\" x=\"" + number(ax.x(v)) + "\" y=\"" +
             number(bottom + 18) + "\">" + plain_text(v, xs < 1 ? 1 : 0) + "</text>\n";
    }
    const double ys = tick_step(ax.y_high - ax.y_low, 8);
    for (int i = 0; i < 40; ++i) {
        const double v = (std::ceil(ax.y_low / ys) + i) * ys;
        if (v > ax.y_high + 1e-9) break;
        s += "<line x1=\"" + number(left) + "\" y1=\"" + number(ax.y(v)) + "\" x2=\"" +
             number(right) + "\" y2=\"" + number(ax.y(v)) + "\"/>\n";
        s += "<text stroke=\"none\" text-anchor=\"end\" x=\"" + number(left - 6) + "\" y=\"" +
             number(ax.y(v) + 4) + "\">" + plain_text(v, ys < 1 ? 1 : 0) + "</text>\n";
    }
    s += "</g>\n";
    s += "<rect x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" +
         number(right - left) + "\" height=\"" + number(bottom - top) +
         "\" fill=\"none\" stroke=\"#333\"/>\n";
    s += "<text x=\"" + number((left + right) / 2) + "\" y=\"" + number(bottom + 42) +
         "\" text-anchor=\"middle\" font-size=\"14\">device time (s)</text>\n";
    s += "<text transform=\"translate(22 " + number((top + bottom) / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" font-size=\"14\">clock minus device (ms)</text>\n";
}

void glitch_marks(std::string& s, const analysis& a, const axes& ax) {
    int line = 0;  // labels of glitches close together go one under the other
    for (const glitch& g : a.glitches) {
        // g.row counts from 1, so k is its table index; the dashed line stands halfway between
        // rows k-1 and k (their sum over 2000 is the mean in seconds). Rows that leave k below 1
        // or past the table are skipped.
        const std::size_t k = static_cast<std::size_t>(g.row - 1);
        if (k < 1 || k >= a.table.size()) continue;
        const double at = static_cast<double>(a.table[k - 1].device + a.table[k].device) / 2000;
        s += "<line x1=\"" + number(ax.x(at)) + "\" y1=\"" + number(top) + "\" x2=\"" +
             number(ax.x(at)) + "\" y2=\"" + number(bottom) +
             "\" stroke=\"#888\" stroke-dasharray=\"6 4\"/>\n";
        // Labels cycle over four heights 14 px apart, so up to four close glitches stay legible
        // before they repeat.
        s += "<text x=\"" + number(ax.x(at) + 4) + "\" y=\"" +
             number(top + 14 + 14 * (line++ % 4)) + "\" font-size=\"12\" fill=\"#555\">glitch " +
             signed_text(g.ms, 1) + " ms</text>\n";
    }
}

void clock_marks(std::string& s, const analysis& a, const axes& ax, int c) {
    const clock_analysis& clock = a.clocks[c];
    s += "<g fill=\"" + std::string(colours[c]) + "\" stroke=\"" + colours[c] + "\">\n";
    for (const report_row& row : a.table)
        s += "<circle cx=\"" + number(ax.x(static_cast<double>(row.device) / 1000)) + "\" cy=\"" +
             number(ax.y(static_cast<double>(clock_reading(row, c) - row.device))) + "\" " +
             marks[c] + "/>\n";
    // The fitted line of every segment, across the rows it holds.
    for (std::size_t k = 0; clock.card_ppm && k < a.table.size();) {
        std::size_t end = k;
        while (end + 1 < a.table.size() && a.segment_of_row[end + 1] == a.segment_of_row[k]) ++end;
        const double offset = clock.offsets[static_cast<std::size_t>(a.segment_of_row[k])];
        const double from = static_cast<double>(a.table[k].device);
        const double to = static_cast<double>(a.table[end].device);
        s += "<line stroke-width=\"2\" x1=\"" + number(ax.x(from / 1000)) + "\" y1=\"" +
             number(ax.y(offset + clock.slope * from)) + "\" x2=\"" + number(ax.x(to / 1000)) +
             "\" y2=\"" + number(ax.y(offset + clock.slope * to)) + "\"/>\n";
        k = end + 1;
    }
    // The final line: the clock's count at the end of the sound, against the sound.
    if (clock.diff_ms) {
        // A white diamond of 6 px half-width, drawn after the points so it shows above them.
        const double cx = ax.x(static_cast<double>(sound_s));
        const double cy = ax.y(static_cast<double>(*clock.diff_ms));
        s += "<path fill=\"white\" stroke-width=\"2\" d=\"M " + number(cx) + " " + number(cy - 6) +
             " L " + number(cx + 6) + " " + number(cy) + " L " + number(cx) + " " + number(cy + 6) +
             " L " + number(cx - 6) + " " + number(cy) + " Z\"/>\n";
    }
    s += "</g>\n";
}

// Lists every clock, drawn or not, with a note; start_offset_ms is read only when card_ppm is set.
void legend(std::string& s, const analysis& a) {
    double y = top + 10;
    for (int c = 0; c < clock_count; ++c) {
        const clock_analysis& clock = a.clocks[c];
        s += "<g fill=\"" + std::string(colours[c]) + "\" stroke=\"" + colours[c] +
             "\"><circle cx=\"" + number(right + 24) + "\" cy=\"" + number(y) + "\" " + marks[c] +
             "/></g>\n";
        s += "<text x=\"" + number(right + 36) + "\" y=\"" + number(y + 5) +
             "\" font-size=\"14\">" + clock.name + "</text>\n";
        y += 20;
        const std::string note = !clock.moves ? "does not move (not drawn)"
                                 : clock.card_ppm
                                     ? "offset " + signed_text(*start_offset_ms(clock), 1) + " ms"
                                     : "no rate";
        s += "<text x=\"" + number(right + 36) + "\" y=\"" + number(y) +
             "\" font-size=\"12\" fill=\"#555\">" + escaped(note) + "</text>\n";
        y += 28;
    }
    s += "<text x=\"" + number(right + 20) + "\" y=\"" + number(y) +
         "\" font-size=\"12\" fill=\"#555\">&#9671; the final line</text>\n";
    s += "<text x=\"" + number(right + 20) + "\" y=\"" + number(y + 18) +
         "\" font-size=\"12\" fill=\"#555\">lines: the fit</text>\n";
}

}  // namespace

// The title element repeats the heading and rates for viewers that show it as a tooltip; rates is
// left unescaped because it carries a character entity.
std::string svg_plot(const analysis& a) {
    const axes ax = axes_for(a);
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
         "\" font-family=\"sans-serif\">\n";
    const std::string heading = "The card against each clock (95 %), positive: the card runs fast";
    const std::string rates = rates_of(a);
    s += "<title>" + heading + ": " + rates + "</title>\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s += "<text x=\"" + number(left) + "\" y=\"26\" font-size=\"16\">" + heading + "</text>\n";
    s += "<text x=\"" + number(left) + "\" y=\"50\" font-size=\"15\" font-weight=\"bold\">" +
         rates + "</text>\n";
    // The state line is escaped because failed_on comes from the analysis and may hold markup
    // characters.
    std::string state = std::to_string(row_count(a)) + " rows, " +
                        (a.complete ? std::string("a complete run") : "an incomplete run");
    if (!a.failed_on.empty()) state += ": it failed on " + a.failed_on;
    s += "<text x=\"" + number(left) + "\" y=\"72\" font-size=\"13\" fill=\"#555\">" +
         escaped(state) + "</text>\n";
    grid(s, ax);
    glitch_marks(s, a, ax);
    for (int c = 0; c < clock_count; ++c)
        if (a.clocks[c].moves) clock_marks(s, a, ax, c);
    legend(s, a);
    s += "</svg>\n";
    return s;
}
