// The machine behind the platform's calls: which card plays (a real one through ALSA, unless a
// test or clockdrift-sim started a simulated machine), the scenario in force, the time base, the
// call counts and the planted faults, the live events, and the hooks into the simulated card that
// waits rely on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "card_model.h"
#include "linux_win32.h"
#include "seeded_random.h"
#include "sim_control.h"

namespace linux_platform {

// The simulated machine's controls are this platform's own vocabulary.
using namespace sim;

// A real card's feeder thread sets events while the player waits on them, so an event keeps its
// own lock. On the simulated machine only the waiting thread ever takes it.
struct event_object {
    std::mutex m;
    std::condition_variable cv;
    bool signaled = false;
};

class sound_buffer;

struct world {
    bool simulated = false;  // a simulated card on the scenario's time base; else ALSA, real time
    scenario sc;
    std::int64_t origin_ns = 0;   // monotonic: the CLOCK_MONOTONIC reading at start
    std::int64_t virtual_ns = 0;  // virtual: the time itself
    stats counts;
    std::set<event_object*> events;
    std::vector<stall_span> stalls;  // the scenario's stalls, server pauses and freeze, merged
    seeded_random random{0};         // for the wake latency
    bool late_wake_done = false;
    bool device_gone = false;
    bool buffers_lost = false;             // the scenario's loss has happened
    std::vector<sound_buffer*> streaming;  // live streaming buffers, oldest first
    sound_buffer* newest_streaming = nullptr;
    std::vector<std::uint8_t> last_streaming_bytes;  // what the newest held when it was released
    std::vector<std::uint8_t> played;                // with sc.record_played
};

world& the_world();

std::int64_t now();
void sleep_until(std::int64_t t_ns);
// Card time now: host time without the mixer's stalls.
std::int64_t card_now();
// How late a wait that would end at t_ns really ends: the scheduler's latency, a planned late
// wake, and the program's pauses.
std::int64_t wake_lateness(std::int64_t t_ns);
std::int64_t seconds_to_ns(double s);
// When the scenario's device loss or buffer loss is still to come: its time, else -1.
std::int64_t pending(double at_s, bool done);

// On the simulated machine, counts a call of `c`; the fault planted for this call, if any. On a
// real device, nothing.
const fault* planted_for(call c);
// What a call that meets fault `f` answers.
std::int32_t planted_result(const fault& f);
// Counts a call of `c`; answers the planted result when this call is to fail.
std::optional<std::int32_t> planted_fault(call c);

// The simulated card's side (dsound.cpp): let every buffer play up to t_ns, crossing notification
// positions and meeting the device's loss on the way; and the earliest time at which a playing
// buffer will set `ev`, or -1 when none ever will. A real device plays by itself: nothing to do.
void play_cards_until(std::int64_t t_ns);
// A real card's side: a wait on `ev` that the card whose event it is makes itself (WAIT_OBJECT_0 or
// WAIT_TIMEOUT), or -1 when no card makes it.
int card_driven_wait(event_object* ev, DWORD milliseconds);
std::int64_t next_signal_time(const event_object* ev);

void signal(event_object* ev);
bool is_live_event(HANDLE h);
// For threads other than the caller's: sets the event unless it has been closed.
void signal_if_live(HANDLE h);
// Guards the set of live events against CloseHandle while a feeder thread signals.
std::mutex& events_lock();

[[noreturn]] void fatal(const char* message);

}  // namespace linux_platform
