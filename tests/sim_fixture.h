// A fresh simulated machine on virtual time for every test, and a check that the test left no
// interface or event behind: the device fixture on the simulated card (platform_sim.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "dsound_fixture.h"
#include "sim_control.h"

inline sim::scenario virtual_card() {
    sim::scenario s;
    s.clock = sim::time_base::virtual_;
    return s;
}

inline sim::fault fail_call(sim::call c, std::uint32_t nth, bool always = false) {
    sim::fault f;
    f.target = c;
    f.nth = nth;
    f.always = always;
    return f;
}

inline sim::fault fail_call_with(sim::call c, std::uint32_t nth, std::int32_t result,
                                 bool always = false) {
    sim::fault f = fail_call(c, nth, always);
    f.has_result = true;
    f.result = result;
    return f;
}

constexpr std::int64_t ms_ns = 1000000;

class sim_test : public contract::device_test {
   protected:
    // Starts again with the scenario the test wants.
    static void use(const sim::scenario& s) { sim::start(s); }
};
