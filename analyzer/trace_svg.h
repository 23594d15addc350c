// A trace's analysis as a picture a browser opens: one panel per clock, device time across and the
// windows' floors less the clock's fitted line up (ms), so that a rate that changes over the run
// shows as a curve where a steady one lies flat; the glitches marked, the rates in the title. One
// self-contained SVG file.
#pragma once

#include <string>

#include "trace_analysis.h"

std::string trace_svg(const trace_analysis& a);
