// What a program reading `clockdrift-analyze --json` of a trace may rely on, checked field by field
// (trace_json.h), written apart from the code that writes it.
#pragma once

#include <string>
#include <string_view>

// Empty when the text is exactly that shape; otherwise what is wrong.
std::string trace_result_shape_problem(std::string_view json_text);
