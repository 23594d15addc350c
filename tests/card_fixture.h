// Tests of the simulated card itself, through the platform's own calls.
#pragma once

#include <vector>

#include "sim_fixture.h"

constexpr DWORD ring = contract::ring_bytes;

// The device fixture on a card that runs as the test says.
class card_test : public sim_test {
   protected:
    void open(const sim::scenario& s) {
        use(s);
        open_device();
    }

    void notify_at(const std::vector<DWORD>& offsets) {
        ASSERT_EQ(set_notifications(buf, event, offsets), DS_OK);
    }

    DWORD cursor() { return play_cursor(buf); }
    bool playing() { return is_playing(buf); }
};
