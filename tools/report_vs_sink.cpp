// report_vs_sink REPORT RECORDING [--truth PPM] [--wander PPM] [--short MS] [--absorb MS]
//
// Holds what clockdrift printed (REPORT, its standard output as saved) against what the sound
// server really played (RECORDING, the sink's monitor: raw s16le, 2 channels, 48 000 frames/s),
// for a run whose card runs --truth PPM fast against the PC's clocks (0 unless given: under Wine on
// a PulseAudio null sink both run on one host clock). The sink plays silence where the platform's
// mixer ran late, and the play cursor stands still meanwhile: those breaks are the truth the report
// and its analysis must tell. Checks, each printed as a line of its own:
//
//   rows:        row n was read after 5n s of sound had been queued, a second of it still in the
//                buffer: its device position is 5n - 1 s, give or take 250 ms;
//   recording:   every tone block reached the sink once, in order, breaks aside, with up to
//                --short MS (100 unless given) missing at the ends (recording_check --gaps): the
//                platform's cursor runs ahead of what the server has played by the server's
//                latency, and the player stops once the cursor has passed the last sample;
//   rates:       every rate clockdrift-analyze gives holds the truth within its bound, widened by
//                --wander PPM (0 unless given) where the platform's cursor follows the sink's clock
//                only loosely (a server whose clock was sped up, while Wine mixes on the host's);
//   glitches:    the glitches it finds are the rows where the sink broke off, and only those.
//                Every glitch of 30 ms or more has breaks at its row or a neighbour, and no more
//                than 100 ms shorter than it (a cursor that jumps ahead by 30 ms or more must
//                follow a break at most two rows before, at least as long: the platform's cursor,
//                late after a break, catching up). And, when the analysis gives a rate at all,
//                every row but the first and the last whose breaks come to more than --absorb MS
//                (0 unless given) has a glitch there. Wine's cursor does not stand still for the
//                whole of a break: its lead over the sink grows instead by up to the server's
//                latency (seen: 223 ms of cursor for 330 of sink, 21 for 150), so a break shorter
//                than that may not show in the rows at all. Breaks before the first row are part
//                of the start offset; a stall before the last row cannot be told from a row read
//                late. A run whose cursor stood still between most rows gives no rate, rightly:
//                its breaks are too steady to be told from drift, and need not show as glitches;
//   final line:  the final line less the breaks and the drift over the 100 s of sound is what is
//                left, the platform's lead: between -250 and +100 ms on every clock (Wine's cursor
//                starts 20 to 60 ms ahead of what is heard, its lead grows at a break by up to
//                the server's latency, and a break may stop it a little longer than the sink:
//                seen from -191 to +33 ms).
//
// Exits 0 when every check passes, 1 when one fails, 2 when the files cannot be read, the report
// is not a complete one, or an option is wrong.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis.h"
#include "recording_analysis.h"
#include "report.h"
#include "tone.h"

namespace {

constexpr int rate = 48000;
constexpr double glitch_ms = 30;      // a glitch that the sink must show
constexpr double near_row_ms = 150;   // a break this near a row's reading may show either side
constexpr double lead_low_ms = -250;  // the start-up lead left over on the final line
constexpr double lead_high_ms = 100;

bool read_file(const char* path, std::string* out) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "report_vs_sink: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) out->append(chunk, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    if (!ok) std::fprintf(stderr, "report_vs_sink: %s: read error\n", path);
    return ok;
}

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
        const double at = static_cast<double>(g.tone_before) * 1000 / rate;
        const double ms = static_cast<double>(g.frames) * 1000 / rate;
        b.total += ms;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (std::fabs(static_cast<double>(rows[k].device) - at) <= near_row_ms)
                b.uncertain[k] = true;
            if (static_cast<double>(rows[k].device) > at) {
                b.ms[k] += ms;
                break;
            }
        }
    }
    // The recording lists at most max_gaps breaks; the total counts them all.
    b.total = static_cast<double>(rec.gap_frames) * 1000 / rate;
    return b;
}

// The sum of v over row k and, where a break near a row's reading may have shown on either side,
// its neighbours.
double around(const std::vector<double>& v, const row_breaks& b, std::size_t k) {
    double sum = v[k];
    if (k > 0 && (b.uncertain[k - 1] || b.uncertain[k])) sum += v[k - 1];
    if (k + 1 < v.size() && (b.uncertain[k] || b.uncertain[k + 1])) sum += v[k + 1];
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    double truth = 0;
    double wander = 0;
    double short_ms = 100;
    double absorb = 0;
    std::vector<const char*> files;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        double* value = arg == "--truth"    ? &truth
                        : arg == "--wander" ? &wander
                        : arg == "--short"  ? &short_ms
                        : arg == "--absorb" ? &absorb
                                            : nullptr;
        if (value == nullptr) {
            files.push_back(argv[k]);
            continue;
        }
        char* end = nullptr;
        const char* text = k + 1 < argc ? argv[++k] : "";
        *value = std::strtod(text, &end);
        if (end == text || *end != '\0' || !std::isfinite(*value) ||
            (value != &truth && (*value < 0 || *value > 100000))) {
            std::fprintf(stderr, "report_vs_sink: bad value for %s: '%s'\n", arg.c_str(), text);
            return 2;
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr,
                     "usage: %s REPORT RECORDING.raw [--truth PPM] [--wander PPM] [--short MS] "
                     "[--absorb MS]\n",
                     argv[0]);
        return 2;
    }
    std::string text;
    std::string raw;
    if (!read_file(files[0], &text) || !read_file(files[1], &raw)) return 2;
    report_problem problem;
    const std::optional<report> rep = parse_report(text, &problem);
    if (!rep || !rep->complete()) {
        if (rep)
            std::fprintf(stderr, "report_vs_sink: %s: an incomplete report (%zu rows%s%s)\n",
                         files[0], rep->rows.size(), rep->diff ? "" : ", no final line",
                         rep->failed_on.empty() ? "" : ", an error line");
        else
            std::fprintf(stderr, "report_vs_sink: %s: not a report: line %zu: %s\n", files[0],
                         problem.line, problem.what.c_str());
        return 2;
    }

    const std::vector<std::int16_t> samples =
        samples_of(reinterpret_cast<const unsigned char*>(raw.data()), raw.size() / 4 * 4);
    static unsigned char tone[tone_bytes];
    make_tone(tone);
    const std::vector<std::int16_t> block = samples_of(tone, tone_bytes);
    const recording_report rec = analyse_recording(
        samples.data(), static_cast<std::int64_t>(samples.size() / 2), block.data(), tone_frames,
        sound_frames, static_cast<std::int64_t>(short_ms * rate / 1000), recording_gaps::allow);

    bool passed = true;
    auto verdict = [&](bool ok, const char* what, const std::string& found) {
        std::printf("%s  %s: %s\n", ok ? "PASS" : "FAIL", what, found.c_str());
        passed = passed && ok;
    };
    char line[512];

    std::string problems;
    for (const std::string& p : rec.problems) problems += (problems.empty() ? "" : "; ") + p;
    std::snprintf(line, sizeof line, "%lld breaks, %.0f ms in all%s%s",
                  static_cast<long long>(rec.gap_count),
                  static_cast<double>(rec.gap_frames) * 1000 / rate, problems.empty() ? "" : "; ",
                  problems.c_str());
    verdict(rec.passed(), "recording: every tone block once, in order", line);

    std::string worst_row;
    double worst_off = -1;
    for (std::size_t k = 0; k < rep->rows.size(); ++k) {
        const double want =
            static_cast<double>(sound_ms) / report_rows * static_cast<double>(k + 1) - 1000;
        const double off = std::fabs(static_cast<double>(rep->rows[k].device) - want);
        if (off > worst_off) {
            worst_off = off;
            std::snprintf(line, sizeof line, "row %zu at %.3f s, expected %.3f s", k + 1,
                          static_cast<double>(rep->rows[k].device) / 1000, want / 1000);
            worst_row = line;
        }
    }
    verdict(worst_off <= 250, "rows: each read at 5n - 1 s of sound, give or take 250 ms",
            "the farthest off: " + worst_row);

    const analysis a = analyse_report(*rep);
    std::string rates;
    bool rates_ok = true;
    for (const clock_analysis& c : a.clocks) {
        if (!c.card_ppm) {
            std::snprintf(line, sizeof line, "%s%s no rate (%s)", rates.empty() ? "" : ", ", c.name,
                          c.no_rate.c_str());
        } else {
            const bool held = std::fabs(*c.card_ppm - truth) <= *c.bound_ppm + wander;
            rates_ok = rates_ok && held;
            std::snprintf(line, sizeof line, "%s%s %+.1f +- %.1f ppm%s", rates.empty() ? "" : ", ",
                          c.name, *c.card_ppm, *c.bound_ppm, held ? "" : " (misses)");
        }
        rates += line;
    }
    if (wander > 0)
        std::snprintf(line, sizeof line, "truly %+.0f ppm, give or take %.0f for the cursor: %s",
                      truth, wander, rates.c_str());
    else
        std::snprintf(line, sizeof line, "truly %+.0f ppm: %s", truth, rates.c_str());
    verdict(rates_ok, "rates", line);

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
        const bool seen = !any_rate || ends || breaks.ms[k] <= absorb || cursor >= glitch_ms;
        bool true_one = true;
        if (glitches[k] >= glitch_ms) true_one = sink >= glitch_ms && sink >= cursor - 100;
        if (glitches[k] <= -glitch_ms) {
            double before = 0;
            for (std::size_t i = k >= 2 ? k - 2 : 0; i <= k; ++i)
                before = std::max(before, breaks.ms[i]);
            true_one = before >= -glitches[k];
        }
        rows_ok = rows_ok && seen && true_one;
        std::snprintf(line, sizeof line, "%srow %zu: sink %.0f, glitch %+.0f ms%s",
                      rows.empty() ? "" : "; ", k + 1, breaks.ms[k], glitches[k],
                      seen && true_one ? "" : " (differ)");
        rows += line;
    }
    if (!any_rate) rows += "; no rate given, so the breaks need not show as glitches";
    verdict(rows_ok, "glitches where the sink broke off",
            rows.empty() ? "none, and no breaks" : rows);

    const double drift = -truth * 1e-6 * static_cast<double>(sound_ms);
    std::string finals;
    bool finals_ok = true;
    for (const clock_analysis& c : a.clocks) {
        const double lead = static_cast<double>(*c.diff_ms) - breaks.total - drift;
        const bool ok = lead >= lead_low_ms && lead <= lead_high_ms;
        finals_ok = finals_ok && ok;
        std::snprintf(line, sizeof line, "%s%s %lld - %.0f - %.0f = %.0f ms",
                      finals.empty() ? "" : ", ", c.name, static_cast<long long>(*c.diff_ms),
                      breaks.total, drift, lead);
        finals += line;
    }
    verdict(finals_ok, "final line less the breaks and the drift: the platform's lead", finals);
    return passed ? 0 : 1;
}
