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
    std::int32_t written;  // data bytes accepted since init: data_end - gap_bytes
    std::int32_t buf_bytes;
    std::int32_t period_bytes;  // distance between neighbouring notification positions
    std::int32_t write_pos;     // ring offset of data_end: where the next data byte goes
    std::int64_t advance;       // the play cursor on the line, as last read
    std::int64_t data_end;      // the end of the data written
    std::int64_t pad_end;       // the end of the silence written after the data; >= data_end
    std::int64_t data_from;     // where the data after the last gap begins
    std::int64_t gap_bytes;     // the gaps' silence before data_from
    DWORD cursor;               // the ring offset `advance` was last read at
    DWORD read_tick;            // GetTickCount at that read, or when playback last started
    bool started;               // the player means the buffer to play
    bool drained;               // the data has played out; the buffer plays on into silence
    bool gone;                  // the device was judged gone: it is no longer called
};
