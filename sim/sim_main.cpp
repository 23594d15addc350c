// clockdrift-sim: the clockdrift driver on the simulated card and virtual time, so a 100 s run
// takes a fraction of a second. Its options set the scenario; the driver itself reads nothing.
#include <cstdio>

#include "driver.h"
#include "sim_control.h"
#include "sim_options.h"

namespace {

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
    int status = run_clockdrift(stdout, stderr);
    std::fflush(stdout);
    if (settings.stats) print_stats();
    exit_clockdrift(status);
}
