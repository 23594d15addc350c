/*
 * Reads one clock's column from a table row or from the final line, numbers each row's segment
 * from the rows where glitches start, and turns a table into the points the floor fits take:
 * device position against clock minus device, with each row's segment.
 */
#include "clock_columns.h"

#include <algorithm>

std::int64_t clock_reading(const report_row& row, int clock) {
    // Any index other than 0 or 1 reads the performance counter.
    return clock == 0 ? row.tick : clock == 1 ? row.time : row.counter;
}

std::int64_t final_figure(const report_diff& diff, int clock) {
    return clock == 0 ? diff.tick : clock == 1 ? diff.time : diff.counter;
}

std::vector<int> segments_from(const std::vector<int>& starts, int rows) {
    std::vector<int> segment(static_cast<std::size_t>(std::max(rows, 0)), 0);
    // A row's segment is how many starts lie at or before it: with starts {3, 7}, row 5 counts one
    // and lies in segment 1, and row 7 lies in segment 2.
    for (int k = 0; k < rows; ++k)
        segment[k] = static_cast<int>(
            std::count_if(starts.begin(), starts.end(), [&](int s) { return s <= k; }));
    return segment;
}

std::vector<floor_point> clock_points(const std::vector<report_row>& table, int clock,
                                      const std::vector<int>& segment) {
    std::vector<floor_point> points;
    // `segment` is indexed by row, so it needs an entry for every table row.
    for (std::size_t k = 0; k < table.size(); ++k)
        points.push_back({static_cast<double>(table[k].device),
                          static_cast<double>(clock_reading(table[k], clock) - table[k].device),
                          segment[k]});
    return points;
}
