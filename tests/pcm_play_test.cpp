// The player's set-up and streaming writes on the simulated card.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "player_fixture.h"

namespace {

using sim::call;

constexpr int tone_push = 7680;  // 40 ms in the measurement format

TEST_F(player_test, InitOpensTheMeasurementFormatWithoutPlaying) {
    open();
    PCM_PLAY_STATE* s = state();
    EXPECT_EQ(s->buf_bytes, 192000);
    EXPECT_EQ(s->period_bytes, 12000);
    EXPECT_EQ(written(s), 0);
    EXPECT_EQ(write_pos(s), 0);
    EXPECT_EQ(s->wfx.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(s->wfx.nBlockAlign, 4);
    EXPECT_EQ(s->wfx.nAvgBytesPerSec, 192000u);
    EXPECT_FALSE(playing());
    EXPECT_EQ(sim::get_stats().live_interfaces, 2) << "the device and the streaming buffer";
}

TEST_F(player_test, FormatsDecideBufferAndPeriodOrAreRefusedBeforeOpeningADevice) {
    struct {
        int rate, channels, bits;
        int status;
        bool device_opened;
        std::int32_t buf_bytes, period_bytes;
    } const cases[] = {
        {48000, 2, 16, 0, true, 192000, 12000},
        {44100, 2, 16, 0, true, 176400, 11024},  // a sixteenth is 11 025: rounded down to frames
        {22050, 1, 16, 0, true, 44100, 2756},
        {8000, 1, 8, 0, true, 8000, 500},
        {48000, 3, 12, 1, true, 0, 0},  // the device refuses 12-bit samples
        {48000, 1, 4, 1, false, 0, 0},  // a frame of less than a byte
        {0, 2, 16, 1, false, 0, 0},
        {-48000, 2, 16, 1, false, 0, 0},
        {48000, 0, 16, 1, false, 0, 0},
        {48000, 2, 0, 1, false, 0, 0},
        {10, 1, 8, 1, false, 0, 0},           // a period would be 0 bytes
        {2000000000, 2, 16, 1, false, 0, 0},  // bytes per second overflow
    };
    for (const auto& c : cases) {
        use(virtual_card());
        h = create_pcm_play();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->init(h, c.rate, c.channels, c.bits), c.status)
            << c.rate << "/" << c.channels << "/" << c.bits;
        EXPECT_EQ(sim::calls_of(call::DirectSoundCreate8) > 0, c.device_opened);
        EXPECT_EQ(state()->buf_bytes, c.buf_bytes);
        EXPECT_EQ(state()->period_bytes, c.period_bytes);
        if (c.status != 0) {
            EXPECT_EQ(sim::get_stats().live_interfaces, 0);
            EXPECT_EQ(state()->wfx.nBlockAlign, 0);
        }
        close();
    }
}

TEST_F(player_test, OperationsRefuseAPlayerThatIsNotInitialised) {
    use(virtual_card());
    h = create_pcm_play();
    ASSERT_NE(h, nullptr);
    unsigned char data[16] = {};
    EXPECT_EQ(h->push(h, data, 16), 1);
    EXPECT_EQ(h->drain(h, -1), 1);
    EXPECT_EQ(h->get_position(h), 0);
    sim::plant(fail_call(call::DirectSoundCreate8, 1));
    EXPECT_EQ(h->init(h, 48000, 2, 16), 1);
    EXPECT_EQ(h->push(h, data, 16), 1);
    EXPECT_EQ(h->init(h, 48000, 2, 16), 0) << "a failed init leaves a handle that can try again";
    EXPECT_EQ(h->push(h, data, 16), 0);
}

TEST_F(player_test, AHandleThatDoesNotOwnItsStateIsRefused) {
    use(virtual_card());
    PCM_PLAY* real = create_pcm_play();
    ASSERT_NE(real, nullptr);
    PCM_PLAY forged = *real;  // same operations, but priv points into another block
    unsigned char data[4] = {};
    EXPECT_EQ(forged.init(&forged, 48000, 2, 16), 1);
    EXPECT_EQ(forged.push(&forged, data, 4), 1);
    EXPECT_EQ(forged.drain(&forged, 0), 1);
    EXPECT_EQ(forged.get_position(&forged), 0);
    forged.release(&forged);  // must neither free the stack record nor touch the real one
    PCM_PLAY no_state = *real;
    no_state.priv = nullptr;
    EXPECT_EQ(no_state.init(&no_state, 48000, 2, 16), 1);
    no_state.release(&no_state);
    EXPECT_EQ(sim::calls_of(call::DirectSoundCreate8), 0u);
    real->release(real);
}

TEST_F(player_test, EmptyAndNegativePushesWriteNothing) {
    open();
    unsigned char data[4] = {};
    EXPECT_EQ(h->push(h, data, 0), 0);
    EXPECT_EQ(h->push(h, data, -5), 0);
    EXPECT_EQ(sim::calls_of(call::Lock), 0u);
    EXPECT_EQ(written(state()), 0);
}

TEST_F(player_test, ALongPushIsWrittenInBlocksOfOnePeriod) {
    open();
    const std::vector<std::uint8_t> stream = counting_stream(3 * 12000 + 1);
    EXPECT_EQ(h->push(h, stream.data(), static_cast<int>(stream.size())), 0);
    EXPECT_EQ(sim::calls_of(call::Lock), 4u) << "three periods and one byte";
    EXPECT_EQ(written(state()), 36001);
    EXPECT_EQ(write_pos(state()), 36001);
    std::vector<std::uint8_t> ring = sim::streaming_buffer_bytes();
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), ring.begin()));
    EXPECT_EQ(ring[36001], 0xA5);
}

TEST_F(player_test, PlaybackStartsOnTheWriteThatReachesFourPeriodsAndNothingWaitsBefore) {
    open();
    const std::vector<std::uint8_t> tone = counting_stream(tone_push);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(h->push(h, tone.data(), tone_push), 0);
    EXPECT_FALSE(playing()) << "46 080 bytes queued, under four periods";
    ASSERT_EQ(h->push(h, tone.data(), tone_push), 0);
    EXPECT_TRUE(playing()) << "53 760 bytes: four periods reached";
    EXPECT_EQ(sim::get_stats().waits, 0u);
    EXPECT_EQ(sim::now_ns(), 0);
}

// A play cursor equal to write_pos + n is not yet room: the new data must end before it.
TEST_F(player_test, RoomMeansStrictlyBeforeTheCursor) {
    sim::scenario s = virtual_card();
    s.granularity_ms = 0;
    open(s);
    const std::vector<std::uint8_t> block = counting_stream(12000);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(h->push(h, block.data(), 12000), 0);
    EXPECT_EQ(sim::now_ns(), 62500 * 1000) << "the sixteenth period waits for the first to play";
    ASSERT_EQ(h->push(h, block.data(), 12000), 0);
    EXPECT_EQ(sim::now_ns(), 125 * ms_ns)
        << "with the cursor at 12 000, a period at 0 would end on it: wait for the next";
}

// Whatever the card's pace and cursor steps, the sound that comes out is exactly the stream
// pushed, with no byte overwritten before it played, and the writer sleeps until notifications.
TEST_F(player_test, TheCardPlaysExactlyThePushedStream) {
    struct {
        double granularity_ms;
        double card_ppm;
        int chunk;
    } const cases[] = {
        {10, 0, tone_push}, {0, 0, tone_push}, {31.25, 0, tone_push},
        {10, 500, 12000},   {10, -500, 30001}, {0, 0, 4},
    };
    const std::size_t bytes = 6 * 192000 + 4;
    const std::vector<std::uint8_t> stream = counting_stream(bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "granularity " << c.granularity_ms << " ppm "
                                          << c.card_ppm << " chunk " << c.chunk);
        sim::scenario s = virtual_card();
        s.granularity_ms = c.granularity_ms;
        s.card_ppm = c.card_ppm;
        s.record_played = true;
        open(s);
        ASSERT_EQ(push_stream(stream, 0, bytes, c.chunk), 0);
        const std::vector<std::uint8_t>& played = sim::played_bytes();
        ASSERT_GT(played.size(), 4u * 192000);
        ASSERT_LT(played.size(), bytes);
        EXPECT_TRUE(std::equal(played.begin(), played.end(), stream.begin()))
            << "the card played something other than the stream";
        // The ring holds, at every offset, the last byte pushed there.
        std::vector<std::uint8_t> ring = sim::streaming_buffer_bytes();
        for (std::size_t back = 1; back <= ring.size(); ++back) {
            std::size_t i = bytes - back;
            ASSERT_EQ(ring[i % ring.size()], stream[i]) << "stream byte " << i;
        }
        // No polling: a wait ends on a notification, or after a whole period without one (a
        // cursor in steps can cross a position a little later than a period after the last).
        sim::stats st = sim::get_stats();
        EXPECT_LE(st.wakes, st.notifications + 1);
        EXPECT_LE(static_cast<std::int64_t>(st.timeouts) * 62500 * 1000, sim::now_ns());
        close();
    }
}

TEST_F(player_test, ASecondInitStartsFromScratch) {
    open();
    const std::vector<std::uint8_t> stream = counting_stream(5 * 12000);
    ASSERT_EQ(h->push(h, stream.data(), static_cast<int>(stream.size())), 0);
    ASSERT_TRUE(playing());
    ASSERT_EQ(h->init(h, 48000, 2, 16), 0);
    EXPECT_EQ(written(state()), 0);
    EXPECT_EQ(write_pos(state()), 0);
    EXPECT_FALSE(playing());
    EXPECT_EQ(sim::get_stats().live_interfaces, 2) << "the first device and buffer are gone";
    EXPECT_EQ(sim::calls_of(call::Stop), 1u) << "the first buffer was stopped before release";
}

// Every platform call that init examines, failing in turn: init reports it, tears down, and the
// handle can be initialised again.
TEST_F(player_test, InitFailsCleanlyAtEveryStep) {
    struct {
        call c;
        std::uint32_t nth;
    } const steps[] = {
        {call::DirectSoundCreate8, 1},       {call::SetCooperativeLevel, 1},
        {call::CreateSoundBuffer, 1},        {call::SetFormat, 1},
        {call::CreateSoundBuffer, 2},        {call::QueryInterface, 1},
        {call::SetNotificationPositions, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(sim::call_name(step.c));
        sim::scenario s = virtual_card();
        s.faults.push_back(fail_call(step.c, step.nth));
        use(s);
        h = create_pcm_play();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->init(h, 48000, 2, 16), 1);
        EXPECT_EQ(state()->ds, nullptr);
        EXPECT_EQ(state()->buf, nullptr);
        EXPECT_EQ(state()->buf_bytes, 0);
        EXPECT_EQ(sim::get_stats().live_interfaces, 0) << "nothing held after a failed init";
        EXPECT_EQ(h->init(h, 48000, 2, 16), 0);
        close();
    }
}

TEST_F(player_test, CreateFailsWhenTheEventCannotBeMade) {
    sim::scenario s = virtual_card();
    s.faults.push_back(fail_call(call::CreateEventW, 1));
    use(s);
    EXPECT_EQ(create_pcm_play(), nullptr);
}

// Every platform call that a write examines, failing in turn. A block stays counted once its
// Unlock succeeded, even when the push reports the failure of a later step.
TEST_F(player_test, PushReportsEveryFailingCallAndKeepsWhatWasQueued) {
    struct {
        const char* when;
        int pushes_before;  // 0 idle, 6 about to start, 26 (of 40 ms) the buffer full and playing
        call c;
        int nth_from_now;
        bool block_counted;
    } const cases[] = {
        {"idle", 0, call::GetStatus, 1, false},
        {"idle", 0, call::GetCurrentPosition, 1, false},
        {"idle", 0, call::Lock, 1, false},
        {"idle", 0, call::Unlock, 1, false},
        {"idle", 0, call::GetStatus, 2, true},  // the status after the write
        {"starting", 6, call::Play, 1, true},
        {"full", 26, call::GetStatus, 1, false},
        {"full", 26, call::GetCurrentPosition, 1, false},
        {"full", 26, call::WaitForSingleObject, 1, false},
        {"full", 26, call::GetStatus, 2, false},  // the look after a wake
        {"full", 26, call::GetCurrentPosition, 2, false},
        {"full", 26, call::GetStatus, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.when << ": " << sim::call_name(c.c) << " #" << c.nth_from_now);
        sim::scenario s = virtual_card();
        s.granularity_ms = 0;  // every notification on time: one wait makes room
        open(s);
        const std::vector<std::uint8_t> block = counting_stream(tone_push);
        for (int i = 0; i < c.pushes_before; ++i) ASSERT_EQ(h->push(h, block.data(), tone_push), 0);
        const std::int32_t before = written(state());
        sim::plant(fail_call(c.c, static_cast<std::uint32_t>(sim::calls_of(c.c)) + c.nth_from_now));
        EXPECT_EQ(h->push(h, block.data(), tone_push), 1);
        EXPECT_EQ(written(state()), before + (c.block_counted ? tone_push : 0));
        close();
    }
}

TEST_F(player_test, PushRefusesNoDataWithAPositiveSize) {
    open();
    EXPECT_EQ(h->push(h, nullptr, 4), 1);
    EXPECT_EQ(h->push(h, nullptr, 0), 0) << "nothing to write";
    EXPECT_EQ(sim::calls_of(call::Lock), 0u);
    EXPECT_EQ(written(state()), 0);
}

// A platform may answer a Lock with success and regions that do not hold what was asked for: none
// at all, or regions short of the request, within one lap or across the ring's end. The write
// fails instead of copying past what it was handed, and nothing of the block counts.
TEST_F(player_test, ALockWhoseRegionsDoNotCoverTheRequestFailsTheWrite) {
    struct {
        const char* what;
        std::size_t before;  // bytes pushed first: the block's lock starts here
        bool no_regions;
        std::uint32_t short_by;
    } const cases[] = {
        {"no regions at all", 0, true, 0},
        {"one region, a frame short", 0, false, 4},
        {"two regions, the second a frame short", 181000, false, 4},
        {"the second region missing", 181000, false, 1000},
        {"the first region a byte short of the ring's end", 181000, false, 1001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        const std::vector<std::uint8_t> stream = counting_stream(c.before + 12000);
        ASSERT_EQ(push_stream(stream, 0, c.before, 1000), 0);
        sim::fault f = fail_call_with(
            call::Lock, static_cast<std::uint32_t>(sim::calls_of(call::Lock)) + 1, DS_OK);
        if (!c.no_regions) f.short_by = c.short_by;
        sim::plant(f);
        const std::int32_t before = written(state());
        EXPECT_EQ(h->push(h, stream.data() + c.before, 12000), 1);
        EXPECT_EQ(written(state()), before);
        EXPECT_EQ(write_pos(state()), static_cast<std::int32_t>(c.before % 192000));
        EXPECT_EQ(h->push(h, stream.data() + c.before, 12000), 0) << "the next lock is a real one";
        close();
    }
}

// A device judged gone (its cursor stood still while it said it played) is never called again:
// no operation of the player reaches it, and releasing the player leaves it open.
TEST_F(player_test, ADeviceJudgedGoneIsNeverCalledAgain) {
    sim::scenario s = virtual_card();
    s.freeze_device_at_s = 1.0;
    open(s);
    const std::vector<std::uint8_t> stream = counting_stream(3 * 192000);
    ASSERT_EQ(push_stream(stream, 0, stream.size(), tone_push), 1);
    ASSERT_TRUE(state()->gone);
    const sim::stats before = sim::get_stats();
    EXPECT_EQ(h->push(h, stream.data(), tone_push), 1);
    EXPECT_EQ(h->drain(h, -1), 1);
    EXPECT_EQ(h->drain(h, 0), 1);
    EXPECT_EQ(h->get_position(h), 0);
    close();
    const sim::stats after = sim::get_stats();
    for (int c = 0; c < static_cast<int>(call::count); ++c)
        EXPECT_EQ(after.calls[c], before.calls[c]) << sim::call_name(static_cast<call>(c));
    EXPECT_EQ(after.live_interfaces, 2) << "left open to the process's end";
    use(virtual_card());
}

// A lost buffer stops, and Restore gives back its memory but not its contents. The player restores
// it once, makes what was queued silence, and plays on: no byte of the restored memory and no stale
// sound is heard, the data after the loss comes in order, and the stream keeps its timing (the
// position counts the lost data as played).
TEST_F(player_test, ALostBufferIsRestoredSilencedAndPlayedAgain) {
    sim::scenario s = virtual_card();
    s.record_played = true;
    s.lose_buffer_at_s = 2.03;
    open(s);
    const std::vector<std::uint8_t> stream = counting_stream(5 * 192000);
    ASSERT_EQ(push_stream(stream, 0, stream.size(), tone_push), 0);
    EXPECT_EQ(sim::calls_of(call::Restore), 1u);
    EXPECT_EQ(h->drain(h, -1), 0);
    const played_judgement j = judge_played(sim::played_bytes(), stream.size());
    SCOPED_TRACE(::testing::Message() << j);
    EXPECT_EQ(j.stale, 0u);
    EXPECT_EQ(j.foreign, 0u) << "the restored memory was heard";
    EXPECT_EQ(j.last, stream.size() / 4 - 1) << "the last frame played";
    // About a second of data was queued when the buffer was lost: that much is silence now.
    EXPECT_GT(stream.size() / 4 - j.data, 40000u);
    EXPECT_LT(stream.size() / 4 - j.data, 48000u);
    EXPECT_EQ(h->get_position(h), static_cast<int>(stream.size() / 4));
    // The cursor stood still from the loss until the player looked again, within a period and a
    // half.
    EXPECT_GT(sim::now_ns(), 5000 * ms_ns);
    EXPECT_LE(sim::now_ns(), 5094 * ms_ns);
}

TEST_F(player_test, ALostBufferIsRestoredOnceAndAFailedRestoreFailsThePush) {
    open();
    const std::vector<std::uint8_t> tone = counting_stream(tone_push);
    sim::lose_buffers();
    EXPECT_EQ(h->push(h, tone.data(), tone_push), 0);
    EXPECT_EQ(sim::calls_of(call::Restore), 1u);
    EXPECT_EQ(written(state()), tone_push);
    std::vector<std::uint8_t> ring = sim::streaming_buffer_bytes();
    EXPECT_EQ(ring[tone_push], 0) << "the rest of the ring is silence, not restored memory";

    // A Lock that still says lost after the restore: no second round.
    sim::plant(fail_call_with(call::Lock, static_cast<std::uint32_t>(sim::calls_of(call::Lock)) + 1,
                              DSERR_BUFFERLOST, true));
    EXPECT_EQ(h->push(h, tone.data(), tone_push), 1);
    EXPECT_EQ(sim::calls_of(call::Restore), 2u);
    EXPECT_EQ(written(state()), tone_push);
    close();

    open();
    sim::lose_buffers();
    sim::plant(fail_call(call::Restore, 1));
    EXPECT_EQ(h->push(h, tone.data(), tone_push), 1);
}

// The cursor runs past the data while more is to come (the writer came back too late). What it
// played there is not data: the position stops at what was written, and the data pushed next goes
// on after a period of silence ahead of the cursor, so it plays at once and in order.
TEST_F(player_test, AnUnderrunIsBridgedWithSilenceAndNotCountedAsData) {
    sim::scenario s = virtual_card();
    s.granularity_ms = 0;
    s.record_played = true;
    open(s);
    const std::vector<std::uint8_t> stream = counting_stream(20 * 12000);
    ASSERT_EQ(push_stream(stream, 0, 10 * 12000, 12000), 0);
    sim::advance_time(2000 * ms_ns);  // 2 s of playing, 625 ms of data
    EXPECT_EQ(h->get_position(h), 10 * 3000) << "stale sound counted as data";
    const std::size_t before = sim::played_bytes().size();

    ASSERT_EQ(push_stream(stream, 10 * 12000, 10 * 12000, 12000), 0);
    sim::advance_time(500 * ms_ns);
    EXPECT_EQ(h->get_position(h), 10 * 3000 + (500 - 62) * 48 - 24) << "a period of silence first";
    sim::advance_time(500 * ms_ns);
    EXPECT_EQ(h->get_position(h), 20 * 3000);

    const std::vector<std::uint8_t>& played = sim::played_bytes();
    const std::vector<std::uint8_t> after(
        played.begin() + static_cast<long>(before),
        played.begin() + static_cast<long>(before) + 12000 + 120000);
    EXPECT_TRUE(
        std::all_of(after.begin(), after.begin() + 12000, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(after.begin() + 12000, after.end(), stream.begin() + 120000));
}

// When the whole machine stops (seen on virtual machines), the caller and the platform's mixer stop
// together: the cursor has not moved when the caller comes back, however long it was away. The
// player must not count laps by the clock then: a lap too many puts the cursor past queued data,
// which the next pushes would overwrite. Unlike an underrun, nothing is lost or bridged.
TEST_F(player_test, AMachineThatStoppedWithItsCursorLosesNothing) {
    for (const double stop_ms : {300.0, 700.0, 1500.0, 2700.0}) {
        SCOPED_TRACE(::testing::Message() << "stopped for " << stop_ms << " ms");
        sim::scenario s = virtual_card();
        s.granularity_ms = 0;
        s.record_played = true;
        s.stalls = {{0.3, stop_ms}};
        open(s);
        const std::vector<std::uint8_t> stream = counting_stream(40 * 12000);
        ASSERT_EQ(push_stream(stream, 0, 10 * 12000, 12000), 0);  // playing from 0, 625 ms
        sim::advance_time((300 + static_cast<std::int64_t>(stop_ms)) * ms_ns);
        EXPECT_EQ(h->get_position(h), 300 * 48) << "the cursor stood still";
        ASSERT_EQ(push_stream(stream, 10 * 12000, 30 * 12000, 12000), 0);
        EXPECT_EQ(h->drain(h, -1), 0);
        EXPECT_EQ(h->get_position(h), 40 * 3000);
        const played_judgement j = judge_played(sim::played_bytes(), stream.size());
        EXPECT_EQ(j.data, stream.size() / 4 - 1) << j;
        EXPECT_EQ(j.stale, 0u) << j;
        EXPECT_EQ(j.foreign, 0u) << j;
        close();
    }
}

// The device going away must end the push with a failure, not hang it: when the buffer stops,
// the restart fails within a period and a half; when the cursor freezes while the buffer claims to
// play, the writer gives up after two buffer lengths without movement, and leaves the device alone:
// closing it would block on the platform.
TEST_F(player_test, PushFailsWhenTheDeviceGoesAway) {
    const device_loss cases[] = {
        {"stopped", 3.0, -1, 3094 * ms_ns},
        {"frozen", -1, 3.0, 5094 * ms_ns},
    };
    const std::vector<std::uint8_t> stream = counting_stream(10 * 192000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        open(c.scenario());
        EXPECT_EQ(push_stream(stream, 0, stream.size(), tone_push), 1);
        EXPECT_GE(sim::now_ns(), 3000 * ms_ns);
        EXPECT_LE(sim::now_ns(), c.fails_by_ns);
        const std::int64_t failed_at = sim::now_ns();
        close();
        EXPECT_EQ(sim::now_ns(), failed_at) << "releasing the player blocked";
        EXPECT_EQ(sim::get_stats().live_interfaces, c.freeze_at_s >= 0 ? 2 : 0);
        use(virtual_card());  // what was left to the process's end
    }
}

// Hours of sound: the count of bytes written stops at the largest signed 32-bit count. The run
// before is taken as played out and stopped at the ring's start, whole laps on.
TEST_F(player_test, WrittenNeverPassesTheLargestSigned32BitCount) {
    open();
    PCM_PLAY_STATE* s = state();
    const std::int64_t before = std::int64_t{INT_MAX} / s->buf_bytes * s->buf_bytes;
    s->advance = s->data_end = s->pad_end = before;
    ASSERT_EQ(written(s), before);
    const auto room = static_cast<std::size_t>(INT_MAX - before);
    const std::vector<std::uint8_t> stream = counting_stream(room);
    EXPECT_EQ(push_stream(stream, 0, room - 50, tone_push), 0);
    EXPECT_EQ(written(s), INT_MAX - 50);
    const std::int32_t pos = write_pos(s);
    EXPECT_EQ(h->push(h, stream.data(), 51), 1);
    EXPECT_EQ(written(s), INT_MAX - 50) << "the block that would pass the limit is not written";
    EXPECT_EQ(write_pos(s), pos);
    EXPECT_EQ(h->push(h, stream.data() + room - 50, 50), 0);
    EXPECT_EQ(written(s), INT_MAX);
}

// A player allowed long runs (the tracing run, for days) counts on past that, through a new init
// too: its position in 64 bits follows the sound, and get_position stops at the largest int.
TEST_F(player_test, APlayerAllowedLongRunsCountsPastThirtyTwoBits) {
    open();
    pcm_play_allow_long_runs(h);
    ASSERT_EQ(h->init(h, 48000, 2, 16), 0);
    PCM_PLAY_STATE* s = state();
    ASSERT_TRUE(s->long_runs) << "lost at init";
    // Thirteen hours of sound played out (more frames than an int holds), the cursor whole laps
    // on at the ring's start.
    const std::int64_t before = std::int64_t{192000} * 3600 * 13;
    s->advance = s->data_end = s->pad_end = s->data_from = before;
    const std::vector<std::uint8_t> stream = counting_stream(3 * 192000);
    EXPECT_EQ(push_stream(stream, 0, stream.size(), tone_push), 0);
    EXPECT_EQ(written(s), before + 3 * 192000);
    EXPECT_GT(pcm_play_frames_played(h), before / 4) << "the sound went on past 32 bits";
    EXPECT_LE(pcm_play_frames_played(h), (before + 3 * 192000) / 4);
    EXPECT_EQ(h->get_position(h), INT_MAX);
}

}  // namespace
