// The measurement run: plays the tone for the run's length through one player and reports the
// device's play position beside the PC's clocks. The report goes to `out`, a failure to `err`.
#pragma once

#include <cstdio>

// 0 after a complete run, 1 after a failure (one line on `err`).
int run_clockdrift(std::FILE* out, std::FILE* err);

// Ends the process with a run's status. After a failure it ends at once, without the platform's
// unload handlers: the device may be one that its audio server no longer answers for, which the
// player leaves open, and unloading the platform's audio driver with it still open can hang or
// crash the process (seen under Wine: SIGSEGV at exit after the audio server froze).
[[noreturn]] void exit_clockdrift(int status);
