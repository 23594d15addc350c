// What the ALSA card's feeder thread decides, as plain arithmetic that needs no device: where the
// play cursor stands after a delay reading, which notification positions it crossed, how long to
// sleep until the next one, and which stretch of the ring to hand on next.
//
// ALSA cannot loop a ring by itself (through the PulseAudio plugin an idle stream reports an
// underrun, and mmap access is refused), so the card keeps the buffer's ring and hands it on a
// period at a time. Since the last Play:
//
//   anchor (ring line, bytes) ... heard (frames) ... fed (frames handed to ALSA)
//
// What is heard is what was fed less what ALSA says is still queued (snd_pcm_delay), which is
// smooth; the hardware pointer behind snd_pcm_avail moves in jumps of the server's own size.
//
// A buffer that its writer has locked is streamed: only what the writer has written ahead of the
// cursor is handed on (up to `written`, on the ring line), all of it, as early as ALSA takes it,
// so that what is queued rides out a program that stops for less than that; a device that plays
// it all stands still until more is written, rather than playing the ring's stale bytes. The
// writer writes at `written` and never up to the cursor, so the feeder never hands on bytes that
// are being written. A buffer nobody has locked plays its memory as a loop.
#pragma once

#include <cstdint>
#include <vector>

#include "linux_dsound.h"

namespace linux_platform {

struct ring_feed {
    std::int64_t ring_bytes = 0;
    std::int64_t block_align = 4;
    std::int64_t rate = 48000;  // frames per second
    std::int64_t anchor = 0;    // where the cursor stood on the ring line at the last Play
    std::int64_t fed = 0;       // frames handed on since then
    std::int64_t heard = 0;     // frames heard since then; never more than fed, never backwards
    bool streamed = false;      // a writer has locked the buffer
    std::int64_t written = 0;   // with streamed: the end of what it wrote, on the ring line
};

// A writer locked the buffer: from now on only what it writes is handed on.
void writer_arrived(ring_feed* f);
// The writer wrote `bytes` at ring offset `offset`: bytes ahead of the cursor are there to be
// heard on its coming pass.
void note_written(ring_feed* f, DWORD offset, DWORD bytes);
// How many frames beyond `fed` may be handed on now.
std::int64_t frames_to_hand_on(const ring_feed& f);

// Moves `heard` on after a delay reading (frames still queued in ALSA and beyond).
void hear(ring_feed* f, std::int64_t delay_frames);

// The play cursor's place on the ring line, and its ring offset.
std::int64_t cursor_line(const ring_feed& f);
DWORD cursor_offset(const ring_feed& f);
// Where the next byte to be handed on comes from: the write cursor.
DWORD feed_offset(const ring_feed& f);

// How many times the cursor crossed notification positions (in (from, to] on the ring line),
// and the events that are to be set for them, each once.
std::vector<HANDLE> crossed_events(const ring_feed& f, const std::vector<DSBPOSITIONNOTIFY>& notes,
                                   std::int64_t from_line, std::int64_t to_line);

// Nanoseconds until the cursor, running at the nominal rate, reaches the next notification
// position, or -1 when there is none.
std::int64_t ns_to_next_position(const ring_feed& f, const std::vector<DSBPOSITIONNOTIFY>& notes);

// How long the feeder sleeps before its next round: until the cursor, running at the nominal
// rate, has crossed the next notification position (by crossing_margin_ns, so that the cursor
// read then has crossed it), and at most a period. A cursor that stood still over the last round
// (a frozen server, a stalled device, a writer that wrote nothing more) is looked at once a
// period, not spun on.
constexpr std::int64_t crossing_margin_ns = 300000;
std::int64_t ns_until_next_look(const ring_feed& f, const std::vector<DSBPOSITIONNOTIFY>& notes,
                                bool cursor_moved, std::int64_t period_ns);

// The next stretch of the ring to hand on, at most `frames` long and not across the ring's end:
// its offset and its length in frames.
struct ring_span {
    DWORD offset = 0;
    std::int64_t frames = 0;
};
ring_span next_span(const ring_feed& f, std::int64_t frames);

}  // namespace linux_platform
