#include "tone.h"

#include <cmath>
#include <cstdint>

void make_tone(unsigned char* out) {
    for (int k = 0; k < tone_frames; ++k) {
        // Each frame from its own index, in this order of operations: a frame whose exact value is
        // a whole number may come out one nearer zero, and the recording checks hold it to that.
        const double phase = static_cast<double>(2 * tone_hz * k) * 3.141592653589793 /
                             static_cast<double>(sample_rate);
        const auto value = static_cast<std::int32_t>(std::sin(phase) * 8192.0);
        const auto sample = static_cast<std::uint16_t>(value);
        const std::uint32_t frame = sample | (static_cast<std::uint32_t>(sample) << 16);
        for (int b = 0; b < frame_bytes; ++b)
            out[frame_bytes * k + b] = static_cast<unsigned char>(frame >> (8 * b));
    }
}
