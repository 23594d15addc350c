// The card's play cursor as a function of time, and the notification positions it crosses.
#include "card_model.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

using namespace linux_platform;

constexpr std::int64_t second = 1000000000;

TEST(card_model, CursorAdvancesAtTheByteRateInWholeSteps) {
    cursor_clock exact = make_cursor_clock(48000, 4, 0, 0, 0, 0);
    cursor_clock stepped = make_cursor_clock(48000, 4, 0, 10, 0, 0);
    EXPECT_EQ(exact.step_frames, 1);
    EXPECT_EQ(stepped.step_frames, 480);
    struct {
        std::int64_t dt;
        std::int64_t exact_bytes;
        std::int64_t stepped_bytes;
    } const cases[] = {
        {0, 0, 0},
        {-5, 0, 0},
        {second, 192000, 192000},
        {second / 48000, 0, 0},      // 20833.33 ns: not yet one whole frame
        {second / 48000 + 1, 4, 0},  // one frame; the stepped cursor still stands
        {10 * second / 1000 - 1, 1916, 0},
        {10 * second / 1000, 1920, 1920},
        {100 * second, 19200000, 19200000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cursor_advance(exact, c.dt), c.exact_bytes) << "dt " << c.dt;
        EXPECT_EQ(cursor_advance(stepped, c.dt), c.stepped_bytes) << "dt " << c.dt;
    }
}

TEST(card_model, DriftChangesTheRate) {
    cursor_clock fast = make_cursor_clock(48000, 4, 100, 0, 0, 0);  // 48 004.8 frames per second
    cursor_clock slow = make_cursor_clock(48000, 4, -100, 0, 0, 0);
    EXPECT_EQ(cursor_advance(fast, 100 * second), 4 * 4800480);
    EXPECT_EQ(cursor_advance(slow, 100 * second), 4 * 4799520);
}

// A cursor whose steps are out of phase with Play, and one that leads what is heard: the phase
// moves where the steps land, the lead is there from Play on.
TEST(card_model, PhaseMovesTheStepsAndALeadIsThereFromPlayOn) {
    cursor_clock phased = make_cursor_clock(48000, 4, 0, 10, 3, 0);
    EXPECT_EQ(phased.phase_frames, 144);
    EXPECT_EQ(make_cursor_clock(48000, 4, 0, 10, 13, 0).phase_frames, 144) << "modulo a step";
    EXPECT_EQ(make_cursor_clock(48000, 4, 0, 10, -7, 0).phase_frames, 144);
    cursor_clock leading = make_cursor_clock(48000, 4, 0, 10, 0, 35);
    struct {
        std::int64_t dt_ms;
        std::int64_t phased_bytes, leading_bytes;
    } const cases[] = {
        {-1, 0, 0},
        {0, 0, 35 * 192},
        {2, 0, 35 * 192},
        {3, 3 * 192, 35 * 192},  // the first step, 3 ms in
        {12, 3 * 192, 45 * 192},
        {13, 13 * 192, 45 * 192},
        {20, 13 * 192, 55 * 192},
        {1003, 1003 * 192, 1035 * 192},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cursor_advance(phased, c.dt_ms * 1000000), c.phased_bytes) << c.dt_ms << " ms";
        EXPECT_EQ(cursor_advance(leading, c.dt_ms * 1000000), c.leading_bytes) << c.dt_ms << " ms";
    }
}

TEST(card_model, TimeToAdvanceIsTheFirstInstantTheCursorGetsThere) {
    for (double granularity : {0.0, 10.0, 31.25}) {
        for (double ppm : {0.0, 250.0, -1000.0}) {
            for (double phase : {0.0, 7.0}) {
                for (double lead : {0.0, 45.0}) {
                    cursor_clock c = make_cursor_clock(48000, 4, ppm, granularity, phase, lead);
                    for (std::int64_t bytes : {4, 8640, 12000, 12004, 192000, 19200000}) {
                        std::int64_t t = time_to_advance(c, bytes);
                        EXPECT_GE(cursor_advance(c, t), bytes);
                        if (t > 0) {
                            EXPECT_LT(cursor_advance(c, t - 1), bytes)
                                << "granularity " << granularity << " ppm " << ppm << " phase "
                                << phase << " lead " << lead << " bytes " << bytes;
                        } else {
                            EXPECT_LE(bytes, c.lead_bytes);
                        }
                    }
                }
            }
        }
    }
}

// Card time stands still through the mixer's stalls; host time of a card moment is the first
// instant card time gets there.
TEST(card_model, StallsStopCardTime) {
    const std::int64_t ms = 1000000;
    const std::vector<stall_span> stalls = merged_stalls(
        {{500 * ms, 20 * ms}, {100 * ms, 30 * ms}, {110 * ms, 40 * ms}, {900 * ms, -1}});
    ASSERT_EQ(stalls.size(), 3u) << "the two overlapping stalls merge";
    EXPECT_EQ(stalls[0].at_ns, 100 * ms);
    EXPECT_EQ(stalls[0].ns, 50 * ms);
    struct {
        std::int64_t host_ms, card_ms;
    } const cases[] = {
        {0, 0},     {100, 100}, {120, 100}, {150, 100},  {151, 101},
        {500, 450}, {520, 450}, {900, 830}, {5000, 830},  // the last stall never ends
    };
    for (const auto& c : cases)
        EXPECT_EQ(card_time(stalls, c.host_ms * ms), c.card_ms * ms) << c.host_ms;
    EXPECT_EQ(host_time(stalls, 100 * ms), 100 * ms) << "reached as the stall begins";
    EXPECT_EQ(host_time(stalls, 101 * ms), 151 * ms);
    EXPECT_EQ(host_time(stalls, 450 * ms), 500 * ms);
    EXPECT_EQ(host_time(stalls, 451 * ms), 521 * ms);
    EXPECT_EQ(host_time(stalls, 830 * ms), 900 * ms);
    EXPECT_EQ(host_time(stalls, 831 * ms), -1) << "never: the card is frozen before";
    EXPECT_TRUE(merged_stalls({{10, 0}}).empty()) << "a stall of no length is none";
}

// An audio server that catches up as it goes on: card time stands still through the pause, then
// jumps by the catch-up. Overlapping pauses make one that catches up the largest of theirs, never
// more than its length.
TEST(card_model, ServerPausesCatchUpAsTheyEnd) {
    const std::int64_t ms = 1000000;
    const std::vector<stall_span> stalls = merged_stalls({{100 * ms, 50 * ms, 30 * ms},
                                                          {500 * ms, 100 * ms, 100 * ms},
                                                          {1000 * ms, 200 * ms, 0},
                                                          {1100 * ms, 200 * ms, 150 * ms},
                                                          {1250 * ms, 100 * ms, 100 * ms},
                                                          {2000 * ms, 100 * ms, 100 * ms},
                                                          {2050 * ms, 100 * ms, 100 * ms},
                                                          {3000 * ms, 10 * ms, 50 * ms}});
    struct {
        std::int64_t at_ms, ms, catchup_ms;
    } const merged[] = {
        {100, 50, 30},    {500, 100, 100},
        {1000, 350, 150},  // three in one: the largest, not 0 + 150 + 100
        {2000, 150, 100},  // two full catch-ups of 100 ms within 150 ms
        {3000, 10, 10},    // more than its length asked for
    };
    ASSERT_EQ(stalls.size(), std::size(merged));
    for (std::size_t i = 0; i < stalls.size(); ++i) {
        EXPECT_EQ(stalls[i].at_ns, merged[i].at_ms * ms) << i;
        EXPECT_EQ(stalls[i].ns, merged[i].ms * ms) << i;
        EXPECT_EQ(stalls[i].catchup_ns, merged[i].catchup_ms * ms) << i;
    }
    struct {
        std::int64_t host_ms, card_ms;
    } const card[] = {
        {100, 100},  {149, 100},   {150, 130},   {200, 180},  // 20 ms lost
        {550, 480},  {600, 580},   {601, 581},                // all caught up
        {1349, 980}, {1350, 1130}, {2149, 1780}, {2150, 1880}, {3010, 2740},
    };
    for (const auto& c : card)
        EXPECT_EQ(card_time(stalls, c.host_ms * ms), c.card_ms * ms) << c.host_ms;
    struct {
        std::int64_t card_ms, host_ms;
    } const host[] = {
        {100, 100},  {101, 150},  {130, 150},   {131, 151},  // reached by the jump, or after it
        {480, 500},  {481, 600},  {580, 600},   {581, 601},
        {980, 1000}, {981, 1350}, {1130, 1350}, {1131, 1351},
    };
    for (const auto& c : host)
        EXPECT_EQ(host_time(stalls, c.card_ms * ms), c.host_ms * ms) << c.card_ms;
    for (std::int64_t t = 0; t < 3100 * ms; t += ms / 4)
        ASSERT_LE(card_time(stalls, t), card_time(stalls, t + ms / 4)) << "backwards at " << t;
}

// An overshooting position: the excess falls in a straight line from its size to nothing over its
// length; where two are in force the larger holds.
TEST(card_model, TheOvershootFallsAwayAndTheLargestHolds) {
    const std::int64_t ms = 1000000;
    const std::vector<overshoot_span> spans = {{1000 * ms, 300 * ms, 10000 * ms},
                                               {5000 * ms, 200 * ms, 1000 * ms},
                                               {7000 * ms, 500 * ms, 0}};
    struct {
        std::int64_t t_ns, ahead_ns;
    } const cases[] = {
        {999 * ms, 0},
        {1000 * ms, 300 * ms},
        {2000 * ms, 270 * ms},
        {5000 * ms, 200 * ms},  // the second, 200, over the first's 180
        {5500 * ms, 165 * ms},  // the first's 165 over the second's 100
        {5999 * ms, 150 * ms + 30000},
        {10999 * ms, 30000},
        {11000 * ms, 0},
        {7000 * ms, 120 * ms},  // one of no length is never in force
    };
    for (const auto& c : cases) EXPECT_EQ(overshoot_at(spans, c.t_ns), c.ahead_ns) << c.t_ns;
}

TEST(card_model, CrossingsCountEveryLapAndBothSidesOfAWrap) {
    const std::int64_t ring = 192000;
    struct {
        std::int64_t offset, from, to, count;
    } const cases[] = {
        {12000, 0, 11996, 0},
        {12000, 0, 12000, 1},       // arriving on the offset crosses it
        {12000, 12000, 13000, 0},   // leaving it does not again
        {0, 0, ring - 4, 0},        // the start position itself is not crossed
        {0, ring - 1920, ring, 1},  // wrapping onto 0
        {0, ring - 1920, ring + 1920, 1},
        {180000, 170000, ring + 10000, 1},
        {12000, 0, 3 * ring, 3},  // one per lap
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crossings(c.offset, ring, c.from, c.to), c.count)
            << "offset " << c.offset << " (" << c.from << ", " << c.to << "]";
    }
    EXPECT_EQ(next_crossing(12000, ring, 0), 12000);
    EXPECT_EQ(next_crossing(12000, ring, 12000), 12000 + ring);
    EXPECT_EQ(next_crossing(0, ring, ring - 4), ring);
}

}  // namespace
