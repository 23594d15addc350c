// What DirectSound refuses of the calls the player makes, with the answers the platform gives: the
// Linux platform must refuse the same, or a fault in the player's set-up would pass its tests.
#include "dsound_fixture.h"

namespace contract {
namespace {

TEST_F(dsound_test, CreateSoundBufferRefusesADescriptionItCannotUse) {
    struct {
        const char* what;
        void (*spoil)(DSBUFFERDESC* d, WAVEFORMATEX* f);
        HRESULT result;
    } const cases[] = {
        {"dwSize 0", [](DSBUFFERDESC* d, WAVEFORMATEX*) { d->dwSize = 0; }, DSERR_INVALIDPARAM},
        {"dwSize short of the structure",
         [](DSBUFFERDESC* d, WAVEFORMATEX*) { d->dwSize = sizeof *d - 4; }, DSERR_INVALIDPARAM},
        {"dwSize beyond the structure",
         [](DSBUFFERDESC* d, WAVEFORMATEX*) { d->dwSize = sizeof *d + 4; }, DSERR_INVALIDPARAM},
        {"no bytes", [](DSBUFFERDESC* d, WAVEFORMATEX*) { d->dwBufferBytes = 0; },
         DSERR_INVALIDPARAM},
        {"more than DSBSIZE_MAX bytes",
         [](DSBUFFERDESC* d, WAVEFORMATEX*) { d->dwBufferBytes = DSBSIZE_MAX + 1; },
         DSERR_INVALIDPARAM},
        {"a frame size that does not match the samples",
         [](DSBUFFERDESC*, WAVEFORMATEX* f) { f->nBlockAlign = 3; }, DSERR_INVALIDPARAM},
    };
    for (const auto& c : cases) {
        WAVEFORMATEX f = stream_format();
        DSBUFFERDESC d = streaming_desc(&f, player_flags);
        c.spoil(&d, &f);
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(code(create_buffer(d, &b)), code(c.result)) << c.what;
        EXPECT_EQ(b, nullptr) << c.what << ": no buffer comes with a failure";
    }
}

// Formats at the edge of what DirectSound takes, answered as Wine's DirectSound answers them: a
// byte rate other than what the frames make is taken (any but 0), and samples of 12 or 20 bits
// are refused as an invalid argument, not as a format the device lacks.
TEST_F(dsound_test, CreateSoundBufferAnswersFormatsAtTheEdge) {
    struct {
        const char* what;
        void (*change)(WAVEFORMATEX* f);
        HRESULT result;
    } const cases[] = {
        {"nAvgBytesPerSec one more", [](WAVEFORMATEX* f) { f->nAvgBytesPerSec += 1; }, DS_OK},
        {"nAvgBytesPerSec one less", [](WAVEFORMATEX* f) { f->nAvgBytesPerSec -= 1; }, DS_OK},
        {"nAvgBytesPerSec doubled", [](WAVEFORMATEX* f) { f->nAvgBytesPerSec *= 2; }, DS_OK},
        {"nAvgBytesPerSec 0", [](WAVEFORMATEX* f) { f->nAvgBytesPerSec = 0; }, E_INVALIDARG},
        {"12-bit samples",
         [](WAVEFORMATEX* f) {
             f->wBitsPerSample = 12;
             f->nBlockAlign = 3;  // two channels of 12 bits
             f->nAvgBytesPerSec = f->nSamplesPerSec * 3;
         },
         E_INVALIDARG},
        {"20-bit samples",
         [](WAVEFORMATEX* f) {
             f->wBitsPerSample = 20;
             f->nBlockAlign = 5;
             f->nAvgBytesPerSec = f->nSamplesPerSec * 5;
         },
         E_INVALIDARG},
    };
    for (const auto& c : cases) {
        WAVEFORMATEX f = stream_format();
        c.change(&f);
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(code(create_buffer(streaming_desc(&f, player_flags), &b)), code(c.result))
            << c.what;
        EXPECT_EQ(b != nullptr, c.result == DS_OK) << c.what;
    }
}

TEST_F(dsound_test, AFormatIsSetOnThePrimaryBufferAtPriorityLevelOnly) {
    EXPECT_EQ(code(buf->SetFormat(&format)), code(DSERR_INVALIDCALL))
        << "a streaming buffer keeps its format";

    ASSERT_EQ(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_NORMAL), DS_OK);
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(create_buffer(primary_desc(), &primary), DS_OK) << "normal level may open it";
    EXPECT_EQ(code(primary->SetFormat(&format)), code(DSERR_PRIOLEVELNEEDED));

    ASSERT_EQ(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    EXPECT_EQ(primary->SetFormat(&format), DS_OK);
    WAVEFORMATEX odd = format;
    odd.nBlockAlign = 3;
    EXPECT_EQ(code(primary->SetFormat(&odd)), code(DSERR_INVALIDPARAM));
}

TEST_F(dsound_test, OnlyABufferMadeForNotificationsHandsOutTheInterface) {
    WAVEFORMATEX f = stream_format();
    struct {
        const char* what;
        DSBUFFERDESC desc;
    } const cases[] = {
        {"the primary buffer", primary_desc()},
        {"a streaming buffer without DSBCAPS_CTRLPOSITIONNOTIFY",
         streaming_desc(&f, player_flags & ~DSBCAPS_CTRLPOSITIONNOTIFY)},
    };
    for (const auto& c : cases) {
        IDirectSoundBuffer* b = nullptr;
        ASSERT_EQ(create_buffer(c.desc, &b), DS_OK) << c.what;
        void* notify = &f;  // not null, so that the answer shows
        EXPECT_EQ(code(b->QueryInterface(IID_IDirectSoundNotify, &notify)), code(E_NOINTERFACE))
            << c.what;
        EXPECT_EQ(notify, nullptr) << c.what;
    }
    IDirectSoundNotify* notify = nullptr;
    ASSERT_EQ(buf->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)),
              DS_OK);
    ASSERT_NE(notify, nullptr);
    notify->Release();
}

// The Windows documentation asks for a stopped buffer; Wine's DirectSound takes new positions
// while playing as well. The player sets them once, before it plays.
TEST_F(dsound_test, NotificationPositionsAreTakenWhilePlayingAsWhileStopped) {
    ASSERT_EQ(set_notifications(buf, event, player_positions()), DS_OK);
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(set_notifications(buf, event, {0}), DS_OK);
    ASSERT_EQ(buf->Stop(), DS_OK);
    EXPECT_EQ(set_notifications(buf, event, {0}), DS_OK);
}

}  // namespace
}  // namespace contract
