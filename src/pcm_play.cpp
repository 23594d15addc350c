#include <climits>
#include <cstdlib>
#include <cstring>

#include "pcm_play_buffer.h"
#include "pcm_play_state.h"

namespace {

constexpr int notify_count = pcm_play_notify_count;
constexpr int start_periods = 4;  // playback starts once this much is queued

// One heap block: the public record, then the state it points at.
struct pcm_play_block {
    PCM_PLAY pub;
    PCM_PLAY_STATE state;
};

PCM_PLAY_STATE* valid_state(PCM_PLAY* h) {
    if (h == nullptr || h->priv == nullptr) return nullptr;
    auto* block = reinterpret_cast<pcm_play_block*>(h);
    return h->priv == &block->state ? h->priv : nullptr;
}

bool initialised(const PCM_PLAY_STATE* s) {
    return s->ds != nullptr && s->buf != nullptr && s->period_bytes >= 1 && s->buf_bytes >= 1;
}

// A player whose device is still there to be asked.
bool usable(const PCM_PLAY_STATE* s) { return initialised(s) && !s->gone; }

// The stream's format as DirectSound wants it, or false when no buffer could carry it: a value
// that does not fit its field, a frame of less than a byte, a period shorter than a frame.
bool describe_format(int rate, int channels, int bits, WAVEFORMATEX* wfx) {
    if (rate <= 0 || channels <= 0 || bits <= 0 || channels > 0xFFFF || bits > 0xFFFF) return false;
    const long long align = static_cast<long long>(channels) * bits / 8;
    const long long avg = static_cast<long long>(rate) * channels * bits / 8;
    if (align < 1 || align > 0xFFFF || avg > INT_MAX) return false;
    const long long sixteenth = avg / notify_count;
    if (sixteenth - sixteenth % align < 1) return false;
    std::memset(wfx, 0, sizeof *wfx);
    wfx->wFormatTag = WAVE_FORMAT_PCM;
    wfx->nChannels = static_cast<WORD>(channels);
    wfx->nSamplesPerSec = static_cast<DWORD>(rate);
    wfx->nAvgBytesPerSec = static_cast<DWORD>(avg);
    wfx->nBlockAlign = static_cast<WORD>(align);
    wfx->wBitsPerSample = static_cast<WORD>(bits);
    wfx->cbSize = 0;
    return true;
}

std::int64_t bytes_to_ms(const PCM_PLAY_STATE* s, std::int64_t bytes) {
    return bytes * 1000 / s->wfx.nAvgBytesPerSec;
}

// How long a wait may last, in notification periods (halves of them). Normally a notification
// ends it first; when none comes (a stopped or stalled buffer) the player looks again within this,
// and two looks are never near a lap apart.
//   - The writer waits up to a period and a half. A cursor that moves in steps crosses a position
//     up to a step later than a period after the one before; the wait should end on that
//     notification, so that the cursor is read just as it moved.
//   - The drain waits up to one period: a buffer that stopped before its data played out is seen
//     within a period.
constexpr int write_wait_half_periods = 3;
constexpr int drain_wait_half_periods = 2;

// A platform reports sound as played once it has handed it on, before it is heard: its cursor
// runs ahead of the ear by its own latency (seen under Wine: up to 270 ms at 200 ms of server
// latency). So a drained buffer is not stopped as soon as the cursor passes the data end: it
// plays on this far into the silence after the data first, and only then stops, so that the
// last of the sound is heard.
constexpr int tail_periods = 8;

DWORD wait_bound_ms(const PCM_PLAY_STATE* s, int half_periods) {
    const std::int64_t bytes = static_cast<std::int64_t>(s->period_bytes) * half_periods;
    const std::int64_t rate = 2 * static_cast<std::int64_t>(s->wfx.nAvgBytesPerSec);
    return static_cast<DWORD>((bytes * 1000 + rate - 1) / rate);
}

// A cursor that has not moved for this long while the buffer says it plays belongs to a device
// that is gone (seen when an audio server stopped answering): two buffer lengths.
DWORD stall_limit_ms(const PCM_PLAY_STATE* s) {
    return static_cast<DWORD>(bytes_to_ms(s, 2 * static_cast<std::int64_t>(s->buf_bytes)));
}

std::int64_t queued(const PCM_PLAY_STATE* s) { return s->data_end - s->advance; }

// The one place the data end moves: what was written and where the next byte goes follow from it
// (written, write_pos), and the padding never ends before it.
void set_data_end(PCM_PLAY_STATE* s, std::int64_t end) {
    s->data_end = end;
    if (s->pad_end < end) s->pad_end = end;
}

// ---------------------------------------------------------------------------------------------
// The play cursor

// Reads the play cursor and moves `advance` on by the ring distance since the last read. Looks are
// never a lap apart while the player waits. After a longer absence (a caller who stayed away, a
// machine that stopped) the ring cannot tell how many laps the cursor ran; the tick count can, when
// the time away less the ring distance comes to whole laps, give or take half a period (the tick
// count's steps and the cursor's, with room to spare): the cursor ran
// all the while. Otherwise it stood still for part of that time, as a platform's mixer does when
// the whole machine stops (seen under Wine on a virtual machine), and counting laps by the clock
// would put the cursor past data it has not played: no lap is counted then.
int read_cursor(PCM_PLAY_STATE* s, bool playing) {
    DWORD play = 0;
    DWORD write = 0;
    if (s->buf->GetCurrentPosition(&play, &write) != DS_OK) return 1;
    if (play >= static_cast<DWORD>(s->buf_bytes)) return 1;
    const DWORD now = GetTickCount();
    const std::int64_t ring = s->buf_bytes;
    std::int64_t moved = (static_cast<std::int64_t>(play) - s->cursor + ring) % ring;
    const std::int64_t away_bytes =
        static_cast<std::int64_t>(now - s->read_tick) * s->wfx.nAvgBytesPerSec / 1000;
    if (playing && s->started && 2 * away_bytes >= ring) {
        const std::int64_t unseen = away_bytes - moved;
        const std::int64_t laps = (unseen + ring / 2) / ring;
        if (laps > 0 && 2 * std::llabs(unseen - laps * ring) <= s->period_bytes)
            moved += laps * ring;
    }
    s->advance += moved;
    s->cursor = play;
    s->read_tick = now;
    return 0;
}

// The buffer's status, then where its cursor stands.
int look(PCM_PLAY_STATE* s, DWORD* status) {
    if (s->buf->GetStatus(status) != DS_OK) return 1;
    return read_cursor(s, (*status & DSBSTATUS_PLAYING) != 0);
}

int play(PCM_PLAY_STATE* s) {
    if (s->buf->Play(0, 0, DSBPLAY_LOOPING) != DS_OK) return 1;
    s->started = true;
    s->read_tick = GetTickCount();  // the cursor stood still until now
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Writing into the ring

struct locked_region {
    LPVOID p1 = nullptr;
    DWORD n1 = 0;
    LPVOID p2 = nullptr;
    DWORD n2 = 0;
};

int recover_lost_buffer(PCM_PLAY_STATE* s);

// Locks n bytes at line position `at`. The regions must cover exactly what was asked for; anything
// else is let go and reported as a failure. A lost buffer is recovered once, when `recover` allows.
int lock_ring(PCM_PLAY_STATE* s, std::int64_t at, DWORD n, bool recover, locked_region* r) {
    const auto offset = static_cast<DWORD>(at % s->buf_bytes);
    HRESULT hr = s->buf->Lock(offset, n, &r->p1, &r->n1, &r->p2, &r->n2, 0);
    if (hr == DSERR_BUFFERLOST && recover) {
        if (recover_lost_buffer(s) != 0) return 1;
        *r = locked_region{};
        hr = s->buf->Lock(offset, n, &r->p1, &r->n1, &r->p2, &r->n2, 0);
    }
    if (hr != DS_OK) return 1;
    const bool covered =
        r->p1 != nullptr && r->n1 <= n && r->n1 + r->n2 == n && (r->n2 == 0 || r->p2 != nullptr);
    if (!covered) {
        if (r->p1 != nullptr) s->buf->Unlock(r->p1, 0, r->p2, 0);
        return 1;
    }
    return 0;
}

// Writes n bytes at line position `at`: a copy of `data`, or, without data, silence (the midpoint
// for 8-bit samples, which are unsigned).
int write_ring(PCM_PLAY_STATE* s, std::int64_t at, const unsigned char* data, DWORD n,
               bool recover) {
    locked_region r;
    if (lock_ring(s, at, n, recover, &r) != 0) return 1;
    const int silence = s->wfx.wBitsPerSample == 8 ? 0x80 : 0x00;
    if (data != nullptr) {
        std::memcpy(r.p1, data, r.n1);
        if (r.n2 > 0) std::memcpy(r.p2, data + r.n1, r.n2);
    } else {
        std::memset(r.p1, silence, r.n1);
        if (r.n2 > 0) std::memset(r.p2, silence, r.n2);
    }
    return s->buf->Unlock(r.p1, r.n1, r.p2, r.n2) == DS_OK ? 0 : 1;
}

// Silence from the padding's end up to `to`, and the padding ends there.
int pad_to(PCM_PLAY_STATE* s, std::int64_t to) {
    const std::int64_t from = s->pad_end > s->advance ? s->pad_end : s->advance;
    if (to <= from) return 0;
    if (write_ring(s, from, nullptr, static_cast<DWORD>(to - from), true) != 0) return 1;
    if (s->pad_end < to) s->pad_end = to;
    return 0;
}

// Everything the cursor will reach before it comes round to where it stands is made silence: the
// cursor that runs past the data plays nothing stale, however late the player looks again.
int pad_to_cursor(PCM_PLAY_STATE* s) {
    return pad_to(s, s->advance + s->buf_bytes - s->wfx.nBlockAlign);
}

// A lost buffer (its memory taken by another application) has stopped, and Restore brings its
// memory back without its contents. What was queued is gone: the whole ring becomes silence, so the
// stream keeps its timing, and the buffer plays on from where it stopped.
int recover_lost_buffer(PCM_PLAY_STATE* s) {
    if (read_cursor(s, false) != 0) return 1;
    if (s->buf->Restore() != DS_OK) return 1;
    if (write_ring(s, s->advance, nullptr, static_cast<DWORD>(s->buf_bytes), false) != 0) return 1;
    if (s->pad_end < s->advance + s->buf_bytes) s->pad_end = s->advance + s->buf_bytes;
    return s->started ? play(s) : 0;
}

// The cursor has run past the data (the writer came too late, or a drain stopped inside its
// padding): what it played there was silence or stale sound, not data. The stream goes on after a
// gap: ahead of a moving cursor by a period of silence, at a standing one right where it stands.
int bridge_gap(PCM_PLAY_STATE* s, bool moving) {
    const std::int64_t resume = s->advance + (moving ? s->period_bytes : 0);
    if (pad_to(s, resume) != 0) return 1;
    s->gap_bytes += resume - s->data_end;
    s->data_from = resume;
    set_data_end(s, resume);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Waiting

enum class wait_end { ready, deadline, stopped, stalled, failed };

// What a wait waits for: 1 when it holds, 0 not yet, -1 on a failure. It may write (the drain keeps
// its padding ahead of the cursor).
using wait_check = int (*)(PCM_PLAY_STATE* s, std::int64_t arg);

// The one wait of the player. Looks at the buffer, then sleeps on the notification event, until
// `check` holds, the time-out (ms since start_tick; < 0: none) runs out, the buffer stops playing,
// or its cursor stalls. A lost buffer met on the way is recovered. Every sleep is bounded (see
// wait_bound_ms), so a buffer that stopped or stalled without a notification is seen.
wait_end wait_until(PCM_PLAY_STATE* s, wait_check check, std::int64_t arg, int half_periods,
                    int timeout_ms, DWORD start_tick) {
    std::int64_t seen = s->advance;
    DWORD seen_tick = GetTickCount();
    bool recovered = false;
    for (;;) {
        DWORD status = 0;
        if (look(s, &status) != 0) return wait_end::failed;
        if ((status & DSBSTATUS_BUFFERLOST) != 0) {
            // Restored once; a buffer lost again at once is not fought over.
            if (recovered || recover_lost_buffer(s) != 0) return wait_end::failed;
            recovered = true;
            continue;
        }
        const int done = check(s, arg);
        if (done < 0) return wait_end::failed;
        if (done > 0) return wait_end::ready;
        if ((status & DSBSTATUS_PLAYING) == 0) return wait_end::stopped;

        const DWORD now = GetTickCount();
        if (s->advance != seen) {
            seen = s->advance;
            seen_tick = now;
        } else if (now - seen_tick >= stall_limit_ms(s)) {
            s->gone = true;
            return wait_end::stalled;
        }
        DWORD wait_ms = wait_bound_ms(s, half_periods);
        if (timeout_ms >= 0) {
            const DWORD elapsed = now - start_tick;
            if (elapsed >= static_cast<DWORD>(timeout_ms)) return wait_end::deadline;
            if (static_cast<DWORD>(timeout_ms) - elapsed < wait_ms)
                wait_ms = static_cast<DWORD>(timeout_ms) - elapsed;
        }
        // An event left set by an earlier period only ends this sleep early: the loop looks again.
        if (WaitForSingleObject(s->notify_event, wait_ms) == WAIT_FAILED) return wait_end::failed;
    }
}

// Room for `arg` bytes at the data end, ending strictly before the cursor. A cursor that ran past
// the data leaves the whole ring free.
int room_for(PCM_PLAY_STATE* s, std::int64_t arg) {
    return s->data_end + arg < s->advance + s->buf_bytes ? 1 : 0;
}

// Everything written has played, and the padding reaches up to the cursor.
int played_out(PCM_PLAY_STATE* s, std::int64_t) {
    if (s->advance >= s->data_end) return 1;
    return pad_to_cursor(s) != 0 ? -1 : 0;
}

// Waits for `check`, keeping the buffer playing when the player means it to: a buffer that has not
// started yet is started when nothing else makes room, one that the platform stopped is started
// again once. Fails when the device cannot play (any more).
wait_end wait_playing(PCM_PLAY_STATE* s, wait_check check, std::int64_t arg, int half_periods,
                      int timeout_ms, DWORD start_tick) {
    bool restarted = false;
    for (;;) {
        const wait_end end = wait_until(s, check, arg, half_periods, timeout_ms, start_tick);
        if (end != wait_end::stopped) return end;
        if (s->started && restarted) return wait_end::failed;
        restarted = s->started;
        if (play(s) != 0) return wait_end::failed;
    }
}

// The cursor has played on to `end`, with silence kept ahead of it.
int played_to(PCM_PLAY_STATE* s, std::int64_t end) {
    if (s->advance >= end) return 1;
    return pad_to_cursor(s) != 0 ? -1 : 0;
}

// Before a drained buffer stops, the cursor plays on into the silence for the tail, so that what
// the platform still held when the cursor passed the data end is heard. A buffer that stopped
// meanwhile has nothing more to give; one that cannot play the tail in twice its time is taken
// for gone, and not called again (closing a device that stopped answering can block).
void play_out_tail(PCM_PLAY_STATE* s) {
    if (!s->drained) return;
    s->drained = false;
    const std::int64_t tail = static_cast<std::int64_t>(tail_periods) * s->period_bytes;
    const auto limit_ms = static_cast<int>(2 * bytes_to_ms(s, tail) + 1);
    const wait_end end = wait_until(s, played_to, s->data_end + tail, drain_wait_half_periods,
                                    limit_ms, GetTickCount());
    if (end == wait_end::deadline) s->gone = true;
}

// ---------------------------------------------------------------------------------------------
// Operations

// Writes n bytes (at most one period) at the data end, and starts playback once enough is queued.
int write_block(PCM_PLAY_STATE* s, const unsigned char* data, std::int32_t n) {
    if (n > written_limit(s) - written(s)) return 1;
    if (wait_playing(s, room_for, n, write_wait_half_periods, -1, 0) != wait_end::ready) return 1;
    // Behind the cursor the data would wait a whole lap: it goes on after a gap instead.
    if (s->advance > s->data_end || (s->started && s->advance == s->data_end)) {
        if (bridge_gap(s, s->started) != 0) return 1;
    }
    if (write_ring(s, s->data_end, data, static_cast<DWORD>(n), true) != 0) return 1;
    s->drained = false;  // the stream goes on
    set_data_end(s, s->data_end + n);

    DWORD status = 0;
    if (s->buf->GetStatus(&status) != DS_OK) return 1;
    if ((status & DSBSTATUS_PLAYING) == 0 && queued(s) >= start_periods * s->period_bytes)
        return play(s);
    return 0;
}

void pcm_play_teardown(PCM_PLAY_STATE* s) {
    if (s->buf != nullptr && !s->gone) play_out_tail(s);
    // A device judged gone is not called again: closing it can block for as long as its audio
    // server takes to time out (seen: 88 s). It is left to the process's end.
    if (s->buf != nullptr && !s->gone) {
        s->buf->Stop();
        s->buf->Release();
    }
    if (s->ds != nullptr && !s->gone) s->ds->Release();
    HANDLE event = s->notify_event;
    const bool long_runs = s->long_runs;
    std::memset(s, 0, sizeof *s);
    s->notify_event = event;
    s->long_runs = long_runs;
}

void pcm_play_release(PCM_PLAY* h) {
    PCM_PLAY_STATE* s = valid_state(h);
    if (s == nullptr) return;
    pcm_play_teardown(s);
    if (s->notify_event != nullptr) {
        CloseHandle(s->notify_event);
        s->notify_event = nullptr;
    }
    std::free(h);
}

int init_failed(PCM_PLAY_STATE* s) {
    pcm_play_teardown(s);
    return 1;
}

int pcm_play_init(PCM_PLAY* h, int rate, int channels, int bits) {
    PCM_PLAY_STATE* s = valid_state(h);
    if (s == nullptr) return 1;
    pcm_play_teardown(s);
    WAVEFORMATEX wfx;
    if (!describe_format(rate, channels, bits, &wfx)) return 1;

    if (DirectSoundCreate8(nullptr, &s->ds, nullptr) != DS_OK) return init_failed(s);
    // The primary format may only be set at priority level.
    if (s->ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY) != DS_OK)
        return init_failed(s);

    DSBUFFERDESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if (s->ds->CreateSoundBuffer(&desc, &s->buf, nullptr) != DS_OK) return init_failed(s);
    s->wfx = wfx;
    if (s->buf->SetFormat(&s->wfx) != DS_OK) return init_failed(s);
    s->buf->Release();
    s->buf = nullptr;

    desc.dwFlags = pcm_play_buffer_flags;
    desc.dwBufferBytes = s->wfx.nAvgBytesPerSec;  // one second of sound
    desc.lpwfxFormat = &s->wfx;
    if (s->ds->CreateSoundBuffer(&desc, &s->buf, nullptr) != DS_OK) return init_failed(s);
    IDirectSoundNotify* notify = nullptr;
    if (s->buf->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)) != DS_OK)
        return init_failed(s);

    s->buf_bytes = static_cast<std::int32_t>(desc.dwBufferBytes);
    DWORD period = static_cast<DWORD>(s->buf_bytes) / notify_count;
    period -= period % s->wfx.nBlockAlign;
    s->period_bytes = static_cast<std::int32_t>(period);

    DSBPOSITIONNOTIFY positions[notify_count];
    for (int i = 0; i < notify_count; ++i) {
        positions[i].dwOffset = static_cast<DWORD>(i) * period;
        positions[i].hEventNotify = s->notify_event;
    }
    HRESULT hr = notify->SetNotificationPositions(notify_count, positions);
    notify->Release();
    if (hr != DS_OK) return init_failed(s);
    s->read_tick = GetTickCount();
    return 0;
}

int pcm_play_push(PCM_PLAY* h, const void* data, int bytes) {
    PCM_PLAY_STATE* s = valid_state(h);
    if (s == nullptr || !usable(s)) return 1;
    if (bytes <= 0) return 0;
    if (data == nullptr) return 1;
    const auto* p = static_cast<const unsigned char*>(data);
    while (bytes > s->period_bytes) {
        if (write_block(s, p, s->period_bytes) != 0) return 1;
        p += s->period_bytes;
        bytes -= s->period_bytes;
    }
    return write_block(s, p, bytes);
}

int stop(PCM_PLAY_STATE* s) {
    s->started = false;
    s->drained = false;
    return s->buf->Stop() == DS_OK ? 0 : 1;
}

// The data has played out: the buffer plays on into silence, and stops after its tail when the
// player is released, initialised again or drained once more. The cursor is past the data, so the
// whole ring is made silence: the buffer may play on unattended for as long as its caller likes.
int played_out_and_playing_on(PCM_PLAY_STATE* s) {
    if (pad_to(s, s->advance + s->buf_bytes) != 0) return 1;
    s->drained = true;
    return 0;
}

int pcm_play_drain(PCM_PLAY* h, int timeout_ms) {
    PCM_PLAY_STATE* s = valid_state(h);
    if (s == nullptr || !usable(s)) return 1;
    DWORD status = 0;
    if (look(s, &status) != 0) return 1;
    const bool playing = (status & DSBSTATUS_PLAYING) != 0;
    if (timeout_ms == 0) return playing || s->started ? stop(s) : 0;
    if (s->advance >= s->data_end) {
        if (!playing) return s->started ? stop(s) : 0;
        if (!s->drained) return played_out_and_playing_on(s);
        play_out_tail(s);  // a second drain ends what the first left playing
        return s->gone ? 1 : stop(s);
    }

    const DWORD start = GetTickCount();
    switch (wait_playing(s, played_out, 0, drain_wait_half_periods, timeout_ms, start)) {
        case wait_end::ready:
            return played_out_and_playing_on(s);
        case wait_end::deadline:
            return 2;
        default:
            return 1;
    }
}

// Frames played since init, 0 on failure.
std::int64_t frames_played(PCM_PLAY* h) {
    PCM_PLAY_STATE* s = valid_state(h);
    if (s == nullptr || !usable(s)) return 0;
    DWORD status = 0;
    if (look(s, &status) != 0) return 0;
    // Data that has played: up to the cursor, but no further than the data end, less the gaps.
    std::int64_t at = s->advance < s->data_end ? s->advance : s->data_end;
    if (at < s->data_from) at = s->data_from;
    std::int64_t played = at - s->gap_bytes;
    if (played < 0) played = 0;
    if (played > written(s)) played = written(s);
    return played / s->wfx.nBlockAlign;
}

int pcm_play_get_position(PCM_PLAY* h) {
    const std::int64_t frames = frames_played(h);
    return frames > INT_MAX ? INT_MAX : static_cast<int>(frames);
}

}  // namespace

PCM_PLAY* create_pcm_play() {
    auto* block = static_cast<pcm_play_block*>(std::calloc(1, sizeof(pcm_play_block)));
    if (block == nullptr) return nullptr;
    block->state.notify_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (block->state.notify_event == nullptr) {
        std::free(block);
        return nullptr;
    }
    block->pub.priv = &block->state;
    block->pub.release = pcm_play_release;
    block->pub.init = pcm_play_init;
    block->pub.push = pcm_play_push;
    block->pub.drain = pcm_play_drain;
    block->pub.get_position = pcm_play_get_position;
    return &block->pub;
}

void pcm_play_allow_long_runs(PCM_PLAY* h) {
    PCM_PLAY_STATE* s = valid_state(h);
    if (s != nullptr) s->long_runs = true;
}

long long pcm_play_frames_played(PCM_PLAY* h) { return frames_played(h); }
