// One round of the ALSA card's feeder, apart from the thread and from ALSA itself: (re)start the
// stream if asked, hand on what the device has room for, and learn what is still queued. The
// device is reached through pcm_calls, which alsa_card.cpp fills with ALSA's calls and tests with
// a script, so that underruns, suspends and a device that went away are decided in one place that
// needs no device to test.
#pragma once

#include <cstdint>
#include <vector>

#include "ring_feed.h"

namespace linux_platform {

// The device calls of a round, with ALSA's results: a count, or a negative errno.
class pcm_calls {
   public:
    virtual ~pcm_calls() = default;
    virtual int drop() = 0;
    virtual int prepare() = 0;
    virtual int resume() = 0;
    virtual std::int64_t avail() = 0;                                       // snd_pcm_avail_update
    virtual int avail_delay(std::int64_t* avail, std::int64_t* delay) = 0;  // snd_pcm_avail_delay
    virtual std::int64_t write(const std::uint8_t* frames, std::int64_t count) = 0;  // writei
    // Waits a moment before a suspended device is asked again to resume.
    virtual void rest_before_resume() = 0;
};

struct round_result {
    bool gone = false;       // the device cannot play any more
    std::int64_t delay = 0;  // frames handed on and not yet heard, after this round's writes
};

// Moves plan->fed on by what was handed on; the caller hears the result's delay.
round_result feed_round(pcm_calls& pcm, ring_feed* plan, const std::vector<std::uint8_t>& ring,
                        bool start);

}  // namespace linux_platform
