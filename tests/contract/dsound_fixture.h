// The device fixtures. device_test opens the default device at priority level and a streaming
// buffer of one second in the player's format, with the player's flags, the way the player opens
// them, and an auto-reset event for its notifications; whatever a case creates through it is
// released after the case, or when the case closes the device to open another. It reads a
// buffer's cursor and status for every case that watches one: the contract cases (dsound_test,
// which opens the device before each case), the simulated card's (card_test) and the player's
// (player_test).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pcm_play_buffer.h"
#include "platform.h"

namespace contract {

constexpr DWORD frame_rate = 48000;
constexpr WORD channels = 2;
constexpr WORD bits_per_sample = 16;
constexpr WORD block_align = channels * bits_per_sample / 8;
constexpr DWORD ring_bytes = frame_rate * block_align;  // one second, like the player's buffer
constexpr DWORD period_bytes = ring_bytes / pcm_play_notify_count;  // the player's period
constexpr DWORD player_flags = pcm_play_buffer_flags;
// Long enough for any notification of a playing buffer to come on a busy machine; a wait never
// measures time, it only must not hang.
constexpr DWORD generous_wait_ms = 5000;

// An HRESULT as the platform's documentation writes it ("0x88780032 DSERR_INVALIDCALL"), so that
// a case that gets another answer shows both in the form one looks up.
std::string code(HRESULT hr);

WAVEFORMATEX stream_format();
DSBUFFERDESC streaming_desc(WAVEFORMATEX* format, DWORD flags);
DSBUFFERDESC primary_desc();

class device_test : public ::testing::Test {
   protected:
    // The platform is prepared before each case and checked after it (platform_under_test.h).
    void SetUp() override;
    void TearDown() override;

    // The device, the streaming buffer and its event.
    void open_device();
    // Releases everything the fixture made, so that a case may open another device.
    void close_device();

    // CreateSoundBuffer on the fixture's device; a buffer it hands out is released with it.
    HRESULT create_buffer(const DSBUFFERDESC& desc, IDirectSoundBuffer** out);
    HANDLE new_event();
    // Asks the buffer for its notification interface and sets these positions for `event`.
    HRESULT set_notifications(IDirectSoundBuffer* b, HANDLE event,
                              const std::vector<DWORD>& offsets);
    // The player's sixteen positions, one per period.
    static std::vector<DWORD> player_positions();

    static DWORD play_cursor(IDirectSoundBuffer* b);
    static DWORD status_of(IDirectSoundBuffer* b);
    static bool is_playing(IDirectSoundBuffer* b) {
        return (status_of(b) & DSBSTATUS_PLAYING) != 0;
    }

    WAVEFORMATEX format = stream_format();
    IDirectSound8* ds = nullptr;
    IDirectSoundBuffer* buf = nullptr;  // streaming, with the player's flags
    HANDLE event = nullptr;             // auto-reset, not yet set

   private:
    std::vector<IDirectSoundBuffer*> buffers_;
    std::vector<HANDLE> events_;
};

// The contract cases: the device is open before each.
class dsound_test : public device_test {
   protected:
    void SetUp() override {
        device_test::SetUp();
        open_device();
    }
};

}  // namespace contract
