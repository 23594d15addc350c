// The program's pauses (sim::program_pause): stretches of host time in which its thread does not
// run, as when the whole process is stopped and continued. In virtual time the thread only lets
// time pass while it waits, so a pause shows where a wait would let it go again.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_control.h"

namespace linux_platform {

// When a thread that the platform would let go at host time t_ns runs again: at t_ns, or as the
// pause that t_ns falls in ends, and when that falls in another pause, as that one ends.
inline std::int64_t program_resumes_at(const std::vector<sim::program_pause>& pauses,
                                       std::int64_t t_ns) {
    for (bool moved = true; moved;) {
        moved = false;
        for (const sim::program_pause& p : pauses) {
            const auto at = static_cast<std::int64_t>(p.at_s * 1e9);
            const auto end = at + static_cast<std::int64_t>(p.ms * 1e6);
            if (t_ns >= at && t_ns < end) {
                t_ns = end;
                moved = true;
            }
        }
    }
    return t_ns;
}

}  // namespace linux_platform
