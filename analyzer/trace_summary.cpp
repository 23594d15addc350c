/*
 * Writes a trace's analysis as plain text to a stream, one part after another through
 * write_trace_summary: a heading with how far the run got, the platform line, a table of the
 * card's rate, start lead and scatter against each clock, the glitches, the first and last minutes
 * compared, and a one-sentence verdict. The helpers only read the trace_analysis they are handed
 * and share no state, so their order is just the order of the text. Text taken from the trace
 * itself (the platform, an end reason) goes through printable before it is written.
 */
#include "trace_summary.h"

#include <cmath>
#include <string>

#include "figures.h"
#include "trace_shown.h"

namespace {

// Indexed like a.clocks, so write_verdict can name the clock it picked by that same index.
const char* const clock_words[clock_count] = {"the tick count (GetTickCount)",
                                              "the multimedia timer (timeGetTime)",
                                              "the performance counter"};

// A clock's step as a person would write it: 4, 3.333, 15.625.
std::string step_text(double step_ms) {
    std::string text = plain_text(step_ms, 3);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// Text from the trace shown as it stands, but for bytes a terminal would act on.
std::string printable(const std::string& text) {
    std::string s;
    // Control bytes and DEL become '?'; bytes from 0x80 up pass unchanged.
    for (char c : text) s += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return s;
}

// Checked in order: a complete run ends the sentence at once; otherwise a trace with no end line,
// then an interrupted end, then any other end reason, quoted through printable.
std::string state_of(const trace_analysis& a) {
    std::string s = "a trace of " + std::to_string(a.rows) + " rows, " + duration_text(a.sound_s) +
                    " of sound, ";
    if (a.complete) return s + "a complete run";
    s += "an incomplete run, analysed as far as it goes: ";
    if (!a.ended) return s + "the trace stops without its end line (a run still going, or killed)";
    if (a.end_reason == "interrupted") return s + "it was interrupted";
    return s + "it ended: " + printable(a.end_reason);
}

void write_rates(std::FILE* out, const trace_analysis& a) {
    std::fprintf(out, "%-20s %-30s %-14s %s\n", "clock", "card against it (95 %)", "start lead",
                 "scatter");
    for (const trace_clock& c : a.clocks) {
        // A clock without a rate gets one line with its reason in place of the three columns.
        if (!c.rate) {
            std::fprintf(out, "%-20s no rate: %s\n", c.name, c.no_rate.c_str());
            continue;
        }
        std::fprintf(out, "%-20s %-30s %-14s %s\n", c.name, (rate_text(*c.rate) + " ppm").c_str(),
                     (signed_text(*trace_start_lead_ms(c), 2) + " ms").c_str(),
                     (plain_text(c.scatter_ms, 2) + " ms").c_str());
    }
    std::fprintf(out,
                 "Positive: the card runs fast against that clock (it plays more than a second "
                 "of sound per second of the clock).\n");
    // The note goes only to clocks that moved and are not fine, and never to the one keyed
    // counter, which is left out by its key alone.
    for (const trace_clock& c : a.clocks)
        if (c.moves && !c.fine && c.key != std::string("counter"))
            std::fprintf(out,
                         "%s: every reading falls on a grid of %s ms steps, so it may step that "
                         "coarsely; its bound allows for that.\n",
                         c.name, step_text(c.step_ms).c_str());
}

void write_glitches(std::FILE* out, const trace_analysis& a) {
    if (a.glitches.empty()) {
        std::fprintf(out, "\nGlitches (the cursor jumped against every clock alike): none\n");
        return;
    }
    std::fprintf(out,
                 "\nGlitches (the cursor jumped against every clock alike; positive: it "
                 "stalled):\n");
    for (const trace_glitch& g : a.glitches)
        std::fprintf(out, "  at %s s of sound: %s ms\n", plain_text(g.at_s, 2).c_str(),
                     signed_text(g.ms, 1).c_str());
}

void write_minutes(std::FILE* out, const trace_analysis& a) {
    if (!a.compared_minutes) {
        std::fprintf(out,
                     "\nThe first and last minutes are compared in runs of %d minutes or more.\n",
                     static_cast<int>(rate_change_least_s / 60));
        return;
    }
    std::fprintf(out, "\nThe first and the last minute apart (95 %%):\n");
    for (const trace_clock& c : a.clocks) {
        if (!c.rate) continue;
        // Without both minutes' rates there is nothing to compare, so the clock gets a single
        // line.
        if (!c.first_minute || !c.last_minute) {
            std::fprintf(out, "%-20s a minute gives no rate\n", c.name);
            continue;
        }
        // Both minutes print with the places of the narrower bound, so the two rates show the same
        // number of digits.
        const int places =
            places_for(std::min(c.first_minute->bound_ppm, c.last_minute->bound_ppm));
        std::fprintf(out, "%-20s first %s ppm, last %s ppm: %s\n", c.name,
                     rate_text(*c.first_minute, places).c_str(),
                     rate_text(*c.last_minute, places).c_str(),
                     c.rate_changes ? "the rate changed (beyond their 99.9 % bounds: a card "
                                      "warming up?)"
                                    : "no change told");
    }
}

// In words, for the clock with the narrowest bound.
void write_verdict(std::FILE* out, const trace_analysis& a) {
    // Strict < keeps the earlier clock on a tie of bounds; best stays -1 when no clock has a rate.
    int best = -1;
    for (int c = 0; c < clock_count; ++c)
        if (a.clocks[c].rate &&
            (best < 0 || a.clocks[c].rate->bound_ppm < a.clocks[best].rate->bound_ppm))
            best = c;
    if (best < 0) {
        std::fprintf(out, "\nNo clock gives a rate: see above.\n");
        return;
    }
    const trace_rate& r = *a.clocks[best].rate;
    const int places = places_for(r.bound_ppm);
    const shown_interval s = shown(r.card_ppm, r.bound_ppm, places);
    // The test uses the rounded values that are printed, so the words agree with the numbers
    // shown: 1.2 +- 3 holds 0 and tells no drift, while -12.4 +- 0.8 reads as 12.4 ppm slow.
    if (std::fabs(s.estimate) <= s.bound)
        std::fprintf(out,
                     "\nIn short: the card runs %s +- %s ppm against %s, which holds 0: no drift "
                     "is told from this trace.\n",
                     signed_text(s.estimate, places).c_str(), plain_text(s.bound, places).c_str(),
                     clock_words[best]);
    else
        std::fprintf(out, "\nIn short: the card runs %s ppm %s against %s, +- %s ppm.\n",
                     plain_text(std::fabs(s.estimate), places).c_str(),
                     s.estimate > 0 ? "fast" : "slow", clock_words[best],
                     plain_text(s.bound, places).c_str());
}

}  // namespace

void write_trace_summary(std::FILE* out, const trace_analysis& a) {
    std::fprintf(out, "\n== clockdrift-analyze: %s\n", state_of(a).c_str());
    std::fprintf(
        out, "platform %s, %lld frames per second, performance counter %s\n",
        printable(a.platform).c_str(), static_cast<long long>(a.rate),
        a.counter_hz > 0 ? ("at " + std::to_string(a.counter_hz) + " Hz").c_str() : "none");
    write_rates(out, a);
    write_glitches(out, a);
    write_minutes(out, a);
    write_verdict(out, a);
}
