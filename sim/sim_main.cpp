// clockdrift-sim: the clockdrift driver on the simulated card and virtual time, so a 100 s run
// takes a fraction of a second. Its options set the scenario; the driver itself reads nothing.
#include <algorithm>
#include <csignal>
#include <cstdio>

#include "driver.h"
#include "run_format.h"
#include "sim_control.h"
#include "sim_options.h"
#include "trace_driver.h"

namespace {

// Blocks handed on when the tracing run is to be interrupted; < 0: never.
long long interrupt_after_pushes = -1;

// Ctrl-C as the shipped program gets it: through the process's own handler.
void interrupt_when_due(std::int64_t pushes) {
    if (interrupt_after_pushes >= 0 && pushes == interrupt_after_pushes) std::raise(SIGINT);
}

int run_sim_trace(const sim_settings& settings) {
    interrupt_trace_on_ctrl_c();
    if (settings.interrupt_at_s >= 0)
        interrupt_after_pushes =
            std::max(1LL, static_cast<long long>(settings.interrupt_at_s * 1000 / tone_ms));
    trace_run run;
    run.seconds = settings.trace_seconds;
    run.out = stdout;
    run.err = stderr;
    run.platform = "sim";
    run.after_push = interrupt_when_due;
    run.wait_for_live = true;
    return run_trace(run);
}

void print_stats() {
    sim::stats s = sim::get_stats();
    std::fprintf(stderr, "sim-stats: waits=%llu wakes=%llu timeouts=%llu notifications=%llu\n",
                 static_cast<unsigned long long>(s.waits), static_cast<unsigned long long>(s.wakes),
                 static_cast<unsigned long long>(s.timeouts),
                 static_cast<unsigned long long>(s.notifications));
    std::fprintf(stderr, "sim-stats: locks=%llu cursor-reads=%llu status-reads=%llu\n",
                 static_cast<unsigned long long>(sim::calls_of(sim::call::Lock)),
                 static_cast<unsigned long long>(sim::calls_of(sim::call::GetCurrentPosition)),
                 static_cast<unsigned long long>(sim::calls_of(sim::call::GetStatus)));
    std::fprintf(stderr, "sim-stats: live-interfaces=%d live-events=%d virtual-ns=%lld\n",
                 s.live_interfaces, s.live_events, static_cast<long long>(sim::now_ns()));
    // The run's last clock reading is its end reading: what follows is the player's release.
    std::fprintf(stderr, "sim-stats: end-readings-ns=%lld\n",
                 static_cast<long long>(s.last_counter_read_ns));
}

}  // namespace

int main(int argc, char** argv) {
    const sim_settings settings = parse_sim_options(argc, argv);
    if (settings.help) {
        std::fputs(sim_usage().c_str(), stdout);
        return 0;
    }
    sim::start(settings.scenario);
    int status = settings.trace ? run_sim_trace(settings) : run_clockdrift(stdout, stderr);
    std::fflush(stdout);
    if (settings.stats) print_stats();
    exit_clockdrift(status);
}
