#include "sink_verdicts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "run_format.h"
#include "tone.h"

namespace {

constexpr double row_slack_ms = 250;

double ms_of(std::int64_t frames) { return static_cast<double>(frames) * 1000 / sample_rate; }

template <typename... Args>
std::string format(const char* f, Args... args) {
    char line[512];
    std::snprintf(line, sizeof line, f, args...);
    return line;
}

verdict rows_verdict(const report& rep) {
    std::string worst;
    double worst_off = -1;
    for (std::size_t k = 0; k < rep.rows.size(); ++k) {
        const double want =
            static_cast<double>(sound_ms) / report_rows * static_cast<double>(k + 1) - 1000;
        const double off = std::fabs(static_cast<double>(rep.rows[k].device) - want);
        if (off > worst_off) {
            worst_off = off;
            worst = format("row %zu at %.3f s, expected %.3f s", k + 1,
                           static_cast<double>(rep.rows[k].device) / 1000, want / 1000);
        }
    }
    return {worst_off <= row_slack_ms, "rows: each read at 5n - 1 s of sound, give or take 250 ms",
            "the farthest off: " + worst};
}

// The sink's breaks slot by slot (index 1 to rows + 1; 0 unused).
std::vector<double> breaks_per_slot(const std::vector<placed_break>& breaks, std::size_t rows) {
    std::vector<double> per(rows + 2, 0);
    for (const placed_break& b : breaks) per[static_cast<std::size_t>(b.slot)] += b.ms;
    return per;
}

// Row pairs (slots 2 to rows) whose breaks come to more than the glitch tolerance: stalls the
// rows can tell from their noise.
int broken_row_pairs(const std::vector<double>& per_slot, std::size_t rows) {
    int n = 0;
    for (std::size_t s = 2; s <= rows; ++s)
        if (per_slot[s] > glitch_tolerance_ms) ++n;
    return n;
}

bool any_rate(const analysis& a) {
    return std::any_of(a.clocks.begin(), a.clocks.end(),
                       [](const clock_analysis& c) { return c.card_ppm.has_value(); });
}

verdict rates_verdict(const analysis& a, const std::vector<placed_break>& breaks,
                      const sink_truth& t) {
    const std::size_t rows = a.table.size();
    const int pairs = rows > 1 ? static_cast<int>(rows) - 1 : 0;
    const int broken = broken_row_pairs(breaks_per_slot(breaks, rows), rows);
    // A cursor that stood still between most rows drifts apart from every clock steadily, and the
    // rows cannot tell that from drift: then, and only then, may a rate be missing.
    const bool stalls_hide_rates = 2 * broken > pairs;
    std::string rates;
    bool held_all = true;
    for (const clock_analysis& c : a.clocks) {
        rates += rates.empty() ? "" : ", ";
        if (!c.card_ppm) {
            const bool excused = !c.no_rate.empty() && c.moves && stalls_hide_rates;
            held_all = held_all && excused;
            rates += format("%s no rate (%s)%s", c.name,
                            c.no_rate.empty() ? "no reason given" : c.no_rate.c_str(),
                            excused ? "" : " (unexcused)");
            continue;
        }
        if (!c.strict_bound_ppm) {
            held_all = false;
            rates += format("%s %+.1f ppm without a 99.9 %% bound", c.name, *c.card_ppm);
            continue;
        }
        const bool held =
            std::fabs(*c.card_ppm - t.truth_ppm) <= *c.strict_bound_ppm + t.truth_bound_ppm;
        held_all = held_all && held;
        rates += format("%s %+.1f +- %.1f ppm%s", c.name, *c.card_ppm, *c.strict_bound_ppm,
                        held ? "" : " (misses)");
    }
    std::string found =
        (t.truth_bound_ppm > 0 ? format("truly %+.1f +- %.1f ppm (the sink's pace): ",
                                        std::round(t.truth_ppm * 10) / 10 + 0.0, t.truth_bound_ppm)
                               : format("truly %+.0f ppm: ", t.truth_ppm)) +
        rates;
    if (!std::all_of(a.clocks.begin(), a.clocks.end(),
                     [](const clock_analysis& c) { return c.card_ppm.has_value(); }))
        found += format("; the sink broke off for more than %.0f ms between %d of %d row pairs",
                        glitch_tolerance_ms, broken, pairs);
    return {held_all,
            "rates: the truth within each 99.9 % bound, no rate only where the sink broke off "
            "between most rows",
            found};
}

// Which breaks each glitch stands for: each takes a run of consecutive breaks, at least one, all
// in slots at its row or a neighbour's, and no break is taken twice. Of all such ways the one that
// leaves the least unexplained (each glitch's difference from its breaks, and the breaks that must
// show but were taken by none) is the analysis's best case, and the one judged.
struct glitch_match {
    std::size_t from = 0;  // breaks [from, to) in time order
    std::size_t to = 0;
    double ms = 0;  // their length
};

std::vector<glitch_match> match_glitches(const std::vector<glitch>& glitches,
                                         const std::vector<placed_break>& breaks,
                                         const std::vector<bool>& must_show) {
    const std::size_t m = glitches.size();
    const std::size_t n = breaks.size();
    // skipped[i]: what breaks [0, i) that must show come to.
    std::vector<double> skipped(n + 1, 0), length(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        skipped[i + 1] = skipped[i] + (must_show[i] ? breaks[i].ms : 0);
        length[i + 1] = length[i] + breaks[i].ms;
    }
    // A glitch with no break to take is judged a failure anyway; the cost keeps such a way last.
    const double none_cost = 1e9;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // cost[j][i]: the first j glitches matched using breaks before i, i the first free one.
    std::vector<std::vector<double>> cost(m + 1, std::vector<double>(n + 1, inf));
    std::vector<std::vector<glitch_match>> how(m + 1, std::vector<glitch_match>(n + 1));
    std::vector<std::vector<std::size_t>> came(m + 1, std::vector<std::size_t>(n + 1, 0));
    cost[0][0] = 0;
    for (std::size_t i = 1; i <= n; ++i) cost[0][i] = skipped[i];
    for (std::size_t j = 0; j < m; ++j) {
        const int row = glitches[j].row;
        const double g = glitches[j].ms;
        for (std::size_t i = 0; i <= n; ++i) {
            if (cost[j][i] == inf) continue;
            auto offer = [&](std::size_t end, double c, const glitch_match& took) {
                if (c < cost[j + 1][end]) {
                    cost[j + 1][end] = c;
                    how[j + 1][end] = took;
                    came[j + 1][end] = i;
                }
            };
            offer(i, cost[j][i] + std::fabs(g) + none_cost, {i, i, 0});
            for (std::size_t from = i; from < n; ++from) {
                if (breaks[from].slot > row + 1) break;
                if (breaks[from].slot < row - 1) continue;
                for (std::size_t to = from + 1; to <= n && breaks[to - 1].slot <= row + 1; ++to) {
                    const double ms = length[to] - length[from];
                    offer(to, cost[j][i] + (skipped[from] - skipped[i]) + std::fabs(g - ms),
                          {from, to, ms});
                }
            }
        }
    }
    std::size_t best = 0;
    for (std::size_t i = 0; i <= n; ++i)
        if (cost[m][i] + (skipped[n] - skipped[i]) < cost[m][best] + (skipped[n] - skipped[best]))
            best = i;
    std::vector<glitch_match> matches(m);
    for (std::size_t j = m, i = best; j > 0; --j) {
        matches[j - 1] = how[j][i];
        i = came[j][i];
    }
    return matches;
}

std::string slots_text(const std::vector<placed_break>& breaks, const glitch_match& g) {
    const int first = breaks[g.from].slot;
    const int last = breaks[g.to - 1].slot;
    return first == last ? format("before row %d", first)
                         : format("before rows %d to %d", first, last);
}

verdict glitches_with_rates(const analysis& a, const std::vector<placed_break>& breaks,
                            const recording_report& rec, double queue_ms) {
    const std::size_t rows = a.table.size();
    // Breaks between the rows must show; those before the first row are in the start offset, and
    // one row after a stall cannot be told from a row read late.
    std::vector<bool> must_show(breaks.size());
    for (std::size_t i = 0; i < breaks.size(); ++i)
        must_show[i] = breaks[i].slot >= 2 && breaks[i].slot < static_cast<int>(rows);
    const std::vector<glitch_match> matches = match_glitches(a.glitches, breaks, must_show);
    std::vector<bool> taken(breaks.size(), false);
    std::string found;
    bool ok = true;
    double glitch_sum = 0;
    double break_sum = 0;
    double absorbed = 0;  // how far the platform's queue may set glitches and breaks apart
    for (std::size_t j = 0; j < a.glitches.size(); ++j) {
        const glitch& g = a.glitches[j];
        const glitch_match& took = matches[j];
        glitch_sum += g.ms;
        break_sum += took.ms;
        for (std::size_t i = took.from; i < took.to; ++i) taken[i] = true;
        found += found.empty() ? "" : "; ";
        if (took.to == took.from) {
            // Only a stall of the platform's own mixer that its queue in the server covered
            // leaves the sink playing on: no longer than the queue.
            const bool covered = queue_ms > 0 && std::fabs(g.ms) <= queue_ms + glitch_tolerance_ms;
            ok = ok && covered;
            absorbed += queue_ms;
            found += format(
                "row %d: glitch %+.0f ms, no break of its own at its row or beside "
                "it%s",
                g.row, g.ms, covered ? " (the queue's)" : " (differ)");
            continue;
        }
        // A platform with a queue past its cursor in the server: at a break of the server its
        // mixer goes on filling the queue, so its cursor stands still for up to the queue less
        // than the sink is silent; at a stall of its own mixer the server plays the queue on, so
        // the sink is silent for up to the queue less than the cursor stands still.
        const bool close = std::fabs(g.ms - took.ms) <= queue_ms + glitch_tolerance_ms;
        absorbed += queue_ms;
        ok = ok && close;
        found += format("row %d: glitch %+.0f ms, %zu break%s of %.0f ms %s%s", g.row, g.ms,
                        took.to - took.from, took.to - took.from == 1 ? "" : "s", took.ms,
                        slots_text(breaks, took).c_str(),
                        close ? "" : format(" (differ by %+.0f ms)", g.ms - took.ms).c_str());
    }
    int unshown = 0;
    double unshown_ms = 0;
    std::string largest;
    double largest_ms = 0;
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        if (taken[i] || !must_show[i]) continue;
        // Only a break no longer than the platform's queue may not show at all.
        absorbed += std::min(queue_ms, breaks[i].ms);
        ok = ok && breaks[i].ms <= queue_ms + glitch_tolerance_ms;
        ++unshown;
        unshown_ms += breaks[i].ms;
        if (breaks[i].ms > largest_ms) {
            largest_ms = breaks[i].ms;
            largest = format("%.0f ms before row %d", breaks[i].ms, breaks[i].slot);
        }
    }
    break_sum += unshown_ms;
    if (unshown > 0)
        found += format(
            "%s%d break%s between the rows shown by no glitch, %.0f ms (the longest "
            "%s)",
            found.empty() ? "" : "; ", unshown, unshown == 1 ? "" : "s", unshown_ms,
            largest.c_str());
    // The recording lists at most max_gaps breaks, the first ones: any beyond are shown by none.
    double listed = 0;
    for (const placed_break& b : breaks) listed += b.ms;
    if (rec.gap_count > static_cast<std::int64_t>(breaks.size())) {
        const double unlisted = ms_of(rec.gap_frames) - listed;
        break_sum += unlisted;
        found +=
            format("%s%lld breaks past the %zu listed, %.0f ms", found.empty() ? "" : "; ",
                   static_cast<long long>(rec.gap_count) - static_cast<long long>(breaks.size()),
                   breaks.size(), unlisted);
    }
    const bool sum_ok = std::fabs(glitch_sum - break_sum) <= absorbed + glitch_tolerance_ms;
    ok = ok && sum_ok;
    found += format("%sin all: glitches %+.0f ms, breaks %.0f ms%s; %zu glitch%s, %lld break%s",
                    found.empty() ? "" : "; ", glitch_sum, break_sum, sum_ok ? "" : " (differ)",
                    a.glitches.size(), a.glitches.size() == 1 ? "" : "es",
                    static_cast<long long>(rec.gap_count), rec.gap_count == 1 ? "" : "s");
    return {
        ok,
        format("glitches: the sink's breaks, each and in all within %.0f ms", glitch_tolerance_ms),
        found};
}

// Without a rate the analysis measures each glitch against the typical step between two rows,
// which here is the sink's typical break there: a stall is its breaks less that, and a jump ahead
// a row pair with less than the typical break.
verdict glitches_without_rates(const analysis& a, const std::vector<placed_break>& breaks,
                               const recording_report& rec) {
    const std::size_t rows = a.table.size();
    const std::vector<double> per_slot = breaks_per_slot(breaks, rows);
    std::vector<double> pairs;
    for (std::size_t s = 2; s <= rows; ++s) pairs.push_back(per_slot[s]);
    double typical = 0;
    if (!pairs.empty()) {
        std::nth_element(pairs.begin(), pairs.begin() + static_cast<long>(pairs.size() / 2),
                         pairs.end());
        typical = pairs[pairs.size() / 2];
    }
    std::string found;
    bool ok = true;
    for (const glitch& g : a.glitches) {
        const std::size_t r = static_cast<std::size_t>(g.row);
        double beside = 0;
        for (std::size_t s = r - 1; s <= r + 1 && s < per_slot.size(); ++s) beside += per_slot[s];
        const bool fits = g.ms > 0 ? beside > 0 && g.ms <= beside + glitch_tolerance_ms
                                   : -g.ms <= typical + glitch_tolerance_ms;
        ok = ok && fits;
        found += format("%srow %d: glitch %+.0f ms, breaks %.0f ms at its row and beside it%s",
                        found.empty() ? "" : "; ", g.row, g.ms, beside, fits ? "" : " (differ)");
    }
    const bool few = static_cast<std::int64_t>(a.glitches.size()) <= rec.gap_count;
    ok = ok && few;
    found += format(
        "%s%zu glitch%s, %lld breaks%s; no rate given, so each stands for its breaks "
        "less the typical break between two rows (%.0f ms), and the breaks in all are "
        "not held to them",
        found.empty() ? "" : "; ", a.glitches.size(), a.glitches.size() == 1 ? "" : "es",
        static_cast<long long>(rec.gap_count), few ? "" : " (more glitches than breaks)", typical);
    return {ok, format("glitches: the sink's breaks, each within %.0f ms", glitch_tolerance_ms),
            found};
}

verdict final_line_verdict(const analysis& a, const std::vector<placed_break>& breaks,
                           const recording_report& rec, const sink_truth& t) {
    double before_first = 0;
    for (const placed_break& b : breaks)
        if (b.slot == 1) before_first += b.ms;
    const double after_first = ms_of(rec.gap_frames) - before_first;
    // The platform's queue may stand between the cursor and the sink by up to its length at each
    // break after the first row, or at each glitch where there are more of those.
    std::size_t later_breaks = 0;
    for (const placed_break& b : breaks) later_breaks += b.slot != 1 ? 1 : 0;
    const double absorbed =
        t.queue_ms * static_cast<double>(std::max(later_breaks, a.glitches.size()));
    const double drift = 0.0 - t.truth_ppm * 1e-6 * static_cast<double>(sound_ms);  // never -0
    std::string finals;
    bool finals_ok = true;
    for (int c = 0; c < clock_count; ++c) {
        const clock_analysis& clock = a.clocks[static_cast<std::size_t>(c)];
        const std::optional<double> offset = start_offset_ms(clock);
        double start = 0;
        if (offset) {
            start = *offset;
        } else if (!a.table.empty()) {
            const report_row& first = a.table.front();
            const std::int64_t reading = c == 0 ? first.tick : c == 1 ? first.time : first.counter;
            start = static_cast<double>(reading - first.device);
        }
        // Each of the final line and the start is truncated to the clock's step.
        const double slack = glitch_tolerance_ms + clock.step_ms;
        const double end =
            static_cast<double>(clock.diff_ms.value_or(0)) - after_first - drift - start;
        const bool ok =
            clock.diff_ms && end >= -absorbed - slack && end <= drain_look_ms + absorbed + slack;
        finals_ok = finals_ok && ok;
        finals +=
            format("%s%s %lld - %.0f - %+.0f - %+.0f = %+.0f ms%s", finals.empty() ? "" : ", ",
                   clock.name, static_cast<long long>(clock.diff_ms.value_or(0)), after_first,
                   drift, start, end, ok ? "" : " (off)");
    }
    return {finals_ok,
            format("final line less the breaks, the drift and the start: what the end adds, 0 to "
                   "%.1f ms, within %.0f ms and a clock step",
                   drain_look_ms, glitch_tolerance_ms),
            finals};
}

}  // namespace

std::vector<placed_break> place_breaks(const std::vector<report_row>& rows,
                                       const recording_report& rec, double truth_ppm) {
    std::vector<placed_break> placed;
    if (rows.empty()) return placed;
    const double rate = 1 + truth_ppm * 1e-6;
    // Where the first row puts the sound's start on the PC's clock: its device position is what
    // was heard, or (a platform whose cursor runs ahead) more; never before the start readings.
    const double start = std::max(0.0, static_cast<double>(rows.front().counter) -
                                           static_cast<double>(rows.front().device) / rate);
    for (const recording_gap& g : rec.gaps) {
        const double middle = ms_of(g.start - rec.leading_silence) + ms_of(g.frames) / 2;
        int slot = static_cast<int>(rows.size()) + 1;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if ((static_cast<double>(rows[k].counter) - start) * rate > middle) {
                slot = static_cast<int>(k) + 1;
                break;
            }
        }
        placed.push_back({ms_of(g.frames), slot});
    }
    return placed;
}

recording_report analyse_sink(std::string_view raw, double short_ms) {
    const std::vector<std::int16_t> samples =
        samples_of(reinterpret_cast<const unsigned char*>(raw.data()), raw.size() / 4 * 4);
    static unsigned char tone[tone_bytes];
    make_tone(tone);
    const std::vector<std::int16_t> block = samples_of(tone, tone_bytes);
    return analyse_recording(samples.data(), static_cast<std::int64_t>(samples.size() / 2),
                             block.data(), tone_frames, sound_frames,
                             static_cast<std::int64_t>(short_ms * sample_rate / 1000),
                             recording_gaps::allow);
}

verdict whole_tone(const recording_report& rec, double short_ms) {
    verdict v;
    v.what = format(
        "whole tone: every frame once, in order, breaks aside, at most %.0f ms of "
        "its end missing",
        short_ms);
    std::vector<std::string> problems = rec.problems;
    // analyse_sink allows short_ms at either end; the start of the tone must be whole.
    if (rec.start_phase > 0)
        problems.push_back(format("the first %d frames of the tone are missing", rec.start_phase));
    const std::int64_t missing_end = sound_frames - rec.start_phase - rec.tone_frames;
    std::string found = format("%lld breaks, %.0f ms in all; ",
                               static_cast<long long>(rec.gap_count), ms_of(rec.gap_frames));
    if (rec.start_phase < 0)
        found = "no tone at all; ";
    else if (missing_end >= 0)
        found += format("the last %.0f ms of the tone missing", ms_of(missing_end));
    else
        found += format("%.0f ms more tone than the run played", ms_of(-missing_end));
    for (const std::string& p : problems) found += "; " + p;
    v.passed = problems.empty();
    v.found = found;
    return v;
}

std::vector<verdict> report_against_sink(const report& rep, const analysis& a,
                                         const recording_report& rec, const sink_truth& truth) {
    const std::vector<placed_break> breaks = place_breaks(a.table, rec, truth.truth_ppm);
    return {rows_verdict(rep), rates_verdict(a, breaks, truth),
            any_rate(a) ? glitches_with_rates(a, breaks, rec, truth.queue_ms)
                        : glitches_without_rates(a, breaks, rec),
            final_line_verdict(a, breaks, rec, truth)};
}
