#include "sim_card.h"

#include <algorithm>

#include "wide_int.h"
#include "world.h"

namespace linux_platform {

sim_card::sim_card(const std::vector<std::uint8_t>& ring, const WAVEFORMATEX& format)
    : ring_(ring) {
    const scenario& sc = the_world().sc;
    clock_ = make_cursor_clock(format.nSamplesPerSec, format.nBlockAlign, sc.card_ppm,
                               sc.granularity_ms, sc.cursor_phase_ms, sc.cursor_lead_ms);
    for (const cursor_overshoot& o : sc.cursor_overshoots)
        overshoots_.push_back({seconds_to_ns(o.at_s), static_cast<std::int64_t>(o.ms * 1e6),
                               seconds_to_ns(o.over_s)});
}

void sim_card::set_notifications(const std::vector<DSBPOSITIONNOTIFY>& notes) { notes_ = notes; }

HRESULT sim_card::play() {
    if (the_world().device_gone) return DSERR_NODRIVER;
    if (!playing_) {
        playing_ = true;
        anchor_c_ = card_now();
        seen_ = 0;
        shown_ = 0;
        play_until(now());  // the jump ahead of a cursor with a lead
    }
    return DS_OK;
}

// The card halts where its position stands. What it had handed on beyond what is heard (the lead,
// and what an overshooting position passed) is never heard.
void sim_card::stop() {
    if (!playing_) return;
    world& w = the_world();
    if (w.sc.record_played) {
        const auto unheard =
            static_cast<std::size_t>(shown_ - seen_ + std::min(clock_.lead_bytes, seen_));
        w.played.resize(w.played.size() - std::min(unheard, w.played.size()));
    }
    anchor_pos_ = cursor();
    seen_ = 0;
    shown_ = 0;
    playing_ = false;
}

DWORD sim_card::play_cursor() {
    show_position();
    return cursor();
}

// Like a real mixer, the write cursor runs one cursor step ahead while playing.
DWORD sim_card::write_cursor() {
    show_position();
    const std::int64_t lead = playing_ ? clock_.step_frames * clock_.block_align : 0;
    return static_cast<DWORD>((cursor() + lead) % static_cast<std::int64_t>(ring_.size()));
}

// The position reads the cursor plus the overshoot in force, in whole frames; it stands still
// while that sum falls behind what it showed before.
void sim_card::show_position() {
    if (!playing_) return;
    const std::int64_t ahead_ns = overshoot_at(overshoots_, now());
    if (ahead_ns == 0) return;
    const auto frames =
        static_cast<std::int64_t>(static_cast<wide_int>(ahead_ns) * clock_.rate / 1000000000);
    hand_on(seen_ + frames * clock_.block_align);
}

// Moves the cursor up to host time t_ns and sets the events of the notification positions it
// crossed.
void sim_card::play_until(std::int64_t t_ns) {
    if (!playing_) return;
    world& w = the_world();
    const std::int64_t advanced = cursor_advance(clock_, card_time(w.stalls, t_ns) - anchor_c_);
    if (advanced <= seen_) return;
    const auto ring = static_cast<std::int64_t>(ring_.size());
    for (const DSBPOSITIONNOTIFY& n : notes_) {
        const std::int64_t k =
            crossings(n.dwOffset, ring, anchor_pos_ + seen_, anchor_pos_ + advanced);
        if (k == 0) continue;
        w.counts.notifications += static_cast<std::uint64_t>(k);
        if (is_live_event(n.hEventNotify)) signal(static_cast<event_object*>(n.hEventNotify));
    }
    seen_ = advanced;
    hand_on(advanced);
}

// The bytes the position passed are handed on: later writes to the ring no longer change them.
// What is heard trails the cursor by its lead, so the last of them are not heard yet; stop()
// takes back what never will be.
void sim_card::hand_on(std::int64_t advanced) {
    if (advanced <= shown_) return;
    if (the_world().sc.record_played) {
        const auto ring = static_cast<std::int64_t>(ring_.size());
        std::vector<std::uint8_t>& out = the_world().played;
        for (std::int64_t i = anchor_pos_ + shown_; i < anchor_pos_ + advanced;) {
            const std::int64_t at = i % ring;
            const std::int64_t n = std::min(anchor_pos_ + advanced - i, ring - at);
            out.insert(out.end(), ring_.begin() + at, ring_.begin() + at + n);
            i += n;
        }
    }
    shown_ = advanced;
}

std::int64_t sim_card::next_signal(const event_object* ev) const {
    if (!playing_) return -1;
    const world& w = the_world();
    const std::int64_t stop = pending(w.sc.stop_device_at_s, w.device_gone);
    const std::int64_t lost = pending(w.sc.lose_buffer_at_s, w.buffers_lost);
    const auto ring = static_cast<std::int64_t>(ring_.size());
    std::int64_t best = -1;
    for (const DSBPOSITIONNOTIFY& n : notes_) {
        if (n.hEventNotify != ev) continue;
        const std::int64_t at = next_crossing(n.dwOffset, ring, anchor_pos_ + seen_);
        const std::int64_t t =
            host_time(w.stalls, anchor_c_ + time_to_advance(clock_, at - anchor_pos_));
        if (t < 0 || (stop >= 0 && t > stop) || (lost >= 0 && t > lost)) continue;
        if (best < 0 || t < best) best = t;
    }
    return best;
}

DWORD sim_card::cursor() const {
    return static_cast<DWORD>((anchor_pos_ + shown_) % static_cast<std::int64_t>(ring_.size()));
}

}  // namespace linux_platform
