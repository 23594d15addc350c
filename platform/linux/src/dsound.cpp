// The DirectSound interfaces: the device, its buffers and their notifications. A streaming buffer
// keeps its memory and lock rules here and plays through a card (card.h). On the simulated
// machine, whenever anything is asked, the cards first play up to "now", setting the events of
// every notification position their cursors crossed; a real card plays by itself.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "alsa_card.h"
#include "card.h"
#include "com_object.h"
#include "linux_dsound.h"
#include "sim_card.h"
#include "world.h"

const GUID IID_IDirectSoundNotify = {
    0xB0210783, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};

namespace linux_platform {

namespace {

// A PCM format of whole bytes per sample that describes its frames consistently; anything else
// is not a format at all, and the platform answers DSERR_INVALIDPARAM (E_INVALIDARG), not
// DSERR_BADFORMAT: 12-bit samples too. The byte rate is the platform's to work out: any but 0 is
// taken, as Wine's DirectSound takes it, and nothing here reads it.
bool consistent_format(const WAVEFORMATEX* f) {
    if (f == nullptr || f->wFormatTag != WAVE_FORMAT_PCM || f->nChannels < 1) return false;
    if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16 && f->wBitsPerSample != 24 &&
        f->wBitsPerSample != 32)
        return false;
    if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return false;
    return f->nAvgBytesPerSec != 0;
}

// The rates this card plays.
bool supported_format(const WAVEFORMATEX* f) {
    return f->nSamplesPerSec >= 100 && f->nSamplesPerSec <= 384000;
}

HRESULT check_format(const WAVEFORMATEX* f) {
    if (!consistent_format(f)) return DSERR_INVALIDPARAM;
    return supported_format(f) ? DS_OK : DSERR_BADFORMAT;
}

}  // namespace

class sound_buffer final : public com_object<IDirectSoundBuffer> {
   public:
    // A buffer keeps its device alive, so it can ask for the cooperative level at any time. A
    // streaming buffer plays through `device` (null: the simulated card).
    sound_buffer(IDirectSound8* device, const DWORD* device_level, DWORD flags,
                 const WAVEFORMATEX* format, DWORD bytes)
        : device_(device), device_level_(device_level), flags_(flags) {
        device_->AddRef();
        if (is_primary()) return;
        mem_.assign(bytes, unwritten_byte);
        format_ = *format;
        the_world().streaming.push_back(this);
        the_world().newest_streaming = this;
    }

    // Puts the card under a streaming buffer; the buffer owns it from then on. `sim`: the same
    // card, when it is the simulated one, which plays only when the machine asks it to.
    void attach(std::unique_ptr<card> c, sim_card* sim = nullptr) {
        card_ = std::move(c);
        sim_ = sim;
    }
    const WAVEFORMATEX& format() const { return format_; }
    std::vector<std::uint8_t>& memory() { return mem_; }

    bool is_primary() const { return (flags_ & DSBCAPS_PRIMARYBUFFER) != 0; }
    const std::vector<std::uint8_t>& bytes() const { return mem_; }
    card* device_card() { return card_.get(); }
    sim_card* simulated_card() { return sim_; }

    // Lost to another application: the buffer stops, and its memory is gone until Restore.
    void lose() {
        if (is_primary()) return;
        card_->stop();
        lost_ = true;
    }

    HRESULT QueryInterface(REFIID iid, void** object) override;

    HRESULT GetCurrentPosition(DWORD* play_cursor, DWORD* write_cursor) override {
        if (auto failure = planted_fault(call::GetCurrentPosition)) return *failure;
        if (is_primary()) return DSERR_INVALIDCALL;
        play_cards_until(now());
        if (play_cursor != nullptr) *play_cursor = card_->play_cursor();
        if (write_cursor != nullptr) *write_cursor = card_->write_cursor();
        return DS_OK;
    }

    HRESULT GetStatus(DWORD* status) override {
        if (auto failure = planted_fault(call::GetStatus)) return *failure;
        if (status == nullptr) return DSERR_INVALIDPARAM;
        if (is_primary()) {
            *status = 0;
            return DS_OK;
        }
        play_cards_until(now());
        *status = (card_->playing() ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0) |
                  (lost_ ? DSBSTATUS_BUFFERLOST : 0);
        return DS_OK;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* region1, DWORD* bytes1, LPVOID* region2,
                 DWORD* bytes2, DWORD flags) override {
        if (region1 != nullptr) *region1 = nullptr;
        if (bytes1 != nullptr) *bytes1 = 0;
        if (region2 != nullptr) *region2 = nullptr;
        if (bytes2 != nullptr) *bytes2 = 0;
        const fault* planted = planted_for(call::Lock);
        if (planted != nullptr && planted->short_by == 0) return planted_result(*planted);
        if (is_primary()) return DSERR_INVALIDCALL;
        play_cards_until(now());  // what the cursor passed was played before it is overwritten
        if (lost_) return DSERR_BUFFERLOST;
        const auto ring = static_cast<DWORD>(mem_.size());
        if (region1 == nullptr || bytes1 == nullptr || flags != 0 || offset >= ring || bytes == 0 ||
            bytes > ring)
            return DSERR_INVALIDPARAM;
        DWORD first = std::min(bytes, ring - offset);
        if (first < bytes && (region2 == nullptr || bytes2 == nullptr)) return DSERR_INVALIDPARAM;
        *region1 = mem_.data() + offset;
        *bytes1 = first;
        if (first < bytes) {
            *region2 = mem_.data();
            *bytes2 = bytes - first;
        }
        if (planted != nullptr) shorten(planted->short_by, region2, bytes1, bytes2);
        card_->writer_locked();
        return DS_OK;
    }

    HRESULT Play(DWORD reserved, DWORD, DWORD flags) override {
        if (auto failure = planted_fault(call::Play)) return *failure;
        if (is_primary()) return DSERR_INVALIDCALL;
        if (reserved != 0) return DSERR_INVALIDPARAM;
        // This platform plays looping buffers only; the player never asks for anything else.
        if ((flags & DSBPLAY_LOOPING) == 0) return DSERR_INVALIDCALL;
        play_cards_until(now());
        if (the_world().device_gone) return DSERR_NODRIVER;
        if (lost_) return DSERR_BUFFERLOST;
        const bool was_playing = card_->playing();
        const DWORD start = card_->play_cursor();
        const HRESULT hr = card_->play();
        if (hr == DS_OK && !was_playing) reach_positions_at(start);
        return hr;
    }

    HRESULT SetFormat(LPCWAVEFORMATEX format) override {
        if (auto failure = planted_fault(call::SetFormat)) return *failure;
        if (!is_primary()) return DSERR_INVALIDCALL;
        if (*device_level_ < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
        return check_format(format);
    }

    HRESULT Stop() override {
        if (auto failure = planted_fault(call::Stop)) return *failure;
        if (is_primary()) return DS_OK;
        play_cards_until(now());
        card_->stop();
        return DS_OK;
    }

    HRESULT Unlock(LPVOID region1, DWORD bytes1, LPVOID region2, DWORD bytes2) override {
        if (auto failure = planted_fault(call::Unlock)) return *failure;
        if (is_primary()) return DSERR_INVALIDCALL;
        auto* begin = mem_.data();
        auto* end = begin + mem_.size();
        auto* first = static_cast<std::uint8_t*>(region1);
        if (first < begin || first >= end || bytes1 > static_cast<std::size_t>(end - first))
            return DSERR_INVALIDPARAM;
        if (region2 != nullptr && (region2 != begin || bytes2 > mem_.size()))
            return DSERR_INVALIDPARAM;
        if (region2 == nullptr && bytes2 != 0) return DSERR_INVALIDPARAM;
        if (bytes1 > 0) card_->writer_unlocked(static_cast<DWORD>(first - begin), bytes1);
        if (region2 != nullptr && bytes2 > 0) card_->writer_unlocked(0, bytes2);
        return DS_OK;
    }

    // The memory comes back, its contents do not.
    HRESULT Restore() override {
        if (auto failure = planted_fault(call::Restore)) return *failure;
        play_cards_until(now());
        if (the_world().device_gone) return DSERR_NODRIVER;
        if (lost_) std::fill(mem_.begin(), mem_.end(), restored_byte);
        lost_ = false;
        return DS_OK;
    }

    // Taken while playing too, as Wine's DirectSound does (the Windows documentation asks for a
    // stopped buffer; the player only ever sets them before it plays). Positions within the ring
    // only: this platform signals nothing at a stop (DSBPN_OFFSETSTOP), which the player never
    // asks for.
    HRESULT set_notification_positions(DWORD count, LPCDSBPOSITIONNOTIFY positions) {
        play_cards_until(now());  // what was crossed before counts for the old positions
        if (count > 0 && positions == nullptr) return DSERR_INVALIDPARAM;
        for (DWORD i = 0; i < count; ++i) {
            const DSBPOSITIONNOTIFY& n = positions[i];
            if (n.hEventNotify == nullptr) return DSERR_INVALIDPARAM;
            if (n.dwOffset >= mem_.size()) return DSERR_INVALIDPARAM;
        }
        notes_.assign(positions, positions + count);
        card_->set_notifications(notes_);
        return DS_OK;
    }

   private:
    // The cards count the positions in (from, to] of the stretch their cursor moved. A position
    // where the cursor stands at Play is reached as the cursor leaves it, at once, as on Wine's
    // DirectSound, whose mixer counts the positions in [from, to): not a lap later.
    void reach_positions_at(DWORD start) {
        for (const DSBPOSITIONNOTIFY& n : notes_) {
            if (n.dwOffset != start) continue;
            ++the_world().counts.notifications;
            signal_if_live(n.hEventNotify);
        }
    }

    // Takes `by` bytes off the end of the locked regions: the second first, then the first.
    static void shorten(DWORD by, LPVOID* region2, DWORD* bytes1, DWORD* bytes2) {
        if (bytes2 != nullptr && *bytes2 > 0) {
            const DWORD cut = std::min(by, *bytes2);
            *bytes2 -= cut;
            by -= cut;
            if (*bytes2 == 0) *region2 = nullptr;
        }
        *bytes1 -= std::min(by, *bytes1);
    }

    ~sound_buffer() override {
        card_.reset();  // the card stops reading the memory first
        world& w = the_world();
        if (w.newest_streaming == this) {
            w.last_streaming_bytes = mem_;
            w.newest_streaming = nullptr;
        }
        auto it = std::find(w.streaming.begin(), w.streaming.end(), this);
        if (it != w.streaming.end()) w.streaming.erase(it);
        device_->Release();
    }

    IDirectSound8* device_;
    const DWORD* device_level_;
    DWORD flags_;
    WAVEFORMATEX format_{};
    std::vector<std::uint8_t> mem_;
    std::unique_ptr<card> card_;
    sim_card* sim_ = nullptr;
    std::vector<DSBPOSITIONNOTIFY> notes_;
    bool lost_ = false;
};

namespace {

class notify_interface final : public com_object<IDirectSoundNotify> {
   public:
    explicit notify_interface(sound_buffer* owner) : owner_(owner) { owner_->AddRef(); }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (auto failure = planted_fault(call::QueryInterface)) return *failure;
        if (object == nullptr) return DSERR_INVALIDPARAM;
        if (iid == IID_IDirectSoundNotify) {
            AddRef();
            *object = this;
            return DS_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override {
        if (auto failure = planted_fault(call::SetNotificationPositions)) return *failure;
        return owner_->set_notification_positions(count, positions);
    }

   private:
    ~notify_interface() override { owner_->Release(); }

    sound_buffer* owner_;
};

}  // namespace

HRESULT sound_buffer::QueryInterface(REFIID iid, void** object) {
    if (auto failure = planted_fault(call::QueryInterface)) return *failure;
    if (object == nullptr) return DSERR_INVALIDPARAM;
    *object = nullptr;
    if (iid == IID_IDirectSoundNotify && (flags_ & DSBCAPS_CTRLPOSITIONNOTIFY) != 0) {
        *object = static_cast<IDirectSoundNotify*>(new notify_interface(this));
        return DS_OK;
    }
    return E_NOINTERFACE;
}

namespace {

class sound_device final : public com_object<IDirectSound8> {
   public:
    // `alsa`: the real device this one plays through, opened; null on the simulated machine.
    explicit sound_device(alsa_device_ptr alsa) : alsa_(std::move(alsa)), real_(!!alsa_) {}

    HRESULT QueryInterface(REFIID, void** object) override {
        if (auto failure = planted_fault(call::QueryInterface)) return *failure;
        if (object == nullptr) return DSERR_INVALIDPARAM;
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer,
                              LPUNKNOWN outer) override {
        if (buffer != nullptr) *buffer = nullptr;
        if (auto failure = planted_fault(call::CreateSoundBuffer)) return *failure;
        if (outer != nullptr) return DSERR_NOAGGREGATION;
        if (desc == nullptr || buffer == nullptr || desc->dwSize != sizeof(DSBUFFERDESC))
            return DSERR_INVALIDPARAM;
        if (level_ == 0) return DSERR_INVALIDCALL;
        if ((desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0) {
            if (desc->dwBufferBytes != 0 || desc->lpwfxFormat != nullptr ||
                (desc->dwFlags & DSBCAPS_CTRLPOSITIONNOTIFY) != 0)
                return DSERR_INVALIDPARAM;
        } else {
            const HRESULT format = check_format(desc->lpwfxFormat);
            if (format != DS_OK) return format;
            if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX)
                return DSERR_INVALIDPARAM;
        }
        auto* b =
            new sound_buffer(this, &level_, desc->dwFlags, desc->lpwfxFormat, desc->dwBufferBytes);
        if (!b->is_primary()) {
            const HRESULT hr = attach_card(b);
            if (hr != DS_OK) {
                b->Release();
                return hr;
            }
        }
        *buffer = b;
        return DS_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
        if (auto failure = planted_fault(call::SetCooperativeLevel)) return *failure;
        if (window == nullptr || level < DSSCL_NORMAL || level > highest_level)
            return DSERR_INVALIDPARAM;
        level_ = level;
        return DS_OK;
    }

   private:
    static constexpr DWORD highest_level = 4;  // DSSCL_WRITEPRIMARY

    // The first streaming buffer plays through the device opened with this one; each further
    // one opens a stream of its own.
    HRESULT attach_card(sound_buffer* b) {
        if (!real_) {
            auto sim = std::make_unique<sim_card>(b->memory(), b->format());
            sim_card* plays = sim.get();
            b->attach(std::move(sim), plays);
            return DS_OK;
        }
        HRESULT hr = DS_OK;
        std::unique_ptr<card> c = make_alsa_card(std::move(alsa_), b->memory(), b->format(), &hr);
        if (c == nullptr) return hr;
        b->attach(std::move(c));
        return DS_OK;
    }

    // Closing a device whose audio server no longer answers waits for the server's time-outs.
    ~sound_device() override {
        if (real_) return;
        const scenario& sc = the_world().sc;
        if (sc.freeze_device_at_s >= 0 && now() >= seconds_to_ns(sc.freeze_device_at_s))
            sleep_until(now() + seconds_to_ns(frozen_release_s));
    }

    alsa_device_ptr alsa_;
    bool real_;
    DWORD level_ = 0;
};

}  // namespace

void play_cards_until(std::int64_t t_ns) {
    world& w = the_world();
    if (!w.simulated) return;
    // The scenario's losses, in their order, each once: the buffers play up to the moment, then
    // meet it.
    for (;;) {
        const std::int64_t stop = pending(w.sc.stop_device_at_s, w.device_gone);
        const std::int64_t lost = pending(w.sc.lose_buffer_at_s, w.buffers_lost);
        const bool stop_first = stop >= 0 && (lost < 0 || stop <= lost);
        const std::int64_t at = stop_first ? stop : lost;
        if (at < 0 || at > t_ns) break;
        for (sound_buffer* b : w.streaming) b->simulated_card()->play_until(at);
        if (stop_first) {
            for (sound_buffer* b : w.streaming) b->device_card()->stop();
            w.device_gone = true;
        } else {
            for (sound_buffer* b : w.streaming) b->lose();
            w.buffers_lost = true;
        }
    }
    for (sound_buffer* b : w.streaming) b->simulated_card()->play_until(t_ns);
}

int card_driven_wait(event_object* ev, DWORD milliseconds) {
    for (sound_buffer* b : the_world().streaming) {
        const int r = b->device_card()->drive_wait(ev, milliseconds);
        if (r >= 0) return r;
    }
    return -1;
}

std::int64_t next_signal_time(const event_object* ev) {
    std::int64_t best = -1;
    for (sound_buffer* b : the_world().streaming) {
        std::int64_t t = b->simulated_card()->next_signal(ev);
        if (t >= 0 && (best < 0 || t < best)) best = t;
    }
    return best;
}

}  // namespace linux_platform

using namespace sim;
using namespace linux_platform;

HRESULT DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* sound, LPUNKNOWN outer) {
    if (sound != nullptr) *sound = nullptr;
    if (auto failure = planted_fault(call::DirectSoundCreate8)) return *failure;
    if (sound == nullptr) return DSERR_INVALIDPARAM;
    if (outer != nullptr) return DSERR_NOAGGREGATION;
    // Only the default playback device exists, and only while the scenario grants one.
    if (device != nullptr) return DSERR_NODRIVER;
    if (the_world().simulated) {
        if (the_world().sc.no_device) return DSERR_NODRIVER;
        *sound = new sound_device(nullptr);
        return DS_OK;
    }
    alsa_device_ptr alsa;
    const HRESULT hr = open_alsa_device(&alsa);
    if (hr != DS_OK) return hr;
    *sound = new sound_device(std::move(alsa));
    return DS_OK;
}

namespace sim {

void lose_buffers() {
    play_cards_until(now());
    for (sound_buffer* b : the_world().streaming) b->lose();
}

std::vector<std::uint8_t> streaming_buffer_bytes() {
    if (the_world().newest_streaming != nullptr) return the_world().newest_streaming->bytes();
    return the_world().last_streaming_bytes;
}

}  // namespace sim
