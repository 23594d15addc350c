// Where the play cursor jumped against the clocks: a change-point search over clock-minus-device.
//
// A platform that stalls (its mixer, the sound server, or the program itself stopped for a while)
// moves every later row's clock-minus-device by the same amount on every clock: up when the cursor
// stood still, down when it caught up afterwards. Between the jumps the rows lie on one straight
// line of the clocks' common drift, with noise that is mostly late (a cursor that reports its last
// step, a row read late) but now and then low (a platform whose delay estimate overshoots after a
// pause).
//
// The search scores a cut of the rows into segments by how far each row lies from its segment's
// level (in units of the noise's scale, each row's part capped so that one odd row costs a fixed
// amount however far off it is) plus a fixed price per cut, at slopes across the allowed range
// (a grid, the slopes of neighbouring rows, and golden sections about the best), and takes the
// cheapest: a jump is cut when it pays for itself, a single odd row stays an odd row (cutting it
// out would take two cuts), and a jump before the last row is cut when it is larger than an odd
// row could be. The cheapest cut at a slope is found exactly by optimal partitioning, which costs
// up to the cube of the rows per slope: quick for a report's 20 rows, not for thousands.
#pragma once

#include <vector>

struct series_point {
    double x = 0;  // the device's position, ms
    double y = 0;  // clock minus device, ms
};

struct step_search_result {
    std::vector<int> starts;  // the first row of every segment after the first, in order
    std::vector<bool> odd;    // rows far off their segment's level, as the cut was searched
    double slope = 0;         // the common slope the cut was made at
    double scale_ms = 0;      // the noise's scale the cut was made at
};

// `floor_scale_ms` is the least scale the noise can have: what the readings' truncation alone
// spreads them by. `largest_slope` bounds the slopes tried (the drift no clock exceeds).
step_search_result search_steps(const std::vector<series_point>& rows, double floor_scale_ms,
                                double largest_slope);
