#include "feed_round.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace linux_platform {

namespace {

// An error that no retry mends: the server went away, the card was unplugged.
bool fatal_error(std::int64_t err) {
    return err < 0 && err != -EAGAIN && err != -EPIPE && err != -ESTRPIPE;
}

// Back to a playable state after an underrun or a suspend; false when the device is gone.
bool recover(pcm_calls& pcm, std::int64_t err) {
    if (err == -ESTRPIPE) {
        int r;
        while ((r = pcm.resume()) == -EAGAIN)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (r >= 0) return true;
    }
    return pcm.prepare() >= 0;
}

// Hands on up to `avail` frames from where the ring was handed on up to, in stretches that stop
// at the ring's end. A device that ran dry meanwhile is prepared again and filled afresh: with
// the whole buffer in, it starts by itself. False when the device is gone.
bool write_frames(pcm_calls& pcm, ring_feed* plan, const std::vector<std::uint8_t>& ring,
                  std::int64_t avail) {
    std::int64_t left = avail;
    bool recovered = false;
    while (left > 0) {
        const ring_span span = next_span(*plan, left);
        if (span.frames <= 0) break;
        const std::int64_t n = pcm.write(ring.data() + span.offset, span.frames);
        if (n == -EAGAIN) break;
        if (n < 0) {
            if (fatal_error(n) || recovered || !recover(pcm, n)) return false;
            recovered = true;
            left = pcm.avail();
            if (left < 0) return false;
            continue;
        }
        plan->fed += n;
        left -= n;
        if (n < span.frames) break;
    }
    return true;
}

// A stream that is prepared and not started: it has no delay to tell (the PulseAudio plugin
// answers -EIO), and the fill that goes in now starts it.
round_result fill_prepared(pcm_calls& pcm, ring_feed* plan, const std::vector<std::uint8_t>& ring,
                           std::int64_t unheard_before) {
    round_result r;
    const std::int64_t fed_before = plan->fed;
    const std::int64_t avail = pcm.avail();
    r.gone = avail < 0 || !write_frames(pcm, plan, ring, avail);
    r.delay = unheard_before + (plan->fed - fed_before);
    return r;
}

}  // namespace

round_result feed_round(pcm_calls& pcm, ring_feed* plan, const std::vector<std::uint8_t>& ring,
                        bool start) {
    if (start) {
        pcm.drop();
        if (pcm.prepare() < 0) return {true, plan->fed - plan->heard};
        return fill_prepared(pcm, plan, ring, plan->fed - plan->heard);
    }
    // Room and what is still queued in one call: each call into the PulseAudio plugin takes its
    // main loop's lock.
    std::int64_t avail = 0;
    std::int64_t delay = 0;
    const int err = pcm.avail_delay(&avail, &delay);
    if (err < 0) {
        if (fatal_error(err) || !recover(pcm, err)) return {true, plan->fed - plan->heard};
        // The device ran dry (the feeder came late): it played silence meanwhile and has played
        // all that was handed on. It plays on from where the ring was handed on up to.
        return fill_prepared(pcm, plan, ring, 0);
    }
    const std::int64_t fed_before = plan->fed;
    round_result r;
    r.gone = !write_frames(pcm, plan, ring, avail);
    // The delay was read before this round's frames went in.
    r.delay = delay + (plan->fed - fed_before);
    return r;
}

}  // namespace linux_platform
