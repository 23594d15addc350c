// The analysis as a picture a browser opens: device time (s) across, clock minus device (ms) up,
// one colour per clock, the rows as points and the fitted lines through them, the glitches marked
// and the three rates in the title. One self-contained SVG file.
#pragma once

#include <string>

#include "analysis.h"

std::string svg_plot(const analysis& a);
