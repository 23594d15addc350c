// The simulated card misbehaving the ways real platforms do: a cursor that leads what is heard,
// steps out of phase with Play, a mixer that stalls, an audio server that pauses and catches up, a
// program that stops altogether, a position that overshoots, wakes that come late, buffers that
// are lost, and a device whose closing blocks once it stopped answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "card_fixture.h"
#include "seeded_random.h"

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

// An audio server's pause holds the cursor like a stall; as it ends, the cursor jumps its catch-up
// ahead at once, crossing the positions on the way. What it jumped over is handed on in that
// burst: heard once, in order, nothing left out.
TEST_F(card_test, AServerPauseHoldsTheCursorThenJumpsItsCatchUp) {
    struct {
        double catchup_ms;
        std::int64_t wake_ms;  // the cursor reaches 62.5 ms of sound
    } const cases[] = {{0, 102500}, {10, 92500}, {25, 90000}, {40, 90000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.catchup_ms);
        sim::scenario s = virtual_card();
        s.granularity_ms = 0;
        s.record_played = true;
        s.server_pauses = {{0.05, 40, c.catchup_ms}};
        open(s);
        fill_ring([](DWORD i) { return static_cast<std::uint8_t>(i / 4); });
        notify_at({12000});
        ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        ASSERT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(sim::now_ns(), c.wake_ms * 1000);
        sim::advance_time(200 * ms_ns - sim::now_ns());
        const auto expected_ms = static_cast<DWORD>(160 + c.catchup_ms);
        EXPECT_EQ(cursor(), expected_ms * 192);
        EXPECT_TRUE(playing());
        const std::vector<std::uint8_t>& heard = sim::played_bytes();
        ASSERT_EQ(heard.size(), expected_ms * 192u);
        for (std::size_t i = 0; i < heard.size(); ++i)
            ASSERT_EQ(heard[i], static_cast<std::uint8_t>(i / 4)) << "byte " << i;
        close_device();
    }
}

// While the whole program stands still its thread does not run: a wait that would end within a
// pause ends as the pause does, pauses that overlap or touch as the last of them, and a wait that
// ends after a pause never sees it.
TEST_F(card_test, AProgramPauseHoldsTheThreadUntilItEnds) {
    sim::scenario s = virtual_card();
    s.program_pauses = {{0.1, 50}, {0.3, 100}, {0.35, 100}, {0.5, 20}, {0.52, 30}, {0.7, 50}};
    open(s);
    struct {
        DWORD timeout_ms;
        std::int64_t ends_ms;
    } const waits[] = {
        {90, 90},    // before the first pause
        {20, 150},   // would end at 110, within 100 to 150
        {200, 450},  // 350, within the two from 300 to 450
        {60, 550},   // 510, within 500 to 520 and then 520 to 550
        {100, 650},  // none
        {150, 800},  // after the pause at 700 to 750, so it never sees it
    };
    for (const auto& w : waits) {
        EXPECT_EQ(WaitForSingleObject(event, w.timeout_ms), WAIT_TIMEOUT);
        EXPECT_EQ(sim::now_ns(), w.ends_ms * ms_ns) << "after waiting " << w.timeout_ms << " ms";
    }
}

// With wakes that come late and pauses all over, the thread never runs inside a pause, and a wait
// that ended inside one goes on exactly as it ends.
TEST_F(card_test, NothingTheProgramDoesFallsInsideAPause) {
    seeded_random random{42};
    sim::scenario s = virtual_card();
    s.wake_latency_ms = 20;
    for (int k = 0; k < 40; ++k)
        s.program_pauses.push_back({0.1 * k + random.uniform(0, 0.05), random.uniform(10, 90)});
    open(s);
    const auto inside = [&](std::int64_t t) {
        for (const sim::program_pause& p : s.program_pauses) {
            const auto at = static_cast<std::int64_t>(p.at_s * 1e9);
            if (t >= at && t < at + static_cast<std::int64_t>(p.ms * 1e6)) return true;
        }
        return false;
    };
    int resumed_at_an_end = 0;
    while (sim::now_ns() < 4 * 1000 * ms_ns) {
        ASSERT_EQ(WaitForSingleObject(event, static_cast<DWORD>(1 + random.below(80))),
                  WAIT_TIMEOUT);
        ASSERT_FALSE(inside(sim::now_ns())) << sim::now_ns();
        for (const sim::program_pause& p : s.program_pauses) {
            resumed_at_an_end += sim::now_ns() == static_cast<std::int64_t>(p.at_s * 1e9) +
                                                      static_cast<std::int64_t>(p.ms * 1e6);
        }
    }
    EXPECT_GT(resumed_at_an_end, 10);
}

// The card does not stop with the program: through a pause longer than a lap it plays the ring
// round and round, what was written long ago included, and a position crossed meanwhile has its
// event set when the thread runs again.
TEST_F(card_test, TheCardPlaysTheRingOnThroughAProgramPause) {
    sim::scenario s = virtual_card();
    s.granularity_ms = 0;
    s.record_played = true;
    s.program_pauses = {{0.05, 1500}};
    open(s);
    fill_ring([](DWORD i) { return static_cast<std::uint8_t>(i / 4); });
    notify_at({12000});
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(sim::now_ns(), 1550 * ms_ns) << "set at 62.5 ms, seen as the pause ends";
    EXPECT_EQ(cursor(), 550u * 192);
    const std::vector<std::uint8_t>& heard = sim::played_bytes();
    ASSERT_EQ(heard.size(), 1550u * 192);
    for (std::size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], static_cast<std::uint8_t>(i % ring / 4)) << "byte " << i;
}

// A position that overshoots reads ahead of the card by the excess in force, and stands still
// rather than run backwards when the excess falls faster than the card plays or between the
// cursor's steps. Notifications keep to the card.
TEST_F(card_test, AnOvershootingPositionNeverRunsBackwards) {
    struct {
        const char* what;
        std::vector<sim::cursor_overshoot> overshoots;
        std::vector<std::pair<int, int>> reads;  // ms since Play, the position in ms of sound
    } const cases[] = {
        {"falling slower than the card plays",
         {{0.1, 300, 1.0}},
         {{99, 90}, {100, 400}, {600, 750}, {1099, 1093}, {1100, 1100}}},
        {"falling faster: it stands still",
         {{0.1, 300, 0.2}},
         {{100, 400}, {200, 400}, {299, 400}, {400, 400}, {410, 410}}},
        {"two in force: the larger",
         {{0.1, 300, 1.0}, {0.5, 250, 0.5}},
         {{400, 610}, {500, 750}, {700, 850}, {900, 960}, {1000, 1030}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::scenario s = virtual_card();
        s.cursor_overshoots = c.overshoots;
        open(s);
        notify_at({57600});  // 300 ms of sound
        ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        std::int64_t position = 0;
        DWORD last = cursor();
        auto read = c.reads.begin();
        for (int t = 1; t <= 1200; ++t) {
            sim::advance_time(ms_ns);
            const DWORD now = cursor();
            const std::int64_t moved = (static_cast<std::int64_t>(now) - last + ring) % ring;
            ASSERT_LT(moved, ring / 2) << "backwards at " << t << " ms";
            position += moved;
            last = now;
            if (read != c.reads.end() && read->first == t) {
                EXPECT_EQ(position, read->second * 192) << "at " << t << " ms";
                ++read;
            }
            const bool crossed = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
            EXPECT_EQ(crossed, t == 300) << "the card reaches 300 ms at 300 ms, at " << t;
        }
        close_device();
    }
}

// What the overshooting position passed is handed on: writing there afterwards changes nothing
// heard. A Stop drops what was handed on and not heard, and the position stays where it read.
TEST_F(card_test, WhatAnOvershootingPositionPassedIsHandedOn) {
    sim::scenario s = virtual_card();
    s.granularity_ms = 0;
    s.record_played = true;
    s.cursor_overshoots = {{0.1, 300, 1.0}};
    open(s);
    fill_ring([](DWORD i) { return static_cast<std::uint8_t>(i / 4); });
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    sim::advance_time(100 * ms_ns);
    ASSERT_EQ(cursor(), 400u * 192);
    fill_ring([](DWORD) { return std::uint8_t{0xEE}; });
    sim::advance_time(400 * ms_ns);
    ASSERT_EQ(cursor(), 680u * 192) << "500 ms, and 180 ms of the excess left";
    ASSERT_EQ(buf->Stop(), DS_OK);
    EXPECT_EQ(cursor(), 680u * 192);
    const std::vector<std::uint8_t>& heard = sim::played_bytes();
    ASSERT_EQ(heard.size(), 500u * 192) << "what the card played, not what the position passed";
    for (std::size_t i = 0; i < 400u * 192; ++i)
        ASSERT_EQ(heard[i], static_cast<std::uint8_t>(i / 4)) << "byte " << i;
    for (std::size_t i = 400u * 192; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0xEE) << i;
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
