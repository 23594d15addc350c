/*
 * Builds pass/fail verdicts on what the analyzer makes of real runs. native_summary renders an
 * analysis as text by way of a temporary file. analyses_agree compares that text line by line with
 * the Windows analyzer's output. rate_difference pairs each clock's rates and bounds from two
 * analyses and hands them to paired_rate_difference, which holds every clock's fast-minus-plain
 * difference to the wanted drift within the two strict bounds added together.
 */
#include "analysis_verdicts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "text_summary.h"

namespace {

// Each line is a view into `text`, so the lines live only as long as its storage. A trailing '\r'
// is dropped so CRLF and LF output compare equal, and a final newline adds no empty line:
// "a\r\nb\n" gives {"a", "b"}, while "a\n\nb" keeps the empty middle line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // With no newline left, the whole rest is consumed and the loop ends.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return lines;
}

// Keeps at most 80 characters inside the quotes; a 100-character line shows its first 80, then
// ..." to mark the cut.
std::string cut(std::string_view line) {
    constexpr std::size_t most = 80;
    return "\"" + std::string(line.substr(0, most)) + (line.size() > most ? "...\"" : "\"");
}

}  // namespace

std::string native_summary(const analysis& a) {
    // write_text_summary writes to a FILE*, so the text goes to an anonymous temporary file and is
    // read back. If tmpfile fails, the message returned is compared like any summary and will not
    // match.
    std::FILE* f = std::tmpfile();
    if (f == nullptr) return "(no temporary file for the native analysis)\n";
    write_text_summary(f, a);
    std::string text;
    // Reading must start from the beginning of what was just written.
    std::rewind(f);
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    std::fclose(f);
    return text;
}

verdict analyses_agree(std::string_view windows_text, std::string_view native_text) {
    const std::string what = "clockdrift-analyze.exe agrees with the native analysis";
    const std::vector<std::string_view> win = lines_of(windows_text);
    const std::vector<std::string_view> native = lines_of(native_text);
    // Empty Windows output fails at once, even when the native text is empty too.
    if (win.empty()) return {false, what, "the Windows analyzer wrote nothing"};
    for (std::size_t k = 0; k < std::max(win.size(), native.size()); ++k) {
        const std::string_view w = k < win.size() ? win[k] : "(the end)";
        const std::string_view n = k < native.size() ? native[k] : "(the end)";
        if (k >= win.size() || k >= native.size() || w != n)
            return {false, what,
                    "line " + std::to_string(k + 1) + ": " + cut(w) + ", natively " + cut(n)};
    }
    return {true, what, "the same " + std::to_string(native.size()) + " lines"};
}

verdict rate_difference(const analysis& fast, const analysis& plain, double want_ppm) {
    std::vector<paired_rates> clocks;
    // Pairs the two runs' clocks by index and takes each name from the fast run; figures are shown
    // to one decimal.
    for (int c = 0; c < clock_count; ++c) {
        const clock_analysis& f = fast.clocks[static_cast<std::size_t>(c)];
        const clock_analysis& p = plain.clocks[static_cast<std::size_t>(c)];
        clocks.push_back({f.name, f.card_ppm, f.strict_bound_ppm, p.card_ppm, p.strict_bound_ppm});
    }
    return paired_rate_difference(clocks, want_ppm, 1);
}

verdict paired_rate_difference(const std::vector<paired_rates>& clocks, double want_ppm,
                               int places) {
    verdict v;
    char line[256];
    std::snprintf(line, sizeof line, "rate difference: %+.0f ppm within the two 99.9 %% bounds",
                  want_ppm);
    v.what = line;
    int compared = 0;
    bool held_all = true;
    for (const paired_rates& c : clocks) {
        const char* comma = v.found.empty() ? "" : ", ";
        // A clock with no rate in one run is only noted: it is neither compared nor a failure.
        if (!c.fast_ppm || !c.plain_ppm) {
            std::snprintf(line, sizeof line, "%s%s no rate in %s", comma, c.name.c_str(),
                          !c.fast_ppm ? "the fast run" : "the plain run");
            v.found += line;
            continue;
        }
        // A rate without its 99.9 % bound fails the verdict, since the difference cannot be
        // judged.
        if (!c.fast_strict_ppm || !c.plain_strict_ppm) {
            held_all = false;
            std::snprintf(line, sizeof line, "%s%s no 99.9 %% bound in %s", comma, c.name.c_str(),
                          !c.fast_strict_ppm ? "the fast run" : "the plain run");
            v.found += line;
            continue;
        }
        ++compared;
        const double difference = *c.fast_ppm - *c.plain_ppm;
        const double bound = *c.fast_strict_ppm + *c.plain_strict_ppm;
        // With fast +210.3, plain +12.1, bounds 4.0 and 5.0, want +200: the difference is +198.2,
        // the bound 9.0, and |198.2 - 200| = 1.8 <= 9.0, so it holds.
        const bool held = std::fabs(difference - want_ppm) <= bound;
        held_all = held_all && held;
        std::snprintf(line, sizeof line, "%s%s %+.*f - %+.*f = %+.*f +- %.*f ppm%s", comma,
                      c.name.c_str(), places, *c.fast_ppm, places, *c.plain_ppm, places, difference,
                      places, bound, held ? "" : " (misses)");
        v.found += line;
    }
    if (compared == 0) v.found += "; no clock has a rate in both runs";
    // Passes only when at least one clock was compared and none missed or lacked a bound.
    v.passed = held_all && compared > 0;
    return v;
}
