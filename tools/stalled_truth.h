// The truth kept beside a stalled run's report: what the run was made to go through and what its
// sink heard, one "key: value" a line, lists separated by single spaces (empty when there is
// nothing to list):
//
//   card_ppm: -300                     the card's speed against every PC clock (libfaketime)
//   stop_origin: tone                  stops timed from the sink's first tone frame ("start":
//                                      from the program's start)
//   stops: server@12.3:340 program@40.1:220       as planned
//   stops_done: server@12.300:340.1 program@40.100:220.0
//                                      as carried out: SIGSTOP's time from the origin, and ms
//                                      until SIGCONT
//   stops_skipped: program@99:300      planned, not carried out (the program had ended)
//   sink_pause_count: 2
//   sink_pauses_ms: 338.2 221.0        every pause in the sink's recording, in order
//   sink_pauses_at_s: 12.420 40.650    the seconds of tone heard before each
//   sink_pause_total_ms: 559.2
//   tone_in_order: yes                 every tone frame heard once and in order apart from them
//   complete: yes                      the report has every row and its final line
//   program_end: exit 0                (or "signal 9", "killed at the limit", ...)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sink_verdict.h"

// What stalled_run wrote (its log), the sink's verdict and the report as the program printed it.
// nullopt, with the problem, when the log is not one stalled_run writes for a run that started.
std::optional<std::string> make_truth(double card_ppm, std::string_view run_log,
                                      const sink_verdict& sink, std::string_view report,
                                      std::string* problem);
