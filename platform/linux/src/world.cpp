/*
 * Holds the one world the platform runs against, built from a scenario by make_world and replaced
 * wholesale by sim::start, which also marks it simulated. now and sleep_until read or move either
 * the virtual clock or CLOCK_MONOTONIC measured from origin_ns, and wake_lateness adds the
 * scenario's scheduling delays. On a simulated machine planted_for counts every call and hands
 * back a planted fault, read per call kind by planted_result and is_failure.
 */
#include "world.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "program_pause.h"

namespace linux_platform {

namespace {

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t ms_to_ns(double ms) { return static_cast<std::int64_t>(ms * 1e6); }

world make_world(const scenario& s) {
    world w;
    w.sc = s;
    // Only the monotonic base needs an origin; virtual time starts from virtual_ns at 0.
    if (s.clock == time_base::monotonic) w.origin_ns = monotonic_ns();
    std::vector<stall_span> stalls;
    for (const stall& st : s.stalls) stalls.push_back({seconds_to_ns(st.at_s), ms_to_ns(st.ms)});
    for (const server_pause& p : s.server_pauses)
        stalls.push_back({seconds_to_ns(p.at_s), ms_to_ns(p.ms), ms_to_ns(p.catchup_ms)});
    // A negative freeze time means no freeze; otherwise the device stalls for ever, and merging
    // drops every stall that starts after it.
    if (s.freeze_device_at_s >= 0) stalls.push_back({seconds_to_ns(s.freeze_device_at_s), -1});
    w.stalls = merged_stalls(stalls);
    w.random = seeded_random{s.seed};
    return w;
}

// The answer of a fault that names no result: 0 for event creation, WAIT_FAILED for waits, E_FAIL
// otherwise, each of which is_failure recognises.
std::int32_t usual_failure(call c) {
    switch (c) {
        case call::CreateEventW:
            return 0;
        case call::WaitForSingleObject:
            return static_cast<std::int32_t>(WAIT_FAILED);
        default:
            return E_FAIL;
    }
}

// Indexed by the call enum's value, so the order here must match the enum's; the assertion checks
// only the count.
const char* const call_names[] = {
    "DirectSoundCreate8",
    "SetCooperativeLevel",
    "CreateSoundBuffer",
    "SetFormat",
    "QueryInterface",
    "SetNotificationPositions",
    "GetStatus",
    "GetCurrentPosition",
    "Lock",
    "Unlock",
    "Restore",
    "Play",
    "Stop",
    "CreateEventW",
    "WaitForSingleObject",
};
static_assert(sizeof call_names / sizeof call_names[0] == static_cast<int>(call::count),
              "every call has a name");

}  // namespace

world& the_world() {
    // Built on first use from a default scenario; sim::start later overwrites it in place.
    static world w = make_world(scenario{});
    return w;
}

std::int64_t now() {
    world& w = the_world();
    if (w.sc.clock == time_base::virtual_) return w.virtual_ns;
    return monotonic_ns() - w.origin_ns;
}

void sleep_until(std::int64_t t_ns) {
    world& w = the_world();
    if (w.sc.clock == time_base::virtual_) {
        // Virtual time never goes back: a sleep to a past time leaves it unchanged.
        if (t_ns > w.virtual_ns) w.virtual_ns = t_ns;
        return;
    }
    std::int64_t abs_ns = w.origin_ns + t_ns;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(abs_ns / 1000000000);
    ts.tv_nsec = static_cast<long>(abs_ns % 1000000000);
    // An absolute deadline lets the sleep be retried after any nonzero return without drifting.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

std::int64_t seconds_to_ns(double s) { return static_cast<std::int64_t>(s * 1e9); }

std::int64_t pending(double at_s, bool done) {
    return at_s >= 0 && !done ? seconds_to_ns(at_s) : -1;
}

std::int64_t card_now() { return card_time(the_world().stalls, now()); }

// Adds a seeded random latency and, once, the planned late wake for the first wait ending at or
// after its time, then carries the sum past program pauses. Example with no latency: late wake 5
// ms, pause from 1.002 to 1.010 s, t = 1 s gives lateness 10 ms.
std::int64_t wake_lateness(std::int64_t t_ns) {
    world& w = the_world();
    std::int64_t late = 0;
    const std::int64_t most = ms_to_ns(w.sc.wake_latency_ms);
    if (most > 0)
        late += static_cast<std::int64_t>(w.random.below(static_cast<std::uint64_t>(most + 1)));
    if (!w.late_wake_done && w.sc.late_wake.at_s >= 0 &&
        t_ns >= seconds_to_ns(w.sc.late_wake.at_s)) {
        w.late_wake_done = true;
        late += ms_to_ns(w.sc.late_wake.ms);
    }
    return program_resumes_at(w.sc.program_pauses, t_ns + late) - t_ns;
}

const fault* planted_for(call c) {
    world& w = the_world();
    if (!w.simulated) return nullptr;  // a real device: no plan, nothing counted
    std::uint64_t n = ++w.counts.calls[static_cast<int>(c)];
    for (const fault& f : w.sc.faults) {
        if (f.target != c) continue;
        // Counts start at 1; a fault with nth 3 fails the third call, or with always every call
        // from the third on. The first matching fault in list order wins.
        if (n == f.nth || (f.always && n > f.nth)) return &f;
    }
    return nullptr;
}

std::int32_t planted_result(const fault& f) {
    return f.has_result ? f.result : usual_failure(f.target);
}

std::optional<std::int32_t> planted_fault(call c) {
    const fault* f = planted_for(c);
    if (f == nullptr) return std::nullopt;
    return planted_result(*f);
}

// The flag is set under the event's lock so a waiter cannot miss it between checking and sleeping;
// notifying comes after unlocking.
void signal(event_object* ev) {
    {
        std::lock_guard<std::mutex> lock(ev->m);
        ev->signaled = true;
    }
    ev->cv.notify_all();
}

std::mutex& events_lock() {
    static std::mutex m;
    return m;
}

// Takes no lock; signal_if_live holds events_lock across this check and the signal so a close
// cannot come between them.
bool is_live_event(HANDLE h) {
    world& w = the_world();
    return w.events.count(static_cast<event_object*>(h)) != 0;
}

void signal_if_live(HANDLE h) {
    std::lock_guard<std::mutex> lock(events_lock());
    if (is_live_event(h)) signal(static_cast<event_object*>(h));
}

void fatal(const char* message) {
    std::fprintf(stderr, "linux platform: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace linux_platform

namespace sim {

using namespace linux_platform;

const char* call_name(call c) { return call_names[static_cast<int>(c)]; }

bool is_failure(call c, std::int32_t result) {
    switch (c) {
        case call::CreateEventW:
            return result == 0;
        case call::WaitForSingleObject:
            return static_cast<std::uint32_t>(result) == WAIT_FAILED;
        default:
            return result < 0;
    }
}

bool call_from_name(const std::string& name, call* out) {
    for (int i = 0; i < static_cast<int>(call::count); ++i) {
        if (name == call_names[i]) {
            *out = static_cast<call>(i);
            return true;
        }
    }
    return false;
}

void start(const scenario& s) {
    // What the code under test left alive (a device it no longer dared to close, say) stays
    // reachable here and is never freed: something may still point at it.
    static auto* left_behind = new std::vector<sound_buffer*>;  // not even at exit
    world& w = the_world();
    left_behind->insert(left_behind->end(), w.streaming.begin(), w.streaming.end());
    std::vector<std::uint8_t> played = std::move(w.played);  // its room, for the next long run
    played.clear();
    w = make_world(s);
    // make_world leaves simulated false, so planted_for counts and plants faults only once this is
    // set.
    w.simulated = true;
    w.played = std::move(played);
}

void plant(const fault& f) { the_world().sc.faults.push_back(f); }

const std::vector<std::uint8_t>& played_bytes() { return the_world().played; }

// Moves virtual time, then lets every card play up to the new now, setting the events whose
// notification positions it crossed.
void advance_time(std::int64_t ns) {
    world& w = the_world();
    if (w.sc.clock != time_base::virtual_) fatal("advance_time needs the virtual time base");
    sleep_until(w.virtual_ns + ns);
    play_cards_until(now());
}

std::int64_t now_ns() { return now(); }

stats get_stats() { return the_world().counts; }

std::uint64_t calls_of(call c) { return the_world().counts.calls[static_cast<int>(c)]; }

}  // namespace sim
