#include "feed_round.h"

#include <algorithm>
#include <cerrno>

namespace linux_platform {

namespace {

// A suspended device (the machine went to sleep) is asked to resume this many times, resting
// between tries (alsa_card.cpp: 10 ms, a second in all); then it is prepared afresh, and one that
// cannot be prepared is gone.
constexpr int resume_tries = 100;

// An error that no retry mends: the server went away, the card was unplugged.
bool fatal_error(std::int64_t err) {
    return err < 0 && err != -EAGAIN && err != -EPIPE && err != -ESTRPIPE;
}

// What a suspended device held is lost, none of it heard: the cursor stays where it was last seen
// and the ring is handed on again from there. False when the device is gone.
bool recover_from_suspend(pcm_calls& pcm, ring_feed* plan) {
    int r = -EAGAIN;
    for (int k = 0; k < resume_tries && r == -EAGAIN; ++k) {
        if (k > 0) pcm.rest_before_resume();
        r = pcm.resume();
    }
    // Resumed or not (-ENOSYS: this device cannot; -EAGAIN: not within a second), it is prepared
    // and filled afresh.
    plan->fed = plan->heard;
    return pcm.prepare() >= 0;
}

// Back to a playable state after an underrun: the device played all it had.
bool recover_from_underrun(pcm_calls& pcm) { return pcm.prepare() >= 0; }

struct written_frames {
    bool gone = false;
    bool refilled = false;       // the device was prepared afresh on the way
    std::int64_t fed_empty = 0;  // with refilled: `fed` when it held nothing
};

// Hands on up to `avail` frames, and no more than may be handed on, from where the ring was
// handed on up to, in stretches that stop at the ring's end. A device that ran dry or was
// suspended meanwhile is prepared again and filled afresh: it starts by itself.
written_frames write_frames(pcm_calls& pcm, ring_feed* plan, const std::vector<std::uint8_t>& ring,
                            std::int64_t avail) {
    written_frames w;
    std::int64_t left = std::min(avail, frames_to_hand_on(*plan));
    while (left > 0) {
        const ring_span span = next_span(*plan, left);
        if (span.frames <= 0) break;
        const std::int64_t n = pcm.write(ring.data() + span.offset, span.frames);
        if (n == -EAGAIN) break;
        if (n < 0) {
            w.gone =
                fatal_error(n) || w.refilled ||
                (n == -ESTRPIPE ? !recover_from_suspend(pcm, plan) : !recover_from_underrun(pcm));
            if (w.gone) return w;
            w.refilled = true;
            w.fed_empty = plan->fed;
            const std::int64_t room = pcm.avail();
            if (room < 0) {
                w.gone = true;
                return w;
            }
            left = std::min(room, frames_to_hand_on(*plan));
            continue;
        }
        plan->fed += n;
        left -= n;
        if (n < span.frames) break;
    }
    return w;
}

// A stream that is prepared and not started: it has no delay to tell (the PulseAudio plugin
// answers -EIO), and the fill that goes in now starts it.
round_result fill_prepared(pcm_calls& pcm, ring_feed* plan, const std::vector<std::uint8_t>& ring,
                           std::int64_t unheard_before) {
    round_result r;
    const std::int64_t fed_before = plan->fed;
    const std::int64_t avail = pcm.avail();
    if (avail < 0) return {true, unheard_before};
    const written_frames w = write_frames(pcm, plan, ring, avail);
    r.gone = w.gone;
    r.delay = w.refilled ? plan->fed - w.fed_empty : unheard_before + (plan->fed - fed_before);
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
    if (err == -ESTRPIPE) {
        if (!recover_from_suspend(pcm, plan)) return {true, plan->fed - plan->heard};
        return fill_prepared(pcm, plan, ring, 0);
    }
    if (err < 0) {
        if (fatal_error(err) || !recover_from_underrun(pcm)) return {true, plan->fed - plan->heard};
        // The device ran dry (the feeder came late, or the writer had written no more): it played
        // silence meanwhile and has played all that was handed on. It plays on from where the ring
        // was handed on up to.
        return fill_prepared(pcm, plan, ring, 0);
    }
    const std::int64_t fed_before = plan->fed;
    const written_frames w = write_frames(pcm, plan, ring, avail);
    round_result r;
    r.gone = w.gone;
    // The delay was read before this round's frames went in.
    r.delay = w.refilled ? plan->fed - w.fed_empty : delay + (plan->fed - fed_before);
    return r;
}

}  // namespace linux_platform
