// What a sink's recording of a stalled run shows, as a small text kept beside the run's report:
// the pauses (all-zero stretches inside the tone after which the tone goes on where it stopped),
// where each falls and how long it lasts, and whether every tone frame was heard once and in order
// apart from them. One "key: value" per line:
//
//   recording_s: 104.120000              the whole recording
//   tone_start_s: 1.052000               where the tone's first frame is in it
//   tone_frames: 4800000                 tone frames heard, the pauses not counted
//   tone_in_order: yes                   every tone frame once and in order, apart from the pauses
//   pause_count: 2
//   pause_total_ms: 559.208
//   pause: tone_frame=590400 tone_s=12.300000 sink_s=12.310000 frames=16234 ms=338.208
//   glitch: tone_frame=... tone_s=... sink_s=... frames=... silent=... offset=...
//   problem: ...
//
// A pause's tone_frame is how much of the tone was heard before it, its sink_s how far the sink
// had played from the tone's first frame when it began (earlier pauses counted). Glitch lines
// (sound that is neither the tone in order nor silence; offset < 0: a repeat, > 0: a loss, in
// frames) and problem lines (why the tone is not in order) come only when there are any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recording_analysis.h"

struct sink_pause {
    std::int64_t tone_frame = 0;  // tone frames heard before it
    std::int64_t sink_frame = 0;  // frames the sink played from the tone's first frame to it
    std::int64_t frames = 0;
};

struct sink_glitch {
    std::int64_t tone_frame = 0;
    std::int64_t sink_frame = 0;
    std::int64_t frames = 0;
    std::int64_t silent = 0;
    int offset = 0;
};

struct sink_verdict {
    std::int64_t recording_frames = 0;
    std::int64_t tone_start = -1;  // frame of the recording; -1 when there is no tone
    std::int64_t tone_frames = 0;
    bool in_order = false;
    std::int64_t pause_count = 0;  // all of them, also past the ones listed
    std::int64_t pause_frames = 0;
    std::vector<sink_pause> pauses;
    std::vector<sink_glitch> glitches;
    std::vector<std::string> problems;
};

// The verdict on a recording of the whole run's tone (sound_frames of it), its pauses allowed.
sink_verdict judge_sink(const recording_report& r);
sink_verdict judge_sink_recording(const std::int16_t* samples, std::int64_t frames);

std::string format_sink_verdict(const sink_verdict& v);
// Reads back what format_sink_verdict wrote; nullopt with the problem (and its line) otherwise.
std::optional<sink_verdict> parse_sink_verdict(std::string_view text, std::string* problem);

// Frames of the 48 000 Hz stream as milliseconds and seconds.
double frames_ms(std::int64_t frames);
double frames_s(std::int64_t frames);
