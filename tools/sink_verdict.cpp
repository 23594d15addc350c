/*
 * Turns a recording analysis into a sink_verdict, writes it as "key: value" text and reads that
 * text back. judge_sink_recording builds the tone block and has analyse_recording find it with
 * pauses allowed; judge_sink then copies the report across, counting each pause and glitch start
 * from the tone's first frame. format_sink_verdict writes seconds and milliseconds from whole
 * frames, and parse_sink_verdict rounds them back into frames, so a written verdict reads back
 * with the same frame counts. Of each pause or glitch line only the frame fields are read back;
 * tone_s and ms are checked by name only.
 */
#include "sink_verdict.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "run_format.h"
#include "tone.h"

double frames_ms(std::int64_t frames) { return static_cast<double>(frames) * 1000.0 / sample_rate; }
double frames_s(std::int64_t frames) { return static_cast<double>(frames) / sample_rate; }

sink_verdict judge_sink(const recording_report& r) {
    sink_verdict v;
    v.recording_frames = r.frames;
    // A negative start_phase means no tone was found, which the verdict keeps as tone_start -1.
    v.tone_start = r.start_phase < 0 ? -1 : r.leading_silence;
    v.tone_frames = r.tone_frames;
    v.in_order = r.passed();
    v.pause_count = r.gap_count;
    v.pause_frames = r.gap_frames;
    // With no tone the origin is 0, so pause and glitch starts stay frames of the recording.
    const std::int64_t origin = v.tone_start < 0 ? 0 : v.tone_start;
    for (const recording_gap& g : r.gaps)
        v.pauses.push_back(sink_pause{g.tone_before, g.start - origin, g.frames});
    for (const recording_glitch& g : r.glitches)
        v.glitches.push_back(
            sink_glitch{g.tone_before, g.start - origin, g.frames, g.silent, g.offset});
    v.problems = r.problems;
    return v;
}

sink_verdict judge_sink_recording(const std::int16_t* samples, std::int64_t frames) {
    static unsigned char tone[tone_bytes];
    make_tone(tone);
    const std::vector<std::int16_t> block = samples_of(tone, tone_bytes);
    return judge_sink(analyse_recording(samples, frames, block.data(), tone_frames, sound_frames, 0,
                                        recording_gaps::allow));
}

namespace {

void add(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& out, const char* format, ...) {
    // A formatted line longer than 511 characters is cut short, not spread over two.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

long long ll(std::int64_t v) { return static_cast<long long>(v); }

// A problem line must stay one line, whatever it quotes.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

std::string format_sink_verdict(const sink_verdict& v) {
    std::string out;
    add(out, "recording_s: %.6f\n", frames_s(v.recording_frames));
    if (v.tone_start < 0)
        out += "tone_start_s: none\n";
    else
        add(out, "tone_start_s: %.6f\n", frames_s(v.tone_start));
    add(out, "tone_frames: %lld\n", ll(v.tone_frames));
    add(out, "tone_in_order: %s\n", v.in_order ? "yes" : "no");
    add(out, "pause_count: %lld\n", ll(v.pause_count));
    add(out, "pause_total_ms: %.3f\n", frames_ms(v.pause_frames));
    for (const sink_pause& p : v.pauses)
        add(out, "pause: tone_frame=%lld tone_s=%.6f sink_s=%.6f frames=%lld ms=%.3f\n",
            ll(p.tone_frame), frames_s(p.tone_frame), frames_s(p.sink_frame), ll(p.frames),
            frames_ms(p.frames));
    for (const sink_glitch& g : v.glitches)
        add(out,
            "glitch: tone_frame=%lld tone_s=%.6f sink_s=%.6f frames=%lld silent=%lld offset=%d\n",
            ll(g.tone_frame), frames_s(g.tone_frame), frames_s(g.sink_frame), ll(g.frames),
            ll(g.silent), g.offset);
    // A newline inside a problem would split it, and parse_sink_verdict would then fail on the
    // second part for having no ": ".
    for (const std::string& p : v.problems) out += "problem: " + one_line(p) + "\n";
    return out;
}

namespace {

bool integer(std::string_view t, std::int64_t* out) {
    // A sign and 19 digits is the widest long long; anything past its range sets errno to ERANGE
    // and is refused.
    if (t.empty() || t.size() > 20) return false;
    const std::string s(t);
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end != s.c_str() + s.size()) return false;
    *out = v;
    return true;
}

// "0.000000"-style seconds back to frames: the text was written from whole frames.
bool seconds_frames(std::string_view t, std::int64_t* out) {
    if (t.empty() || t.size() > 30) return false;
    const std::string s(t);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    // !(v >= 0) refuses NaN as well as negatives, and the 1e9 cap keeps v * sample_rate inside
    // what llround can return.
    if (errno != 0 || end != s.c_str() + s.size() || !(v >= 0) || v > 1e9) return false;
    *out = std::llround(v * sample_rate);
    return true;
}

// "k=v k=v ..." with exactly the keys asked for, in that order.
bool fields(std::string_view t, const std::vector<const char*>& keys,
            std::vector<std::string_view>* values) {
    values->clear();
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const std::size_t space = t.find(' ');
        const std::string_view field = t.substr(0, space);
        const std::string key = std::string(keys[k]) + "=";
        // Only the key prefix is checked, so a field like "frames=" with nothing after it passes
        // here and fails later in integer.
        if (field.compare(0, key.size(), key) != 0) return false;
        values->push_back(field.substr(key.size()));
        if (k + 1 < keys.size()) {
            // Every key but the last must be followed by a space; the last must end the text, so
            // extra fields are refused.
            if (space == std::string_view::npos) return false;
            t.remove_prefix(space + 1);
        } else if (space != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<sink_verdict> parse_sink_verdict(std::string_view text, std::string* problem) {
    sink_verdict v;
    std::map<std::string, bool> seen;
    std::size_t line_no = 0;
    // Failures raised after the loop set line_no to 0 and get no line prefix.
    auto fail = [&](const std::string& why) -> std::optional<sink_verdict> {
        *problem = (line_no > 0 ? "line " + std::to_string(line_no) + ": " : "") + why;
        return std::nullopt;
    };
    while (!text.empty()) {
        ++line_no;
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        // A last line without a newline is still read, and a trailing newline leaves nothing
        // behind, so no empty line is parsed.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // The first ": " splits the line, so a problem text that itself holds ": " stays whole in
        // the value.
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos) return fail("not 'key: value'");
        const std::string key(line.substr(0, colon));
        const std::string_view value = line.substr(colon + 2);
        std::vector<std::string_view> f;
        std::int64_t a = 0, b = 0, c = 0, d = 0, e = 0;
        bool ok = true;
        if (key == "pause") {
            ok = fields(value, {"tone_frame", "tone_s", "sink_s", "frames", "ms"}, &f) &&
                 integer(f[0], &a) && seconds_frames(f[2], &b) && integer(f[3], &c);
            if (ok) v.pauses.push_back(sink_pause{a, b, c});
        } else if (key == "glitch") {
            ok = fields(value, {"tone_frame", "tone_s", "sink_s", "frames", "silent", "offset"},
                        &f) &&
                 integer(f[0], &a) && seconds_frames(f[2], &b) && integer(f[3], &c) &&
                 integer(f[4], &d) && integer(f[5], &e);
            // The offset is read as 64 bits and only then narrowed to int.
            if (ok) v.glitches.push_back(sink_glitch{a, b, c, d, static_cast<int>(e)});
        } else if (key == "problem") {
            // Problem lines are kept as written and may repeat, like pause and glitch lines.
            v.problems.emplace_back(value);
        } else {
            // Only the six single-valued keys are tracked, so a second one of them is an error.
            if (seen[key]) return fail("'" + key + "' twice");
            seen[key] = true;
            if (key == "recording_s") {
                ok = seconds_frames(value, &v.recording_frames);
            } else if (key == "tone_start_s") {
                ok = value == "none" || seconds_frames(value, &v.tone_start);
            } else if (key == "tone_frames") {
                ok = integer(value, &v.tone_frames);
            } else if (key == "tone_in_order") {
                ok = value == "yes" || value == "no";
                // in_order is set before the value is checked; a bad value fails at the ok check
                // below anyway.
                v.in_order = value == "yes";
            } else if (key == "pause_count") {
                ok = integer(value, &v.pause_count);
            } else if (key == "pause_total_ms") {
                ok = seconds_frames(value, &v.pause_frames);
                // seconds_frames returned milliseconds times the rate, so dividing by 1000 gives
                // frames: 559.208 ms gives 26841.984, rounded to 26842 frames.
                v.pause_frames = std::llround(static_cast<double>(v.pause_frames) / 1000.0);
            } else {
                return fail("unknown key '" + key + "'");
            }
        }
        if (!ok) return fail("bad value for '" + key + "': '" + std::string(value) + "'");
    }
    // pause_count is not held to the number of pause lines, since it may count pauses beyond those
    // listed.
    for (const char* key : {"recording_s", "tone_start_s", "tone_frames", "tone_in_order",
                            "pause_count", "pause_total_ms"})
        if (!seen[key]) {
            line_no = 0;
            return fail(std::string("'") + key + "' is missing");
        }
    return v;
}
