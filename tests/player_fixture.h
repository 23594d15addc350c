// A player on the simulated card, with a stream whose every frame is different, so that a byte
// written to the wrong place, twice or not at all shows.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "pcm_play_state.h"
#include "sim_fixture.h"

// Frame k of the stream holds k as a little-endian 32-bit word.
inline std::vector<std::uint8_t> counting_stream(std::size_t bytes) {
    std::vector<std::uint8_t> s(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        s[i] = static_cast<std::uint8_t>((i / 4) >> (8 * (i % 4)));
    return s;
}

// What the card played, judged against a counting stream: every frame is silence (all zero), a
// frame of the stream, or neither (memory nobody wrote, or a restored buffer's). The stream's
// frames must come in order, each once: a frame that comes again, or after a later one, is stale
// sound. Frame 0 is all zero too, and counts as silence.
struct played_judgement {
    std::size_t silent = 0;
    std::size_t data = 0;   // stream frames in order
    std::size_t stale = 0;  // stream frames that came again or out of order
    std::size_t foreign = 0;
    std::uint32_t last = 0;  // the last stream frame in order
};

inline played_judgement judge_played(const std::vector<std::uint8_t>& played,
                                     std::size_t stream_bytes) {
    played_judgement j;
    for (std::size_t i = 0; i + 4 <= played.size(); i += 4) {
        const std::uint32_t k = played[i] | played[i + 1] << 8 | played[i + 2] << 16 |
                                static_cast<std::uint32_t>(played[i + 3]) << 24;
        if (k == 0) {
            ++j.silent;
        } else if (k >= stream_bytes / 4) {
            ++j.foreign;
        } else if (k > j.last) {
            ++j.data;
            j.last = k;
        } else {
            ++j.stale;
        }
    }
    return j;
}

inline std::ostream& operator<<(std::ostream& os, const played_judgement& j) {
    return os << j.data << " data frames up to " << j.last << ", " << j.silent << " silent, "
              << j.stale << " stale, " << j.foreign << " foreign";
}

// The two ways a device goes away: the buffer stops, or the cursor freezes while the buffer
// claims to play. An operation caught in either must fail by `fails_by_ns` of virtual time.
struct device_loss {
    const char* how;
    double stop_at_s, freeze_at_s;
    std::int64_t fails_by_ns;

    sim::scenario scenario() const {
        sim::scenario s = virtual_card();
        s.stop_device_at_s = stop_at_s;
        s.freeze_device_at_s = freeze_at_s;
        return s;
    }
};

class player_test : public sim_test {
   protected:
    // A player on a card that runs as `s` says, opened in the measurement format.
    void open(sim::scenario s = virtual_card()) {
        use(s);
        h = create_pcm_play();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->init(h, 48000, 2, 16), 0);
    }

    // Releases the player, for tests that open one per case.
    void close() {
        if (h != nullptr) h->release(h);
        h = nullptr;
    }

    void TearDown() override {
        close();
        sim_test::TearDown();
    }

    PCM_PLAY_STATE* state() { return h->priv; }

    // The player's own buffer.
    bool playing() { return is_playing(state()->buf); }
    DWORD cursor() { return play_cursor(state()->buf); }

    // Pushes `bytes` of `stream` from `from` on, in pushes of `chunk`; the status of the first
    // push that fails, else 0.
    int push_stream(const std::vector<std::uint8_t>& stream, std::size_t from, std::size_t bytes,
                    int chunk) {
        for (std::size_t done = 0; done < bytes; done += static_cast<std::size_t>(chunk)) {
            int n = static_cast<int>(
                std::min<std::size_t>(static_cast<std::size_t>(chunk), bytes - done));
            int status = h->push(h, stream.data() + from + done, n);
            if (status != 0) return status;
        }
        return 0;
    }

    PCM_PLAY* h = nullptr;
};
