// The device under one streaming buffer. The DirectSound objects (dsound.cpp) keep the buffer's
// memory, its lock rules and its lost state; a card plays that memory as a loop from where its
// play cursor stands, and sets the event of every notification position the cursor crosses, on
// every lap. Two cards: the simulated one (sim/sim_card.*), a pure function of the machine's time
// base for tests, and a real device through ALSA (alsa/alsa_card.*).
#pragma once

#include <cstdint>
#include <vector>

#include "linux_dsound.h"

namespace linux_platform {

struct event_object;

class card {
   public:
    card() = default;
    card(const card&) = delete;
    card& operator=(const card&) = delete;
    virtual ~card() = default;

    // Positions at or beyond the ring and DSBPN_OFFSETSTOP are the caller's to refuse or keep.
    virtual void set_notifications(const std::vector<DSBPOSITIONNOTIFY>& notes) = 0;
    // Plays on from where the cursor stands. DSERR_NODRIVER once the device has gone away.
    virtual HRESULT play() = 0;
    // Halts where the cursor stands; what was handed on to the device and not yet heard is dropped.
    virtual void stop() = 0;
    virtual bool playing() = 0;
    // The ring offset of the next byte to be heard.
    virtual DWORD play_cursor() = 0;
    // The ring offset up to which the device has taken the ring's bytes: writing between the play
    // cursor and here comes too late to be heard this lap.
    virtual DWORD write_cursor() = 0;

    // A wait of `milliseconds` (INFINITE: none) on `ev`, made by the card itself when ev is one of
    // its notification events and it is playing: WAIT_OBJECT_0 or WAIT_TIMEOUT. -1: not the card's
    // to make; the caller waits as for any event.
    virtual int drive_wait(event_object* /*ev*/, DWORD /*milliseconds*/) { return -1; }

    // A writer locked the buffer, and wrote `bytes` at `offset` (each region of an Unlock). A card
    // that streams what is written (the ALSA card) hands on no byte before it is written.
    virtual void writer_locked() {}
    virtual void writer_unlocked(DWORD /*offset*/, DWORD /*bytes*/) {}
};

}  // namespace linux_platform
