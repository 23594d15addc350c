// The pieces of a stalled run's recording: its plan as written and drawn, the sink's verdict on
// recordings made here sample by sample, and the truth put together from them.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_format.h"
#include "sink_verdict.h"
#include "stalled_plan.h"
#include "stalled_truth.h"
#include "tone.h"

namespace {

// ---- stops, card speeds and names as written ----

TEST(StalledPlan, StopsAsWrittenAreReadAndWrittenBackTheSame) {
    // Each case gives a stop as written, what parse_stop must read from it (target, start in ms,
    // length in ms) and the text format_stop writes back. The seconds keep up to three decimals
    // ("97.125" stays) and lose trailing zeros ("3.000" comes back as "3"), so a stop read from a
    // plan line writes back as the same words.
    struct {
        const char* text;
        stop_target target;
        std::int64_t at_ms, ms;
        const char* back;  // as format_stop writes it
    } cases[] = {
        {"server@12.3:340", stop_target::server, 12300, 340, "server@12.3:340"},
        {"program@40.1:220", stop_target::program, 40100, 220, "program@40.1:220"},
        {"server@0:1", stop_target::server, 0, 1, "server@0:1"},
        {"program@3.000:900", stop_target::program, 3000, 900, "program@3:900"},
        {"server@0.05:30", stop_target::server, 50, 30, "server@0.05:30"},
        {"server@97.125:60000", stop_target::server, 97125, 60000, "server@97.125:60000"},
        {"server@600:5", stop_target::server, 600000, 5, "server@600:5"},
    };
    // ASSERT_TRUE returns from the whole test, not just this case, so a text that fails to parse
    // never reaches the dereferences below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        const auto s = parse_stop(c.text, &problem);
        ASSERT_TRUE(s) << problem;
        EXPECT_EQ(s->target, c.target);
        EXPECT_EQ(s->at_ms, c.at_ms);
        EXPECT_EQ(s->ms, c.ms);
        EXPECT_EQ(format_stop(*s), c.back);
    }
}

// Each case gives a piece the reason must contain. Times take no sign, exponent, space or bare dot
// and at most three decimals; 600 s is the last start allowed (server@600:5 reads, 600.001 does
// not); lengths are whole ms from 1 to 60000, with nothing after them.
TEST(StalledPlan, StopsThatCannotBeUsedAreRefusedWithTheReason) {
    struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "not of the form"},
        {"server", "not of the form"},
        {"server@12", "not of the form"},
        {"server:12@3", "not of the form"},
        {"client@1:2", "'server' or 'program', not 'client'"},
        {"Server@1:2", "not 'Server'"},
        {"@1:2", "not ''"},
        {"server@:340", "the time must be"},
        {"server@-1:340", "the time must be"},
        {"server@+1:340", "the time must be"},
        {"server@1.2345:340", "the time must be"},
        {"server@1.:340", "the time must be"},
        {"server@.5:340", "the time must be"},
        {"server@1e3:340", "the time must be"},
        {"server@ 1:340", "the time must be"},
        {"server@600.001:5", "past 600 s"},
        {"server@99999999999999999999:5", "past 600 s"},
        {"server@1:", "whole milliseconds"},
        {"server@1:34.5", "whole milliseconds"},
        {"server@1:-5", "whole milliseconds"},
        {"server@1:0", "1 to 60000 ms"},
        {"server@1:60001", "1 to 60000 ms"},
        {"server@1:340 ", "whole milliseconds"},
        {"server@1:3:4", "whole milliseconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        EXPECT_FALSE(parse_stop(c.text, &problem));
        EXPECT_NE(problem.find(c.why), std::string::npos) << problem;
        // The reason must also quote the whole refused text, so the empty text must yield a reason
        // that contains "''".
        EXPECT_NE(problem.find(std::string("'") + c.text + "'"), std::string::npos) << problem;
    }
}

// Callers pass only texts that parse_stop accepts, since each result is dereferenced unchecked.
std::vector<planned_stop> stops_of(const std::vector<const char*>& texts) {
    std::vector<planned_stop> stops;
    for (const char* t : texts) {
        std::string problem;
        stops.push_back(*parse_stop(t, &problem));
    }
    return stops;
}

TEST(StalledPlan, StopsAreOrderedAndMayNotOverlap) {
    struct {
        std::vector<const char*> stops;
        const char* ordered;  // nullptr: refused
    } cases[] = {
        {{}, ""},
        {{"program@40.1:220", "server@12.3:340"}, "server@12.3:340 program@40.1:220"},
        // Back to back is not an overlap: SIGCONT goes out before the next SIGSTOP.
        {{"server@1:500", "program@1.5:100"}, "server@1:500 program@1.5:100"},
        {{"server@1:501", "program@1.5:100"}, nullptr},
        {{"server@1:100", "server@1:100"}, nullptr},
        {{"program@5:100", "server@1:5000"}, nullptr},
        {{"server@9:10", "server@1:10", "server@5:10"}, "server@1:10 server@5:10 server@9:10"},
    };
    // The order is traced as order_stops left the list, also for refused cases.
    for (const auto& c : cases) {
        std::vector<planned_stop> stops = stops_of(c.stops);
        std::string problem;
        const bool ok = order_stops(stops, &problem);
        std::string ordered;
        for (const planned_stop& s : stops)
            ordered += (ordered.empty() ? "" : " ") + format_stop(s);
        SCOPED_TRACE(ordered);
        // A refusal here must name the overlap as its reason.
        if (c.ordered == nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_NE(problem.find("overlap"), std::string::npos) << problem;
        } else {
            EXPECT_TRUE(ok) << problem;
            EXPECT_EQ(ordered, c.ordered);
        }
    }
    // These stops start 1 s apart (0, 1000, 2000 ms...) and last 1 ms each, so none overlap; the
    // only reason left to refuse them is that there is one more than max_stops.
    std::vector<planned_stop> many(max_stops + 1);
    for (std::size_t k = 0; k < many.size(); ++k)
        many[k] = {stop_target::server, 1000 * static_cast<std::int64_t>(k), 1};
    std::string problem;
    EXPECT_FALSE(order_stops(many, &problem));
    EXPECT_NE(problem.find("more than"), std::string::npos) << problem;
}

TEST(StalledPlan, CardSpeedsAsWritten) {
    struct {
        const char* text;
        bool ok;
        double ppm;
        const char* back;
    } cases[] = {
        {"-300", true, -300, "-300"},
        {"200", true, 200, "200"},
        {"+200", true, 200, "200"},
        {"0", true, 0, "0"},
        {"-0", true, 0, "0"},
        {"12.5", true, 12.5, "12.5"},
        {"-0.125", true, -0.125, "-0.125"},
        {"10000", true, 10000, "10000"},
        {"-10000", true, -10000, "-10000"},
        {"10000.001", false, 0, ""},
        {"1.2345", false, 0, ""},
        {"", false, 0, ""},
        {"+", false, 0, ""},
        {"--3", false, 0, ""},
        {"3e2", false, 0, ""},
        {"ppm", false, 0, ""},
        {"1,5", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        const auto v = parse_card_ppm(c.text, &problem);
        ASSERT_EQ(v.has_value(), c.ok) << problem;
        if (!c.ok) {
            EXPECT_NE(problem.find(std::string("'") + c.text + "'"), std::string::npos);
            continue;
        }
        // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, which decimal
        // texts such as "12.5" need not rely on but "-0.125" could.
        EXPECT_DOUBLE_EQ(*v, c.ppm);
        EXPECT_EQ(format_card_ppm(*v), c.back);
    }
}

// Names are letters, digits, '-', '_' and '.', not starting with '.' or '-', and at most 64
// characters: the last good name has 64, the last bad one 65. stalled_plan checks a prefix with
// "-0000" appended, so a prefix may have up to 59 characters.
TEST(StalledPlan, RunNamesMakeFolderNames) {
    const char* good[] = {
        "plain-01", "slow300_server4",
        "a",        "run.7",
        "A-b_c.d",  "x234567890123456789012345678901234567890123456789012345678901234"};
    const char* bad[] = {
        "",    ".hidden", "-x",
        "a/b", "..",      "a b",
        "é",   "a*",      "x2345678901234567890123456789012345678901234567890123456789012345"};
    // One problem string serves every call; only the accepted names print it when they fail.
    std::string problem;
    for (const char* n : good) EXPECT_TRUE(valid_run_name(n, &problem)) << n << ": " << problem;
    for (const char* n : bad) EXPECT_FALSE(valid_run_name(n, &problem)) << n;
}

// ---- seeded batches ----

// Every drawn plan keeps to its ranges, and its line reads back as the same plan.
void expect_within(const std::vector<run_plan>& plans, const plan_ranges& r) {
    // plan_line in the trace shows which drawn plan broke a rule.
    for (const run_plan& p : plans) {
        SCOPED_TRACE(plan_line(p));
        EXPECT_GE(p.card_ppm, r.ppm_low);
        EXPECT_LE(p.card_ppm, r.ppm_high);
        // A card speed must be whole ppm: truncating it to an integer and back must give the same
        // value.
        EXPECT_EQ(p.card_ppm, static_cast<double>(static_cast<std::int64_t>(p.card_ppm)));
        EXPECT_GE(static_cast<int>(p.stops.size()), r.stops_low);
        EXPECT_LE(static_cast<int>(p.stops.size()), r.stops_high);
        for (std::size_t k = 0; k < p.stops.size(); ++k) {
            const planned_stop& s = p.stops[k];
            EXPECT_GE(s.at_ms, r.at_low_ms);
            EXPECT_LE(s.at_ms, r.at_high_ms);
            // Starts are drawn in tenths of a second, so each start in ms is a multiple of 100.
            EXPECT_EQ(s.at_ms % 100, 0);
            EXPECT_GE(s.ms, r.ms_low);
            EXPECT_LE(s.ms, r.ms_high);
            // With server off every stop must be of the program, and with program off every stop
            // must be of the server.
            if (!r.server) {
                EXPECT_EQ(s.target, stop_target::program);
            }
            if (!r.program) {
                EXPECT_EQ(s.target, stop_target::server);
            }
            if (k > 0) {
                EXPECT_GE(s.at_ms, p.stops[k - 1].at_ms + p.stops[k - 1].ms + r.clear_ms);
            }
        }
        // order_stops sorts in place, so it runs on a copy and p.stops keeps the drawn order that
        // the checks above saw.
        std::vector<planned_stop> copy = p.stops;
        std::string problem;
        EXPECT_TRUE(order_stops(copy, &problem)) << problem;
        // Each stop must survive writing and reading back; ASSERT_TRUE here returns from
        // expect_within only.
        for (const planned_stop& s : p.stops) {
            const auto back = parse_stop(format_stop(s), &problem);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->at_ms, s.at_ms);
            EXPECT_EQ(back->ms, s.ms);
        }
    }
}

// Seed 1 makes these 600 plans the same on every run, so the coverage checks below cannot fail by
// chance. They ask for every stop count from 0 to 8, both targets, card speeds within 10 ppm of
// both ends of -300..200 and lengths within 10 ms of both ends of 30..900.
TEST(StalledPlan, DrawnBatchesKeepToTheirRangesAndCoverThem) {
    const plan_ranges defaults;
    const std::vector<run_plan> plans = draw_plans(1, 600, defaults, "run");
    expect_within(plans, defaults);
    std::set<std::size_t> counts;
    std::set<stop_target> targets;
    // The sentinels start beyond any drawn value, so the first plan replaces them.
    std::int64_t low = 1 << 30, high = -(1 << 30), shortest = 1 << 30, longest = 0;
    for (const run_plan& p : plans) {
        counts.insert(p.stops.size());
        low = std::min(low, static_cast<std::int64_t>(p.card_ppm));
        high = std::max(high, static_cast<std::int64_t>(p.card_ppm));
        for (const planned_stop& s : p.stops) {
            targets.insert(s.target);
            shortest = std::min(shortest, s.ms);
            longest = std::max(longest, s.ms);
        }
    }
    EXPECT_EQ(counts.size(), 9u) << "0 to 8 stops, each count drawn";
    EXPECT_EQ(targets.size(), 2u);
    EXPECT_LE(low, -290);
    EXPECT_GE(high, 190);
    EXPECT_LE(shortest, 40);
    EXPECT_GE(longest, 890);

    // The ranges go, as these cases use them, in the order ppm low and high, stop count low and
    // high, length low and high, start low and high in ms, clear ms, then server and program. The
    // third fills the time: each stop takes 900 + 1000 = 1900 ms, so 50 stops start at 3000, 4900,
    // ..., 3000 + 49 × 1900 = 96100 ms, still within 97000.
    struct {
        const char* what;
        plan_ranges r;
    } narrowed[] = {
        {"the server only, 4 stops, -300 ppm",
         {-300, -300, 4, 4, 30, 900, 3000, 97000, 1000, true, false}},
        {"the program only, one 900 ms stop",
         {200, 200, 1, 1, 900, 900, 3000, 97000, 1000, false, true}},
        {"as many 900 ms stops as fit 1 s apart",
         {0, 0, 50, 50, 900, 900, 3000, 97000, 1000, true, true}},
        {"no stops", {-5, 5, 0, 0, 30, 900, 3000, 97000, 1000, true, true}},
    };
    // Each narrowed range must first pass check_ranges, then 40 plans drawn from it must keep to
    // it.
    for (const auto& n : narrowed) {
        SCOPED_TRACE(n.what);
        std::string problem;
        ASSERT_TRUE(check_ranges(n.r, &problem)) << problem;
        expect_within(draw_plans(42, 40, n.r, "x"), n.r);
    }
}

// A batch of 5 must give the first 5 lines of the batch of 30 from the same seed, and the next
// seed must share none of its 30 lines. Numbers are padded to at least two digits and to as many
// as the count needs: 30 runs give run-01 to run-30, 100 give p-007 and p-100.
TEST(StalledPlan, ASeedDrawsTheSamePlansWhereverAndHoweverLongTheBatch) {
    const plan_ranges r;
    const std::vector<run_plan> a = draw_plans(2024, 30, r, "run");
    const std::vector<run_plan> b = draw_plans(2024, 5, r, "run");
    const std::vector<run_plan> other = draw_plans(2025, 30, r, "run");
    ASSERT_EQ(a.size(), 30u);
    ASSERT_EQ(b.size(), 5u);
    int same_as_other = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (k < b.size()) {
            EXPECT_EQ(plan_line(a[k]), plan_line(b[k]));
        }
        same_as_other += plan_line(a[k]) == plan_line(other[k]);
    }
    EXPECT_EQ(same_as_other, 0);
    EXPECT_EQ(a[0].name, "run-01");
    EXPECT_EQ(a[29].name, "run-30");
    EXPECT_EQ(draw_plans(1, 100, r, "p")[99].name, "p-100");
    EXPECT_EQ(draw_plans(1, 100, r, "p")[6].name, "p-007");
    // Recorded batches name their seed: these lines must come out the same on every machine and
    // after every change, or the seeds written down no longer say what was recorded.
    EXPECT_EQ(plan_line(draw_plans(7, 1, r, "run")[0]),
              "run-01 --card-ppm -74 --stop program@49.6:169 --stop program@96.6:837");
    // This pinned plan uses eight stops of both targets, so it also pins how the count, the
    // targets and their order are drawn.
    EXPECT_EQ(plan_line(draw_plans(7, 3, r, "run")[2]),
              "run-03 --card-ppm 188 --stop program@8.4:193 --stop program@20:448 --stop "
              "server@31.6:590 --stop server@47.2:515 --stop server@66.9:400 --stop "
              "program@72.9:789 --stop server@88.8:174 --stop server@93.6:793");
}

// Each case must be refused with a reason containing the given words. "too many stops" leaves room
// for 101 stops (1 ms each, no clear, 0 to 600 s), so only the count cap can refuse it. The last
// case is the 50-stop plan above with one more stop: its start would be 3000 + 50 × 1900 = 98000
// ms, past 97000.
TEST(StalledPlan, RangesThatCannotBeDrawnFromAreRefused) {
    struct {
        const char* what;
        plan_ranges r;
        const char* why;
    } cases[] = {
        {"ppm upside down", {5, -5, 0, 8, 30, 900, 3000, 97000, 1000, true, true}, "empty"},
        {"ppm too far", {-20000, 0, 0, 8, 30, 900, 3000, 97000, 1000, true, true}, "card speeds"},
        {"stops upside down", {0, 0, 5, 2, 30, 900, 3000, 97000, 1000, true, true}, "empty"},
        {"negative stops", {0, 0, -1, 2, 30, 900, 3000, 97000, 1000, true, true}, "empty"},
        {"too many stops", {0, 0, 0, 101, 1, 1, 0, 600000, 0, true, true}, "at most 100"},
        {"nothing to stop", {0, 0, 1, 2, 30, 900, 3000, 97000, 1000, false, false}, "no process"},
        {"zero-length stops", {0, 0, 1, 2, 0, 900, 3000, 97000, 1000, true, true}, "lengths"},
        {"lengths upside down", {0, 0, 1, 2, 900, 30, 3000, 97000, 1000, true, true}, "lengths"},
        {"times off the tenths", {0, 0, 1, 2, 30, 900, 3050, 97000, 1000, true, true}, "tenths"},
        {"times upside down", {0, 0, 1, 2, 30, 900, 9000, 3000, 1000, true, true}, "times"},
        {"51 stops of 900 ms, 1 s apart",
         {0, 0, 0, 51, 900, 900, 3000, 97000, 1000, true, true},
         "do not fit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string problem;
        EXPECT_FALSE(check_ranges(c.r, &problem));
        EXPECT_NE(problem.find(c.why), std::string::npos) << problem;
    }
}

// ---- the sink's verdict on recordings made here ----

struct recording {
    std::vector<std::int16_t> samples;  // interleaved stereo
    // One tone block as interleaved stereo samples, the pattern the stream repeats from its start.
    std::vector<std::int16_t> block;

    // The byte buffer has static storage, so the tone_bytes it needs are not on the stack;
    // make_tone refills it for each recording.
    recording() {
        static unsigned char tone[tone_bytes];
        make_tone(tone);
        block = samples_of(tone, tone_bytes);
    }
    // Two zero samples a frame, one per channel.
    void silence(std::int64_t frames) { samples.insert(samples.end(), 2 * frames, 0); }
    // The stream's frames [from, to), the block played back to back from the stream's start.
    void tone(std::int64_t from, std::int64_t to) {
        // i % tone_frames picks the block's frame for stream frame i, so tone(a, b) followed by
        // tone(b, c) continues the stream without a seam, and the frame numbers given here are the
        // tone_frame values the verdict reports.
        for (std::int64_t i = from; i < to; ++i) {
            const std::int16_t* f = &block[2 * static_cast<std::size_t>(i % tone_frames)];
            samples.push_back(f[0]);
            samples.push_back(f[1]);
        }
    }
    // Frames are counted as sample pairs.
    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size() / 2); }
    sink_verdict judge() const { return judge_sink_recording(samples.data(), frames()); }
};

// A stream frame where the block is not zero: a pause there is measured to the frame.
constexpr std::int64_t at(double seconds) {
    // The frame is rounded down to a multiple of 48, then moved on by 5. For 12.3 s: 12.3 × 48000
    // = 590400, already a multiple of 48, so at(12.3) is 590405, the tone_frame in the text below;
    // at(40.1) is 1924805.
    return static_cast<std::int64_t>(seconds * sample_rate) / 48 * 48 + 5;
}

// One second of silence puts the tone's start at frame 48000. The two pauses are 16234 frames
// (16234 / 48 = 338.208 ms) and 10608 frames (221 ms), 26842 frames or 559.208 ms in all.
TEST(SinkVerdict, PausesAreFoundWhereTheyFallInTheToneAndInTheSink) {
    recording r;
    r.silence(48000);
    r.tone(0, at(12.3));
    r.silence(16234);  // 338.208 ms
    r.tone(at(12.3), at(40.1));
    r.silence(10608);  // 221 ms
    r.tone(at(40.1), sound_frames);
    r.silence(24000);
    const sink_verdict v = r.judge();
    EXPECT_TRUE(v.in_order);
    EXPECT_EQ(v.tone_start, 48000);
    EXPECT_EQ(v.tone_frames, sound_frames);
    EXPECT_EQ(v.recording_frames, r.frames());
    ASSERT_EQ(v.pauses.size(), 2u);
    EXPECT_EQ(v.pause_count, 2);
    EXPECT_EQ(v.pause_frames, 16234 + 10608);
    // A pause's tone_frame and sink_frame count from the tone's start, not from the recording's
    // start: the 48000 frames of leading silence are not added.
    EXPECT_EQ(v.pauses[0].tone_frame, at(12.3));
    EXPECT_EQ(v.pauses[0].sink_frame, at(12.3));
    EXPECT_EQ(v.pauses[0].frames, 16234);
    EXPECT_EQ(v.pauses[1].tone_frame, at(40.1));
    EXPECT_EQ(v.pauses[1].sink_frame, at(40.1) + 16234) << "the sink played the first pause too";
    EXPECT_EQ(v.pauses[1].frames, 10608);
    EXPECT_TRUE(v.glitches.empty());
    EXPECT_TRUE(v.problems.empty());

    const std::string text = format_sink_verdict(v);
    EXPECT_NE(text.find("tone_in_order: yes\n"), std::string::npos) << text;
    EXPECT_NE(text.find("pause_total_ms: 559.208\n"), std::string::npos) << text;
    // tone_s is 590405 / 48000 = 12.300104 s; sink_s is the same because no pause came before this
    // one.
    EXPECT_NE(text.find("pause: tone_frame=590405 tone_s=12.300104 sink_s=12.300104 "
                        "frames=16234 ms=338.208\n"),
              std::string::npos)
        << text;
}

// After 4800 frames (100 ms) of silence the stream resumes at cut_to - replay instead of at
// cut_from: 100 frames ahead loses sound, 100 frames back repeats it. Losing exactly one block
// lines the content up again, so no glitch is asserted for that case; expect_glitch false means
// glitches are not checked, not that there are none.
TEST(SinkVerdict, SoundLostRepeatedOrMissingIsNotInOrder) {
    struct {
        const char* what;
        std::int64_t cut_from, cut_to;  // the stream frames [cut_from, cut_to) go missing
        std::int64_t replay;            // then this many frames before cut_from play again
        bool expect_glitch;
        int offset_sign;  // of the glitch's content: + lost, - repeated
    } cases[] = {
        {"100 frames lost after a pause", at(30), at(30) + 100, 0, true, +1},
        {"100 frames heard twice after a pause", at(30), at(30), 100, true, -1},
        {"a whole block lost: only the length tells", at(30), at(30) + tone_frames, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recording r;
        r.silence(48000);
        r.tone(0, c.cut_from);
        r.silence(4800);
        r.tone(c.cut_to - c.replay, sound_frames);
        r.silence(48000);
        const sink_verdict v = r.judge();
        EXPECT_FALSE(v.in_order);
        EXPECT_FALSE(v.problems.empty());
        if (c.expect_glitch) {
            ASSERT_FALSE(v.glitches.empty());
            EXPECT_EQ(v.glitches[0].offset > 0   ? 1
                      : v.glitches[0].offset < 0 ? -1
                                                 : 0,
                      c.offset_sign);
            // The glitch is placed at the stream frame where the jump happened.
            EXPECT_EQ(v.glitches[0].tone_frame, c.cut_from);
        }
        const std::string text = format_sink_verdict(v);
        EXPECT_NE(text.find("tone_in_order: no\n"), std::string::npos);
        EXPECT_NE(text.find("\nproblem: "), std::string::npos) << text;
    }
}

// A recording of two seconds of silence has no tone: tone_start is -1, written as "none", and that
// text must still read back as -1.
TEST(SinkVerdict, ARecordingWithoutToneIsNotInOrderAndSaysSo) {
    recording r;
    r.silence(96000);
    const sink_verdict v = r.judge();
    EXPECT_FALSE(v.in_order);
    EXPECT_EQ(v.tone_start, -1);
    const std::string text = format_sink_verdict(v);
    EXPECT_NE(text.find("tone_start_s: none\n"), std::string::npos) << text;
    EXPECT_NE(text.find("problem: no tone in the recording\n"), std::string::npos) << text;
    std::string problem;
    const auto back = parse_sink_verdict(text, &problem);
    ASSERT_TRUE(back) << problem;
    EXPECT_EQ(back->tone_start, -1);
}

TEST(SinkVerdict, WhatIsWrittenReadsBackTheSame) {
    sink_verdict v;
    v.recording_frames = 4962373;
    v.tone_start = 47040;
    v.tone_frames = 4800000;
    v.in_order = false;
    v.pause_count = 2;
    v.pause_frames = 7680 + 3369;
    // Pauses are given as tone_frame, sink_frame, frames, as the checks below read them.
    v.pauses = {{491534, 491534, 7680}, {1455485, 1463165, 3369}};
    v.glitches = {{2000000, 2011049, 100, 0, -100}};
    // The newline inside this problem must come back as a space, so each problem stays on one line
    // of the text.
    v.problems = {"100 tone frames are neither the stream nor gap,\nsplit"};
    const std::string text = format_sink_verdict(v);
    std::string problem;
    const auto back = parse_sink_verdict(text, &problem);
    ASSERT_TRUE(back) << problem << "\n" << text;
    EXPECT_EQ(back->recording_frames, v.recording_frames);
    EXPECT_EQ(back->tone_start, v.tone_start);
    EXPECT_EQ(back->tone_frames, v.tone_frames);
    EXPECT_EQ(back->in_order, v.in_order);
    EXPECT_EQ(back->pause_count, v.pause_count);
    EXPECT_EQ(back->pause_frames, v.pause_frames);
    ASSERT_EQ(back->pauses.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(back->pauses[k].tone_frame, v.pauses[k].tone_frame);
        EXPECT_EQ(back->pauses[k].sink_frame, v.pauses[k].sink_frame);
        EXPECT_EQ(back->pauses[k].frames, v.pauses[k].frames);
    }
    ASSERT_EQ(back->glitches.size(), 1u);
    EXPECT_EQ(back->glitches[0].offset, -100);
    EXPECT_EQ(back->glitches[0].sink_frame, 2011049);
    ASSERT_EQ(back->problems.size(), 1u);
    EXPECT_EQ(back->problems[0], "100 tone frames are neither the stream nor gap, split")
        << "a problem stays on its line";
}

TEST(SinkVerdict, TextsThatAreNotAVerdictAreRefusedWithTheLine) {
    const std::string good =
        "recording_s: 1.000000\ntone_start_s: 0.100000\ntone_frames: 4800000\n"
        "tone_in_order: yes\npause_count: 0\npause_total_ms: 0.000\n";
    std::string problem;
    ASSERT_TRUE(parse_sink_verdict(good, &problem)) << problem;
    struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "'recording_s' is missing"},
        {good.substr(good.find('\n') + 1), "'recording_s' is missing"},
        {good + "pause_count: 1\n", "line 7: 'pause_count' twice"},
        {good + "colour: blue\n", "line 7: unknown key 'colour'"},
        {good + "no colon here\n", "line 7: not 'key: value'"},
        {"recording_s: soon\n" + good.substr(good.find('\n') + 1), "line 1: bad value"},
        {good + "pause: tone_frame=1 tone_s=0 sink_s=0 frames=2\n", "line 7: bad value"},
        {good + "pause: tone_frame=x tone_s=0 sink_s=0 frames=2 ms=1\n", "line 7: bad value"},
        {good + "pause: frames=2 tone_frame=1 tone_s=0 sink_s=0 ms=1\n", "line 7: bad value"},
        {good + "pause: tone_frame=1 tone_s=0 sink_s=-1 frames=2 ms=1\n", "line 7: bad value"},
        {good + "glitch: tone_frame=1 tone_s=0 sink_s=0 frames=2 silent=0\n", "line 7: bad value"},
        {"recording_s: 1\ntone_start_s: 0\ntone_frames: 1\ntone_in_order: maybe\n",
         "line 4: bad value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(parse_sink_verdict(c.text, &problem));
        EXPECT_NE(problem.find(c.why), std::string::npos) << problem;
    }
}

// ---- the truth ----

const char complete_report[] =
    "soundcard / pc clock difference megerment\nplaying 1kHz tone ... wait 100 seconds\n"
    "\tDevice\tTick\tTime\tPeformanceCounter\n";

// The header, report_rows rows of four columns (row 1 gives 4.000, 4.010, 4.010, 4.010; row n
// gives 5n - 1 in each), then the "Diff:" lines; cut before "Diff:", the report is not complete.
std::string full_report() {
    std::string r = complete_report;
    for (int row = 1; row <= report_rows; ++row) {
        char line[64];
        std::snprintf(line, sizeof line, "\t%d.000\t%d.010\t%d.010\t%d.010\n", 5 * row - 1,
                      5 * row - 1, 5 * row - 1, 5 * row - 1);
        r += line;
    }
    return r + "Diff:\n\tTick=10, Time=10, PerformanceCounter=10\n";
}

// The verdict of the recording built in the pause test above: pauses at at(12.3) and at(40.1), the
// second heard 16234 frames later in the sink (1924805 + 16234 = 1941039).
sink_verdict two_pauses() {
    sink_verdict v;
    v.tone_start = 48000;
    v.tone_frames = sound_frames;
    v.in_order = true;
    v.pause_count = 2;
    v.pause_frames = 16234 + 10608;
    v.pauses = {{590405, 590405, 16234}, {1924805, 1941039, 10608}};
    return v;
}

const char run_log[] =
    "plan: server@12.3:340 program@40.1:220 program@99.5:500\n"
    "origin: tone\n"
    "program_pid: 4711\n"
    "tone_after_s: 0.010000\n"
    "tone_frame: 48000\n"
    "stop: server@12.3:340 at_s=12.300107 ms=340.081 recording_s=12.268000\n"
    "stop: program@40.1:220 at_s=40.100600 ms=220.049 recording_s=40.081000\n"
    "stop: program@99.5:500 skipped=the program had ended\n"
    "program_end: exit 0\n"
    "program_s: 101.204511\n";

// Done stops come from the log's at_s to three decimals and ms to one (12.300107 becomes 12.300,
// 340.081 becomes 340.1). Sink pauses come from the verdict: 16234 / 48 = 338.2 ms, and the start
// is tone_frame / 48000 = 590405 / 48000 = 12.300 s; the second pause's sink_frame (40.438 s) is
// not used.
TEST(StalledTruth, SaysWhatTheRunWentThroughAndWhatItsSinkHeard) {
    std::string problem;
    const auto t = make_truth(-300, run_log, two_pauses(), full_report(), &problem);
    ASSERT_TRUE(t) << problem;
    EXPECT_EQ(*t,
              "card_ppm: -300\n"
              "stop_origin: tone\n"
              "stops: server@12.3:340 program@40.1:220 program@99.5:500\n"
              "stops_done: server@12.300:340.1 program@40.101:220.0\n"
              "stops_skipped: program@99.5:500\n"
              "sink_pause_count: 2\n"
              "sink_pauses_ms: 338.2 221.0\n"
              "sink_pauses_at_s: 12.300 40.100\n"
              "sink_pause_total_ms: 559.2\n"
              "tone_in_order: yes\n"
              "complete: yes\n"
              "program_end: exit 0\n");
}

// An empty plan gives empty lists with nothing after the colon. A report cut before "Diff:" is not
// complete, with or without an error line after it; t2 takes the log that gives "complete: yes"
// with the full report and gets "no" from the cut report alone.
TEST(StalledTruth, APlainRunHasEmptyListsAndACutReportIsNotComplete) {
    sink_verdict v;
    v.tone_start = 100;
    v.tone_frames = 12345;
    v.in_order = false;
    const std::string report = full_report();
    const std::string cut = report.substr(0, report.find("Diff:"));
    std::string problem;
    const auto t = make_truth(
        12.5, "plan: \norigin: start\nprogram_pid: 1\nprogram_end: signal 9\nprogram_s: 20\n", v,
        cut + "error - failed on PCM_PLAY::push()\n", &problem);
    ASSERT_TRUE(t) << problem;
    EXPECT_EQ(*t,
              "card_ppm: 12.5\n"
              "stop_origin: start\n"
              "stops:\n"
              "stops_done:\n"
              "stops_skipped:\n"
              "sink_pause_count: 0\n"
              "sink_pauses_ms:\n"
              "sink_pauses_at_s:\n"
              "sink_pause_total_ms: 0.0\n"
              "tone_in_order: no\n"
              "complete: no\n"
              "program_end: signal 9\n");
    const auto t2 = make_truth(0, run_log, two_pauses(), cut, &problem);
    ASSERT_TRUE(t2);
    EXPECT_NE(t2->find("complete: no\n"), std::string::npos);
}

// A log needs its plan line, its origin and its program_end. Appended lines are numbered 11, and a
// stop line that was not skipped needs a readable at_s and ms and a stop that parses.
TEST(StalledTruth, ALogOfARunThatDidNotFinishIsRefused) {
    const std::string log = run_log;
    const std::string without_end = log.substr(0, log.find("program_end"));
    struct {
        std::string log;
        const char* why;
    } cases[] = {
        {without_end, "no program_end"},
        {"", "no plan"},
        {log.substr(log.find('\n') + 1), "no plan"},
        {"plan: \nprogram_end: exit 0\n", "no origin"},
        {"plan: \norigin: sideways\nprogram_end: exit 0\n", "line 2: unknown origin"},
        {log + "stop: server@1:1\n", "line 11: a stop without its at_s and ms"},
        {log + "stop: server@1:1 at_s=x ms=3\n", "line 11: a stop without"},
        {log + "stop: sever@1:1 at_s=1 ms=3\n", "line 11: stop 'sever@1:1'"},
        {log + "garbage\n", "line 11: not 'key: value'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        std::string problem;
        EXPECT_FALSE(make_truth(0, c.log, two_pauses(), full_report(), &problem));
        EXPECT_NE(problem.find(c.why), std::string::npos) << problem;
    }
}

// ---- the recorded corpus ----

std::string read_text(const std::string& path) {
    // A file that cannot be opened reads as an empty string, which the parsers then refuse with a
    // reason.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only a line starting with the key and a colon matches, so "stops" does not match "stops_done:".
// The value starts after the colon and one space: "stops: server@1:1" gives "server@1:1", and
// "stops:" alone gives "".
std::string value_of(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return line.size() > key.size() + 2 ? line.substr(key.size() + 2) : "";
    return "";
}

// Every recorded run's truth follows from its other files as the tools put it together, and the
// runs are those of the plan they were recorded from, with its stops: a file cut short, edited by
// hand or left over from another plan shows here.
TEST(StalledCorpus, EveryRunsTruthFollowsFromItsFilesAndItsPlan) {
    // STALLED_CORPUS is a macro naming the folder of recorded runs.
    const std::string corpus = STALLED_CORPUS;
    std::map<std::string, std::string> planned;  // name -> its stops, as the plan line gives them
    std::istringstream plan(read_text(corpus + "/plan.txt"));
    for (std::string line; std::getline(plan, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::string name = line.substr(0, line.find(' '));
        std::string stops;
        for (std::size_t at = line.find("--stop "); at != std::string::npos;
             at = line.find("--stop ", at + 7))
            stops +=
                (stops.empty() ? "" : " ") + line.substr(at + 7, line.find(' ', at + 7) - at - 7);
        planned[name] = stops;
    }
    // A plan that reads as fewer than ten runs fails here rather than checking almost nothing.
    ASSERT_GE(planned.size(), 10u);
    std::set<std::string> folders;
    DIR* dir = opendir(corpus.c_str());
    ASSERT_NE(dir, nullptr);
    // Entries starting with '.' are skipped, "." and ".." among them, and only folders count.
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.' && e->d_type == DT_DIR) folders.insert(e->d_name);
    closedir(dir);
    std::set<std::string> names;
    for (const auto& p : planned) names.insert(p.first);
    // A folder with no plan line, or a planned run with no folder, fails here.
    EXPECT_EQ(folders, names) << "one folder per planned run";

    // The truth is rebuilt from run.log, sink.txt and report.txt with the card speed the truth
    // itself gives, and must match byte for byte. Its stops line must equal the plan's, which
    // holds because drawn stops are already in the time order that stalled_run writes.
    for (const std::string& name : folders) {
        SCOPED_TRACE(name);
        const std::string run = corpus + "/" + name;
        const std::string truth = read_text(run + "/truth.txt");
        std::string problem;
        const auto ppm = parse_card_ppm(value_of(truth, "card_ppm"), &problem);
        ASSERT_TRUE(ppm) << problem;
        const auto sink = parse_sink_verdict(read_text(run + "/sink.txt"), &problem);
        ASSERT_TRUE(sink) << problem;
        const auto again = make_truth(*ppm, read_text(run + "/run.log"), *sink,
                                      read_text(run + "/report.txt"), &problem);
        ASSERT_TRUE(again) << problem;
        EXPECT_EQ(*again, truth);
        EXPECT_EQ(value_of(truth, "stops"), planned[name]);
        // A verdict's totals must agree with its own list of pauses.
        std::int64_t listed = 0;
        for (const sink_pause& p : sink->pauses) listed += p.frames;
        EXPECT_EQ(listed, sink->pause_frames);
        EXPECT_EQ(static_cast<std::int64_t>(sink->pauses.size()), sink->pause_count);
        // A verdict whose tone is in order must have heard all of the sound's frames.
        if (sink->in_order) {
            EXPECT_EQ(sink->tone_frames, sound_frames);
        }
    }
}

}  // namespace
