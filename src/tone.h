// The test tone: one block that the run plays over and over.
#pragma once

#include "run_format.h"

// tone_ms of a tone_hz sine at a quarter of full scale, the same sample in both channels, as
// little-endian 16-bit frames: tone_bytes bytes.
void make_tone(unsigned char* out);
