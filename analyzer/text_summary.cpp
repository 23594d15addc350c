/*
 * Prints an analysis as plain text to a FILE. write_text_summary writes, in a fixed order, a
 * heading with the run's state, a table of each clock's rate, start offset, scatter and final
 * line, the glitches, each final line split into its parts, and a verdict. The writers only read
 * the analysis and format numbers with helpers from figures.h. Optional values are only read after
 * a check: a clock's bound and start offset only where card_ppm has a value, and in the breakdown
 * and verdict diff_ms only where explain_final_line gave parts.
 */
#include "text_summary.h"

#include <cmath>
#include <string>

#include "figures.h"

namespace {

// Indexed by clock number, in the same order as a.clocks; the verdict uses it to name the chosen
// clock in words.
const char* const clock_words[clock_count] = {"the tick count (GetTickCount)",
                                              "the multimedia timer (timeGetTime)",
                                              "the performance counter"};

// A clock's step as a person would write it: 4, 3.333, 15.625.
std::string step_text(double step_ms) {
    // Three decimals, then trailing zeros and a bare point dropped: a text of 4.000 becomes 4, and
    // 0.500 becomes 0.5.
    std::string text = plain_text(step_ms, 3);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

std::string state_of(const analysis& a) {
    // Reasons are tried in order: a failure message, then a table shorter than report_rows, and
    // otherwise all rows are present but the final line is missing.
    if (a.complete) return std::to_string(row_count(a)) + " rows, a complete run";
    std::string s = std::to_string(row_count(a)) + " rows, an incomplete run: ";
    if (!a.failed_on.empty()) return s + "it failed on " + a.failed_on;
    if (row_count(a) < report_rows)
        return s + "the table stops at row " + std::to_string(row_count(a)) + " of " +
               std::to_string(report_rows);
    return s + "no final line";
}

void write_rates(std::FILE* out, const analysis& a) {
    std::fprintf(out, "%-20s %-28s %-14s %-12s %s\n", "clock", "card against it (95 %)",
                 "start offset", "scatter", "final line");
    for (const clock_analysis& c : a.clocks) {
        const std::string final_line =
            c.diff_ms ? std::to_string(*c.diff_ms) + " ms" : std::string("none");
        // A clock without a rate shows its no_rate reason in the rate column and blanks for offset
        // and scatter; its final line still shows whenever diff_ms has a value.
        if (!c.card_ppm) {
            std::fprintf(out, "%-20s %-28s %-14s %-12s %s\n", c.name,
                         ("no rate: " + c.no_rate).c_str(), "", "", final_line.c_str());
            continue;
        }
        // The estimate and bound pass through shown at one decimal, and the rate column prints the
        // interval it returns.
        const shown_interval r = shown(*c.card_ppm, *c.bound_ppm, 1);
        const std::string rate =
            signed_text(r.estimate, 1) + " ppm +- " + plain_text(r.bound, 1) + " ppm";
        std::fprintf(out, "%-20s %-28s %-14s %-12s %s\n", c.name, rate.c_str(),
                     (signed_text(*start_offset_ms(c), 1) + " ms").c_str(),
                     (plain_text(c.scatter_ms, 1) + " ms").c_str(), final_line.c_str());
    }
    std::fprintf(out,
                 "Positive: the card runs fast against that clock (it plays more than a second "
                 "of sound per second of the clock).\n");
    // The grid note is printed only for clocks that move but are not fine, with the step written
    // by step_text.
    for (const clock_analysis& c : a.clocks)
        if (c.moves && !c.fine)
            std::fprintf(out,
                         "%s: every reading falls on a grid of %s ms steps, so it may step that "
                         "coarsely; its bound allows for that.\n",
                         c.name, step_text(c.step_ms).c_str());
}

void write_glitches(std::FILE* out, const analysis& a) {
    // With no glitches, a single "none" line; otherwise one line per glitch, giving the row it
    // precedes and its signed size.
    if (a.glitches.empty()) {
        std::fprintf(out, "\nGlitches (the cursor jumped against every clock alike): none\n");
        return;
    }
    std::fprintf(out,
                 "\nGlitches (the cursor jumped against every clock alike; positive: it "
                 "stalled):\n");
    for (const glitch& g : a.glitches)
        std::fprintf(out, "  before row %d: %s ms\n", g.row, signed_text(g.ms, 1).c_str());
}

void write_final_line(std::FILE* out, const analysis& a) {
    bool any = false;
    // The section is printed only if at least one clock's final line can be split; each such clock
    // then gets a row whose four parts follow the heading's sum.
    for (int c = 0; c < clock_count; ++c) any |= explain_final_line(a, c).has_value();
    if (!any) return;
    std::fprintf(out,
                 "\nThe final line = start offset + glitches + drift over %lld s of sound + what "
                 "the end of the run adds (ms):\n",
                 static_cast<long long>(sound_s));
    for (int c = 0; c < clock_count; ++c) {
        const std::optional<final_line_parts> p = explain_final_line(a, c);
        if (!p) continue;
        std::fprintf(out, "%-20s %6lld = %s %s %s %s\n", a.clocks[c].name,
                     static_cast<long long>(*a.clocks[c].diff_ms),
                     signed_text(p->offset_ms, 1).c_str(), signed_text(p->glitches_ms, 1).c_str(),
                     signed_text(p->drift_ms, 1).c_str(), signed_text(p->end_ms, 1).c_str());
    }
}

// In words, for the clock with the narrowest bound: the rate, and what the final line is made of.
void write_verdict(std::FILE* out, const analysis& a) {
    int best = -1;
    // The strict comparison keeps the lower-indexed clock when two bounds tie; clocks without a
    // rate are never chosen.
    for (int c = 0; c < clock_count; ++c)
        if (a.clocks[c].card_ppm &&
            (best < 0 || *a.clocks[c].bound_ppm < *a.clocks[best].bound_ppm))
            best = c;
    if (best < 0) {
        // Under two rows no rate can be had; otherwise the reader is sent to the no-rate reasons
        // in the table.
        std::fprintf(out, "\nNo clock gives a rate: %s.\n",
                     row_count(a) < 2 ? "too few rows" : "see above");
        return;
    }
    const clock_analysis& c = a.clocks[best];
    const shown_interval r = shown(*c.card_ppm, *c.bound_ppm, 1);
    std::string verdict;
    // An interval that holds zero gives no direction: 0.8 +- 1.2 reads as no drift, while -3.5 +-
    // 1.2 reads as 3.5 ppm slow.
    if (std::fabs(r.estimate) <= r.bound)
        verdict = "the card runs " + signed_text(r.estimate, 1) + " +- " + plain_text(r.bound, 1) +
                  " ppm against " + clock_words[best] +
                  ", which holds 0: no drift is told from these rows";
    else
        verdict = "the card runs " + plain_text(std::fabs(r.estimate), 1) + " ppm " +
                  (r.estimate > 0 ? "fast" : "slow") + " against " + clock_words[best] + ", +- " +
                  plain_text(r.bound, 1) + " ppm";
    std::fprintf(out, "\nIn short: %s.\n", verdict.c_str());
    const std::optional<final_line_parts> p = explain_final_line(a, best);
    if (!p) return;
    const struct {
        const char* what;
        double ms;
    } parts[] = {{"the start offset (the platform's start-up lead)", p->offset_ms},
                 {"the glitches", p->glitches_ms},
                 {"the drift", p->drift_ms},
                 {"what the end of the run adds", p->end_ms}};
    // The largest part is chosen by absolute size, and the first wins ties; e.g. offset -20,
    // glitches 180, drift 12.3 and end 0 give the glitches.
    const auto* largest = &parts[0];
    for (const auto& part : parts)
        if (std::fabs(part.ms) > std::fabs(largest->ms)) largest = &part;
    std::fprintf(out, "Its final line, %lld ms, is mostly %s: %s ms.\n",
                 static_cast<long long>(*c.diff_ms), largest->what,
                 signed_text(largest->ms, 1).c_str());
}

}  // namespace

void write_text_summary(std::FILE* out, const analysis& a) {
    // The leading newline sets the summary apart from what was printed before it.
    std::fprintf(out, "\n== clockdrift-analyze: %s\n", state_of(a).c_str());
    write_rates(out, a);
    write_glitches(out, a);
    write_final_line(out, a);
    write_verdict(out, a);
}
