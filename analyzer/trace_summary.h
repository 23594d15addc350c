// A trace's analysis as a person reads it: the card's rate against each clock with its bound, the
// start lead, the glitches, the first and last minutes compared, and how far the run got.
#pragma once

#include <cstdio>

#include "trace_analysis.h"

void write_trace_summary(std::FILE* out, const trace_analysis& a);
