// The measurement run: plays the tone for the run's length through one player and reports the
// device's play position beside the PC's clocks. The report goes to `out`, a failure to `err`.
#pragma once

#include <cstdio>

// 0 after a complete run, 1 after a failure (one line on `err`).
int run_clockdrift(std::FILE* out, std::FILE* err);
