/*
 * Gives the contract cases their shared pieces: readable HRESULT text, the player's stream format
 * and buffer descriptions, and the device_test fixture. The fixture keeps each buffer and event it
 * hands out in its own lists, so close_device can release them all, whether a case calls it or
 * TearDown does. TearDown closes the device before ending the platform case, so the platform is
 * checked only once everything is released.
 */
#include "dsound_fixture.h"

#include <cstdio>
#include <cstring>

#include "platform_under_test.h"

namespace contract {

// Always starts with the eight-digit hex text and appends a name only when the value is in the
// table, so DS_OK gives "0x00000000 DS_OK" and an unlisted code gives the hex alone.
std::string code(HRESULT hr) {
    struct {
        HRESULT value;
        const char* name;
    } const known[] = {
        {DS_OK, "DS_OK"},
        {DSERR_INVALIDPARAM, "DSERR_INVALIDPARAM (E_INVALIDARG)"},
        {DSERR_INVALIDCALL, "DSERR_INVALIDCALL"},
        {DSERR_BADFORMAT, "DSERR_BADFORMAT"},
        {DSERR_PRIOLEVELNEEDED, "DSERR_PRIOLEVELNEEDED"},
        {E_NOINTERFACE, "E_NOINTERFACE"},
    };
    char text[16];
    // Going through uint32 first keeps a negative HRESULT to eight hex digits instead of
    // sign-extending it where long is 64 bits.
    std::snprintf(text, sizeof text, "0x%08lX",
                  static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
    for (const auto& k : known)
        if (k.value == hr) return std::string(text) + " " + k.name;
    return text;
}

WAVEFORMATEX stream_format() {
    WAVEFORMATEX f;
    // Zeroing leaves cbSize at 0, so the format carries no extra bytes.
    std::memset(&f, 0, sizeof f);
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = frame_rate;
    f.nAvgBytesPerSec = frame_rate * block_align;
    f.nBlockAlign = block_align;
    f.wBitsPerSample = bits_per_sample;
    return f;
}

DSBUFFERDESC streaming_desc(WAVEFORMATEX* format, DWORD flags) {
    DSBUFFERDESC d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    d.dwFlags = flags;
    // The format pointer is stored, not copied, so it must outlive the CreateSoundBuffer call; the
    // fixture passes its own member.
    d.dwBufferBytes = ring_bytes;
    d.lpwfxFormat = format;
    return d;
}

DSBUFFERDESC primary_desc() {
    DSBUFFERDESC d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_PRIMARYBUFFER;
    return d;
}

void device_test::SetUp() { begin_platform_case(); }

void device_test::TearDown() {
    close_device();
    end_platform_case();
}

void device_test::open_device() {
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
    ASSERT_EQ(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    ASSERT_EQ(create_buffer(streaming_desc(&format, player_flags), &buf), DS_OK);
    event = new_event();
    ASSERT_NE(event, nullptr);
}

void device_test::close_device() {
    // Buffers are released before the device that made them.
    for (IDirectSoundBuffer* b : buffers_) b->Release();
    if (ds != nullptr) ds->Release();
    for (HANDLE e : events_) CloseHandle(e);
    // Emptying the lists and nulling the pointers makes a second call, such as TearDown after a
    // case already closed, release nothing twice.
    buffers_.clear();
    events_.clear();
    ds = nullptr;
    buf = nullptr;
    event = nullptr;
}

HRESULT device_test::create_buffer(const DSBUFFERDESC& desc, IDirectSoundBuffer** out) {
    *out = nullptr;
    const HRESULT hr = ds->CreateSoundBuffer(&desc, out, nullptr);
    // Tracked whenever a buffer comes back, whatever hr says.
    if (*out != nullptr) buffers_.push_back(*out);
    return hr;
}

HANDLE device_test::new_event() {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (e != nullptr) events_.push_back(e);
    return e;
}

HRESULT device_test::set_notifications(IDirectSoundBuffer* b, HANDLE e,
                                       const std::vector<DWORD>& offsets) {
    IDirectSoundNotify* notify = nullptr;
    HRESULT hr = b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify));
    if (hr != DS_OK) return hr;
    std::vector<DSBPOSITIONNOTIFY> entries;
    for (DWORD o : offsets) entries.push_back({o, e});
    hr = notify->SetNotificationPositions(static_cast<DWORD>(entries.size()), entries.data());
    notify->Release();
    return hr;
}

std::vector<DWORD> device_test::player_positions() {
    std::vector<DWORD> offsets;
    for (DWORD o = 0; o < ring_bytes; o += period_bytes) offsets.push_back(o);
    return offsets;
}

DWORD device_test::play_cursor(IDirectSoundBuffer* b) {
    DWORD play = 0;
    DWORD write = 0;
    // EXPECT rather than ASSERT, so a failed read is recorded and 0 returned while the case goes
    // on.
    EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    return play;
}

DWORD device_test::status_of(IDirectSoundBuffer* b) {
    DWORD status = 0;
    EXPECT_EQ(b->GetStatus(&status), DS_OK);
    return status;
}

}  // namespace contract
