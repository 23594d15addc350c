// The project's one seeded generator: splitmix64. Small, and the same numbers from every compiler,
// library and platform (the standard library's distributions differ between libraries), so that a
// seeded run or test repeats exactly wherever it runs.
#pragma once

#include <cstdint>

struct seeded_random {
    std::uint64_t state;

    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n); 0 when n is 0.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }

    // Uniform in [0, 1), from the top 53 bits.
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

    // Uniform in [low, high).
    double uniform(double low, double high) { return low + (high - low) * unit(); }
};
