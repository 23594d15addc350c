// Where a trace's play cursor jumped against the clocks, found on the floors of its windows (the
// lowest clock minus device in each stretch of device time; see trace_windows.h).
//
// A stall moves every later floor up by the same amount, a cursor that catches up moves them down;
// between the jumps the floors lie on one straight line. Their noise is small and mostly high: a
// window's floor is its freshest reading. What reads low comes in stretches: after a pause a
// platform's delay estimate can overshoot, so that the position reads a few ms ahead, less and less
// over some seconds; a single read may lie far below the rest (under Wine, now and then); and a
// stretch can read high, a platform that ran late for a while.
//
// The search is step_search.h's over many more points: the cheapest cut of the floors into
// segments, each floor costing its distance from its segment's median in units of the noise's
// scale (capped, so that one odd floor costs a fixed amount), plus a price per cut. It is made at
// the slope the caller gives (the floors' own, taken between searches), which keeps it to one
// optimal partitioning, O(n^3) for the few hundred windows. Then, what a cut of levels cannot say:
//   - a segment of one window is a window across a jump, its floor from the few rows on one side;
//   - a short stretch off both its neighbours, which agree, is floors read off (or a stall made
//     up in full), not a jump and a jump back;
//   - a jump the noise could make is taken back;
//   - a short stretch after a jump, lower than what follows by a few ms, is a delay estimate that
//     overshot and settles, which a cut of levels takes for a staircase of small jumps;
//   - one or two floors far below the floors either side, which agree, are left out: too few to
//     pin a floor of their own (a cut beside them goes where the floors either side agree);
//   - after each jump, where the rows resumed after a pause that left none, where the sound began,
//     and where a floor drops far below the few before it (an estimate that jumped ahead on a
//     disturbance the program never saw), the floors that still lie below their segment's level as
//     such an estimate settles are left out (Page's cumulative sum finds where they give way to the
//     level).
#pragma once

#include <vector>

#include "floor_fit.h"

// How long after a pause a platform's delay estimate may take to settle, in device time.
constexpr double settling_ms = 12000;

struct window_cut {
    std::vector<int> segment;  // each window's segment, from 0
    std::vector<bool> odd;     // left out of the fits: read low, or off their segment
    int segments = 1;
    double scale_ms = 0;  // the noise's scale the cut was made at
};

// `windows`: each window's floor (x the device, y clock minus device, ms), in order; their
// segment numbers are not used. `slope`: the floors' common slope, near enough. `least_scale_ms`:
// the least scale the floors' noise can have (what the readings' truncation spreads them by).
// `window_ms`: the windows' width in device time. `resumed`: for each window, whether the sound
// began in it or rows resumed in it after a pause.
window_cut cut_at_glitches(const std::vector<floor_point>& windows, double slope,
                           double least_scale_ms, double window_ms,
                           const std::vector<bool>& resumed);
