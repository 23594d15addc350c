// How the player asks for its streaming buffer, for the player and for the contract cases that
// check what the platform does with a buffer made this way.
#pragma once

#include "platform.h"

// Notifications at every period, the cursor read as the platform's newer mixers report it, and
// sound that goes on while another window has the focus.
constexpr DWORD pcm_play_buffer_flags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS |
                                        DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_LOCDEFER;

// The buffer holds one second of sound, cut into this many notification periods.
constexpr int pcm_play_notify_count = 16;
