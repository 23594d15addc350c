// The contract cases on the simulated card: virtual time, so that a wait jumps straight to its end and
// no case depends on how fast the machine is.
#include <gtest/gtest.h>

#include "platform_under_test.h"
#include "sim_control.h"

void begin_platform_case() {
    sim::scenario s;
    s.clock = sim::time_base::virtual_;
    sim::start(s);
}

void end_platform_case() {
    const sim::stats s = sim::get_stats();
    EXPECT_EQ(s.live_interfaces, 0) << "an interface was not released";
    EXPECT_EQ(s.live_events, 0) << "an event was not closed";
}
