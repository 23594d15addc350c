/*
 * Turns clockdrift-sim's command line into sim_settings. One table pairs each option's name, value
 * form and help text with a function that parses the value and stores it. parse_sim_options walks
 * argv, finds each argument's entry by exact name, hands it the next argument when it takes one,
 * and returns early on --help; sim_usage lays out the same table as help text. The value parsers
 * share current_option, which is set before each apply so that any failure can name the option.
 * Every failure prints one line on standard error and exits with status 2.
 */
#include "sim_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The option being read, for the messages of its parsers.
std::string current_option;

// Every parse failure ends here, so parsing never returns half-checked settings.
[[noreturn]] void bad_usage(const std::string& what) {
    std::fprintf(stderr, "clockdrift-sim: %s (see --help)\n", what.c_str());
    std::exit(2);
}

// An empty value is shown as "(empty)" so the message is never blank, and the range, when given,
// follows in parentheses: "bad value for --card-ppm: abc".
[[noreturn]] void bad_value(const std::string& text, const char* range = nullptr) {
    bad_usage("bad value for " + current_option + ": " + (text.empty() ? "(empty)" : text) +
              (range != nullptr ? std::string(" (") + range + ")" : ""));
}

double number(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // The whole text must be a number: end == start rejects empty or non-numeric text, *end
    // rejects trailing text such as "5ms", errno catches overflow, and isfinite rejects "inf" and
    // "nan". Forms like "1e3" (1000) pass.
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v)) bad_value(text);
    return v;
}

// Times, steps and lengths: no less than 0, and no more than a day.
double duration(const std::string& text) {
    double v = number(text);
    // Both bounds are inclusive, and they apply to the seconds fields as well as the millisecond
    // ones.
    if (v < 0 || v > 86400000) bad_value(text, "0 to 86400000");
    return v;
}

// A rate off by at most a tenth: beyond that it is not a clock, and -1e6 would stop it.
double ppm(const std::string& text) {
    double v = number(text);
    // ±100000 ppm is ±10% of the nominal rate.
    if (v < -100000 || v > 100000) bad_value(text, "-100000 to 100000");
    return v;
}

// A 32-bit millisecond counter's value.
double counter_start(const std::string& text) {
    double v = number(text);
    // 4294967295 is 2^32 - 1, the largest value a 32-bit counter holds.
    if (v < 0 || v > 4294967295.0) bad_value(text, "0 to 4294967295");
    return v;
}

// Values separated by colons, at least `least` and at most `most` of them, as `form` says.
std::vector<std::string> colon_fields(const std::string& text, std::size_t least, std::size_t most,
                                      const char* form) {
    std::vector<std::string> fields;
    // Splits at every colon, keeping empty fields: "5:20" gives {"5","20"}, "5:" gives {"5",""},
    // and "" gives one empty field. Empty fields then fail in their parser as "(empty)".
    for (std::size_t from = 0;;) {
        const std::size_t colon = text.find(':', from);
        fields.push_back(text.substr(from, colon == std::string::npos ? colon : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    // The count is checked before any field is parsed, so a wrong shape is reported as such rather
    // than as a bad number.
    if (fields.size() < least || fields.size() > most)
        bad_usage(current_option + " takes " + form + ", not " + text);
    return fields;
}

// S:MS, both durations.
void seconds_and_ms(const std::string& text, double* s, double* ms) {
    const std::vector<std::string> fields = colon_fields(text, 2, 2, "S:MS");
    *s = duration(fields[0]);
    *ms = duration(fields[1]);
}

// How far a server that goes on may jump ahead: the cursor is read at least every period (62.5 ms)
// of the one-second buffer, and a jump that brings it near a whole lap reads as a short one.
constexpr double most_catchup_ms = 900;

// S:MS[:CATCHUP]: what the server catches up is part of its pause.
sim::server_pause parse_server_pause(const std::string& text) {
    const std::vector<std::string> fields = colon_fields(text, 2, 3, "S:MS[:CATCHUP]");
    sim::server_pause p;
    p.at_s = duration(fields[0]);
    p.ms = duration(fields[1]);
    if (fields.size() == 3) p.catchup_ms = duration(fields[2]);
    // Checked against this pause's own length first, so "5:100:200" is reported as catching up
    // more than its 100 ms before the 900 ms bound is tested.
    if (p.catchup_ms > p.ms)
        bad_usage(current_option + " " + text + ": it cannot catch up more than the " + fields[1] +
                  " ms it paused");
    if (p.catchup_ms > most_catchup_ms) bad_value(fields[2], "0 to 900 ms");
    return p;
}

// How far ahead of the card the position may read: half the one-second buffer, well short of the
// 0.9 s or so the player keeps written ahead. A position worked out from a delay never passes what
// was handed on, and one that passed the data written would read as the card running dry.
constexpr double most_overshoot_ms = 500;

// S:MS:SECONDS
sim::cursor_overshoot parse_overshoot(const std::string& text) {
    const std::vector<std::string> fields = colon_fields(text, 3, 3, "S:MS:SECONDS");
    sim::cursor_overshoot o;
    o.at_s = duration(fields[0]);
    o.ms = duration(fields[1]);
    // MS is bounded before SECONDS is parsed, so a bad MS is reported first.
    if (o.ms > most_overshoot_ms) bad_value(fields[1], "0 to 500 ms");
    o.over_s = duration(fields[2]);
    return o;
}

long long integer(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the text choose its base: "0x10" is 16 and "010" is 8. Negative values pass.
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') bad_value(text);
    return v;
}

unsigned long long unsigned_integer(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // strtoull would accept "-1" and wrap it to a huge value. Requiring a digit first rejects
    // signs and leading spaces, and the empty test comes first so text[0] exists.
    if (errno != 0 || text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        *end != '\0')
        bad_value(text);
    return v;
}

// CALL:N[:always][:RESULT]
sim::fault parse_fault(const std::string& text) {
    sim::fault f;
    std::string parts[4];
    int count = 0;
    std::size_t from = 0;
    for (;;) {
        std::size_t colon = text.find(':', from);
        // Checked before storing, so a fifth field is rejected without writing past parts[3].
        if (count == 4) bad_usage("bad --fail: " + text);
        parts[count++] = text.substr(from, colon == std::string::npos ? colon : colon - from);
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (count < 2 || !sim::call_from_name(parts[0], &f.target)) bad_usage("bad --fail: " + text);
    long long nth = integer(parts[1]);
    // N counts from 1 and must fit the uint32_t field.
    if (nth < 1 || nth > 0xFFFFFFFFLL) bad_usage("bad --fail: " + text);
    f.nth = static_cast<std::uint32_t>(nth);
    int next = 2;
    // "always" is recognised only right after N. Anywhere else it is read as RESULT, fails
    // integer(), and exits.
    if (next < count && parts[next] == "always") {
        f.always = true;
        ++next;
    }
    if (next < count) {
        long long result = integer(parts[next++]);
        // Accepts the signed and unsigned spellings of a 32-bit value. The cast through uint32_t
        // keeps the bit pattern, so 0xFFFFFFFF is stored as -1.
        if (result < -0x80000000LL || result > 0xFFFFFFFFLL) bad_usage("bad --fail: " + text);
        f.has_result = true;
        f.result = static_cast<std::int32_t>(static_cast<std::uint32_t>(result));
        // A fault must be a failure, or the code under test would be handed a "success" with
        // nothing behind it.
        if (!sim::is_failure(f.target, f.result))
            bad_usage("--fail " + text + ": " + parts[next - 1] + " is not a failure of " +
                      parts[0]);
    }
    // Anything left over, such as a second RESULT, makes the whole option bad.
    if (next != count) bad_usage("bad --fail: " + text);
    return f;
}

using settings = sim_settings;
using value = const std::string&;

}  // namespace

// The table's order is the usage text's order. Names must be unique, because the parser keeps the
// last entry that matches.
const sim_option sim_options[] = {
    {"--card-ppm", "P", "the card plays P ppm more frames per second than nominal",
     [](settings& s, value v) { s.scenario.card_ppm = ppm(v); }},
    {"--tick-ppm", "P", "GetTickCount counts P ppm fast (negative: slow)",
     [](settings& s, value v) { s.scenario.tick.ppm = ppm(v); }},
    {"--time-ppm", "P", "timeGetTime counts P ppm fast",
     [](settings& s, value v) { s.scenario.mm_time.ppm = ppm(v); }},
    {"--qpc-ppm", "P", "the performance counter counts P ppm fast",
     [](settings& s, value v) { s.scenario.qpc_ppm = ppm(v); }},
    {"--tick-step", "MS", "resolution of GetTickCount (default 1, e.g. 15.625)",
     [](settings& s, value v) { s.scenario.tick.step_ms = duration(v); }},
    {"--time-step", "MS", "resolution of timeGetTime (default 1)",
     [](settings& s, value v) { s.scenario.mm_time.step_ms = duration(v); }},
    {"--tick-start", "MS", "GetTickCount at the start (to test a wrap of the counter)",
     [](settings& s, value v) { s.scenario.tick.start_ms = counter_start(v); }},
    {"--time-start", "MS", "timeGetTime at the start",
     [](settings& s, value v) { s.scenario.mm_time.start_ms = counter_start(v); }},
    {"--qpc-freq", "HZ", "performance-counter frequency (default 10000000; 0: none)",
     [](settings& s, value v) {
         s.scenario.qpc_frequency = integer(v);
         // Only an upper bound, 10^12 Hz, is enforced here.
         if (s.scenario.qpc_frequency > 1000000000000LL)
             bad_usage("bad value for --qpc-freq: above 1000000000000 Hz");
     }},
    {"--granularity", "MS", "the play cursor moves in steps of MS (default 10; 0: exact)",
     [](settings& s, value v) { s.scenario.granularity_ms = duration(v); }},
    {"--cursor-phase", "MS", "the cursor's steps come MS after Play (modulo a step)",
     [](settings& s, value v) { s.scenario.cursor_phase_ms = duration(v); }},
    {"--cursor-lead", "MS", "at Play the cursor jumps MS ahead: sound handed on, not yet heard",
     [](settings& s, value v) { s.scenario.cursor_lead_ms = duration(v); }},
    {"--stall", "S:MS", "S seconds in, the cursor and its notifications stop for MS\n(repeatable)",
     [](settings& s, value v) {
         sim::stall st;
         seconds_and_ms(v, &st.at_s, &st.ms);
         // Each occurrence adds another stall, which is what makes the option repeatable.
         s.scenario.stalls.push_back(st);
     }},
    {"--server-pause", "S:MS[:CATCHUP]",
     "S seconds in, the audio server stands still for MS: the cursor\n"
     "and its notifications stop; then the cursor jumps CATCHUP ms\n"
     "(default 0, at most MS and 900) ahead at once, handing on what it\n"
     "jumps over: the rows step by MS - CATCHUP (repeatable; pauses\n"
     "and stalls that overlap make one, which catches up the most)",
     [](settings& s, value v) { s.scenario.server_pauses.push_back(parse_server_pause(v)); }},
    {"--program-pause", "S:MS",
     "S seconds in, the whole program stops for MS, as under SIGSTOP:\n"
     "a wait that would end meanwhile ends as the pause does; the card\n"
     "plays on, stale ring contents too once the data runs out\n"
     "(repeatable; overlapping ones end with the last)",
     [](settings& s, value v) {
         sim::program_pause p;
         seconds_and_ms(v, &p.at_s, &p.ms);
         s.scenario.program_pauses.push_back(p);
     }},
    {"--cursor-overshoot", "S:MS:SECONDS",
     "S seconds in, the position reads MS (at most 500) ahead of the\n"
     "card, falling to 0 over SECONDS; it stands still rather than run\n"
     "back, notifications keep to the card: clock minus device reads\n"
     "low meanwhile (repeatable; where several overlap, the largest)",
     [](settings& s, value v) { s.scenario.cursor_overshoots.push_back(parse_overshoot(v)); }},
    {"--wake-latency", "MS", "every wait that blocks ends 0 to MS late, uniformly at random",
     [](settings& s, value v) { s.scenario.wake_latency_ms = duration(v); }},
    {"--seed", "N", "of that randomness (default 1): the same N, the same run",
     [](settings& s, value v) { s.scenario.seed = unsigned_integer(v); }},
    {"--late-wake", "S:MS", "the first wait that would end at or after S seconds ends MS late",
     [](settings& s, value v) {
         // Unlike the repeatable options, a later --late-wake overwrites an earlier one.
         seconds_and_ms(v, &s.scenario.late_wake.at_s, &s.scenario.late_wake.ms);
     }},
    {"--lose-buffer-at", "S", "S seconds in, the buffer is lost: it stops and its memory is gone",
     [](settings& s, value v) { s.scenario.lose_buffer_at_s = duration(v); }},
    {"--fail", "CALL:N[:always][:RESULT]",
     "the Nth call of CALL fails, once or from then on; RESULT, a\n"
     "failure of that call (a negative HRESULT; 0 for CreateEventW,\n"
     "0xFFFFFFFF for WaitForSingleObject)",
     [](settings& s, value v) { s.scenario.faults.push_back(parse_fault(v)); }},
    {"--stop-device-at", "S", "the device goes away S seconds in: the buffer stops",
     [](settings& s, value v) { s.scenario.stop_device_at_s = duration(v); }},
    {"--freeze-device-at", "S", "the device stalls S seconds in: cursor frozen, still 'playing'",
     [](settings& s, value v) { s.scenario.freeze_device_at_s = duration(v); }},
    {"--no-device", "", "there is no playback device",
     [](settings& s, value) { s.scenario.no_device = true; }},
    {"--trace", "", "run clockdrift-trace's tracing run instead of clockdrift's",
     [](settings& s, value) { s.trace = true; }},
    {"--seconds", "N", "with --trace: seconds of sound (default 100)",
     [](settings& s, value v) {
         s.trace_seconds = integer(v);
         // 31 days of seconds: 31 × 24 × 3600 = 2678400.
         if (s.trace_seconds < 1 || s.trace_seconds > 31LL * 24 * 3600)
             bad_value(v, "1 to 2678400");
     }},
    {"--interrupt-at", "S", "with --trace: Ctrl-C once S seconds of sound are handed on",
     [](settings& s, value v) { s.interrupt_at_s = duration(v); }},
    {"--stats", "", "print the card's counts on standard error after the run",
     [](settings& s, value) { s.stats = true; }},
    {"--help", "", "this text", [](settings& s, value) { s.help = true; }},
};
// Derived from the array itself, so adding an entry needs no other change.
const std::size_t sim_option_count = sizeof sim_options / sizeof sim_options[0];

std::string sim_usage() {
    // Option and value are padded to this width. "--card-ppm P" (12 characters) gets 10 spaces, so
    // its text starts 24 columns in. "--server-pause S:MS[:CATCHUP]" (29) is too wide, so its text
    // starts on the next line at the same 24 columns.
    constexpr std::size_t column = 20;  // the option and its value, then the text
    std::string u =
        "usage: clockdrift-sim [options]\n"
        "Runs clockdrift on a simulated sound card in virtual time.\n";
    for (const sim_option& o : sim_options) {
        // A flag has an empty value form, so no space follows its name.
        std::string left = std::string(o.name) + (o.value[0] != '\0' ? " " : "") + o.value;
        const std::string indent = "\n  " + std::string(column + 2, ' ');
        u += "  " + left;
        if (left.size() > column)
            u += indent;
        else
            u += std::string(column + 2 - left.size(), ' ');
        // Each '\n' in the help text becomes a newline plus the indent, so continuation lines line
        // up under the first.
        for (const char* p = o.help; *p != '\0'; ++p) u += *p == '\n' ? indent : std::string(1, *p);
        u += '\n';
    }
    u += "CALL is one of:";
    // Lists every call name in enumeration order, up to but not including count.
    for (int c = 0; c < static_cast<int>(sim::call::count); ++c)
        u += std::string(" ") + sim::call_name(static_cast<sim::call>(c));
    return u + "\n";
}

sim_settings parse_sim_options(int argc, const char* const* argv) {
    sim_settings s;
    // Set before the options are read. None of the table's entries changes it, so every run uses
    // virtual time.
    s.scenario.clock = sim::time_base::virtual_;
    for (int i = 1; i < argc; ++i) {
        current_option = argv[i];
        const sim_option* option = nullptr;
        for (const sim_option& o : sim_options)
            if (current_option == o.name) option = &o;
        if (option == nullptr) bad_usage("unknown option " + current_option);
        std::string v;
        if (option->value[0] != '\0') {
            if (i + 1 >= argc) bad_usage(current_option + " needs a value");
            // The next argument is taken as the value verbatim, even one that looks like an
            // option.
            v = argv[++i];
        }
        option->apply(s, v);
        // --help returns at once: arguments after it are never looked at, bad ones included.
        if (s.help) return s;
    }
    // Trace-only options are detected by comparing against their defaults, 100 and -1. So
    // "--seconds 100" without --trace goes unnoticed, while any --interrupt-at value, always ≥ 0
    // after duration(), is caught.
    if (!s.trace && (s.trace_seconds != 100 || s.interrupt_at_s >= 0))
        bad_usage("--seconds and --interrupt-at go with --trace");
    return s;
}
