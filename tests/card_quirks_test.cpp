// The simulated card misbehaving the ways real platforms do: a cursor that leads what is heard,
// steps out of phase with Play, a mixer that stalls, wakes that come late, buffers that are lost,
// and a device whose closing blocks once it stopped answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "card_fixture.h"

namespace {

// At Play the cursor jumps the lead ahead, and the notification positions it jumps over are
// crossed: the platform has handed that much on.
TEST_F(card_test, ALeadingCursorJumpsAheadAtPlay) {
    sim::scenario s = virtual_card();
    s.cursor_lead_ms = 70;
    open(s);
    notify_at({12000});
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(cursor(), 70u * 192);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "62.5 ms jumped over";
    sim::advance_time(10 * ms_ns);
    EXPECT_EQ(cursor(), 80u * 192);
}

// What is heard trails a leading cursor by its lead: the bytes it passed are handed on (writing
// the ring there afterwards changes nothing), and a Stop drops what was handed on and not yet
// heard, as Wine's DirectSound does when it stops a stream.
TEST_F(card_test, ALeadingCursorIsHeardLaterAndAStopDropsWhatWasNotHeard) {
    sim::scenario s = virtual_card();
    s.granularity_ms = 0;
    s.cursor_lead_ms = 50;
    s.record_played = true;
    open(s);
    fill_ring([](DWORD i) { return static_cast<std::uint8_t>(i / 4); });
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    sim::advance_time(100 * ms_ns);  // the cursor at 150 ms of sound, the ear at 100 ms

    // Overwriting what the cursor passed comes too late to be heard.
    LPVOID p1 = nullptr;
    LPVOID p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
    ASSERT_EQ(buf->Lock(0, 150 * 192, &p1, &n1, &p2, &n2, 0), DS_OK);
    std::fill_n(static_cast<std::uint8_t*>(p1), n1, 0xEE);
    ASSERT_EQ(buf->Unlock(p1, n1, p2, n2), DS_OK);
    ASSERT_EQ(buf->Stop(), DS_OK);

    const std::vector<std::uint8_t>& heard = sim::played_bytes();
    ASSERT_EQ(heard.size(), 100u * 192) << "the last 50 ms handed on were never heard";
    for (std::size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], static_cast<std::uint8_t>(i / 4)) << "byte " << i;
}

// The mixer's stalls stop the cursor and its notifications; afterwards it goes on from where it
// stood, and the status says playing throughout.
TEST_F(card_test, AStallHoldsTheCursorAndItsNotifications) {
    sim::scenario s = virtual_card();
    s.granularity_ms = 0;
    s.stalls = {{0.05, 40}};
    open(s);
    notify_at({12000});
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    sim::advance_time(70 * ms_ns);
    EXPECT_EQ(cursor(), 50u * 192) << "stalled from 50 ms to 90 ms";
    EXPECT_TRUE(playing());
    ASSERT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(sim::now_ns(), 102500 * 1000) << "62.5 ms of sound, 40 ms late";
}

// Waits that block end late, by a seeded random amount within the latency: the same seed gives
// the same wakes. A wait that does not block is not late.
TEST_F(card_test, WakesComeLateBySeededAmounts) {
    auto wake_times = [&](std::uint64_t seed) {
        sim::scenario s = virtual_card();
        s.granularity_ms = 0;
        s.wake_latency_ms = 20;
        s.seed = seed;
        open(s);
        notify_at({48000, 96000, 144000, 0});
        EXPECT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "0, where Play found the cursor";
        std::vector<std::int64_t> late;
        for (int k = 1; k <= 12; ++k) {
            const std::int64_t before = sim::now_ns();
            EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
            const std::int64_t due = std::max(before, k * 250 * ms_ns);  // or already set
            late.push_back(sim::now_ns() - due);
        }
        close_device();
        return late;
    };
    const std::vector<std::int64_t> first = wake_times(7);
    EXPECT_EQ(wake_times(7), first);
    EXPECT_NE(wake_times(8), first);
    for (std::int64_t late : first) {
        EXPECT_GE(late, 0);
        EXPECT_LE(late, 20 * ms_ns);
    }
    EXPECT_GT(*std::max_element(first.begin(), first.end()), 0);

    open(virtual_card());
    const HANDLE set = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(set, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(sim::now_ns(), 0) << "an event already set does not block";
    CloseHandle(set);
}

// A planned late wake hits the first wait that would end at or after its time, once.
TEST_F(card_test, OneWakeComesLateAsPlanned) {
    sim::scenario s = virtual_card();
    s.late_wake = {0.3, 45};
    open(s);
    EXPECT_EQ(WaitForSingleObject(event, 200), WAIT_TIMEOUT);
    EXPECT_EQ(sim::now_ns(), 200 * ms_ns);
    EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
    EXPECT_EQ(sim::now_ns(), 345 * ms_ns) << "ended at 300 ms, woke 45 ms late";
    EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
    EXPECT_EQ(sim::now_ns(), 445 * ms_ns) << "only once";
}

// A lost buffer stops where it stands. Lock and Play say so until Restore, which gives the memory
// back without its contents; played again, it goes on from where it stood.
TEST_F(card_test, ALostBufferStopsAndRestoreDoesNotBringItsContentsBack) {
    sim::scenario s = virtual_card();
    s.lose_buffer_at_s = 0.3;
    open(s);
    fill_ring([](DWORD) { return std::uint8_t{0x11}; });
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    sim::advance_time(500 * ms_ns);
    LPVOID p1 = nullptr;
    LPVOID p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;

    DWORD status = 0;
    ASSERT_EQ(buf->GetStatus(&status), DS_OK);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
    EXPECT_NE(status & DSBSTATUS_BUFFERLOST, 0u);
    EXPECT_EQ(cursor(), 300u * 192);
    EXPECT_EQ(buf->Lock(0, 100, &p1, &n1, &p2, &n2, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);

    ASSERT_EQ(buf->Restore(), DS_OK);
    const std::vector<std::uint8_t> bytes = sim::streaming_buffer_bytes();
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(),
                            [](std::uint8_t b) { return b == sim::restored_byte; }));
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    sim::advance_time(100 * ms_ns);
    EXPECT_EQ(cursor(), 400u * 192);
}

// Closing a device that stopped answering blocks, as it does on a platform whose audio server
// was frozen; a device that answers closes at once.
TEST_F(card_test, ClosingAFrozenDeviceBlocks) {
    for (const double freeze_at_s : {-1.0, 0.2}) {
        sim::scenario s = virtual_card();
        s.freeze_device_at_s = freeze_at_s;
        open(s);
        ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        sim::advance_time(500 * ms_ns);
        close_device();
        const double expected_s = freeze_at_s < 0 ? 0.5 : 0.5 + sim::frozen_release_s;
        EXPECT_EQ(sim::now_ns(), static_cast<std::int64_t>(expected_s * 1e9)) << freeze_at_s;
    }
}

}  // namespace
