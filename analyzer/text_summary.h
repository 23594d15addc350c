// The analysis as a person reads it, after the report: the card's rate against each clock with
// its bound, the start offsets, the glitches, and the final line taken apart.
#pragma once

#include <cstdio>

#include "analysis.h"

void write_text_summary(std::FILE* out, const analysis& a);
