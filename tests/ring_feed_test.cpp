// What the ALSA card's feeder decides, without a device: where the cursor stands after a delay
// reading, which notifications it crossed, when to wake next, and what to hand on next.
#include "ring_feed.h"

#include <gtest/gtest.h>

namespace linux_platform {
namespace {

constexpr std::int64_t ring = 192000;  // one second of the measurement format
constexpr std::int64_t period = ring / 16;

ring_feed measurement_feed() {
    ring_feed f;
    f.ring_bytes = ring;
    f.block_align = 4;
    f.rate = 48000;
    return f;
}

std::vector<DSBPOSITIONNOTIFY> player_positions(HANDLE event) {
    std::vector<DSBPOSITIONNOTIFY> notes;
    for (DWORD i = 0; i < 16; ++i) notes.push_back({i * static_cast<DWORD>(period), event});
    return notes;
}

// What was fed less what is still queued, but never backwards (a delay reading that jitters up)
// and never beyond what was fed (a device that says less than nothing is queued).
TEST(RingFeed, HeardIsFedLessDelayNeverBackwardsNorBeyondFed) {
    struct {
        std::int64_t fed, delay, heard;
    } const steps[] = {
        {12000, 15000, 0},  // the server's latency on top of ALSA's buffer: nothing heard yet
        {12000, 12000, 0},     {15000, 9000, 6000},
        {15000, 9500, 6000},  // the delay read a little high: the cursor stands
        {18000, 11000, 7000},  {18000, -20, 18000},  // ran dry
        {21000, 25000, 18000},
    };
    ring_feed f = measurement_feed();
    for (const auto& s : steps) {
        f.fed = s.fed;
        hear(&f, s.delay);
        EXPECT_EQ(f.heard, s.heard) << "fed " << s.fed << ", delay " << s.delay;
    }
}

TEST(RingFeed, TheCursorCountsFromWherePlaybackStartedAndWraps) {
    ring_feed f = measurement_feed();
    f.anchor = 3 * ring + 180000;  // a Play after three laps, near the end of the ring
    f.fed = 9000;
    f.heard = 5000;
    EXPECT_EQ(cursor_line(f), 3 * ring + 200000);
    EXPECT_EQ(cursor_offset(f), 8000u);
    EXPECT_EQ(feed_offset(f), 24000u);
}

// A position is crossed when the cursor moves onto or past it: (from, to] on the ring line, on
// every lap, each event set once however many of its positions were crossed.
TEST(RingFeed, CrossedPositionsSetTheirEventsOnEveryLap) {
    int a = 0;
    int b = 0;
    HANDLE ea = &a;
    HANDLE eb = &b;
    const std::vector<DSBPOSITIONNOTIFY> notes = {{0, ea}, {96000, eb}, {DSBPN_OFFSETSTOP, eb}};
    const ring_feed f = measurement_feed();
    struct {
        const char* what;
        std::int64_t from, to;
        std::vector<HANDLE> events;
    } const cases[] = {
        {"no move", 1000, 1000, {}},
        {"onto a position", 90000, 96000, {eb}},
        {"starting on it", 96000, 100000, {}},
        {"across the wrap", 180000, 193000, {ea}},
        {"a whole lap", 1000, 1000 + ring, {ea, eb}},
        {"the second lap", ring + 95999, ring + 96000, {eb}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crossed_events(f, notes, c.from, c.to), c.events) << c.what;
    }
}

TEST(RingFeed, TheNextWakeIsWhenTheCursorReachesTheNextPosition) {
    int e = 0;
    const std::vector<DSBPOSITIONNOTIFY> notes = player_positions(&e);
    struct {
        std::int64_t heard_frames;
        std::int64_t ns;
    } const cases[] = {
        {0, 62500000},  // on a position: the next one, a period on
        {2999, 20834},  // a frame short: rounded up, so the cursor has crossed it
        {3000, 62500000},
        {47999, 20834},  // across the end of the ring
    };
    for (const auto& c : cases) {
        ring_feed f = measurement_feed();
        f.fed = c.heard_frames;
        f.heard = c.heard_frames;
        EXPECT_EQ(ns_to_next_position(f, notes), c.ns) << c.heard_frames << " frames heard";
    }
    EXPECT_EQ(ns_to_next_position(measurement_feed(), {}), -1) << "no positions";
    EXPECT_EQ(ns_to_next_position(measurement_feed(), {{DSBPN_OFFSETSTOP, &e}}), -1);
}

// The feeder looks again just after the cursor crosses the next position, late enough that it
// has crossed; once a period when the cursor stood still, or no position comes within a period.
TEST(RingFeed, TheFeederLooksAgainJustPastTheNextCrossingOrOnceAPeriod) {
    int e = 0;
    ring_feed f = measurement_feed();
    f.fed = 30000;
    f.heard = 2250;  // a quarter of a period before the second position
    const std::int64_t period_ns = 62500000;
    const std::int64_t to_crossing = 15625000;
    const struct {
        const char* what;
        std::vector<DSBPOSITIONNOTIFY> notes;
        bool moved;
        std::int64_t ns;
    } cases[] = {
        {"just past the crossing", player_positions(&e), true, to_crossing + crossing_margin_ns},
        {"the cursor stood still", player_positions(&e), false, period_ns},
        {"no position", {}, true, period_ns},
        {"the next position a lap on", {{0, &e}}, true, period_ns},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ns_until_next_look(f, c.notes, c.moved, period_ns), c.ns) << c.what;
    EXPECT_GT(crossing_margin_ns, 0) << "a look on the crossing itself may find it not yet crossed";
}

// The ring is handed on in stretches that end at its end; the next one starts at its beginning.
TEST(RingFeed, StretchesHandedOnStopAtTheEndOfTheRing) {
    ring_feed f = measurement_feed();
    f.anchor = 180000;
    ring_span s = next_span(f, 6000);
    EXPECT_EQ(s.offset, 180000u);
    EXPECT_EQ(s.frames, 3000) << "up to the end of the ring only";
    f.fed += s.frames;
    s = next_span(f, 3000);
    EXPECT_EQ(s.offset, 0u);
    EXPECT_EQ(s.frames, 3000);
    EXPECT_EQ(next_span(f, 0).frames, 0);
}

// What the writer writes lands on the ring line where the cursor meets it next: the period just
// behind the cursor a lap ahead, and nothing beyond the cursor's own place a lap on. Only what
// was written ahead of what was handed on is handed on; a buffer nobody locked is a loop.
TEST(RingFeed, WhatIsWrittenIsHandedOnAndNothingElse) {
    ring_feed f = measurement_feed();
    f.anchor = ring;  // the second lap
    f.fed = 7500;     // handed on up to 2.5 periods into the lap (bytes 30 000)
    f.heard = 2250;   // the cursor 0.75 of a period into it (bytes 9 000)
    EXPECT_EQ(frames_to_hand_on(f), ring / 4 - (7500 - 2250)) << "a loop: a ring past the cursor";

    writer_arrived(&f);
    EXPECT_TRUE(f.streamed);
    EXPECT_EQ(frames_to_hand_on(f), 0) << "what was handed on stays handed on, and no more";

    // The writer fills the period just behind the cursor: it plays on the next lap.
    note_written(&f, static_cast<DWORD>(ring - period), period);
    EXPECT_EQ(f.written, 2 * ring);
    EXPECT_EQ(frames_to_hand_on(f), (ring - 30000) / 4);

    // Too late to be heard this lap (between the cursor and the write cursor): it moves nothing.
    ring_feed late = f;
    note_written(&late, static_cast<DWORD>(period), period);
    EXPECT_EQ(late.written, f.written);

    // A region across the cursor ends where the cursor stands, a lap on.
    ring_feed across = f;
    note_written(&across, static_cast<DWORD>(period / 2), period);
    EXPECT_EQ(across.written, 2 * ring + 9000);
}

}  // namespace
}  // namespace linux_platform
