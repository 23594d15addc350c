// What a program reading `clockdrift-analyze --json` may rely on, checked field by field:
//   {"complete": bool, "rows": int, "clocks": {"tick" | "time" | "counter": {"card_ppm":
//   number|null, "bound_ppm": number|null, "offset_ms": number|null, "diff_ms": int|null}},
//   "glitches": [{"row": int, "ms": number}]}, and nothing more.
#pragma once

#include <string>
#include <string_view>

// Empty when the text is exactly that; otherwise what is wrong.
std::string result_shape_problem(std::string_view json_text);
