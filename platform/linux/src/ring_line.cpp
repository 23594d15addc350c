/*
 * Integer position arithmetic on the unwrapped ring line, built on one floor division.
 */
#include "ring_line.h"

namespace linux_platform {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // Division truncates toward zero: -7 / 4 gives -1, so a remainder with opposite signs steps q
    // down to -2.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t crossings(std::int64_t offset, std::int64_t ring_bytes, std::int64_t from,
                       std::int64_t to) {
    if (to <= from) return 0;
    return floor_div(to - offset, ring_bytes) - floor_div(from - offset, ring_bytes);
}

std::int64_t next_crossing(std::int64_t offset, std::int64_t ring_bytes, std::int64_t from) {
    return offset + (floor_div(from - offset, ring_bytes) + 1) * ring_bytes;
}

}  // namespace linux_platform
