// Letting the queued sound play out, and the play position, on the simulated card.
#include <gtest/gtest.h>

#include <algorithm>

#include "player_fixture.h"

namespace {

using sim::call;

constexpr int period = 12000;  // bytes, 62.5 ms in the measurement format

class drain_test : public player_test {
   protected:
    // An exact cursor (no steps) unless a test asks for steps.
    void open_exact(sim::scenario s = virtual_card()) {
        s.granularity_ms = 0;
        open(s);
    }

    void push_periods(int n) {
        stream = counting_stream(static_cast<std::size_t>(n) * period);
        ASSERT_EQ(push_stream(stream, 0, stream.size(), period), 0);
    }

    // Moves virtual time on until the exact cursor has moved `bytes` since playback started at 0.
    static void play_until_cursor_moved(std::int64_t bytes) {
        const std::int64_t t = bytes * 1000000 / 192;  // 192 bytes per ms
        sim::advance_time(t - sim::now_ns());
    }

    // What was heard: the stream, then only silence.
    void expect_stream_then_silence(std::size_t silent_bytes) const {
        const std::vector<std::uint8_t>& played = sim::played_bytes();
        ASSERT_EQ(played.size(), stream.size() + silent_bytes);
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), played.begin()));
        EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(stream.size()),
                                played.end(), [](std::uint8_t b) { return b == 0; }));
    }

    std::vector<std::uint8_t> stream;
};

constexpr std::int64_t tail_ns = 500 * ms_ns;  // what a drained buffer plays on before it stops
constexpr std::size_t tail_bytes = 96000;

TEST_F(drain_test, TimeOutZeroStopsAtOnceAndWritesNoSilence) {
    open_exact();
    push_periods(5);
    sim::advance_time(100 * ms_ns);
    const std::uint64_t locks = sim::calls_of(call::Lock);
    EXPECT_EQ(h->drain(h, 0), 0);
    EXPECT_FALSE(playing());
    EXPECT_EQ(write_pos(state()), 5 * period);
    EXPECT_EQ(sim::calls_of(call::Lock), locks);
    EXPECT_EQ(sim::now_ns(), 100 * ms_ns);
}

// A stream too short to have started playback is started by the drain and played out.
TEST_F(drain_test, AStreamTooShortToHaveStartedIsPlayedOut) {
    sim::scenario s = virtual_card();
    s.record_played = true;
    open_exact(s);
    push_periods(3);
    ASSERT_FALSE(playing());
    EXPECT_EQ(h->drain(h, -1), 0);
    EXPECT_EQ(sim::now_ns(), 187500 * 1000) << "returned as the last data byte played";
    EXPECT_TRUE(playing()) << "plays on into silence";
    expect_stream_then_silence(0);
    EXPECT_EQ(h->get_position(h), 3 * period / 4);
    EXPECT_EQ(h->drain(h, -1), 0) << "nothing left to play but the tail";
    EXPECT_FALSE(playing());
    EXPECT_EQ(sim::now_ns(), 187500 * 1000 + tail_ns);
    expect_stream_then_silence(tail_bytes);
}

TEST_F(drain_test, AShortTimeOutReturnsWhilePlayingAndASecondDrainFinishes) {
    sim::scenario s = virtual_card();
    s.record_played = true;
    open_exact(s);
    push_periods(10);  // 625 ms of sound
    EXPECT_EQ(h->drain(h, 100), 2);
    EXPECT_TRUE(playing());
    // Elapsed time comes from the 1 ms tick count, read after a wake at 62.5 ms.
    EXPECT_GE(sim::now_ns(), 100 * ms_ns);
    EXPECT_LT(sim::now_ns(), 101 * ms_ns);
    EXPECT_EQ(write_pos(state()), 10 * period) << "data goes on at the data end";
    EXPECT_GE(state()->pad_end, 16 * period) << "silence up to the cursor";
    EXPECT_EQ(written(state()), 10 * period);

    EXPECT_EQ(h->drain(h, -1), 0);
    EXPECT_EQ(sim::now_ns(), 625 * ms_ns) << "returned as the last data byte played";
    expect_stream_then_silence(0);
    EXPECT_EQ(h->get_position(h), 10 * period / 4);
    EXPECT_EQ(h->drain(h, -1), 0) << "the tail, then the stop";
    EXPECT_FALSE(playing());
    EXPECT_EQ(sim::now_ns(), 625 * ms_ns + tail_ns);
    EXPECT_EQ(h->drain(h, -1), 0) << "a stopped buffer drains at once";
    EXPECT_EQ(sim::now_ns(), 625 * ms_ns + tail_ns);
}

// The measurement run: 19 200 000 bytes, so the data ends at offset 0, itself a notification
// position. The drain stops the buffer on that notification, as the last data byte has played.
TEST_F(drain_test, TheMeasurementRunStopsOnTheNotificationAfterTheLastByte) {
    for (double granularity : {0.0, 10.0, 31.25}) {
        SCOPED_TRACE(::testing::Message() << "granularity " << granularity);
        sim::scenario s = virtual_card();
        s.granularity_ms = granularity;
        s.record_played = true;
        open(s);
        const std::vector<std::uint8_t> tone = counting_stream(7680);
        for (int i = 0; i < 2500; ++i) ASSERT_EQ(h->push(h, tone.data(), 7680), 0);
        ASSERT_EQ(written(state()) % state()->buf_bytes, 0);
        EXPECT_EQ(h->drain(h, -1), 0);
        // Playback started at 0 with the seventh push; the data lasts exactly 100 s.
        EXPECT_EQ(sim::now_ns(), 100000 * ms_ns) << "time from the last data byte to the stop";
        EXPECT_EQ(sim::played_bytes().size(), 19200000u);
        EXPECT_EQ(h->get_position(h), 4800000);
        close();
    }
}

// The drain ends once the cursor has passed the data end, wherever a look at it lands: a cursor
// that moves in steps longer than the padding, or a wake that comes late, costs the step or the
// lateness, never a lap. What the cursor ran over after the data is silence, never stale sound.
TEST_F(drain_test, StopsOnceTheCursorHasPassedTheDataEndWhereverItLands) {
    struct {
        double granularity_ms;
        double late_ms;        // the first wake after the data end comes this late
        std::int64_t stop_ms;  // the data (10 periods) ends at 625 ms
    } const cases[] = {
        {0, 0, 625}, {10, 0, 630}, {173, 0, 692}, {310, 0, 930}, {0, 300, 925}, {10, 900, 1530},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "granularity " << c.granularity_ms << " late " << c.late_ms);
        sim::scenario s = virtual_card();
        s.granularity_ms = c.granularity_ms;
        s.record_played = true;
        if (c.late_ms > 0) s.late_wake = {0.6, c.late_ms};
        open(s);
        push_periods(10);
        EXPECT_EQ(h->drain(h, -1), 0);
        EXPECT_EQ(sim::now_ns(), c.stop_ms * ms_ns);
        const std::vector<std::uint8_t>& played = sim::played_bytes();
        ASSERT_GE(played.size(), stream.size());
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), played.begin()));
        EXPECT_TRUE(std::all_of(played.begin() + static_cast<long>(stream.size()), played.end(),
                                [](std::uint8_t b) { return b == 0; }))
            << "stale sound after the data";
        EXPECT_EQ(h->get_position(h), 10 * period / 4);
        close();
    }
}

// A drain that ran out of time leaves the buffer playing with silence up to the cursor: for a lap
// after its last look, nothing stale plays, even if nobody looks.
TEST_F(drain_test, AfterATimeOutTheBufferPlaysOnIntoSilence) {
    sim::scenario s = virtual_card();
    s.record_played = true;
    open_exact(s);
    push_periods(16);  // 1 s: the ring full
    EXPECT_EQ(h->drain(h, 500), 2);
    sim::advance_time(950 * ms_ns);  // past the data end at 1 s, not yet round the ring
    EXPECT_TRUE(playing());
    const played_judgement j = judge_played(sim::played_bytes(), stream.size());
    EXPECT_EQ(j.stale, 0u) << j;
    EXPECT_EQ(j.last, stream.size() / 4 - 1) << j;
    EXPECT_EQ(h->drain(h, -1), 0);
}

// A push after a drain goes on with the stream. The padding is silence that either played (then it
// is a gap in the stream, not data) or did not (then the new data takes its place); either way the
// new data follows in order and nothing stale plays between.
TEST_F(drain_test, APushAfterADrainContinuesTheStream) {
    struct {
        const char* what;
        int timeout_ms;        // of the drain
        std::int64_t wait_ms;  // after it, before the next push
        int drain_result;
        int gap_frames;  // silence between the two pushes' data
        // A second drain ended the tail: the buffer stopped, its cursor standing in the silence,
        // and the stream goes on right there, with no more silence than the tail.
        bool drained_twice = false;
    } const cases[] = {
        {"stopped in its padding", -1, 0, 0, 0},
        {"stopped in its padding, pushed much later", -1, 3000, 0, 0},
        {"timed out with data still to play", 100, 0, 2, 0},
        {"timed out, the cursor in the padding", 100, 600, 2, 3000 + 100 * 48 / 2},
        {"stopped at once", 0, 0, 0, 0},
        {"played out and its 500 ms tail ended", -1, 0, 0, 24000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::scenario s = virtual_card();
        s.record_played = true;
        open_exact(s);
        const std::vector<std::uint8_t> two = counting_stream(20 * period);
        ASSERT_EQ(push_stream(two, 0, 10 * period, period), 0);
        EXPECT_EQ(h->drain(h, c.timeout_ms), c.drain_result);
        if (c.drained_twice) {
            EXPECT_EQ(h->drain(h, -1), 0);
        }
        sim::advance_time(c.wait_ms * ms_ns);
        ASSERT_EQ(push_stream(two, 10 * period, 10 * period, period), 0);
        EXPECT_EQ(h->drain(h, -1), 0);
        EXPECT_EQ(h->get_position(h), 20 * period / 4);
        const played_judgement j = judge_played(sim::played_bytes(), two.size());
        EXPECT_EQ(j.stale, 0u) << j;
        EXPECT_EQ(j.foreign, 0u) << j;
        EXPECT_EQ(j.data, two.size() / 4 - 1) << j;  // frame 0 counts as silence
        EXPECT_GE(j.silent, static_cast<std::size_t>(c.gap_frames)) << j;
        if (c.drained_twice) {
            EXPECT_EQ(j.silent, static_cast<std::size_t>(c.gap_frames) + 1) << j;
        }
        close();
    }
}

TEST_F(drain_test, PositionFollowsTheCursorAndStaysWithinWhatWasWritten) {
    open_exact();
    push_periods(3);
    EXPECT_EQ(h->get_position(h), 0) << "before playback starts";
    push_periods(7);  // 10 periods in all, 625 ms
    play_until_cursor_moved(96000);
    EXPECT_EQ(h->get_position(h), 96000 / 4);
    EXPECT_EQ(h->drain(h, 1), 2);
    play_until_cursor_moved(10 * period + 4000);  // in the padding, still playing
    EXPECT_EQ(h->get_position(h), 10 * period / 4) << "silence is not counted as sound";
}

// Whatever gaps the stream takes, the position read every 5 ms of sound and after every block
// written never runs backwards and never leaves [0, written / block align]: the silence of a gap
// is neither counted nor taken back once the data goes on after it.
TEST_F(drain_test, PositionNeverRunsBackwardsNorPastWhatWasWritten) {
    enum class act { push, idle, drain };
    struct step {
        act what;
        int amount;  // push: periods; idle: ms; drain: its time-out
    };
    struct {
        const char* what;
        double granularity_ms;
        double lose_buffer_at_s;
        std::vector<step> steps;
    } const cases[] = {
        {"an underrun, bridged ahead of the moving cursor",
         0,
         -1,
         {{act::push, 10}, {act::idle, 2000}, {act::push, 10}, {act::idle, 1000}}},
        {"the same with a cursor in steps",
         10,
         -1,
         {{act::push, 10}, {act::idle, 2000}, {act::push, 10}, {act::idle, 1000}}},
        {"played out, then more",
         0,
         -1,
         {{act::push, 10}, {act::drain, -1}, {act::idle, 300}, {act::push, 10}, {act::idle, 1000}}},
        {"a drain timed out, the cursor in the padding",
         0,
         -1,
         {{act::push, 10},
          {act::drain, 100},
          {act::idle, 600},
          {act::push, 10},
          {act::idle, 1000}}},
        {"stopped at once, then more",
         0,
         -1,
         {{act::push, 10}, {act::drain, 0}, {act::idle, 500}, {act::push, 10}, {act::idle, 1000}}},
        {"a lost buffer", 10, 0.4, {{act::push, 30}, {act::idle, 1000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::scenario s = virtual_card();
        s.granularity_ms = c.granularity_ms;
        s.lose_buffer_at_s = c.lose_buffer_at_s;
        open(s);
        const std::vector<std::uint8_t> all = counting_stream(40 * period);
        std::size_t pushed = 0;
        int last = 0;
        int reads = 0;
        const auto read = [&] {
            const int pos = h->get_position(h);
            ++reads;
            EXPECT_GE(pos, last) << "read " << reads << " at " << sim::now_ns() / ms_ns << " ms";
            EXPECT_LE(pos, written(state()) / 4) << "read " << reads;
            last = pos;
        };
        for (const step& st : c.steps) {
            if (st.what == act::push) {
                for (int i = 0; i < st.amount; ++i, pushed += period) {
                    ASSERT_EQ(push_stream(all, pushed, period, period), 0);
                    read();
                }
            } else if (st.what == act::idle) {
                for (int ms = 0; ms < st.amount; ms += 5) {
                    sim::advance_time(5 * ms_ns);
                    read();
                }
            } else {
                h->drain(h, st.amount);
                read();
            }
        }
        EXPECT_EQ(last, static_cast<int>(pushed / 4)) << "everything played in the end";
        close();
    }
}

TEST_F(drain_test, PositionIsRightWhileDataPlaysBeforeAPaddingThatWraps) {
    open_exact();
    push_periods(15);  // data end 180 000: the padding wraps
    EXPECT_EQ(h->drain(h, 1), 2);
    const DWORD p = cursor();
    ASSERT_LT(p, 180000u);
    EXPECT_EQ(h->get_position(h), static_cast<int>(p / 4));
}

TEST_F(drain_test, StepsOfTheCursorShowInThePosition) {
    open();  // 10 ms steps
    push_periods(10);
    sim::advance_time(255 * ms_ns);
    EXPECT_EQ(h->get_position(h), 250 * 48);
}

// A drain with no limit must still end when the device goes away under it: a stopped buffer is
// seen within a period, a frozen cursor after two buffer lengths, and the frozen device is not
// closed (that would block).
TEST_F(drain_test, ADeviceLostDuringTheDrainFailsItWithoutHanging) {
    const device_loss cases[] = {
        {"stopped", 0.3, -1, 363 * ms_ns},
        {"frozen", -1, 0.3, 2363 * ms_ns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        open(c.scenario());
        push_periods(10);
        EXPECT_EQ(h->drain(h, -1), 1);
        EXPECT_LE(sim::now_ns(), c.fails_by_ns);
        const std::int64_t failed_at = sim::now_ns();
        close();
        EXPECT_EQ(sim::now_ns(), failed_at) << "releasing the player blocked";
        use(virtual_card());  // what a frozen device leaves is left to the process's end
    }
}

// A buffer already stopped by the platform, with data still to play, fails the drain before it
// waits at all.
TEST_F(drain_test, ABufferStoppedBeforeTheDrainFailsItAtOnce) {
    sim::scenario s = virtual_card();
    s.stop_device_at_s = 0.1;
    open(s);
    push_periods(10);
    sim::advance_time(200 * ms_ns);
    EXPECT_EQ(h->drain(h, -1), 1);
    EXPECT_EQ(sim::get_stats().waits, 0u);
}

// Every platform call of a drain, failing in turn: the drain reports it and leaves the buffer
// playing.
TEST_F(drain_test, AFailingCallAtEachStepLeavesTheBufferPlaying) {
    struct {
        call c;
        int nth_from_now;
        const char* step;
    } const cases[] = {
        {call::GetStatus, 1, "first look"},
        {call::GetCurrentPosition, 1, "first look"},
        {call::Lock, 1, "padding"},
        {call::Unlock, 1, "padding"},
        {call::WaitForSingleObject, 1, "wait"},
        {call::GetStatus, 3, "look after a wake"},
        {call::GetCurrentPosition, 3, "look after a wake"},
        {call::Lock, 2, "padding after a wake"},
        {call::Stop, 1, "stop after the tail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.step << ": " << sim::call_name(c.c));
        open_exact();
        push_periods(10);
        sim::plant(fail_call(c.c, static_cast<std::uint32_t>(sim::calls_of(c.c)) + c.nth_from_now));
        // The buffer stops only when a second drain has played out the tail after the data.
        if (c.c == call::Stop) {
            ASSERT_EQ(h->drain(h, -1), 0);
        }
        EXPECT_EQ(h->drain(h, -1), 1);
        EXPECT_TRUE(playing());
        close();
    }
}

TEST_F(drain_test, EightBitSilenceIsTheMidpoint) {
    use(virtual_card());
    h = create_pcm_play();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->init(h, 8000, 1, 8), 0);  // 500-byte periods
    const std::vector<std::uint8_t> data(2000, 0x10);
    ASSERT_EQ(h->push(h, data.data(), 2000), 0);
    ASSERT_TRUE(playing());
    EXPECT_EQ(h->drain(h, 1), 2);
    const std::vector<std::uint8_t> ring = sim::streaming_buffer_bytes();
    EXPECT_EQ(ring[1999], 0x10);
    EXPECT_EQ(ring[2000], 0x80);
    EXPECT_EQ(ring[7998], 0x80) << "silence up to the cursor, which stands at 0";
    EXPECT_EQ(ring[7999], sim::unwritten_byte);
}

}  // namespace
