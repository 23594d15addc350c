/*
 * Turns a clockdrift-trace run and its analyses into verdicts, each recording what was required,
 * what was found and whether it passed. trace_complete parses the trace text itself.
 * trace_against_pace checks each clock's rate against the sink's measured pace, and
 * trace_rate_difference pairs two analyses clock by clock and passes the pairs to
 * paired_rate_difference.
 */
#include "trace_verdicts.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis_verdicts.h"

namespace {

std::string rate_text(const trace_rate& r) {
    char text[96];
    // For example, rate 10.9 with bound 0.5 prints as "+10.90 +- 0.50 ppm (99.9 %)".
    std::snprintf(text, sizeof text, "%+.2f +- %.2f ppm (99.9 %%)", r.card_ppm, r.strict_bound_ppm);
    return text;
}

}  // namespace

verdict trace_complete(std::string_view out, std::int64_t seconds) {
    verdict v;
    v.what = "a complete trace of " + std::to_string(seconds) + " s of sound";
    trace_problem problem;
    const std::optional<trace> t = parse_trace(out, &problem);
    if (!t) {
        // The line is named only when the parser gave one.
        v.found = "not a trace: " +
                  (problem.line > 0 ? "line " + std::to_string(problem.line) + ": " : "") +
                  problem.what;
        return v;
    }
    // Without an end line, frames counts as 0 and so cannot match want.
    const std::int64_t frames = t->ended ? t->end_frames : 0;
    // For example, 100 s at rate 48000 gives 4,800,000 frames.
    const std::int64_t want = seconds * t->header.rate;
    v.found = std::to_string(t->rows.size()) + " rows, " + std::to_string(frames) + " frames, " +
              (t->ended ? "ended \"" + t->end_reason + "\"" : "no end line");
    v.passed =
        t->complete() && frames == want && (t->rows.empty() || t->rows.back().frames <= frames);
    if (frames != want) v.found += " (" + std::to_string(want) + " frames of sound)";
    return v;
}

verdict trace_against_pace(const trace_analysis& a, const sink_truth& truth) {
    verdict v;
    char line[200];
    std::snprintf(line, sizeof line,
                  "each rate holds the sink's pace, %+.2f +- %.2f ppm, within its 99.9 %% bound",
                  truth.truth_ppm, truth.truth_bound_ppm);
    v.what = line;
    bool held_all = true;
    for (const trace_clock& c : a.clocks) {
        if (!v.found.empty()) v.found += ", ";
        // A clock without a rate fails the whole verdict, but the remaining clocks are still
        // reported.
        if (!c.rate) {
            held_all = false;
            v.found += std::string(c.name) + " no rate (" + c.no_rate + ")";
            continue;
        }
        const double off = c.rate->card_ppm - truth.truth_ppm;
        // For example, a rate of 10.9 against a pace of 10.0 is 0.9 off, more than 0.5 + 0.3, so
        // it misses.
        const bool held = std::fabs(off) <= c.rate->strict_bound_ppm + truth.truth_bound_ppm;
        held_all = held_all && held;
        v.found += std::string(c.name) + " " + rate_text(*c.rate) + (held ? "" : " (misses)");
    }
    v.passed = held_all;
    return v;
}

verdict trace_rate_difference(const trace_analysis& fast, const trace_analysis& plain,
                              double want_ppm) {
    std::vector<paired_rates> clocks;
    // Clocks are paired by position, so index c must name the same clock in both analyses.
    for (std::size_t c = 0; c < fast.clocks.size(); ++c) {
        const trace_clock& f = fast.clocks[c];
        const trace_clock& p = plain.clocks[c];
        // A side without a rate leaves its two values empty for paired_rate_difference to judge.
        paired_rates r{f.name, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        if (f.rate) {
            r.fast_ppm = f.rate->card_ppm;
            r.fast_strict_ppm = f.rate->strict_bound_ppm;
        }
        if (p.rate) {
            r.plain_ppm = p.rate->card_ppm;
            r.plain_strict_ppm = p.rate->strict_bound_ppm;
        }
        clocks.push_back(r);
    }
    return paired_rate_difference(clocks, want_ppm, 2);
}
