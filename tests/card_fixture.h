// Tests of the simulated card itself, through the platform's own calls.
#pragma once

#include <vector>

#include "sim_fixture.h"
#include "linux_dsound.h"

constexpr DWORD ring = 192000;

inline WAVEFORMATEX measurement_format() {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 48000;
    f.nAvgBytesPerSec = 192000;
    f.nBlockAlign = 4;
    f.wBitsPerSample = 16;
    return f;
}

// A device and one streaming buffer of one second, opened the way the player opens them.
class card_test : public sim_test {
   protected:
    void open(const sim::scenario& s) {
        use(s);
        ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
        ASSERT_EQ(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2;
        desc.dwBufferBytes = ring;
        desc.lpwfxFormat = &format;
        ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buf, nullptr), DS_OK);
        ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(ev, nullptr);
    }

    void notify_at(std::vector<DWORD> offsets) {
        IDirectSoundNotify* notify = nullptr;
        ASSERT_EQ(buf->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)),
                  DS_OK);
        std::vector<DSBPOSITIONNOTIFY> entries;
        for (DWORD o : offsets) entries.push_back({o, ev});
        ASSERT_EQ(
            notify->SetNotificationPositions(static_cast<DWORD>(entries.size()), entries.data()),
            DS_OK);
        notify->Release();
    }

    DWORD cursor() {
        DWORD play = 0;
        DWORD write = 0;
        EXPECT_EQ(buf->GetCurrentPosition(&play, &write), DS_OK);
        return play;
    }

    bool playing() {
        DWORD status = 0;
        EXPECT_EQ(buf->GetStatus(&status), DS_OK);
        return (status & DSBSTATUS_PLAYING) != 0;
    }

    void TearDown() override {
        if (ev != nullptr) CloseHandle(ev);
        if (buf != nullptr) buf->Release();
        if (ds != nullptr) ds->Release();
        sim_test::TearDown();
    }

    WAVEFORMATEX format = measurement_format();
    IDirectSound8* ds = nullptr;
    IDirectSoundBuffer* buf = nullptr;
    HANDLE ev = nullptr;
};
