#include "recording_analysis.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool silent(const std::int16_t* frame) { return frame[0] == 0 && frame[1] == 0; }

bool same(const std::int16_t* a, const std::int16_t* b) { return a[0] == b[0] && a[1] == b[1]; }

// How many frames of the recording from frame `at` on (up to `end`) differ from the block played
// from its frame `phase` on, over one block of it, counting no further than `limit`. With
// skip_gaps, all-zero frames that differ are gap: passed over, the block waiting for them to end.
std::int64_t misses_from(const std::int16_t* samples, std::int64_t end, std::int64_t at,
                         const std::int16_t* block, int block_frames, int phase, bool skip_gaps,
                         std::int64_t limit) {
    std::int64_t misses = 0;
    int left = block_frames;
    for (std::int64_t i = at; i < end && left > 0 && misses < limit; ++i) {
        const bool match = same(samples + 2 * i, block + 2 * phase);
        if (!match && skip_gaps && silent(samples + 2 * i)) continue;
        if (!match) ++misses;
        phase = (phase + 1) % block_frames;
        --left;
    }
    return misses;
}

// The block phase that fits the recording best from frame `at` on, judged over one whole block
// (or what is left of the recording up to `end`), among those that match frame `at` itself; -1
// when none does. Ties go to the lowest phase. Its misses go to *misses when asked for.
int find_phase(const std::int16_t* samples, std::int64_t end, std::int64_t at,
               const std::int16_t* block, int block_frames, bool skip_gaps = false,
               std::int64_t* misses = nullptr) {
    int best = -1;
    std::int64_t best_misses = block_frames + 1;
    for (int p = 0; p < block_frames && best_misses > 0; ++p) {
        if (!same(samples + 2 * at, block + 2 * p)) continue;
        const std::int64_t m =
            misses_from(samples, end, at, block, block_frames, p, skip_gaps, best_misses);
        if (m < best_misses) {
            best = p;
            best_misses = m;
        }
    }
    if (misses != nullptr) *misses = best_misses;
    return best;
}

// A shift of the block, in frames, as the nearest way round: -(block_frames / 2 - 1) to
// block_frames / 2.
int nearest(int shift, int block_frames) {
    shift = (shift % block_frames + block_frames) % block_frames;
    return shift > block_frames / 2 ? shift - block_frames : shift;
}

std::string seconds(std::int64_t frames) {
    char text[48];
    std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(frames) / 48000.0);
    return text;
}

// The tone's frames [start, end) as they must be: the block from `phase` on, back to back, every
// frame. Fills in the mismatches and glitches.
void walk_strict(const std::int16_t* samples, std::int64_t start, std::int64_t end, int phase,
                 const std::int16_t* block, int block_frames, recording_report& r) {
    auto phase_at = [&](std::int64_t i) {
        return static_cast<int>((phase + (i - start)) % block_frames);
    };
    // The block is 40 cycles of 48 frames, equal but for the odd sample rounded the other way:
    // sound shifted by whole cycles matches nearly everywhere. A glitch therefore lasts until a
    // whole block matches again.
    recording_glitch g;
    std::int64_t last_miss = -1;
    auto close_glitch = [&] {
        if (r.glitches.size() == recording_report::max_glitches) return;
        g.frames = last_miss + 1 - g.start;
        for (std::int64_t k = g.start; k <= last_miss; ++k)
            if (silent(samples + 2 * k)) ++g.silent;
        const int fit = find_phase(samples, g.start + g.frames, g.start, block, block_frames);
        if (fit >= 0 && g.silent < g.frames)
            g.offset = nearest(fit - phase_at(g.start), block_frames);
        r.glitches.push_back(g);
    };
    for (std::int64_t i = start; i < end; ++i) {
        if (same(samples + 2 * i, block + 2 * phase_at(i))) {
            if (last_miss >= 0 && i - last_miss == block_frames) {
                close_glitch();
                last_miss = -1;
            }
            continue;
        }
        if (r.mismatches++ == 0) r.first_mismatch = i;
        if (last_miss < 0) g = recording_glitch{i, 0, 0, 0, i - start};
        last_miss = i;
    }
    if (last_miss >= 0) close_glitch();
    r.tone_frames = end - start;
}

// The tone's frames [start, end) as a stream of the block from `phase` on that may pause: gaps of
// silence are taken out, and what is left must be the stream, every frame. Fills in the gaps, the
// mismatches, the glitches and the length of the content.
void walk_with_gaps(const std::int16_t* samples, std::int64_t start, std::int64_t end, int phase,
                    const std::int16_t* block, int block_frames, recording_report& r) {
    std::int64_t content = 0;  // frames of the tone so far that are not gap
    std::int64_t gap_start = -1;
    std::int64_t gap_tone = 0;
    auto close_gap = [&](std::int64_t i) {
        ++r.gap_count;
        r.gap_frames += i - gap_start;
        if (r.gaps.size() < recording_report::max_gaps)
            r.gaps.push_back(recording_gap{gap_start, i - gap_start, gap_tone});
        gap_start = -1;
    };
    // A glitch lasts until a whole block of content matches again, as without gaps. Its offset is
    // how far the stream was moved to follow the content while it lasted.
    recording_glitch g;
    std::int64_t last_miss = -1;
    int matched = 0;  // content frames matched since the last mismatch
    int moved = 0;
    auto close_glitch = [&] {
        if (r.glitches.size() == recording_report::max_glitches) return;
        g.frames = last_miss + 1 - g.start;
        for (std::int64_t k = g.start; k <= last_miss; ++k)
            if (silent(samples + 2 * k)) ++g.silent;
        g.offset = moved;
        r.glitches.push_back(g);
    };
    // Finding where content fits costs up to a block of frames for each phase: it is tried at most
    // once a block, so that a recording that fits nowhere still takes linear time.
    std::int64_t last_fit = start - block_frames;
    for (std::int64_t i = start; i < end; ++i) {
        const std::int16_t* f = samples + 2 * i;
        // The block's zero frames are never two in a row, so of a run of silence where the stream
        // is at one, all but the last frame are gap, and the last is the stream's zero frame: a
        // gap next to one is taken to come before it. The output pauses at the end of a period,
        // which is where the block has a zero frame, so that puts such gaps where they were. The
        // run cannot reach `end`, which follows a frame that is not silent.
        if (same(f, block + 2 * phase) && !(silent(f) && silent(f + 2))) {
            if (gap_start >= 0) close_gap(i);
            phase = (phase + 1) % block_frames;
            ++content;
            if (last_miss >= 0 && ++matched == block_frames) {
                close_glitch();
                last_miss = -1;
            }
            continue;
        }
        if (silent(f)) {
            if (gap_start < 0) {
                gap_start = i;
                gap_tone = content;
            }
            continue;
        }
        if (gap_start >= 0) close_gap(i);
        if (r.mismatches++ == 0) r.first_mismatch = i;
        if (last_miss < 0) {
            g = recording_glitch{i, 0, 0, 0, content};
            moved = 0;
        }
        last_miss = i;
        matched = 0;
        if (i - last_fit >= block_frames) {
            last_fit = i;
            std::int64_t fit_misses = 0;
            const int fit = find_phase(samples, end, i, block, block_frames, true, &fit_misses);
            // The stream as it was misses at least this frame: follow the content only where it
            // fits better.
            if (fit >= 0 && misses_from(samples, end, i, block, block_frames, phase, true,
                                        fit_misses + 1) > fit_misses) {
                moved = nearest(moved + fit - phase, block_frames);
                phase = fit;
            }
        }
        phase = (phase + 1) % block_frames;
        ++content;
    }
    if (last_miss >= 0) close_glitch();
    r.tone_frames = content;
}

}  // namespace

recording_report analyse_recording(const std::int16_t* samples, std::int64_t frames,
                                   const std::int16_t* block, int block_frames,
                                   std::int64_t expected_tone_frames,
                                   std::int64_t allowed_shortfall, recording_gaps gaps) {
    const bool with_gaps = gaps == recording_gaps::allow;
    recording_report r;
    r.frames = frames;
    int block_peak = 0;
    for (int k = 0; k < 2 * block_frames; ++k)
        block_peak = std::max(block_peak, std::abs(block[k]));
    for (std::int64_t i = 0; i < frames; ++i) {
        const std::int16_t* f = samples + 2 * i;
        if (f[0] != f[1]) ++r.channel_differences;
        r.peak = std::max({r.peak, std::abs(f[0]), std::abs(f[1])});
    }

    std::int64_t first = 0;
    while (first < frames && silent(samples + 2 * first)) ++first;
    if (first == frames) {
        r.leading_silence = frames;
        r.problems.push_back("no tone in the recording");
        return r;
    }
    std::int64_t last = frames - 1;
    while (silent(samples + 2 * last)) --last;

    // The tone starts at the first non-zero frame, with the block phase that fits there (0, as a
    // mismatch, when none does), and moves back over the silent frames the block starts with if
    // it begins right after them. Zero crossings inside the block are not taken: a silent frame
    // there cannot tell tone from silence. The tone ends with its last non-zero frame.
    int phase = std::max(0, find_phase(samples, frames, first, block, block_frames, with_gaps));
    std::int64_t start = first;
    auto silent_run = [&](std::int64_t from, int count, int block_from) {
        for (int k = 0; k < count; ++k)
            if (!silent(samples + 2 * (from + k)) || !silent(block + 2 * (block_from + k)))
                return false;
        return true;
    };
    if (phase <= start && silent_run(start - phase, phase, 0)) {
        start -= phase;
        phase = 0;
    }
    const std::int64_t end = last + 1;

    r.start_phase = phase;
    r.leading_silence = start;
    r.trailing_silence = frames - end;
    if (with_gaps)
        walk_with_gaps(samples, start, end, phase, block, block_frames, r);
    else
        walk_strict(samples, start, end, phase, block, block_frames, r);

    if (r.mismatches > 0 && !with_gaps)
        r.problems.push_back(std::to_string(r.mismatches) +
                             " tone frames differ from the block, the first at " +
                             seconds(r.first_mismatch));
    if (r.mismatches > 0 && with_gaps)
        r.problems.push_back(std::to_string(r.mismatches) +
                             " tone frames are neither the stream nor gap, the first at " +
                             seconds(r.first_mismatch) + " after " +
                             seconds(r.glitches.front().tone_before) + " of tone, its content " +
                             std::to_string(r.glitches.front().offset) + " frames off");
    if (r.channel_differences > 0)
        r.problems.push_back(std::to_string(r.channel_differences) + " frames with left != right");
    if (r.start_phase > allowed_shortfall)
        r.problems.push_back("the tone starts at block frame " + std::to_string(r.start_phase) +
                             ", more than " + std::to_string(allowed_shortfall) +
                             " frames into the block");
    // Whatever was lost at the start, it was at least start_phase frames.
    if (r.tone_frames > expected_tone_frames - r.start_phase ||
        r.tone_frames < expected_tone_frames - allowed_shortfall)
        r.problems.push_back("the tone lasts " + seconds(r.tone_frames) + " (" +
                             std::to_string(r.tone_frames) + " frames" +
                             (with_gaps ? " without its gaps" : "") + "), expected " +
                             seconds(expected_tone_frames) + " (" +
                             std::to_string(expected_tone_frames) + " frames)" +
                             (allowed_shortfall > 0
                                  ? " less at most " + std::to_string(allowed_shortfall) + " frames"
                                  : std::string()));
    if (r.peak != block_peak)
        r.problems.push_back("peak level " + std::to_string(r.peak) + ", the block's is " +
                             std::to_string(block_peak));
    if (r.leading_silence == 0)
        r.problems.push_back("no silence before the tone: the recording may have missed its start");
    if (r.trailing_silence == 0)
        r.problems.push_back("no silence after the tone: the recording may have missed its end");
    return r;
}

std::vector<std::int16_t> samples_of(const unsigned char* bytes, std::size_t size) {
    std::vector<std::int16_t> samples(size / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}
