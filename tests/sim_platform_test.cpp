// The contract that the simulated platform keeps, the same one the player relies on from the real
// DirectSound: cursor, notifications, status, locks, waits and clocks, and the test seams.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "card_fixture.h"

namespace {

using sim::call;

// The default 10 ms step is 1920 bytes at 192 000 bytes a second, so nothing shows at 9 ms. At
// 1010 ms the cursor has gone a whole 192 000-byte lap plus one step, and 20 ms after the resume
// adds two steps.
TEST_F(card_test, CursorMovesInStepsWrapsAndStandsStillWhileStopped) {
    open(virtual_card());  // 10 ms steps by default
    EXPECT_EQ(cursor(), 0u);
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    sim::advance_time(9 * ms_ns);
    EXPECT_EQ(cursor(), 0u);
    sim::advance_time(1 * ms_ns);
    EXPECT_EQ(cursor(), 1920u);
    sim::advance_time(1000 * ms_ns);
    EXPECT_EQ(cursor(), 1920u) << "a whole lap later";
    ASSERT_EQ(buf->Stop(), DS_OK);
    EXPECT_FALSE(playing());
    sim::advance_time(500 * ms_ns);
    EXPECT_EQ(cursor(), 1920u);
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    sim::advance_time(20 * ms_ns);
    EXPECT_EQ(cursor(), 1920u + 3840u) << "resumes where it stood";
}

// A wake comes when the cursor reaches the offset, at 192 bytes a millisecond: 12 000 bytes is
// 62.5 ms with no step, and 96 000 bytes is 500 ms. Each later lap wakes exactly 1000 ms after the
// one before.
TEST_F(card_test, WaitsWakeWhenTheCursorReachesANotificationOnEveryLap) {
    struct {
        double granularity_ms;
        DWORD offset;
        std::int64_t first_wake_ns;
    } const cases[] = {
        {0, 12000, 62500 * 1000},
        {10, 96000, 500 * ms_ns},
        {10, 12000, 70 * ms_ns},  // the cursor steps over 12 000, from 11 520 to 13 440
        {0, 0, 0},                // offset 0, where Play finds the cursor, is reached at once
    };
    for (const auto& c : cases) {
        sim::scenario s = virtual_card();
        s.granularity_ms = c.granularity_ms;
        open(s);
        notify_at({c.offset});
        ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        for (int lap = 0; lap < 3; ++lap) {
            ASSERT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
            EXPECT_EQ(sim::now_ns(), c.first_wake_ns + lap * 1000 * ms_ns)
                << "granularity " << c.granularity_ms << " offset " << c.offset << " lap " << lap;
        }
        close_device();
    }
}

// The positions sit at 0, 250, 500 and 750 ms. Within 1500 ms the cursor crosses 250, 500, 750,
// 1000, 1250 and 1500 ms, yet the auto-reset event stays set only once.
TEST_F(card_test, CrossingsSetTheAutoResetEventOnceUntilItIsConsumed) {
    open(virtual_card());
    notify_at({0, 48000, 96000, 144000});
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    sim::advance_time(1500 * ms_ns);
    EXPECT_EQ(sim::get_stats().notifications, 7u) << "0 at Play, then six crossings";
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

// Virtual time jumps to the deadline when nothing can come first: to 250 ms before Play, then to
// 350 ms. The position lies 500 ms after Play at 250 ms, so it wakes the wait at 750 ms.
TEST_F(card_test, AWaitWithATimeOutJumpsToItWhenNothingComesFirst) {
    open(virtual_card());
    notify_at({96000});
    EXPECT_EQ(WaitForSingleObject(event, 250), WAIT_TIMEOUT);
    EXPECT_EQ(sim::now_ns(), 250 * ms_ns);
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(sim::now_ns(), 750 * ms_ns);
}

// The buffer is never played, so nothing can move the cursor onto 96 000, and the infinite wait
// dies with a message instead of hanging.
TEST_F(card_test, AWaitThatNothingCanEverWakeEndsTheTestInsteadOfHanging) {
    open(virtual_card());
    notify_at({96000});
    EXPECT_DEATH(WaitForSingleObject(event, INFINITE), "nothing will ever set");
}

// Each byte holds its frame index within the ring, truncated to 8 bits, so the log must repeat the
// ring from byte 0. 1500 ms at 192 bytes a millisecond is 288 000 bytes.
TEST_F(card_test, ThePlayedLogHoldsWhatTheCursorPassedAcrossLaps) {
    sim::scenario s = virtual_card();
    s.record_played = true;
    open(s);
    fill_ring([](DWORD i) { return static_cast<std::uint8_t>(i / 4); });
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    sim::advance_time(1500 * ms_ns);
    const std::vector<std::uint8_t>& played = sim::played_bytes();
    ASSERT_EQ(played.size(), 288000u);
    for (std::size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(played[i], static_cast<std::uint8_t>((i % ring) / 4)) << "byte " << i;
}

// A stopped device stops its cursor and refuses Play with DSERR_NODRIVER, while a frozen one still
// says it plays. Both stand at 57 600 bytes, 0.3 s into the ring, and neither reaches 96 000.
TEST_F(card_test, TheDeviceGoesAwayInTwoWays) {
    {
        sim::scenario s = virtual_card();
        s.stop_device_at_s = 0.3;
        open(s);
        notify_at({96000, 144000});
        ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_TIMEOUT)
            << "no notification after the loss";
        EXPECT_FALSE(playing());
        EXPECT_EQ(cursor(), 57600u) << "stopped where it was at 0.3 s";
        EXPECT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DSERR_NODRIVER);
        close_device();
    }
    {
        sim::scenario s = virtual_card();
        s.freeze_device_at_s = 0.3;
        open(s);
        notify_at({96000, 144000});
        ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_TIMEOUT);
        EXPECT_TRUE(playing()) << "a stalled device still claims to play";
        EXPECT_EQ(cursor(), 57600u);
        sim::advance_time(5000 * ms_ns);
        EXPECT_EQ(cursor(), 57600u);
    }
}

// A fault counts calls of its own kind, so before + 2 strikes the second GetStatus from here. The
// Play fault lasts from its second call on.
TEST_F(card_test, PlantedFaultsHitTheNthCallOnceOrFromThenOn) {
    open(virtual_card());
    const std::uint64_t before = sim::calls_of(call::GetStatus);
    sim::plant(fail_call(call::GetStatus, static_cast<std::uint32_t>(before) + 2));
    sim::plant(fail_call_with(call::Play, 2, DSERR_BUFFERLOST, true));
    DWORD status = 0;
    EXPECT_EQ(buf->GetStatus(&status), DS_OK);
    EXPECT_EQ(buf->GetStatus(&status), E_FAIL);
    EXPECT_EQ(buf->GetStatus(&status), DS_OK) << "a one-off fault strikes once";
    EXPECT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
    EXPECT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST) << "a lasting fault stays";

    // Planted faults reach the free functions too: a failed CreateEventW gives a null handle, and
    // a failed wait gives WAIT_FAILED.
    sim::plant(fail_call(call::CreateEventW, 2));
    sim::plant(fail_call(call::WaitForSingleObject, 1));
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
}

// The tick starts 51 ms short of wrapping; 100 ms later, six 15.625 ms steps (93.75 ms) carry it
// past 2^32 to 42. At 1000 ppm the multimedia time reads 100.1 ms as 100 and 100 s as 100 100 ms.
// At -20 ppm the counter loses 6 000 000 of its 300 000 000 000 counts in 100 s.
TEST_F(sim_test, PcClocksDriftTickInStepsAndWrap) {
    sim::scenario s = virtual_card();
    s.tick.step_ms = 15.625;
    s.tick.start_ms = 4294967295.0 - 50;  // wraps 51 ms in
    s.mm_time.ppm = 1000;
    s.qpc_frequency = 3000000000;
    s.qpc_ppm = -20;
    use(s);
    EXPECT_EQ(GetTickCount(), 4294967245u);
    EXPECT_EQ(timeGetTime(), 0u);
    sim::advance_time(100 * ms_ns);
    EXPECT_EQ(GetTickCount(), 42u) << "6 whole steps of 15.625 ms = 93 ms, past the wrap";
    EXPECT_EQ(timeGetTime(), 100u);
    sim::advance_time(99900 * ms_ns);
    EXPECT_EQ(timeGetTime(), 100100u);
    LARGE_INTEGER f{};
    LARGE_INTEGER q{};
    EXPECT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 3000000000);
    EXPECT_TRUE(QueryPerformanceCounter(&q));
    EXPECT_EQ(q.QuadPart, 300000000000 - 6000000);

    // A zero frequency makes both counter queries fail, and the counter reads 0.
    s.qpc_frequency = 0;
    use(s);
    EXPECT_FALSE(QueryPerformanceFrequency(&f));
    EXPECT_FALSE(QueryPerformanceCounter(&q));
    EXPECT_EQ(q.QuadPart, 0);
}

// Every call's name maps back to that call, and an unknown name is refused.
TEST_F(sim_test, CallNamesRoundTrip) {
    for (int i = 0; i < static_cast<int>(call::count); ++i) {
        call c = call::count;
        ASSERT_TRUE(sim::call_from_name(sim::call_name(static_cast<call>(i)), &c));
        EXPECT_EQ(static_cast<int>(c), i);
    }
    call c = call::count;
    EXPECT_FALSE(sim::call_from_name("Lock2", &c));
}

}  // namespace
