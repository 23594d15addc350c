/*
 * Turns clockdrift-trace's arguments into trace_options and holds the usage text. Options come as
 * "--seconds N" and "--out FILE" pairs, and a later repeat overrides an earlier one. "--help"
 * returns at once without checking the rest; an unknown option or a missing or bad value stops
 * parsing with a message in error, leaving out untouched.
 */
#include "trace_options.h"

const char trace_usage[] =
    "usage: clockdrift-trace [--seconds N] [--out FILE]\n"
    "Plays clockdrift's 1 kHz tone through the default output device for N seconds (default 100)\n"
    "and writes a trace: one line for every position the device reports, with the frames it has\n"
    "played and the PC's clocks beside them, to standard output or FILE. A line every 5 s and a\n"
    "summary at the end, on standard error, give the card's rate against each clock in ppm with\n"
    "its 95 % bound. Ctrl-C ends the run early, the trace complete up to there.\n"
    "clockdrift-analyze reads the trace as it reads clockdrift's report.\n";

namespace {

bool whole_seconds(const std::string& text, std::int64_t* out) {
    // Nine digits keep the value below 10^9, so it cannot overflow before the range check.
    if (text.empty() || text.size() > 9) return false;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    // 2678400, 31 days, passes and 2678401 fails; "+5", "1e3" and "0" are refused.
    return v >= 1 && v <= trace_longest_seconds;
}

}  // namespace

bool parse_trace_options(int argc, const char* const* argv, trace_options* out, std::string* error) {
    trace_options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // "--seconds x --help" still fails, because the bad value comes first.
        if (arg == "--help") {
            o.help = true;
            *out = o;
            return true;
        }
        if (arg != "--seconds" && arg != "--out") {
            *error = "unknown option " + arg;
            return false;
        }
        if (i + 1 >= argc) {
            *error = arg + " needs a value";
            return false;
        }
        // The next argument is taken as the value even when it starts with "--", so "--out
        // --seconds" names a file "--seconds".
        const std::string value = argv[++i];
        if (arg == "--seconds" && !whole_seconds(value, &o.seconds)) {
            *error = "bad value for --seconds: " + (value.empty() ? "(empty)" : value) +
                     " (whole seconds, 1 to " + std::to_string(trace_longest_seconds) + ")";
            return false;
        }
        if (arg == "--out") {
            if (value.empty()) {
                *error = "--out needs a file name";
                return false;
            }
            o.out = value;
        }
    }
    *out = o;
    return true;
}
