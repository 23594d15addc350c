// How tests and clockdrift-sim steer the simulated machine behind the Linux platform: which time
// base drives it, how the sound card and the PC clocks run, which platform calls fail, when the
// device goes away, and what the card holds and counts afterwards.
//
// Without a call to sim::start the platform plays through a real device (ALSA) on the system's
// clocks, which is what the shipped Linux build of clockdrift does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Every platform call that a fault can be planted in.
enum class call {
    DirectSoundCreate8,
    SetCooperativeLevel,
    CreateSoundBuffer,
    SetFormat,
    QueryInterface,
    SetNotificationPositions,
    GetStatus,
    GetCurrentPosition,
    Lock,
    Unlock,
    Restore,
    Play,
    Stop,
    CreateEventW,
    WaitForSingleObject,
    count
};

const char* call_name(call c);
// Parses a call's name as call_name spells it; false when there is no such call.
bool call_from_name(const std::string& name, call* out);

// Make the nth call (counted from 1 since start) of `target` fail, once or from then on. Without an
// explicit result the call fails the way that call usually fails on the platform: E_FAIL for the
// DirectSound calls, a null handle for CreateEventW, WAIT_FAILED for WaitForSingleObject.
//
// A Lock can instead succeed with regions short of what was asked for (short_by bytes taken off
// their end), as a platform that does not keep its own rules might: the caller must not write
// past what it was handed.
struct fault {
    call target = call::Lock;
    std::uint32_t nth = 1;
    bool always = false;
    bool has_result = false;
    std::int32_t result = 0;
    std::uint32_t short_by = 0;  // Lock only: succeeds, short by this many bytes
};

// Whether `result` is how `c` reports a failure on the platform: a negative HRESULT, a null handle
// for CreateEventW, WAIT_FAILED for WaitForSingleObject.
bool is_failure(call c, std::int32_t result);

// A PC clock counting milliseconds: value = start + drifted time rounded down to a whole step.
struct ms_clock {
    double start_ms = 0;
    double ppm = 0;      // counts this many millionths fast (negative: slow)
    double step_ms = 1;  // resolution; 0 means exact
};

enum class time_base {
    monotonic,  // real time: waits sleep, a 100 s run takes 100 s
    virtual_,   // time moves only when the code under test waits; waits jump to their wake-up
};

// The platform's mixer stands still for `ms` milliseconds, `at_s` seconds after start: the play
// cursor and its notifications stop, then go on from where they stopped.
struct stall {
    double at_s = 0;
    double ms = 0;
};

// The audio server (or the card under it) stands still for `ms` milliseconds, `at_s` seconds after
// start: the play cursor and its notifications stop, as in a stall. As it goes on, the cursor jumps
// `catchup_ms` (at most `ms`) ahead at once, the way a server renders the time it missed in one
// go: the notification positions jumped over are crossed, and the sound jumped over is handed on
// in that burst, never played twice. The rows then see a step of ms - catchup_ms.
//
// Stalls and server pauses that overlap or touch make one, from the first start to the last end,
// that catches up the largest of their catch-ups: a server catches up what it holds, not the time
// it missed.
struct server_pause {
    double at_s = 0;
    double ms = 0;
    double catchup_ms = 0;
};

// The whole program stops for `ms` milliseconds, `at_s` seconds after start, as under SIGSTOP:
// its thread does not run, so a wait that would end within the pause (wake latency and late wake
// included) ends as the pause does, and nothing the program does falls inside it. A wait that ends
// after the pause never sees it. The card plays on through its looping buffer meanwhile: what it
// plays past the data written is whatever the ring still holds. Pauses that overlap or follow one
// another end as the last of them does.
struct program_pause {
    double at_s = 0;
    double ms = 0;
};

// `at_s` seconds after start the play position reads `ms` milliseconds of sound ahead of the
// card, the excess falling in a straight line to 0 over `over_s` seconds, like a delay estimate
// that comes out short after a pause; where several overlap, the largest excess holds. The
// position stands still rather than run backwards, the notifications stay with the card, and what
// the position has passed counts as handed on: writing there afterwards changes nothing heard.
struct cursor_overshoot {
    double at_s = 0;
    double ms = 0;
    double over_s = 0;
};

// The first wait that would end at or after `at_s` seconds ends `ms` milliseconds late.
struct late_wake {
    double at_s = -1;  // < 0: none
    double ms = 0;
};

struct scenario {
    time_base clock = time_base::monotonic;
    double card_ppm = 0;         // the card plays this many millionths more frames than nominal
    double granularity_ms = 10;  // the play cursor moves in steps of this much sound; 0 = exact
    double cursor_phase_ms = 0;  // the cursor's steps come this long after Play (modulo a step)
    double cursor_lead_ms = 0;   // at Play the cursor jumps this much ahead: sound handed on
    std::vector<stall> stalls;
    std::vector<server_pause> server_pauses;
    std::vector<program_pause> program_pauses;
    std::vector<cursor_overshoot> cursor_overshoots;
    double wake_latency_ms = 0;  // every wait that blocks ends up to this much late, uniformly
    std::uint64_t seed = 1;      // for the wake latency: the same seed, the same run
    sim::late_wake late_wake;
    ms_clock tick;     // GetTickCount
    ms_clock mm_time;  // timeGetTime
    double qpc_ppm = 0;
    std::int64_t qpc_frequency = 10000000;  // 0 or less: no high-resolution counter
    std::int64_t qpc_start = 0;
    double stop_device_at_s = -1;  // >= 0: the device goes away, the buffer stops playing
    // >= 0: the device stalls for good: the cursor and notifications stop while the status still
    // says playing, and releasing the device then blocks for frozen_release_s, like a platform
    // whose audio server no longer answers.
    double freeze_device_at_s = -1;
    double lose_buffer_at_s = -1;  // >= 0: every streaming buffer is lost then (see lose_buffers)
    bool no_device = false;        // DirectSoundCreate8 finds no device
    bool record_played = false;    // keep every byte the card plays (see played_bytes)
    std::vector<fault> faults;
};

// Puts every default back, forgets all counts and applies the scenario. Time starts at 0 on the
// virtual clock. Objects still alive from before are leaked on purpose: they are counted, not
// freed.
void start(const scenario& s);

// Adds a fault to the scenario in force; nth counts from start, like the rest.
void plant(const fault& f);

// Every live streaming buffer is lost, as when another application takes the device over: it
// stops playing, its status says so, and Lock and Play answer DSERR_BUFFERLOST until Restore.
// Restore brings the memory back but not its contents: it holds restored_byte everywhere.
void lose_buffers();

constexpr std::uint8_t unwritten_byte = 0xA5;  // what a new buffer holds before anybody writes it
constexpr std::uint8_t restored_byte = 0x5B;   // what a restored buffer holds
constexpr double frozen_release_s = 90;

// Virtual time only: lets the card play on for this long without anybody waiting.
void advance_time(std::int64_t ns);
// Nanoseconds since start on the simulated machine's time base.
std::int64_t now_ns();

struct stats {
    std::uint64_t calls[static_cast<int>(call::count)] = {};
    std::uint64_t waits = 0;                 // WaitForSingleObject calls
    std::uint64_t wakes = 0;                 // ... that returned because the event was set
    std::uint64_t timeouts = 0;              // ... that ran out of time
    std::uint64_t notifications = 0;         // notification positions the play cursor crossed
    int live_interfaces = 0;                 // interfaces created and not yet released
    int live_events = 0;                     // events created and not yet closed
    std::int64_t last_counter_read_ns = -1;  // when QueryPerformanceCounter was last read
};
stats get_stats();
std::uint64_t calls_of(call c);

// The bytes of the streaming buffer created last, whether or not it is still alive.
std::vector<std::uint8_t> streaming_buffer_bytes();

// With record_played: every byte the card has played since start, in order, as it came out.
const std::vector<std::uint8_t>& played_bytes();

}  // namespace sim
