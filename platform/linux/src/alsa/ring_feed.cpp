/*
 * Keeps the bookkeeping for a ring handed on to a device. It counts frames fed and heard, and
 * turns them into byte lines that grow from an anchor without wrapping, reducing them modulo the
 * ring size only when an offset is needed. A round advances fed through frames_to_hand_on and
 * next_span, then hear moves heard from the device's delay. Notification events come from the
 * lines crossed between rounds. Once a writer has arrived, written bounds what may be handed on;
 * before that the ring plays as a loop.
 */
#include "ring_feed.h"

#include <algorithm>

#include "ring_line.h"

namespace linux_platform {

void hear(ring_feed* f, std::int64_t delay_frames) {
    // Heard never moves back nor past fed: fed 1000 and delay 300 give 700, but a previous heard
    // of 800 stays 800.
    std::int64_t heard = f->fed - std::max<std::int64_t>(0, delay_frames);
    heard = std::clamp(heard, f->heard, f->fed);
    f->heard = heard;
}

std::int64_t cursor_line(const ring_feed& f) { return f.anchor + f.heard * f.block_align; }

DWORD cursor_offset(const ring_feed& f) {
    return static_cast<DWORD>(cursor_line(f) % f.ring_bytes);
}

DWORD feed_offset(const ring_feed& f) {
    return static_cast<DWORD>((f.anchor + f.fed * f.block_align) % f.ring_bytes);
}

std::vector<HANDLE> crossed_events(const ring_feed& f, const std::vector<DSBPOSITIONNOTIFY>& notes,
                                   std::int64_t from_line, std::int64_t to_line) {
    std::vector<HANDLE> events;
    for (const DSBPOSITIONNOTIFY& n : notes) {
        if (n.dwOffset == DSBPN_OFFSETSTOP) continue;
        if (crossings(n.dwOffset, f.ring_bytes, from_line, to_line) == 0) continue;
        if (std::find(events.begin(), events.end(), n.hEventNotify) == events.end())
            events.push_back(n.hEventNotify);
    }
    return events;
}

std::int64_t ns_to_next_position(const ring_feed& f, const std::vector<DSBPOSITIONNOTIFY>& notes) {
    const std::int64_t at = cursor_line(f);
    std::int64_t nearest = -1;
    for (const DSBPOSITIONNOTIFY& n : notes) {
        if (n.dwOffset == DSBPN_OFFSETSTOP) continue;
        const std::int64_t bytes = next_crossing(n.dwOffset, f.ring_bytes, at) - at;
        if (nearest < 0 || bytes < nearest) nearest = bytes;
    }
    if (nearest < 0) return -1;
    // Rounds up twice: 10 bytes at block_align 4 make 3 frames, which at 48000 Hz is 62500 ns.
    const std::int64_t frames = (nearest + f.block_align - 1) / f.block_align;
    return (frames * 1000000000 + f.rate - 1) / f.rate;
}

std::int64_t ns_until_next_look(const ring_feed& f, const std::vector<DSBPOSITIONNOTIFY>& notes,
                                bool cursor_moved, std::int64_t period_ns) {
    const std::int64_t ns = ns_to_next_position(f, notes);
    // With no position within a period, or a cursor that stood still, the next look waits a whole
    // period.
    if (ns < 0 || ns > period_ns || !cursor_moved) return period_ns;
    return ns + crossing_margin_ns;
}

void writer_arrived(ring_feed* f) {
    if (f->streamed) return;
    f->streamed = true;
    // What was handed on before stays handed on.
    f->written = f->anchor + f->fed * f->block_align;
}

void note_written(ring_feed* f, DWORD offset, DWORD bytes) {
    writer_arrived(f);
    const std::int64_t at = cursor_line(*f);
    const std::int64_t ahead =
        ((static_cast<std::int64_t>(offset) - at) % f->ring_bytes + f->ring_bytes) % f->ring_bytes;
    // A region that reaches round to the cursor ends there: the cursor is heard next.
    const std::int64_t end =
        std::min(at + ahead + static_cast<std::int64_t>(bytes), at + f->ring_bytes);
    // Written only grows, so a region rewritten behind it does not pull it back.
    f->written = std::max(f->written, end);
}

std::int64_t frames_to_hand_on(const ring_feed& f) {
    const std::int64_t fed_line = f.anchor + f.fed * f.block_align;
    if (f.streamed) return std::max<std::int64_t>(0, (f.written - fed_line) / f.block_align);
    // A loop: at most a ring ahead of the cursor.
    return std::max<std::int64_t>(0, f.ring_bytes / f.block_align - (f.fed - f.heard));
}

ring_span next_span(const ring_feed& f, std::int64_t frames) {
    ring_span s;
    s.offset = feed_offset(f);
    const std::int64_t to_end = (f.ring_bytes - s.offset) / f.block_align;
    s.frames = std::max<std::int64_t>(0, std::min(frames, to_end));
    return s;
}

}  // namespace linux_platform
