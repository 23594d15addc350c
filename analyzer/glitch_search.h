// Where the play cursor jumped against every clock alike: a platform's stall (the cursor stops,
// then goes on from where it stopped) moves every later row's clock-minus-device up by the same
// amount on all three clocks, which drift cannot do and noise does not do for more than a row.
#pragma once

#include <array>
#include <vector>

#include "analysis.h"

// The glitches in the table, in row order. Uses the clocks' moves, fine and step_ms: the fine
// clocks decide (all moving clocks when none is fine), and every other moving clock must move
// with them.
std::vector<glitch> find_glitches(const std::vector<report_row>& table,
                                  const std::array<clock_analysis, clock_count>& clocks);
