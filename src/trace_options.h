// clockdrift-trace's options, apart from the program so that their parser is tested alone.
#pragma once

#include <cstdint>
#include <string>

struct trace_options {
    std::int64_t seconds = 100;
    std::string out;  // empty: standard output
    bool help = false;
};

// The usage text.
extern const char trace_usage[];

// Longest run asked for: 31 days, far past what a card's drift needs and well inside what the
// player and the trace count.
constexpr std::int64_t trace_longest_seconds = 31LL * 24 * 3600;

// False, with a message for the user, when the arguments cannot be used.
bool parse_trace_options(int argc, const char* const* argv, trace_options* out, std::string* error);
