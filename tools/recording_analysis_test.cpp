// The recording analysis against made-up recordings: a clean one, one cut at the ends the way
// Wine's output cuts it, and one for each way a real playback goes wrong (lost, repeated or stale
// sound, dropouts, single bad samples, channel faults, a recorder that missed the start or the
// end). With gaps allowed: gaps of silence where the output paused, next to the block's own zero
// frames or not, which pass and are measured, and gaps with sound around them that is not the
// stream going on, which fail.
#include "recording_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "tone.h"

namespace {

constexpr int rate = 48000;
constexpr std::int64_t lead = rate / 4;
constexpr std::int64_t tone = 3 * rate;  // 75 blocks
constexpr std::int64_t trail = rate / 5;
constexpr std::int64_t mid = lead + tone / 2;
constexpr std::int64_t allowance = rate / 10;  // 100 ms, as the Wine check allows

using samples = std::vector<std::int16_t>;

const samples& block() {
    static const samples b = [] {
        static unsigned char bytes[tone_bytes];
        make_tone(bytes);
        samples s(2 * tone_frames);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return s;
    }();
    return b;
}

// Silence, the tone from block frame `phase` on for `frames` frames, silence.
samples recording(std::int64_t before, std::int64_t frames, std::int64_t after, int phase = 0) {
    samples r(static_cast<std::size_t>(2 * (before + frames + after)), 0);
    for (std::int64_t k = 0; k < frames; ++k)
        for (int c = 0; c < 2; ++c)
            r[2 * (before + k) + c] = block()[2 * ((phase + k) % tone_frames) + c];
    return r;
}

samples clean() { return recording(lead, tone, trail); }

std::ptrdiff_t at(std::int64_t frame) { return static_cast<std::ptrdiff_t>(2 * frame); }

// Frames [from, to) played once more right after they first played.
samples with_repeat(samples r, std::int64_t from, std::int64_t to) {
    samples again(r.begin() + at(from), r.begin() + at(to));
    r.insert(r.begin() + at(to), again.begin(), again.end());
    return r;
}

samples silence(std::int64_t frames) { return samples(static_cast<std::size_t>(2 * frames), 0); }

// Frames [from, to) of the stream: the block back to back from its frame 0.
samples stream(std::int64_t from, std::int64_t to) {
    return recording(0, to - from, 0, static_cast<int>(from % tone_frames));
}

samples joined(std::initializer_list<samples> parts) {
    samples r;
    for (const samples& part : parts) r.insert(r.end(), part.begin(), part.end());
    return r;
}

// The output paused for `frames` frames when it had played `played` frames of the stream, then
// went on where it stopped.
samples with_gap(samples r, std::int64_t played, std::int64_t frames) {
    r.insert(r.begin() + at(lead + played), static_cast<std::size_t>(2 * frames), 0);
    return r;
}

recording_report analyse(const samples& r, std::int64_t allowed_shortfall = 0,
                         recording_gaps gaps = recording_gaps::fail) {
    return analyse_recording(r.data(), static_cast<std::int64_t>(r.size() / 2), block().data(),
                             tone_frames, tone, allowed_shortfall, gaps);
}

recording_report analyse_with_gaps(const samples& r, std::int64_t allowed_shortfall = 0) {
    return analyse(r, allowed_shortfall, recording_gaps::allow);
}

TEST(RecordingAnalysis, CleanRecordingPassesWithItsExactFigures) {
    const recording_report r = analyse(clean());
    EXPECT_TRUE(r.passed());
    EXPECT_EQ(r.frames, lead + tone + trail);
    EXPECT_EQ(r.leading_silence, lead);
    EXPECT_EQ(r.tone_frames, tone);
    EXPECT_EQ(r.trailing_silence, trail);
    EXPECT_EQ(r.start_phase, 0);
    EXPECT_EQ(r.peak, 8192);
    EXPECT_EQ(r.mismatches, 0);
    EXPECT_EQ(r.first_mismatch, -1);
    EXPECT_EQ(r.channel_differences, 0);
}

TEST(RecordingAnalysis, EndsCutWithinTheAllowancePassOnlyWithIt) {
    // 304 frames lost as the stream starts, 45 ms as it is torn down.
    const samples cut = recording(lead, tone - 304 - 2160, trail, 304);
    const recording_report r = analyse(cut, allowance);
    EXPECT_TRUE(r.passed());
    EXPECT_EQ(r.start_phase, 304);
    EXPECT_EQ(r.leading_silence, lead);
    EXPECT_EQ(r.tone_frames, tone - 2464);
    EXPECT_EQ(r.mismatches, 0);
    EXPECT_FALSE(analyse(cut).passed()) << "nothing may be missing without an allowance";
}

struct fault {
    const char* name;
    std::int64_t allowed_shortfall;
    std::function<samples()> make;
    std::function<bool(const recording_report&)> figures;  // what the report must also say
};

std::ostream& operator<<(std::ostream& out, const fault& f) { return out << f.name; }

std::string glitches(const recording_report& r) {
    std::string text;
    for (const recording_glitch& g : r.glitches)
        text += "; glitch at " + std::to_string(g.start) + ", " + std::to_string(g.frames) +
                " frames, " + std::to_string(g.silent) + " silent, offset " +
                std::to_string(g.offset) + ", after " + std::to_string(g.tone_before);
    return text;
}

std::string gaps(const recording_report& r) {
    std::string text =
        "; " + std::to_string(r.gap_count) + " gaps, " + std::to_string(r.gap_frames) + " frames";
    for (const recording_gap& g : r.gaps)
        text += "; gap at " + std::to_string(g.start) + ", " + std::to_string(g.frames) +
                " frames, after " + std::to_string(g.tone_before);
    return text;
}

std::string figures(const recording_report& r) {
    return "tone " + std::to_string(r.tone_frames) + ", lead " + std::to_string(r.leading_silence) +
           ", trail " + std::to_string(r.trailing_silence) + ", phase " +
           std::to_string(r.start_phase) + ", peak " + std::to_string(r.peak) + ", left != right " +
           std::to_string(r.channel_differences) + ", mismatches " + std::to_string(r.mismatches) +
           " from " + std::to_string(r.first_mismatch) + glitches(r) + gaps(r);
}

class RecordingFault : public ::testing::TestWithParam<fault> {};

TEST_P(RecordingFault, FailsAndTheFiguresShowWhy) {
    const recording_report r = analyse(GetParam().make(), GetParam().allowed_shortfall);
    EXPECT_FALSE(r.passed());
    EXPECT_TRUE(GetParam().figures(r)) << figures(r);
}

// Allowing gaps lets nothing else through: not even a dropout, where silence took the place of
// sound rather than pausing it.
TEST_P(RecordingFault, FailsWithGapsAllowedToo) {
    const recording_report r = analyse_with_gaps(GetParam().make(), GetParam().allowed_shortfall);
    EXPECT_FALSE(r.passed()) << figures(r);
}

// Silence is both channels at zero: a channel that drops out while the other plays on is a fault
// of the sound, not a pause of the output, with gaps allowed too.
TEST(RecordingAnalysis, AChannelThatDropsOutIsNoGap) {
    for (const int channel : {0, 1}) {
        samples r = clean();
        // 100 ms, a whole number of the tone's cycles: the tone after it is in step either way.
        for (std::int64_t f = mid; f < mid + 4800; ++f) r[at(f) + channel] = 0;
        const recording_report rep = analyse_with_gaps(r);
        EXPECT_FALSE(rep.passed()) << "channel " << channel;
        EXPECT_EQ(rep.gap_count, 0) << "channel " << channel << figures(rep);
        EXPECT_GT(rep.mismatches, 0) << "channel " << channel << figures(rep);
    }
}

const fault faults[] = {
    {"10 ms lost in the middle", 0,
     [] {
         samples r = clean();
         r.erase(r.begin() + at(mid), r.begin() + at(mid + 480));
         return r;
     },
     [](const recording_report& r) {
         return r.mismatches > 0 && r.first_mismatch >= mid && r.glitches.size() == 1 &&
                r.glitches[0].offset == 480;
     }},
    // 3000 frames back is 840 frames on, in a block of 1920.
    {"one period of 62.5 ms played twice", 0, [] { return with_repeat(clean(), mid - 3000, mid); },
     [](const recording_report& r) {
         return r.mismatches > 0 && r.first_mismatch >= mid && r.glitches.size() == 1 &&
                r.glitches[0].offset == 840;
     }},
    // A looping buffer of one second that plays stale data again: 25 whole blocks, no seam.
    {"the whole buffer played again", 0, [] { return with_repeat(clean(), mid - rate, mid); },
     [](const recording_report& r) { return r.mismatches == 0 && r.tone_frames == tone + rate; }},
    {"the whole buffer played again, with the ends allowed short", allowance,
     [] { return with_repeat(recording(lead, tone - 2000, trail, 1000), mid - rate, mid); },
     [](const recording_report& r) { return r.mismatches == 0 && r.tone_frames > tone; }},
    {"a dropout of silence in the middle", 0,
     [] {
         samples r = clean();
         std::fill(r.begin() + at(mid), r.begin() + at(mid + 100), 0);
         return r;
     },
     [](const recording_report& r) {
         return r.mismatches > 0 && r.tone_frames == tone && r.glitches.size() == 1 &&
                r.glitches[0].silent == r.glitches[0].frames && r.glitches[0].offset == 0;
     }},
    {"one sample one step off in the left channel", 0,
     [] {
         samples r = clean();
         r[at(mid + 7)] += 1;
         return r;
     },
     [](const recording_report& r) {
         return r.mismatches == 1 && r.first_mismatch == mid + 7 && r.channel_differences == 1 &&
                r.glitches.size() == 1 && r.glitches[0].start == mid + 7 &&
                r.glitches[0].frames == 1;
     }},
    {"the right channel silent", 0,
     [] {
         samples r = clean();
         for (std::size_t i = 1; i < r.size(); i += 2) r[i] = 0;
         return r;
     },
     [](const recording_report& r) { return r.channel_differences > 0 && r.mismatches > 0; }},
    {"the tone at half the level", 0,
     [] {
         samples r = clean();
         for (auto& s : r) s = static_cast<std::int16_t>(s / 2);
         return r;
     },
     [](const recording_report& r) { return r.peak == 4096 && r.mismatches > 0; }},
    {"the tone starting 100 frames into the block", 0,
     [] { return recording(lead, tone, trail, 100); },
     [](const recording_report& r) {
         return r.start_phase == 100 && r.tone_frames == tone && r.mismatches == 0;
     }},
    // Lost at the start are at least the 1000 frames before its phase: the full length is too long.
    {"the tone starting 1000 frames into the block yet running its full length", allowance,
     [] { return recording(lead, tone, trail, 1000); },
     [](const recording_report& r) {
         return r.start_phase == 1000 && r.tone_frames == tone && r.mismatches == 0;
     }},
    {"the last block cut short", 0, [] { return recording(lead, tone - 100, trail); },
     [](const recording_report& r) { return r.tone_frames == tone - 100 && r.mismatches == 0; }},
    {"150 ms missing at the end with 100 ms allowed", allowance,
     [] { return recording(lead, tone - rate * 3 / 20, trail); },
     [](const recording_report& r) { return r.mismatches == 0 && r.start_phase == 0; }},
    {"the recorder started after the tone", 0,
     [] {
         samples r = clean();
         r.erase(r.begin(), r.begin() + at(lead));
         return r;
     },
     [](const recording_report& r) { return r.leading_silence == 0 && r.tone_frames == tone; }},
    {"the recorder stopped before the silence after the tone", 0,
     [] { return recording(lead, tone, 0); },
     [](const recording_report& r) { return r.trailing_silence == 0 && r.tone_frames == tone; }},
    {"a click in the silence before the tone", 0,
     [] {
         samples r = clean();
         r[at(lead / 2)] = 300;
         r[at(lead / 2) + 1] = 300;
         return r;
     },
     [](const recording_report& r) { return r.mismatches > 0; }},
    {"nothing but silence", 0, [] { return samples(at(lead + tone + trail), 0); },
     [](const recording_report& r) { return r.start_phase == -1 && r.tone_frames == 0; }},
};

// "the whole buffer played again" -> TheWholeBufferPlayedAgain
std::string test_name(const char* text) {
    std::string name;
    bool word_start = true;
    for (const char* c = text; *c != '\0'; ++c) {
        const auto u = static_cast<unsigned char>(*c);
        if (std::isalnum(u) == 0) {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(u)) : *c;
        word_start = false;
    }
    return name;
}

template <typename T>
std::string param_name(const ::testing::TestParamInfo<T>& info) {
    return test_name(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Playback, RecordingFault, ::testing::ValuesIn(faults), param_name<fault>);

// A gap of `frames` frames when the output had played `played` frames of the stream. The analysis
// puts it at `taken_at` in the stream: where it was, or a frame earlier when it came right after a
// zero frame of the block (stream frames 24 apart, from 0), which it takes as played after the gap.
struct gap_case {
    const char* name;
    std::int64_t played;
    std::int64_t frames;
    std::int64_t taken_at;
};

std::ostream& operator<<(std::ostream& out, const gap_case& c) { return out << c.name; }

constexpr std::int64_t inside_cycle = 72007;     // 7 frames into a cycle of 48
constexpr std::int64_t at_zero = 72024;          // where the block has a zero frame
constexpr std::int64_t block_start = 40 * 1920;  // the first frame of a block, a zero frame
static_assert(block_start % tone_frames == 0 && at_zero % 24 == 0 && inside_cycle % 48 == 7);

const gap_case single_gaps[] = {
    {"10 ms inside a cycle", inside_cycle, 480, inside_cycle},
    {"200 ms where the block has a zero frame", at_zero, 9600, at_zero},
    {"100 ms at a block boundary", block_start, 4800, block_start},
    {"100 ms right after the first frame of a block", block_start + 1, 4800, block_start},
    {"50 ms right after a zero frame inside the block", at_zero + 1, 2400, at_zero},
    {"one frame inside a cycle", inside_cycle, 1, inside_cycle},
    {"one frame where the block has a zero frame", at_zero, 1, at_zero},
    {"one frame right after a zero frame", at_zero + 1, 1, at_zero},
    {"two frames right after a zero frame", at_zero + 1, 2, at_zero},
    {"a whole cycle long", inside_cycle, 48, inside_cycle},
    {"a whole block long", inside_cycle, 1920, inside_cycle},
    {"in the first block of the tone", 100, 4800, 100},
    {"before the last frame of the tone", tone - 1, 4800, tone - 1},
};

class RecordingGap : public ::testing::TestWithParam<gap_case> {};

TEST_P(RecordingGap, PassesWithGapsAllowedAndIsPlacedAndMeasured) {
    const gap_case& c = GetParam();
    const recording_report r = analyse_with_gaps(with_gap(clean(), c.played, c.frames));
    EXPECT_TRUE(r.passed()) << figures(r);
    EXPECT_EQ(r.leading_silence, lead);
    EXPECT_EQ(r.tone_frames, tone) << "the gap is not tone";
    EXPECT_EQ(r.trailing_silence, trail);
    EXPECT_EQ(r.start_phase, 0);
    EXPECT_EQ(r.mismatches, 0);
    EXPECT_EQ(r.gap_count, 1);
    EXPECT_EQ(r.gap_frames, c.frames);
    ASSERT_EQ(r.gaps.size(), 1u) << figures(r);
    EXPECT_EQ(r.gaps[0].start, lead + c.taken_at);
    EXPECT_EQ(r.gaps[0].frames, c.frames);
    EXPECT_EQ(r.gaps[0].tone_before, c.taken_at);
}

TEST_P(RecordingGap, FailsWhereItBeginsWithoutGapsAllowed) {
    const gap_case& c = GetParam();
    const recording_report r = analyse(with_gap(clean(), c.played, c.frames));
    EXPECT_FALSE(r.passed());
    EXPECT_EQ(r.tone_frames, tone + c.frames);
    EXPECT_GT(r.mismatches, 0);
    // The gap's first frame matches when the block has a zero frame there.
    EXPECT_GE(r.first_mismatch, lead + c.played);
    EXPECT_LE(r.first_mismatch, lead + c.played + 1);
    EXPECT_EQ(r.gap_count, 0);
    EXPECT_TRUE(r.gaps.empty());
}

INSTANTIATE_TEST_SUITE_P(Underrun, RecordingGap, ::testing::ValuesIn(single_gaps),
                         param_name<gap_case>);

TEST(RecordingGaps, SeveralArePlacedInTheRecordingAndInTheTone) {
    // The last first, so that each leaves the stream positions of those before it in place.
    samples rec = clean();
    rec = with_gap(rec, 120007, 9600);
    rec = with_gap(rec, at_zero + 24000 + 1, 1);
    rec = with_gap(rec, block_start, 4800);
    rec = with_gap(rec, 1000, 480);
    const recording_report r = analyse_with_gaps(rec);
    EXPECT_TRUE(r.passed()) << figures(r);
    EXPECT_EQ(r.tone_frames, tone);
    EXPECT_EQ(r.trailing_silence, trail);
    EXPECT_EQ(r.gap_count, 4);
    EXPECT_EQ(r.gap_frames, 480 + 4800 + 1 + 9600);
    const std::vector<std::int64_t> starts = {lead + 1000, lead + 480 + block_start,
                                              lead + 480 + 4800 + at_zero + 24000,
                                              lead + 480 + 4800 + 1 + 120007};
    const std::vector<std::int64_t> lengths = {480, 4800, 1, 9600};
    const std::vector<std::int64_t> tone_before = {1000, block_start, at_zero + 24000, 120007};
    ASSERT_EQ(r.gaps.size(), 4u) << figures(r);
    for (std::size_t k = 0; k < r.gaps.size(); ++k) {
        EXPECT_EQ(r.gaps[k].start, starts[k]) << "gap " << k;
        EXPECT_EQ(r.gaps[k].frames, lengths[k]) << "gap " << k;
        EXPECT_EQ(r.gaps[k].tone_before, tone_before[k]) << "gap " << k;
    }
}

TEST(RecordingGaps, ManyAreAllCountedThoughOnlyTheFirstAreListed) {
    // 1100 gaps of 2 frames, 120 frames of the stream apart, none next to a zero frame.
    constexpr std::int64_t count = 1100;
    constexpr auto played = [](std::int64_t k) { return 100 + 120 * k; };
    samples rec = silence(lead);
    for (std::int64_t k = 0; k < count; ++k) {
        const samples piece = stream(k == 0 ? 0 : played(k - 1), played(k));
        rec.insert(rec.end(), piece.begin(), piece.end());
        rec.insert(rec.end(), 4, 0);
    }
    const samples rest = joined({stream(played(count - 1), tone), silence(trail)});
    rec.insert(rec.end(), rest.begin(), rest.end());

    const recording_report r = analyse_with_gaps(rec);
    EXPECT_TRUE(r.passed()) << figures(r);
    EXPECT_EQ(r.tone_frames, tone);
    EXPECT_EQ(r.gap_count, count);
    EXPECT_EQ(r.gap_frames, 2 * count);
    ASSERT_EQ(r.gaps.size(), recording_report::max_gaps);
    const std::int64_t last = recording_report::max_gaps - 1;
    EXPECT_EQ(r.gaps.back().tone_before, played(last));
    EXPECT_EQ(r.gaps.back().start, lead + played(last) + 2 * last);
}

TEST(RecordingGaps, PassWithTheEndsCutWithinTheAllowance) {
    // As Wine cuts them: 304 frames lost as the stream starts, 45 ms as it is torn down; the
    // output pauses in the first block and later at a period's end.
    samples rec = recording(lead, tone - 304 - 2160, trail, 304);
    rec = with_gap(rec, 480 * 100 - 304, 8160);
    rec = with_gap(rec, 50, 4800);
    const recording_report r = analyse_with_gaps(rec, allowance);
    EXPECT_TRUE(r.passed()) << figures(r);
    EXPECT_EQ(r.start_phase, 304);
    EXPECT_EQ(r.leading_silence, lead);
    EXPECT_EQ(r.tone_frames, tone - 2464);
    EXPECT_EQ(r.gap_count, 2);
    EXPECT_EQ(r.gap_frames, 4800 + 8160);
    EXPECT_FALSE(analyse_with_gaps(rec).passed()) << "nothing may be missing without an allowance";
}

// The stream played up to `played`, a gap of 100 ms, and then `after`; silence around it all.
samples around_gap(std::int64_t played, const samples& after) {
    return joined({silence(lead), stream(0, played), silence(4800), after, silence(trail)});
}

constexpr std::int64_t resumed = lead + inside_cycle + 4800;  // recording frame after the gap

class RecordingFaultWithGaps : public ::testing::TestWithParam<fault> {};

TEST_P(RecordingFaultWithGaps, FailsAndTheFiguresShowWhy) {
    const recording_report r = analyse_with_gaps(GetParam().make(), GetParam().allowed_shortfall);
    EXPECT_FALSE(r.passed());
    EXPECT_TRUE(GetParam().figures(r)) << figures(r);
}

const fault faults_around_gaps[] = {
    // The looping buffer played its last second again after the pause: 25 whole blocks, no seam.
    {"a gap, then the second before it played again", 0,
     [] { return around_gap(96000, stream(96000 - rate, tone)); },
     [](const recording_report& r) {
         return r.mismatches == 0 && r.tone_frames == tone + rate && r.gap_count == 1 &&
                r.gap_frames == 4800;
     }},
    {"a gap, and a second played again later, with the ends allowed short", allowance,
     [] {
         return with_repeat(with_gap(recording(lead, tone - 2000, trail, 1000), inside_cycle, 4800),
                            lead + 4800 + 130000 - rate, lead + 4800 + 130000);
     },
     [](const recording_report& r) {
         return r.mismatches == 0 && r.tone_frames > tone && r.gap_count == 1;
     }},
    {"a gap, then a whole block played again", allowance,
     [] { return around_gap(block_start, stream(block_start - 1920, tone)); },
     [](const recording_report& r) {
         return r.mismatches == 0 && r.tone_frames == tone + 1920 && r.gap_count == 1;
     }},
    // 3000 frames back is 840 frames on, in a block of 1920.
    {"a gap, then the sound from 3000 frames before it", 0,
     [] { return around_gap(inside_cycle, stream(inside_cycle - 3000, tone)); },
     [](const recording_report& r) {
         return r.first_mismatch == resumed && r.glitches.size() == 1 &&
                r.glitches[0].offset == 840 && r.glitches[0].tone_before == inside_cycle &&
                r.tone_frames == tone + 3000 && r.gap_count == 1;
     }},
    // 10 ms is whole cycles: the first frames after the gap match, the odd one rounded otherwise
    // does not.
    {"a gap, then its last 10 ms played again", 0,
     [] { return around_gap(inside_cycle, stream(inside_cycle - 480, tone)); },
     [](const recording_report& r) {
         return r.first_mismatch >= resumed && r.glitches.size() == 1 &&
                r.glitches[0].offset == -480 && r.tone_frames == tone + 480;
     }},
    {"a gap, then 100 frames skipped", 0,
     [] { return around_gap(inside_cycle, stream(inside_cycle + 100, tone)); },
     [](const recording_report& r) {
         return r.first_mismatch == resumed && r.glitches.size() == 1 &&
                r.glitches[0].offset == 100 && r.tone_frames == tone - 100 && r.gap_count == 1;
     }},
    {"a gap, then 10 ms skipped", 0,
     [] { return around_gap(inside_cycle, stream(inside_cycle + 480, tone)); },
     [](const recording_report& r) {
         return r.first_mismatch >= resumed && r.first_mismatch < resumed + 1920 &&
                r.glitches.size() == 1 && r.glitches[0].offset == 480 &&
                r.tone_frames == tone - 480;
     }},
    // Every block is the same: a whole one lost shows only in the length.
    {"a gap, then a whole block skipped", 0,
     [] { return around_gap(block_start, stream(block_start + 1920, tone)); },
     [](const recording_report& r) {
         return r.mismatches == 0 && r.tone_frames == tone - 1920 && r.gap_count == 1;
     }},
    // The frame from half a cycle on fits the block there and nowhere near: the stream must not
    // follow it.
    {"a gap, then one frame from half a cycle on", 0,
     [] {
         samples r = with_gap(clean(), inside_cycle, 4800);
         std::copy_n(block().begin() + at((inside_cycle + 10 + 24) % tone_frames), 2,
                     r.begin() + at(resumed + 10));
         return r;
     },
     [](const recording_report& r) {
         return r.mismatches == 1 && r.first_mismatch == resumed + 10 &&
                r.channel_differences == 0 && r.glitches.size() == 1 && r.glitches[0].offset == 0 &&
                r.tone_frames == tone && r.gap_count == 1;
     }},
    {"faint noise where the gap should be silent", 0,
     [] {
         samples noise(2 * 4800, 1);
         return joined({silence(lead), stream(0, inside_cycle), noise, stream(inside_cycle, tone),
                        silence(trail)});
     },
     [](const recording_report& r) {
         return r.mismatches >= 4800 && r.first_mismatch == lead + inside_cycle &&
                r.gap_count == 0 && r.tone_frames == tone + 4800;
     }},
    // 100 ms of stale sound from 1000 frames back where the output paused, then the stream where
    // it stopped, 3800 frames back from where the stale sound ended: 920 and 40 frames on.
    {"stale sound in place of a gap", 0,
     [] {
         return joined({silence(lead), stream(0, inside_cycle),
                        stream(inside_cycle - 1000, inside_cycle - 1000 + 4800),
                        stream(inside_cycle, tone), silence(trail)});
     },
     [](const recording_report& r) {
         return r.mismatches == 2 && r.first_mismatch == lead + inside_cycle &&
                r.glitches.size() == 2 && r.glitches[0].offset == 920 &&
                r.glitches[1].start == lead + inside_cycle + 4800 && r.glitches[1].offset == 40 &&
                r.tone_frames == tone + 4800 && r.gap_count == 0;
     }},
};

INSTANTIATE_TEST_SUITE_P(Underrun, RecordingFaultWithGaps, ::testing::ValuesIn(faults_around_gaps),
                         param_name<fault>);

}  // namespace
