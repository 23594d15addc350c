// A trace's analysis for programs, in the report's shape (json_result.h) where a figure means the
// same, with what only a trace has:
//   {"kind": "trace", "complete": bool, "rows": int, "sound_s": number, "end": string|null,
//    "platform": string, "rate": int, "counter_hz": int,
//    "clocks": {"tick" | "time" | "counter": {
//        "card_ppm": number|null, "bound_ppm": number|null, "strict_bound_ppm": number|null,
//        "offset_ms": number|null, "step_ms": number, "no_rate": string|null,
//        "first_minute": MINUTE|null, "last_minute": MINUTE|null, "rate_changes": bool|null}},
//    "glitches": [{"s": number, "ms": number}]}
// with MINUTE {"card_ppm": number, "bound_ppm": number, "strict_bound_ppm": number}, and nothing
// else. offset_ms is the start lead; "end" the end line's reason, null for a trace
// without one; first_minute, last_minute and rate_changes are null for a run shorter than
// rate_change_least_s or a clock without a rate. Rates and bounds are rounded to 4 places so that
// card_ppm +- bound_ppm holds the interval computed.
#pragma once

#include <string>

#include "trace_analysis.h"

std::string trace_json(const trace_analysis& a);
