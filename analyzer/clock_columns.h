// The report's table as the fits see it: for one clock, each row's device position against the
// clock's reading minus the device's, cut into segments between glitches.
#pragma once

#include <cstdint>
#include <vector>

#include "floor_fit.h"
#include "report.h"

// Column 0 the tick count, 1 the multimedia timer, 2 the performance counter, in ms.
std::int64_t clock_reading(const report_row& row, int clock);
std::int64_t final_figure(const report_diff& diff, int clock);

// Segment numbers for `rows` rows when segments start at the rows (0-based) in `starts`.
std::vector<int> segments_from(const std::vector<int>& starts, int rows);

// x the device, y the clock minus the device; segment[k] for row k.
std::vector<floor_point> clock_points(const std::vector<report_row>& table, int clock,
                                      const std::vector<int>& segment);
