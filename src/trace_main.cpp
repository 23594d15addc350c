// clockdrift-trace: clockdrift's tone and player, with a trace of every position the device
// reports; see trace_driver.h and trace_options.cpp.
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
// On Windows the underscored calls stand in under their POSIX names.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "driver.h"
#include "trace_driver.h"
#include "trace_options.h"

#ifdef _WIN32
constexpr char platform_name[] = "windows";
#else
constexpr char platform_name[] = "alsa";
#endif

int main(int argc, char** argv) {
    trace_options options;
    std::string error;
    if (!parse_trace_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "clockdrift-trace: %s (see --help)\n", error.c_str());
        // Bad arguments end the program before any device or file is opened.
        return 2;
    }
    if (options.help) {
        std::fputs(trace_usage, stdout);
        return 0;
    }
    std::FILE* out = stdout;
    if (!options.out.empty()) {
        // "w" empties an existing file.
        out = std::fopen(options.out.c_str(), "w");
        if (out == nullptr) {
            std::fprintf(stderr, "clockdrift-trace: cannot write %s\n", options.out.c_str());
            return 2;
        }
    }
    interrupt_trace_on_ctrl_c();
    trace_run run;
    run.seconds = options.seconds;
    run.out = out;
    run.err = stderr;
    // A redirected standard error gets one live line per update instead of ones rewritten in
    // place.
    run.live_rewrites = isatty(fileno(stderr)) != 0;
    run.platform = platform_name;
    const int status = run_trace(run);
    // A failed close means the trace may be incomplete; it changes the status only when the run
    // itself succeeded, so an earlier failure keeps its own status.
    if (out != stdout && std::fclose(out) != 0 && status == 0) {
        std::fprintf(stderr, "clockdrift-trace: cannot write %s\n", options.out.c_str());
        exit_clockdrift(2);
    }
    exit_clockdrift(status);
}
