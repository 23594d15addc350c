// The contract cases on the stand-in: virtual time, so that a wait jumps straight to its end and
// no case depends on how fast the machine is.
#include <gtest/gtest.h>

#include "platform_under_test.h"
#include "standin_control.h"

void begin_platform_case() {
    standin::scenario s;
    s.clock = standin::time_base::virtual_;
    standin::start(s);
}

void end_platform_case() {
    const standin::stats s = standin::get_stats();
    EXPECT_EQ(s.live_interfaces, 0) << "an interface was not released";
    EXPECT_EQ(s.live_events, 0) << "an event was not closed";
}
