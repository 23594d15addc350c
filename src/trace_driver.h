// The tracing run: the measurement run's tone through the same player, for as long as asked, with
// one trace line (trace_format.h) for every position the device reports: its frames exactly and
// each clock in its own finest unit, where the measurement run prints 20 rows in whole ms. A live
// line every 5 s of sound gives the card's rate so far with its bound, and a summary follows the
// run.
#pragma once

#include <cstdint>
#include <cstdio>

struct trace_run {
    std::int64_t seconds = 100;  // of sound
    std::FILE* out = nullptr;    // the trace, every line flushed
    std::FILE* err = nullptr;    // the live line, the summary and a failure
    bool live_rewrites = false;  // `err` is a terminal: the live line rewrites itself in place
    const char* platform = "";   // named in the trace's header
    // Called after every block handed to the player, with the count so far; may be null. The
    // simulator interrupts a run in virtual time through it.
    void (*after_push)(std::int64_t pushes) = nullptr;
    // On a virtual clock the first minutes' live analyses are waited for (they are quick), so that
    // a simulated run's output is the same from run to run; a real run's player never waits.
    bool wait_for_live = false;
};

// 0 after a complete or interrupted run, 1 after a failure (one line on `err`), 2 when the trace
// could not be written.
int run_trace(const trace_run& run);

// Ends a run under way as Ctrl-C does: no more sound is handed on, what is queued stops at once,
// the trace ends "interrupted" and the summary follows. Safe in a signal handler.
void interrupt_trace();

// Installs interrupt_trace as the handler of Ctrl-C (SIGINT); a second Ctrl-C ends the process.
void interrupt_trace_on_ctrl_c();
