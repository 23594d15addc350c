// clockdrift-sim's options, written once: the usage text, the parser and the test of --help all
// read this table.
#pragma once

#include <cstddef>
#include <string>

#include "sim_control.h"

// What the options set: the scenario, and what to do besides the run.
struct sim_settings {
    sim::scenario scenario;
    bool stats = false;  // print the card's counts after the run
    bool help = false;   // print the usage text instead of running
    // clockdrift-trace's run in place of clockdrift's, this many seconds long, interrupted as by
    // Ctrl-C after interrupt_at_s seconds of sound handed on (< 0: never).
    bool trace = false;
    long long trace_seconds = 100;
    double interrupt_at_s = -1;
};

struct sim_option {
    const char* name;   // "--card-ppm"
    const char* value;  // what it takes, "P"; empty for a flag
    const char* help;   // lines of the usage text, separated by '\n'
    // Sets what the option says; `value` is empty for a flag. A bad value ends the process with
    // status 2 and one line on standard error.
    void (*apply)(sim_settings& s, const std::string& value);
};

extern const sim_option sim_options[];
extern const std::size_t sim_option_count;

// The usage text, every option and every call a fault can name.
std::string sim_usage();

// The settings the arguments ask for; a bad argument ends the process with status 2.
sim_settings parse_sim_options(int argc, const char* const* argv);
