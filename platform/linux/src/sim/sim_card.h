// The simulated card: its play cursor is a pure function of card time (card_model.h), and it plays
// only when the machine asks it to, up to "now" on the machine's time base. So a wait knows
// exactly when the card will next set its event, and virtual time can jump there.
#pragma once

#include <cstdint>
#include <vector>

#include "card.h"
#include "card_model.h"

namespace linux_platform {

class sim_card final : public card {
   public:
    // `ring` is the buffer's memory: what the card plays, and records as heard when asked to.
    sim_card(const std::vector<std::uint8_t>& ring, const WAVEFORMATEX& format);

    void set_notifications(const std::vector<DSBPOSITIONNOTIFY>& notes) override;
    HRESULT play() override;
    void stop() override;
    bool playing() override { return playing_; }
    DWORD play_cursor() override;
    DWORD write_cursor() override;
    void play_until(std::int64_t t_ns);
    std::int64_t next_signal(const event_object* ev) const;

   private:
    DWORD cursor() const;
    void show_position();
    void hand_on(std::int64_t advanced);

    const std::vector<std::uint8_t>& ring_;
    std::vector<DSBPOSITIONNOTIFY> notes_;
    cursor_clock clock_;
    std::vector<overshoot_span> overshoots_;
    bool playing_ = false;
    std::int64_t anchor_pos_ = 0;  // cursor offset when playback last started (or stood still)
    std::int64_t anchor_c_ = 0;    // card time playback last started
    std::int64_t seen_ = 0;        // bytes played since then that the card has accounted for
    // Bytes since then that the position has shown and the card has handed on: seen_, or more
    // while the position overshoots; it never goes back.
    std::int64_t shown_ = 0;
};

}  // namespace linux_platform
