#include "sink_verdicts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "run_format.h"
#include "tone.h"

namespace {

constexpr double glitch_ms = 30;      // a glitch that the sink must show
constexpr double near_row_ms = 150;   // a break this near a row's reading may show either side
constexpr double lead_low_ms = -250;  // the start-up lead left over on the final line
constexpr double lead_high_ms = 100;
constexpr double row_slack_ms = 250;

double ms_of(std::int64_t frames) { return static_cast<double>(frames) * 1000 / sample_rate; }

struct row_breaks {
    std::vector<double> ms;       // [k]: the sink's breaks before row k + 1 (0-based k)
    std::vector<bool> uncertain;  // [k]: a break near row k's reading, which may show either side
    double total = 0;             // every break inside the tone
};

// Which row each break of the sink shows before: the first row whose device position lies beyond
// the tone played before the break. A break after the last row shows on no row.
row_breaks breaks_by_row(const std::vector<report_row>& rows, const recording_report& rec) {
    row_breaks b;
    b.ms.assign(rows.size(), 0);
    b.uncertain.assign(rows.size(), false);
    for (const recording_gap& g : rec.gaps) {
        const double at = ms_of(g.tone_before);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (std::fabs(static_cast<double>(rows[k].device) - at) <= near_row_ms)
                b.uncertain[k] = true;
            if (static_cast<double>(rows[k].device) > at) {
                b.ms[k] += ms_of(g.frames);
                break;
            }
        }
    }
    // The recording lists at most max_gaps breaks; the total counts them all.
    b.total = ms_of(rec.gap_frames);
    return b;
}

// The sum of v over row k and, where a break near a row's reading may have shown on either side,
// its neighbours.
// The last two rows count as neighbours always: a stall before the last row cannot be told from
// a row read late, so the analysis may put it before either (seen under Wine: a 170 ms break
// before row 20, its glitch of 41 ms before row 19).
double around(const std::vector<double>& v, const row_breaks& b, std::size_t k) {
    const bool near_end = k + 2 >= v.size();
    double sum = v[k];
    if (k > 0 && (b.uncertain[k - 1] || b.uncertain[k] || (near_end && k + 1 == v.size())))
        sum += v[k - 1];
    if (k + 1 < v.size() && (b.uncertain[k] || b.uncertain[k + 1] || near_end)) sum += v[k + 1];
    return sum;
}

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

verdict rates_verdict(const analysis& a, const sink_truth& t) {
    std::string rates;
    bool held_all = true;
    for (const clock_analysis& c : a.clocks) {
        rates += rates.empty() ? "" : ", ";
        if (!c.card_ppm) {
            rates += format("%s no rate (%s)", c.name, c.no_rate.c_str());
            continue;
        }
        const bool held = std::fabs(*c.card_ppm - t.truth_ppm) <= *c.bound_ppm + t.wander_ppm;
        held_all = held_all && held;
        rates += format("%s %+.1f +- %.1f ppm%s", c.name, *c.card_ppm, *c.bound_ppm,
                        held ? "" : " (misses)");
    }
    const std::string truly =
        t.wander_ppm > 0
            ? format("truly %+.0f ppm, give or take %.0f for the cursor: ", t.truth_ppm,
                     t.wander_ppm)
            : format("truly %+.0f ppm: ", t.truth_ppm);
    return {held_all, "rates", truly + rates};
}

verdict glitches_verdict(const analysis& a, const recording_report& rec, const sink_truth& t) {
    const row_breaks breaks = breaks_by_row(a.table, rec);
    std::vector<double> glitches(a.table.size(), 0);
    for (const glitch& g : a.glitches) glitches[static_cast<std::size_t>(g.row - 1)] += g.ms;
    const bool any_rate =
        std::any_of(a.clocks.begin(), a.clocks.end(),
                    [](const clock_analysis& c) { return c.card_ppm.has_value(); });
    std::string rows;
    bool rows_ok = true;
    for (std::size_t k = 0; k < a.table.size(); ++k) {
        if (breaks.ms[k] == 0 && glitches[k] == 0) continue;
        const bool ends = k == 0 || k + 1 == a.table.size();
        const double sink = around(breaks.ms, breaks, k);
        const double cursor = around(glitches, breaks, k);
        const bool seen = !any_rate || ends || breaks.ms[k] <= t.absorb_ms || cursor >= glitch_ms;
        bool true_one = true;
        if (glitches[k] >= glitch_ms) true_one = sink > 0 && sink >= cursor - 100;
        if (glitches[k] <= -glitch_ms) {
            double before = 0;
            for (std::size_t i = k >= 2 ? k - 2 : 0; i <= k; ++i)
                before = std::max(before, breaks.ms[i]);
            true_one = before >= -glitches[k];
        }
        rows_ok = rows_ok && seen && true_one;
        rows += format("%srow %zu: sink %.0f, glitch %+.0f ms%s", rows.empty() ? "" : "; ", k + 1,
                       breaks.ms[k], glitches[k], seen && true_one ? "" : " (differ)");
    }
    if (!any_rate) rows += "; no rate given, so the breaks need not show as glitches";
    return {rows_ok, "glitches where the sink broke off",
            rows.empty() ? "none, and no breaks" : rows};
}

verdict final_line_verdict(const analysis& a, const recording_report& rec, const sink_truth& t) {
    const double breaks = ms_of(rec.gap_frames);
    const double drift = -t.truth_ppm * 1e-6 * static_cast<double>(sound_ms);
    std::string finals;
    bool finals_ok = true;
    for (const clock_analysis& c : a.clocks) {
        const double lead = static_cast<double>(c.diff_ms.value_or(0)) - breaks - drift;
        const bool ok = c.diff_ms && lead >= lead_low_ms && lead <= lead_high_ms;
        finals_ok = finals_ok && ok;
        finals += format("%s%s %lld - %.0f - %.0f = %.0f ms", finals.empty() ? "" : ", ", c.name,
                         static_cast<long long>(c.diff_ms.value_or(0)), breaks, drift, lead);
    }
    return {finals_ok, "final line less the breaks and the drift: the platform's lead", finals};
}

}  // namespace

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
    return {rows_verdict(rep), rates_verdict(a, truth), glitches_verdict(a, rec, truth),
            final_line_verdict(a, rec, truth)};
}
