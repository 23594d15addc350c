// Reports made from a model of the measurement, for testing the estimator on tables whose truth is
// known: a card and three clocks that drift, a cursor that steps and may lead, stalls of the
// platform, reads that come late, and each reading truncated as the real ones are.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "report.h"

struct synthetic_run {
    double card_ppm = 0;
    double clock_ppm[3] = {0, 0, 0};       // tick count, multimedia timer, performance counter
    double clock_step_ms[3] = {1, 1, 1};   // 15.625 for a Windows tick count
    double clock_phase_ms[3] = {0, 0, 0};  // where within its step each clock starts
    double cursor_step_ms = 10;            // of sound; 0: exact
    double lead_ms = 0;                    // the cursor reports this much sound ahead
    double late_ms = 0;                    // each reading comes 0 to this late, evenly
    std::vector<std::pair<double, double>> stalls;  // (at ms of time, for ms): the cursor stops
    // (at ms of time, by ms): the cursor skips ahead, as a sink catching up after a pause does
    std::vector<std::pair<double, double>> skips;
    // (row from 1, by ms): the row's device position reads that much ahead, its clock minus device
    // that much low, as a delay estimate that overshot after a pause makes it
    std::vector<std::pair<int, double>> low_rows;
    int rows = report_rows;
    bool final_line = true;
    std::uint64_t seed = 1;

    // The card's rate against clock c as the analyzer states it, in ppm.
    double true_ppm(int clock) const;
};

report make_report(const synthetic_run& run);
