/*
 * Reads stalled_run's log line by line as "key: value", keeps the last plan, origin and
 * program_end, and turns each stop line into a carried-out or a skipped entry. It then writes the
 * truth described in stalled_truth.h from those, from the sink's pauses and from whether the
 * report parses as complete. A log with a malformed line or a missing required key gives nullopt
 * and puts the reason in *problem.
 */
#include "stalled_truth.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "report.h"
#include "stalled_plan.h"

namespace {

// Empty pieces are dropped, because a separator at the front of what remains pushes nothing; for
// example "a  b " split on spaces gives just "a" and "b".
std::vector<std::string_view> split(std::string_view t, char by) {
    std::vector<std::string_view> parts;
    while (!t.empty()) {
        const std::size_t at = t.find(by);
        if (at != 0) parts.push_back(t.substr(0, at));
        // The last piece has no separator after it, so it is taken whole before the loop stops.
        if (at == std::string_view::npos) break;
        t.remove_prefix(at + 1);
    }
    return parts;
}

// The value of "key=value" among space-separated fields.
std::optional<std::string_view> field(std::string_view fields, std::string_view key) {
    // The first field that starts with the key and then '=' wins. "key=" alone gives an empty
    // value that is still present.
    for (std::string_view f : split(fields, ' '))
        if (f.size() > key.size() && f.substr(0, key.size()) == key && f[key.size()] == '=')
            return f.substr(key.size() + 1);
    return std::nullopt;
}

std::optional<double> number(std::string_view t) {
    if (t.empty() || t.size() > 30) return std::nullopt;
    // The copy gives strtod the null terminator it needs, which a string_view need not have.
    const std::string s(t);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // Anything left unparsed rejects the whole text, so "12.3s" is not a number.
    if (end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

void join(std::string& list, const std::string& item) {
    if (!list.empty()) list += ' ';
    list += item;
}

}  // namespace

std::optional<std::string> make_truth(double card_ppm, std::string_view run_log,
                                      const sink_verdict& sink, std::string_view report_text,
                                      std::string* problem) {
    std::optional<std::string> plan, origin, program_end;
    std::string done, skipped;
    std::size_t line_no = 0;
    // While lines are being read, failures name the line; line_no is reset to 0 later so that
    // whole-log failures do not.
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        *problem =
            "run log" + (line_no > 0 ? ", line " + std::to_string(line_no) : "") + ": " + why;
        return std::nullopt;
    };
    // Blank lines never get here, since split drops empty pieces.
    for (std::string_view line : split(run_log, '\n')) {
        ++line_no;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return fail("not 'key: value'");
        const std::string_view key = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        // Only one space after the colon is removed.
        if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
        // A repeated key keeps its last value, and keys other than these four are ignored.
        if (key == "plan") {
            plan = std::string(value);
        } else if (key == "origin") {
            if (value != "tone" && value != "start") return fail("unknown origin");
            origin = std::string(value);
        } else if (key == "program_end") {
            program_end = std::string(value);
        } else if (key == "stop") {
            // The planned stop is the first word after the colon; the words after it are
            // "key=value" fields.
            const std::string_view spec = value.substr(0, value.find(' '));
            std::string why;
            const auto s = parse_stop(spec, &why);
            if (!s) return fail(why);
            // A skipped= field with any value, even an empty one, marks the stop as skipped, and
            // such a stop needs no at_s or ms.
            if (field(value, "skipped")) {
                join(skipped, std::string(spec));
                continue;
            }
            const auto at = field(value, "at_s");
            const auto ms = field(value, "ms");
            const auto at_v = at ? number(*at) : std::nullopt;
            const auto ms_v = ms ? number(*ms) : std::nullopt;
            if (!at_v || !ms_v) return fail("a stop without its at_s and ms");
            join(done, std::string(spec.substr(0, spec.find('@'))) + "@" + fixed(*at_v, 3) + ":" +
                           fixed(*ms_v, 1));
        }
    }
    // A missing key is a fault of the whole log, so no line is named.
    line_no = 0;
    if (!plan) return fail("no plan: line");
    if (!origin) return fail("no origin: line");
    if (!program_end) return fail("no program_end: line (the run did not finish)");

    std::string pauses_ms, pauses_at;
    for (const sink_pause& p : sink.pauses) {
        join(pauses_ms, fixed(frames_ms(p.frames), 1));
        join(pauses_at, fixed(frames_s(p.tone_frame), 3));
    }
    report_problem rp;
    const auto rep = parse_report(report_text, &rp);
    // A report that fails to parse does not fail the truth; it only makes complete read "no".
    const bool complete = rep && rep->complete();

    std::string t;
    auto put = [&](const char* key, const std::string& value) {
        t += key;
        t += ':';
        // An empty list gives "key:" with no trailing space.
        if (!value.empty()) t += ' ' + value;
        t += '\n';
    };
    put("card_ppm", format_card_ppm(card_ppm));
    put("stop_origin", *origin);
    put("stops", *plan);
    put("stops_done", done);
    put("stops_skipped", skipped);
    put("sink_pause_count", std::to_string(sink.pause_count));
    put("sink_pauses_ms", pauses_ms);
    put("sink_pauses_at_s", pauses_at);
    put("sink_pause_total_ms", fixed(frames_ms(sink.pause_frames), 1));
    put("tone_in_order", sink.in_order ? "yes" : "no");
    put("complete", complete ? "yes" : "no");
    put("program_end", *program_end);
    return t;
}
