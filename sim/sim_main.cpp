// clockdrift-sim: the clockdrift driver on the simulated card and virtual time, so a 100 s run
// takes a fraction of a second. Its options set the scenario; the driver itself reads nothing.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver.h"
#include "sim_control.h"

namespace {

const char usage[] =
    "usage: clockdrift-sim [options]\n"
    "Runs clockdrift on a simulated sound card in virtual time.\n"
    "  --card-ppm P          the card plays P ppm more frames per second than nominal\n"
    "  --tick-ppm P          GetTickCount counts P ppm fast (negative: slow)\n"
    "  --time-ppm P          timeGetTime counts P ppm fast\n"
    "  --qpc-ppm P           the performance counter counts P ppm fast\n"
    "  --tick-step MS        resolution of GetTickCount (default 1, e.g. 15.625)\n"
    "  --time-step MS        resolution of timeGetTime (default 1)\n"
    "  --tick-start MS       GetTickCount at the start (to test a wrap of the counter)\n"
    "  --time-start MS       timeGetTime at the start\n"
    "  --qpc-freq HZ         performance-counter frequency (default 10000000; 0: none)\n"
    "  --granularity MS      the play cursor moves in steps of MS (default 10; 0: exact)\n"
    "  --cursor-phase MS     the cursor's steps come MS after Play (modulo a step)\n"
    "  --cursor-lead MS      at Play the cursor jumps MS ahead: sound handed on, not yet heard\n"
    "  --stall S:MS          S seconds in, the cursor and its notifications stop for MS\n"
    "                        (repeatable)\n"
    "  --wake-latency MS     every wait that blocks ends 0 to MS late, uniformly at random\n"
    "  --seed N              of that randomness (default 1): the same N, the same run\n"
    "  --late-wake S:MS      the first wait that would end at or after S seconds ends MS late\n"
    "  --lose-buffer-at S    S seconds in, the buffer is lost: it stops and its memory is gone\n"
    "  --fail CALL:N[:always][:RESULT]\n"
    "                        the Nth call of CALL fails, once or from then on; RESULT, a\n"
    "                        failure of that call (a negative HRESULT; 0 for CreateEventW,\n"
    "                        0xFFFFFFFF for WaitForSingleObject)\n"
    "  --stop-device-at S    the device goes away S seconds in: the buffer stops\n"
    "  --freeze-device-at S  the device stalls S seconds in: cursor frozen, still 'playing'\n"
    "  --no-device           there is no playback device\n"
    "  --stats               print the card's counts on standard error after the run\n"
    "  --help                this text\n"
    "CALL is one of:";

[[noreturn]] void bad_usage(const std::string& what) {
    std::fprintf(stderr, "clockdrift-sim: %s (see --help)\n", what.c_str());
    std::exit(2);
}

double number(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v))
        bad_usage("bad value for " + option + ": " + text);
    return v;
}

// Times, steps and lengths: no less than 0, and no more than a day.
double duration(const std::string& option, const std::string& text) {
    double v = number(option, text);
    if (v < 0 || v > 86400000)
        bad_usage("bad value for " + option + ": " + text + " (0 to 86400000)");
    return v;
}

// A rate off by at most a tenth: beyond that it is not a clock, and -1e6 would stop it.
double ppm(const std::string& option, const std::string& text) {
    double v = number(option, text);
    if (v < -100000 || v > 100000)
        bad_usage("bad value for " + option + ": " + text + " (-100000 to 100000)");
    return v;
}

// A 32-bit millisecond counter's value.
double counter_start(const std::string& option, const std::string& text) {
    double v = number(option, text);
    if (v < 0 || v > 4294967295.0)
        bad_usage("bad value for " + option + ": " + text + " (0 to 4294967295)");
    return v;
}

// S:MS, both durations.
void seconds_and_ms(const std::string& option, const std::string& text, double* s, double* ms) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) bad_usage(option + " takes S:MS, not " + text);
    *s = duration(option, text.substr(0, colon));
    *ms = duration(option, text.substr(colon + 1));
}

long long integer(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        bad_usage("bad value for " + option + ": " + text);
    return v;
}

unsigned long long unsigned_integer(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        *end != '\0')
        bad_usage("bad value for " + option + ": " + text);
    return v;
}

// CALL:N[:always][:HRESULT]
sim::fault parse_fault(const std::string& spec) {
    sim::fault f;
    std::string parts[4];
    int count = 0;
    std::size_t from = 0;
    for (;;) {
        std::size_t colon = spec.find(':', from);
        if (count == 4) bad_usage("bad --fail: " + spec);
        parts[count++] = spec.substr(from, colon == std::string::npos ? colon : colon - from);
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (count < 2 || !sim::call_from_name(parts[0], &f.target))
        bad_usage("bad --fail: " + spec);
    long long nth = integer("--fail", parts[1]);
    if (nth < 1 || nth > 0xFFFFFFFFLL) bad_usage("bad --fail: " + spec);
    f.nth = static_cast<std::uint32_t>(nth);
    int next = 2;
    if (next < count && parts[next] == "always") {
        f.always = true;
        ++next;
    }
    if (next < count) {
        long long result = integer("--fail", parts[next++]);
        if (result < -0x80000000LL || result > 0xFFFFFFFFLL) bad_usage("bad --fail: " + spec);
        f.has_result = true;
        f.result = static_cast<std::int32_t>(static_cast<std::uint32_t>(result));
        // A fault must be a failure, or the code under test would be handed a "success" with
        // nothing behind it.
        if (!sim::is_failure(f.target, f.result))
            bad_usage("--fail " + spec + ": " + parts[next - 1] + " is not a failure of " +
                      parts[0]);
    }
    if (next != count) bad_usage("bad --fail: " + spec);
    return f;
}

void print_stats() {
    sim::stats s = sim::get_stats();
    std::fprintf(stderr, "sim-stats: waits=%llu wakes=%llu timeouts=%llu notifications=%llu\n",
                 static_cast<unsigned long long>(s.waits), static_cast<unsigned long long>(s.wakes),
                 static_cast<unsigned long long>(s.timeouts),
                 static_cast<unsigned long long>(s.notifications));
    std::fprintf(
        stderr, "sim-stats: locks=%llu cursor-reads=%llu status-reads=%llu\n",
        static_cast<unsigned long long>(sim::calls_of(sim::call::Lock)),
        static_cast<unsigned long long>(sim::calls_of(sim::call::GetCurrentPosition)),
        static_cast<unsigned long long>(sim::calls_of(sim::call::GetStatus)));
    std::fprintf(stderr, "sim-stats: live-interfaces=%d live-events=%d virtual-ns=%lld\n",
                 s.live_interfaces, s.live_events, static_cast<long long>(sim::now_ns()));
}

}  // namespace

int main(int argc, char** argv) {
    sim::scenario sc;
    sc.clock = sim::time_base::virtual_;
    bool stats = false;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) bad_usage(opt + " needs a value");
            return argv[++i];
        };
        if (opt == "--help") {
            std::printf("%s", usage);
            for (int c = 0; c < static_cast<int>(sim::call::count); ++c)
                std::printf(" %s", sim::call_name(static_cast<sim::call>(c)));
            std::printf("\n");
            return 0;
        } else if (opt == "--card-ppm") {
            sc.card_ppm = ppm(opt, value());
        } else if (opt == "--tick-ppm") {
            sc.tick.ppm = ppm(opt, value());
        } else if (opt == "--time-ppm") {
            sc.mm_time.ppm = ppm(opt, value());
        } else if (opt == "--qpc-ppm") {
            sc.qpc_ppm = ppm(opt, value());
        } else if (opt == "--tick-step") {
            sc.tick.step_ms = duration(opt, value());
        } else if (opt == "--time-step") {
            sc.mm_time.step_ms = duration(opt, value());
        } else if (opt == "--tick-start") {
            sc.tick.start_ms = counter_start(opt, value());
        } else if (opt == "--time-start") {
            sc.mm_time.start_ms = counter_start(opt, value());
        } else if (opt == "--qpc-freq") {
            sc.qpc_frequency = integer(opt, value());
            if (sc.qpc_frequency > 1000000000000LL)
                bad_usage("bad value for --qpc-freq: above 1000000000000 Hz");
        } else if (opt == "--granularity") {
            sc.granularity_ms = duration(opt, value());
        } else if (opt == "--cursor-phase") {
            sc.cursor_phase_ms = duration(opt, value());
        } else if (opt == "--cursor-lead") {
            sc.cursor_lead_ms = duration(opt, value());
        } else if (opt == "--stall") {
            sim::stall st;
            seconds_and_ms(opt, value(), &st.at_s, &st.ms);
            sc.stalls.push_back(st);
        } else if (opt == "--wake-latency") {
            sc.wake_latency_ms = duration(opt, value());
        } else if (opt == "--seed") {
            sc.seed = unsigned_integer(opt, value());
        } else if (opt == "--late-wake") {
            seconds_and_ms(opt, value(), &sc.late_wake.at_s, &sc.late_wake.ms);
        } else if (opt == "--lose-buffer-at") {
            sc.lose_buffer_at_s = duration(opt, value());
        } else if (opt == "--fail") {
            sc.faults.push_back(parse_fault(value()));
        } else if (opt == "--stop-device-at") {
            sc.stop_device_at_s = duration(opt, value());
        } else if (opt == "--freeze-device-at") {
            sc.freeze_device_at_s = duration(opt, value());
        } else if (opt == "--no-device") {
            sc.no_device = true;
        } else if (opt == "--stats") {
            stats = true;
        } else {
            bad_usage("unknown option " + opt);
        }
    }
    sim::start(sc);
    int status = run_clockdrift(stdout, stderr);
    std::fflush(stdout);
    if (stats) print_stats();
    exit_clockdrift(status);
}
