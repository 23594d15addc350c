/*
 * Writes and reads a trace's text. The writers print the header and column-name lines, one
 * tab-separated row per reading and the end line, flushing after each so that a trace cut short
 * still holds every line written so far. Reading goes through trace_reader, a state machine fed
 * one line at a time: header, then column names, then rows until an end line, after which only
 * empty lines are allowed. The first line that does not fit moves it to refused for good, with
 * that line's number and a message. parse_trace splits a whole text on LF, drives the reader and
 * asks finish() whether the input stopped too soon.
 */
#include "trace_format.h"

#include <cinttypes>
#include <limits>

const char trace_magic[] = "# clockdrift-trace";
const char trace_columns_line[] = "frames\ttick_ms\ttime_ms\tcounter_ticks";

namespace {

constexpr char end_prefix[] = "# end ";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal of at most 18 digits, "0" or without leading zeros, with a minus sign when `sign`.
bool take_number(std::string_view* s, bool sign, std::int64_t* value) {
    const bool negative = sign && !s->empty() && s->front() == '-';
    if (negative) s->remove_prefix(1);
    std::size_t n = 0;
    while (n < s->size() && is_digit((*s)[n])) ++n;
    // At most 18 digits keeps the value under 10^18, inside int64's range, so the sum below cannot
    // overflow; "007" and a bare "-" are refused, and "42x" takes 42 and leaves "x".
    if (n == 0 || n > 18 || ((*s)[0] == '0' && n > 1)) return false;
    std::int64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + ((*s)[i] - '0');
    // "-0" is refused so that every value has one spelling.
    if (negative && v == 0) return false;
    *value = negative ? -v : v;
    s->remove_prefix(n);
    return true;
}

bool take(std::string_view* s, std::string_view word) {
    // substr stops at the end of a shorter input, so it compares unequal instead of throwing.
    if (s->substr(0, word.size()) != word) return false;
    s->remove_prefix(word.size());
    return true;
}

// "key=value" up to the next space or the end.
bool take_field(std::string_view* s, std::string_view key, std::string_view* value) {
    if (!take(s, key) || !take(s, "=")) return false;
    // With no space left, end is npos: the value is the rest of the input, and all of it is
    // consumed.
    const std::size_t end = s->find(' ');
    *value = s->substr(0, end);
    s->remove_prefix(end == std::string_view::npos ? s->size() : end);
    // An empty value, as in "platform= rate=48000", refuses the header.
    return !value->empty();
}

bool parse_header(std::string_view s, trace_header* h) {
    std::int64_t version = 0;
    std::string_view platform;
    std::string_view rate;
    std::string_view hz;
    // The fields must come in this order, one space apart, with nothing after counter_hz; any
    // version but trace_format_version is refused.
    if (!take(&s, trace_magic) || !take(&s, " ") || !take_number(&s, false, &version) ||
        version != trace_format_version || !take(&s, " ") || !take_field(&s, "platform", &platform) ||
        !take(&s, " ") || !take_field(&s, "rate", &rate) || !take(&s, " ") ||
        !take_field(&s, "counter_hz", &hz) || !s.empty())
        return false;
    h->platform = std::string(platform);
    // Each number must use its whole field: "rate=48k" takes 48, leaves "k" and fails. The rate
    // must be positive, while counter_hz may be 0.
    return take_number(&rate, false, &h->rate) && rate.empty() && h->rate > 0 &&
           take_number(&hz, false, &h->counter_hz) && hz.empty();
}

bool parse_row(std::string_view s, trace_row* r) {
    std::int64_t tick = 0;
    std::int64_t time = 0;
    // tick and time were written as unsigned 32-bit values, so anything above 4294967295 is
    // refused; only the counter may be negative.
    const std::int64_t u32 = std::numeric_limits<std::uint32_t>::max();
    if (!take_number(&s, false, &r->frames) || !take(&s, "\t") || !take_number(&s, false, &tick) ||
        tick > u32 || !take(&s, "\t") || !take_number(&s, false, &time) || time > u32 ||
        !take(&s, "\t") || !take_number(&s, true, &r->counter) || !s.empty())
        return false;
    r->tick = static_cast<std::uint32_t>(tick);
    r->time = static_cast<std::uint32_t>(time);
    return true;
}

// "# end REASON frames=N"; the reason may hold spaces ("failed on PCM_PLAY::push()").
bool parse_end(std::string_view s, std::string* reason, std::int64_t* frames) {
    if (!take(&s, end_prefix)) return false;
    // The last " frames=" is taken, so a reason holding those words still parses. "# end failed on
    // PCM_PLAY::push() frames=96000" gives that reason and 96000; at 0 the reason would be empty.
    const std::size_t at = s.rfind(" frames=");
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view count = s.substr(at + 8);
    if (!take_number(&count, false, frames) || !count.empty()) return false;
    *reason = std::string(s.substr(0, at));
    return true;
}

std::string shown(std::string_view line) {
    // At most 60 characters are quoted, and "..." marks a cut, so a message stays one short line.
    std::string s(line.substr(0, 60));
    if (line.size() > 60) s += "...";
    return "\"" + s + "\"";
}

}  // namespace

void write_trace_header(std::FILE* out, const trace_header& h) {
    std::fprintf(out, "%s %d platform=%s rate=%" PRId64 " counter_hz=%" PRId64 "\n%s\n",
                 trace_magic, trace_format_version, h.platform.c_str(), h.rate, h.counter_hz,
                 trace_columns_line);
    std::fflush(out);
}

void write_trace_row(std::FILE* out, const trace_row& r) {
    std::fprintf(out, "%" PRId64 "\t%" PRIu32 "\t%" PRIu32 "\t%" PRId64 "\n", r.frames, r.tick,
                 r.time, r.counter);
    std::fflush(out);
}

void write_trace_end(std::FILE* out, std::string_view reason, std::int64_t frames) {
    // The view need not end in a null, so its length bounds the print.
    std::fprintf(out, "%s%.*s frames=%" PRId64 "\n", end_prefix, static_cast<int>(reason.size()),
                 reason.data(), frames);
    std::fflush(out);
}

bool looks_like_trace(std::string_view first_line) {
    std::string_view s = first_line;
    // The version is not checked here, so a trace of another version is still told from a report
    // and then refused by the reader with a message; "# clockdrift-traces" is not a trace.
    return take(&s, trace_magic) && (s.empty() || s.front() == ' ' || s.front() == '\r');
}

bool trace_reader::refuse(std::string what) {
    // line_no_ was already counted for this line, so the problem names it from 1.
    stage_ = stage::refused;
    problem_.line = line_no_;
    problem_.what = std::move(what);
    return false;
}

bool trace_reader::add_line(std::string_view line) {
    if (stage_ == stage::refused) return false;
    ++line_no_;
    // The CR of a CRLF line goes first, so both endings read alike and the length limit counts
    // only the text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > trace_line_limit) return refuse("a line longer than a trace's lines");
    switch (stage_) {
        case stage::header:
            if (!parse_header(line, &trace_.header))
                return refuse("expected the header \"" + std::string(trace_magic) + " " +
                              std::to_string(trace_format_version) +
                              " platform=NAME rate=N counter_hz=N\", found " + shown(line));
            stage_ = stage::columns;
            return true;
        case stage::columns:
            if (line != trace_columns_line)
                return refuse("expected the column names, found " + shown(line));
            stage_ = stage::rows;
            return true;
        case stage::rows: {
            // In the rows any line starting "# " must be the end line; no other comment is
            // allowed.
            if (line.substr(0, 2) == "# ") {
                if (!parse_end(line, &trace_.end_reason, &trace_.end_frames))
                    return refuse("expected \"# end REASON frames=N\", found " + shown(line));
                trace_.ended = true;
                stage_ = stage::done;
                return true;
            }
            trace_row r;
            if (!parse_row(line, &r))
                return refuse("expected FRAMES<TAB>TICK<TAB>TIME<TAB>COUNTER, found " + shown(line));
            // Equal frames pass and only a fall is refused.
            if (!trace_.rows.empty() && r.frames < trace_.rows.back().frames)
                return refuse("the device's frames went backwards");
            trace_.rows.push_back(r);
            return true;
        }
        case stage::done:
            // Blank lines after the end line are accepted.
            if (line.empty()) return true;
            return refuse("text after the end line: " + shown(line));
        case stage::refused:
            break;
    }
    // Only the refused case reaches here.
    return false;
}

bool trace_reader::finish() {
    if (stage_ == stage::refused) return false;
    // A reader that got into the rows finishes true even without an end line: a trace cut short is
    // still a result, with ended false.
    if (stage_ == stage::header || stage_ == stage::columns) {
        problem_.line = 0;
        problem_.what = stage_ == stage::header ? "no header line: the input is empty"
                                                : "the input ends before the column names";
        stage_ = stage::refused;
        return false;
    }
    return true;
}

std::optional<trace> parse_trace(std::string_view text, trace_problem* problem) {
    trace_reader reader;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Feeding stops at the first refusal, so the problem keeps that line's number.
        if (!reader.add_line(line)) break;
    }
    // finish() also runs after a refusal and then returns false with the problem unchanged.
    if (!reader.finish()) {
        if (problem != nullptr) *problem = reader.problem();
        return std::nullopt;
    }
    return reader.result();
}
