#include <string>

#include "trace_analysis.h"
#include "trace_shown.h"

namespace {

// The finest clock first: the one a live display is read by.
constexpr int shown_order[clock_count] = {2, 1, 0};

}  // namespace

std::string trace_rate_line(const trace_analysis& a) {
    std::string line = "  " + duration_text(a.sound_s);
    const char* unit = " ppm";  // after the first rate only: the line stays short
    for (int c : shown_order) {
        const trace_clock& clock = a.clocks[c];
        if (!clock.moves) continue;
        line += std::string("  ") + clock.key + " ";
        if (!clock.rate) {
            line += "--";
            continue;
        }
        line += rate_text(*clock.rate) + unit;
        unit = "";
    }
    line += "  glitches " + std::to_string(a.glitches.size());
    return line;
}
