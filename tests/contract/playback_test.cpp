// Playing, stopping and waking: the status the player reads, where the play cursor stands, and
// the notifications that end its waits.
#include "dsound_fixture.h"

namespace contract {
namespace {

TEST_F(dsound_test, ANewBufferStandsStillAtTheStart) {
    EXPECT_EQ(status_of(buf) & DSBSTATUS_PLAYING, 0u);
    EXPECT_EQ(play_cursor(buf), 0u);
}

TEST_F(dsound_test, ANotificationCrossedWhilePlayingWakesAWait) {
    constexpr DWORD half = ring_bytes / 2;
    ASSERT_EQ(set_notifications(buf, event, {half}), DS_OK);
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_EQ(WaitForSingleObject(event, generous_wait_ms), WAIT_OBJECT_0);
    // Half a lap after the wake, the cursor would wrap: reading it at once is no race.
    EXPECT_GE(play_cursor(buf), half) << "the event comes once the cursor has reached the position";
}

// A position where the cursor stands at Play is reached as the cursor leaves it, at once, not a lap
// later: Wine's mixer sets the events of the positions in [from, to) of every stretch it plays.
// The player's position 0 is one such at its first Play.
TEST_F(dsound_test, APositionAtThePlayPositionIsReachedAsTheCursorLeavesIt) {
    constexpr DWORD half = ring_bytes / 2;
    HANDLE at_start = new_event();
    HANDLE at_half = new_event();
    ASSERT_NE(at_start, nullptr);
    ASSERT_NE(at_half, nullptr);
    IDirectSoundNotify* notify = nullptr;
    ASSERT_EQ(buf->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)),
              DS_OK);
    DSBPOSITIONNOTIFY positions[] = {{0, at_start}, {half, at_half}};
    const HRESULT set = notify->SetNotificationPositions(2, positions);
    notify->Release();
    ASSERT_EQ(set, DS_OK);
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_EQ(WaitForSingleObject(at_start, generous_wait_ms), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(at_half, 0), WAIT_TIMEOUT)
        << "the position at the start came only after the cursor had passed half the ring";
}

TEST_F(dsound_test, ThePlayersNotificationsWakeEveryWait) {
    ASSERT_EQ(set_notifications(buf, event, player_positions()), DS_OK);
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // More than a lap: the notifications go on across the wrap.
    for (int wake = 0; wake < 20; ++wake)
        ASSERT_EQ(WaitForSingleObject(event, generous_wait_ms), WAIT_OBJECT_0) << "wake " << wake;
}

TEST_F(dsound_test, AfterStopTheBufferIsNotPlayingAndItsCursorStaysPut) {
    ASSERT_EQ(set_notifications(buf, event, player_positions()), DS_OK);
    ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const DWORD looping = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
    EXPECT_EQ(status_of(buf) & looping, looping);
    ASSERT_EQ(WaitForSingleObject(event, generous_wait_ms), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(event, generous_wait_ms), WAIT_OBJECT_0);

    ASSERT_EQ(buf->Stop(), DS_OK);
    EXPECT_EQ(status_of(buf) & DSBSTATUS_PLAYING, 0u);
    const DWORD stopped_at = play_cursor(buf);
    WaitForSingleObject(event, 0);  // a notification from before the stop may still be pending
    EXPECT_EQ(WaitForSingleObject(event, 200), WAIT_TIMEOUT) << "no notification while stopped";
    EXPECT_EQ(play_cursor(buf), stopped_at);
    EXPECT_EQ(buf->Stop(), DS_OK) << "stopping a stopped buffer is no fault";
    EXPECT_EQ(status_of(buf) & DSBSTATUS_PLAYING, 0u);
}

}  // namespace
}  // namespace contract
