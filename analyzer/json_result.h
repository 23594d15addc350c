// The analysis for programs (the Wine check, scripts):
//   {"complete": bool, "rows": int,
//    "clocks": {"tick" | "time" | "counter": {"card_ppm": number|null, "bound_ppm": number|null,
//                                             "offset_ms": number|null, "diff_ms": int|null}},
//    "glitches": [{"row": int, "ms": number}]}
// and nothing else. A figure the table cannot support is null. card_ppm and bound_ppm are rounded
// so that card_ppm +- bound_ppm holds the interval computed.
#pragma once

#include <string>

#include "analysis.h"

std::string json_result(const analysis& a);
