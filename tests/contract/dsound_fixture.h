// A device at priority level and a streaming buffer of one second in the player's format, opened
// the way the player opens them, with an auto-reset event for its notifications. Whatever a case
// creates through the fixture is released after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace contract {

constexpr DWORD frame_rate = 48000;
constexpr WORD channels = 2;
constexpr WORD bits_per_sample = 16;
constexpr WORD block_align = channels * bits_per_sample / 8;
constexpr DWORD ring_bytes = frame_rate * block_align;  // one second, like the player's buffer
constexpr DWORD period_bytes = ring_bytes / 16;         // the player's notification period
constexpr DWORD player_flags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS |
                               DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_LOCDEFER;
// Long enough for any notification of a playing buffer to come on a busy machine; a wait never
// measures time, it only must not hang.
constexpr DWORD generous_wait_ms = 5000;

// An HRESULT as the platform's documentation writes it ("0x88780032 DSERR_INVALIDCALL"), so that
// a case that gets another answer shows both in the form one looks up.
std::string code(HRESULT hr);

WAVEFORMATEX stream_format();
DSBUFFERDESC streaming_desc(WAVEFORMATEX* format, DWORD flags);
DSBUFFERDESC primary_desc();

class dsound_test : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;

    // CreateSoundBuffer on the fixture's device; a buffer it hands out is released after the case.
    HRESULT create_buffer(const DSBUFFERDESC& desc, IDirectSoundBuffer** out);
    HANDLE new_event();
    // Asks the buffer for its notification interface and sets these positions for `event`.
    HRESULT set_notifications(IDirectSoundBuffer* b, HANDLE event,
                              const std::vector<DWORD>& offsets);
    // The player's sixteen positions, one per period.
    static std::vector<DWORD> player_positions();

    static DWORD play_cursor(IDirectSoundBuffer* b);
    static DWORD status_of(IDirectSoundBuffer* b);

    WAVEFORMATEX format = stream_format();
    IDirectSound8* ds = nullptr;
    IDirectSoundBuffer* buf = nullptr;  // streaming, with the player's flags
    HANDLE event = nullptr;             // auto-reset, not yet set

   private:
    std::vector<IDirectSoundBuffer*> buffers_;
    std::vector<HANDLE> events_;
};

}  // namespace contract
