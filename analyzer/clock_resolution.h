// The step a clock counts in, learnt from its readings: a tick count steps by 1 ms, by 1/300 s, by
// 4 or 10 ms (Linux's coarse clock at 1000, 300, 250 or 100 Hz), by 15.625 ms (Windows at 64 Hz),
// or by whatever its platform makes it; the readings show which.
#pragma once

#include <cstdint>
#include <vector>

// The timer rates whose steps are looked for, in whole Hz: a clock that counts coarser than a ms
// counts the interrupts of a timer, whose rate a kernel sets in whole Hz (Windows 64, Linux's HZ
// 100, 250, 300 or 1000). Windows' 64 Hz is the slowest a PC counts time by, and 300 Hz the
// fastest short of 1000: a finer step (2 ms) is read as whole ms, and rows a whole number of ms
// apart would fit its grid as readily as a clock's own steps.
constexpr int slowest_timer_hz = 63;
constexpr int fastest_timer_hz = 300;

// The coarsest step 1000 / f ms, for a whole f from slowest_timer_hz to fastest_timer_hz, whose
// grid holds every reading, where chance cannot explain that; 1 (whole ms) otherwise. `readings`
// are a column's readings less its start reading, which is one of them too (0).
//
// A clock that counts in steps of s ms, read in whole ms, reads floor(c + k s) for whole k and a c
// of its own: every reading, less the start reading, lies within the same 1 ms wide stretch of the
// grid of s. A finer clock spreads its readings over the whole grid as its phase moves against
// the grid: rows 5 s apart are a whole number of steps of any of these grids apart, so its phase
// moves as the clock drifts against the rows, and a finer clock whose readings drifted less than a
// ms against the rows over the run fits every grid: nothing in its readings rules out a coarse
// step, and its bound allows for the coarsest.
double learn_step_ms(const std::vector<std::int64_t>& readings);

// How far a reading may lag the clock it reads: a step, and a ms more where the steps do not fall
// on whole ms (the reading is the step's start truncated to the ms).
double reading_lag_ms(double step_ms);
