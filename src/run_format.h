// The measurement run: the stream's format, the tone block and how long the run plays, each figure
// derived from the ones it depends on.
#pragma once

#include <cstdint>

constexpr int sample_rate = 48000;  // frames per second
constexpr int channels = 2;
constexpr int bits_per_sample = 16;
constexpr int frame_bytes = channels * bits_per_sample / 8;
constexpr int frames_per_ms = sample_rate / 1000;

constexpr int tone_hz = 1000;
constexpr int tone_ms = 40;
constexpr int tone_frames = sample_rate / 1000 * tone_ms;
constexpr int tone_bytes = tone_frames * frame_bytes;
static_assert(tone_frames * tone_hz % sample_rate == 0, "whole cycles: blocks join without a seam");

constexpr int pushes = 2500;
constexpr int pushes_per_row = 125;
constexpr std::int64_t sound_frames = static_cast<std::int64_t>(pushes) * tone_frames;
static_assert(sound_frames % sample_rate == 0, "the run plays whole seconds of sound");
constexpr std::int64_t sound_s = sound_frames / sample_rate;
constexpr std::int64_t sound_ms = sound_s * 1000;
constexpr int report_rows = pushes / pushes_per_row;
