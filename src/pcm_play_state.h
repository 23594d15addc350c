// The player's private state, for pcm_play.cpp and its tests.
#pragma once

#include <cstdint>

#include "pcm_play.h"
#include "platform.h"

// The stream lives on a line of bytes counted from the last init: line position x is ring offset
// x mod buf_bytes. The play cursor's ring offset is turned into a position on that line by adding
// up how far it moved between reads (advance), so that "where the cursor stands" is never a lap
// off.
//
//   ... played ... | advance ... queued data ... | data_end ... silence ... | pad_end ... stale
//
// A gap is a stretch of silence the stream had to take (the cursor ran past the data, or a drain
// stopped inside its padding): the data goes on after it, and its bytes are not counted as data.
struct PCM_PLAY_STATE {
    IDirectSound8* ds;
    IDirectSoundBuffer* buf;  // during init it briefly holds the primary buffer
    HANDLE notify_event;      // auto-reset, set at every notification position
    WAVEFORMATEX wfx;
    std::int32_t buf_bytes;
    std::int32_t period_bytes;  // distance between neighbouring notification positions
    std::int64_t advance;       // the play cursor on the line, as last read
    std::int64_t data_end;      // the end of the data written; moved on by set_data_end only
    std::int64_t pad_end;       // the end of the silence written after the data; >= data_end
    std::int64_t data_from;     // where the data after the last gap begins
    std::int64_t gap_bytes;     // the gaps' silence before data_from
    DWORD cursor;               // the ring offset `advance` was last read at
    DWORD read_tick;            // GetTickCount at that read, or when playback last started
    bool started;               // the player means the buffer to play
    bool drained;               // the data has played out; the buffer plays on into silence
    bool gone;                  // the device was judged gone: it is no longer called
    bool long_runs;             // `written` may pass a signed 32-bit count; survives init
};

// Data bytes accepted since init: the line up to the data end, less the gaps' silence. Never more
// than written_limit (the player refuses a block that would pass it).
inline std::int64_t written(const PCM_PLAY_STATE* s) { return s->data_end - s->gap_bytes; }

// A signed 32-bit count of bytes, a little over three hours of 48 000 frames/s, 16-bit stereo;
// for a player allowed long runs, more than any run lasts (INT64_MAX / 4: a million years).
inline std::int64_t written_limit(const PCM_PLAY_STATE* s) {
    return s->long_runs ? INT64_MAX / 4 : INT32_MAX;
}

// The ring offset of the data end: where the next data byte goes.
inline std::int32_t write_pos(const PCM_PLAY_STATE* s) {
    return s->buf_bytes > 0 ? static_cast<std::int32_t>(s->data_end % s->buf_bytes) : 0;
}
