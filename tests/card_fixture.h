// Tests of the simulated card itself, through the platform's own calls.
#pragma once

#include <cstdint>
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

    // Writes the whole ring, byte i as byte_at(i).
    template <typename ByteAt>
    void fill_ring(ByteAt byte_at) {
        LPVOID p1 = nullptr;
        LPVOID p2 = nullptr;
        DWORD n1 = 0;
        DWORD n2 = 0;
        ASSERT_EQ(buf->Lock(0, ring, &p1, &n1, &p2, &n2, 0), DS_OK);
        for (DWORD i = 0; i < n1; ++i) static_cast<std::uint8_t*>(p1)[i] = byte_at(i);
        ASSERT_EQ(buf->Unlock(p1, n1, p2, n2), DS_OK);
    }

    DWORD cursor() { return play_cursor(buf); }
    bool playing() { return is_playing(buf); }
};
