// Events, waits and the PC clocks. On the simulated machine only the simulated card ever sets an
// event, so a wait knows the exact moment it will end: the card's next notification for that
// event, or the time-out. A real card sets events from its own thread, and a wait blocks until it
// does.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "linux_win32.h"
#include "wide_int.h"
#include "world.h"

using namespace sim;
using namespace linux_platform;

namespace {

// Nanoseconds since start as seen by a clock that runs ppm fast, in integers so that a clock
// without drift reads exactly the card's time.
std::int64_t drifted_ns(double ppm) {
    const wide_int ppb = std::llround(ppm * 1000.0);
    const wide_int t = now();
    return static_cast<std::int64_t>(t + t * ppb / 1000000000);
}

// Milliseconds as a clock that drifts and ticks in steps reads them, modulo 2^32.
DWORD read_ms_clock(const ms_clock& c) {
    std::int64_t t = drifted_ns(c.ppm);
    const std::int64_t step = std::llround(c.step_ms * 1e6);
    if (step > 0) t = t / step * step;
    const std::int64_t ms = (std::llround(c.start_ms * 1e6) + t) / 1000000;
    return static_cast<DWORD>(static_cast<std::uint64_t>(ms));
}

std::int64_t read_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

DWORD ms_of(clockid_t clock) {
    return static_cast<DWORD>(static_cast<std::uint64_t>(read_ns(clock) / 1000000));
}

// The performance counter counts nanoseconds of the raw oscillator.
constexpr std::int64_t real_counter_frequency = 1000000000;

DWORD wait_real(event_object* ev, DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(ev->m);
    const auto set = [ev] { return ev->signaled; };
    if (milliseconds == INFINITE) {
        ev->cv.wait(lock, set);
    } else if (!ev->cv.wait_for(lock, std::chrono::milliseconds(milliseconds), set)) {
        return WAIT_TIMEOUT;
    }
    ev->signaled = false;
    return WAIT_OBJECT_0;
}

const int desktop_window_marker = 0;
const int current_process_marker = 0;

}  // namespace

// Auto-reset events only: the player never asks for another kind.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR) {
    if (planted_fault(call::CreateEventW)) return nullptr;
    if (manual_reset != FALSE) return nullptr;
    auto* ev = new event_object;
    ev->signaled = initial_state != FALSE;
    world& w = the_world();
    std::lock_guard<std::mutex> lock(events_lock());
    w.events.insert(ev);
    ++w.counts.live_events;
    return ev;
}

BOOL CloseHandle(HANDLE handle) {
    world& w = the_world();
    auto* ev = static_cast<event_object*>(handle);
    std::lock_guard<std::mutex> lock(events_lock());
    if (w.events.erase(ev) == 0) return FALSE;
    delete ev;
    --w.counts.live_events;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (auto failure = planted_fault(call::WaitForSingleObject))
        return static_cast<DWORD>(*failure);
    if (!is_live_event(handle)) return WAIT_FAILED;
    world& w = the_world();
    ++w.counts.waits;
    auto* ev = static_cast<event_object*>(handle);
    if (!w.simulated) {
        const int driven = card_driven_wait(ev, milliseconds);
        const DWORD result = driven >= 0 ? static_cast<DWORD>(driven) : wait_real(ev, milliseconds);
        ++(result == WAIT_OBJECT_0 ? w.counts.wakes : w.counts.timeouts);
        return result;
    }
    const bool bounded = milliseconds != INFINITE;
    const std::int64_t called = now();
    const std::int64_t deadline = called + static_cast<std::int64_t>(milliseconds) * 1000000;
    DWORD result = WAIT_OBJECT_0;
    for (;;) {
        play_cards_until(now());
        if (ev->signaled) {  // only this thread touches it on the simulated machine
            ev->signaled = false;
            ++w.counts.wakes;
            break;
        }
        if (bounded && now() >= deadline) {
            ++w.counts.timeouts;
            result = WAIT_TIMEOUT;
            break;
        }
        std::int64_t wake = next_signal_time(ev);
        if (bounded && (wake < 0 || wake > deadline)) wake = deadline;
        if (wake < 0)
            fatal(
                "WaitForSingleObject(INFINITE) on an event that nothing will ever set: "
                "no playing buffer will cross a notification position for it");
        if (w.sc.clock == time_base::virtual_ && wake <= now())
            fatal("the card model promised a notification it does not deliver");
        sleep_until(wake);
    }
    // A thread that blocked is woken by the scheduler some time after its wait ended; the card
    // plays on meanwhile. A wait that did not block returns at once.
    if (now() > called) sleep_until(now() + wake_lateness(now()));
    return result;
}

HANDLE GetCurrentProcess() { return const_cast<int*>(&current_process_marker); }

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
    if (process != GetCurrentProcess()) return FALSE;
    std::_Exit(static_cast<int>(exit_code));
}

// On a real machine the tick count is the timer interrupt's clock, as on Windows (4 ms steps on
// Debian's kernel); the multimedia time follows the system's time as NTP disciplines it; the
// performance counter is the raw oscillator, never slewed.
DWORD GetTickCount() {
    if (!the_world().simulated) return ms_of(CLOCK_MONOTONIC_COARSE);
    return read_ms_clock(the_world().sc.tick);
}

DWORD timeGetTime() {
    if (!the_world().simulated) return ms_of(CLOCK_MONOTONIC);
    return read_ms_clock(the_world().sc.mm_time);
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!the_world().simulated) {
        frequency->QuadPart = real_counter_frequency;
        return TRUE;
    }
    const scenario& sc = the_world().sc;
    frequency->QuadPart = sc.qpc_frequency;
    return sc.qpc_frequency > 0 ? TRUE : FALSE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!the_world().simulated) {
        count->QuadPart = read_ns(CLOCK_MONOTONIC_RAW);
        return TRUE;
    }
    const scenario& sc = the_world().sc;
    the_world().counts.last_counter_read_ns = now();
    if (sc.qpc_frequency <= 0) {
        count->QuadPart = 0;
        return FALSE;
    }
    const wide_int counts =
        static_cast<wide_int>(drifted_ns(sc.qpc_ppm)) * sc.qpc_frequency / 1000000000;
    count->QuadPart = sc.qpc_start + static_cast<LONGLONG>(counts);
    return TRUE;
}

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(const_cast<int*>(&desktop_window_marker)); }
