// The ring seen as an unwrapped line of bytes: offset o of a ring of ring_bytes stands at
// o + k * ring_bytes. Both cards count the notification positions their cursor crosses this way.
#pragma once

#include <cstdint>

namespace linux_platform {

// Division that rounds toward minus infinity, for positions before a ring's start.
std::int64_t floor_div(std::int64_t a, std::int64_t b);

// How often `offset` lies in (from, to].
std::int64_t crossings(std::int64_t offset, std::int64_t ring_bytes, std::int64_t from,
                       std::int64_t to);
// The first position after `from` at which `offset` lies.
std::int64_t next_crossing(std::int64_t offset, std::int64_t ring_bytes, std::int64_t from);

}  // namespace linux_platform
