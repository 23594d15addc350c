/*
 * Writes the clockdrift report and reads it back from the same string constants, so writer and
 * reader cannot drift apart. parse_report_line sorts one line into a kind by exact match against
 * the constants or by the row and diff grammars. report_reader is a stage machine fed one line at
 * a time: first banner, second banner, header, up to report_rows rows, "Diff:", the final line,
 * then nothing more. An error line is taken at any stage, but only once. parse_report splits a
 * whole text at LF, drives a reader, and calls finish at the end; once a reader refuses a line, it
 * stays refused.
 */
#include "report.h"

#include <cinttypes>

// The reader compares these byte for byte, spelling included, so changing any of them changes
// which saved reports still parse.
const char report_banner_line1[] = "soundcard / pc clock difference megerment";
const char report_banner_line2[] = "playing 1kHz tone ... wait 100 seconds";
const char report_header_line[] = "\tDevice\tTick\tTime\tPeformanceCounter";
const char report_diff_title[] = "Diff:";
const char report_error_prefix[] = "error - failed on ";

void write_report_banner(std::FILE* out) {
    std::fprintf(out, "%s\n%s\n", report_banner_line1, report_banner_line2);
}

void write_report_header(std::FILE* out) { std::fprintf(out, "%s\n", report_header_line); }

void write_report_row(std::FILE* out, std::int32_t device, std::uint32_t tick, std::uint32_t time,
                      std::int64_t counter) {
    // Each column is milliseconds split into seconds and three zero-padded digits, so device 4020
    // prints as "\t4.020".
    std::fprintf(out, "\t%d.%03d\t%d.%03d\t%d.%03d\t%d.%03d\n", device / 1000, device % 1000,
                 static_cast<int>(tick / 1000), static_cast<int>(tick % 1000),
                 static_cast<int>(time / 1000), static_cast<int>(time % 1000),
                 static_cast<int>(static_cast<std::int32_t>(counter / 1000)),
                 static_cast<int>(static_cast<std::int32_t>(counter % 1000)));
}

void write_report_diff(std::FILE* out, std::int32_t tick, std::int32_t time, std::int64_t counter) {
    std::fprintf(out, "%s\n\tTick=%d, Time=%d, PerformanceCounter=%" PRId64 "\n", report_diff_title,
                 static_cast<int>(tick), static_cast<int>(time), counter);
}

void write_report_error(std::FILE* err, const char* operation) {
    std::fprintf(err, "%s%s\n", report_error_prefix, operation);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal without sign, "0" or without leading zeros, of at most max_digits digits.
bool take_unsigned(std::string_view* s, int max_digits, std::int64_t* value) {
    // n counts the leading digits; the value is only built once the run of digits has been
    // checked.
    std::size_t n = 0;
    while (n < s->size() && is_digit((*s)[n])) ++n;
    // Refuses an empty run, more than max_digits digits, and a leading zero such as "05", while a
    // lone "0" is accepted.
    if (n == 0 || n > static_cast<std::size_t>(max_digits) || ((*s)[0] == '0' && n > 1))
        return false;
    std::int64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + ((*s)[i] - '0');
    *value = v;
    s->remove_prefix(n);
    return true;
}

bool take_signed(std::string_view* s, std::int64_t* value) {
    const bool negative = !s->empty() && s->front() == '-';
    if (negative) s->remove_prefix(1);
    // Eighteen digits keep the value below 10^18, so neither the accumulation nor the negation can
    // overflow int64.
    if (!take_unsigned(s, 18, value)) return false;
    if (negative) {
        if (*value == 0) return false;  // "-0" is not what printf writes
        *value = -*value;
    }
    return true;
}

bool take(std::string_view* s, std::string_view word) {
    if (s->substr(0, word.size()) != word) return false;
    s->remove_prefix(word.size());
    return true;
}

// "\tS.mmm": seconds and exactly three digits of milliseconds.
bool take_column(std::string_view* s, std::int64_t* ms) {
    std::int64_t seconds = 0;
    // Nine digits of seconds times 1000 stays well inside int64; "\t4.020" reads as 4 * 1000 + 0 +
    // 20 + 0 = 4020.
    if (!take(s, "\t") || !take_unsigned(s, 9, &seconds) || !take(s, ".")) return false;
    if (s->size() < 3 || !is_digit((*s)[0]) || !is_digit((*s)[1]) || !is_digit((*s)[2]))
        return false;
    *ms = seconds * 1000 + ((*s)[0] - '0') * 100 + ((*s)[1] - '0') * 10 + ((*s)[2] - '0');
    s->remove_prefix(3);
    return true;
}

bool parse_row(std::string_view s, report_row* row) {
    // The trailing s.empty() check refuses a fifth column or any other text left after the fourth.
    return take_column(&s, &row->device) && take_column(&s, &row->tick) &&
           take_column(&s, &row->time) && take_column(&s, &row->counter) && s.empty();
}

bool parse_diff(std::string_view s, report_diff* diff) {
    return take(&s, "\tTick=") && take_signed(&s, &diff->tick) && take(&s, ", Time=") &&
           take_signed(&s, &diff->time) && take(&s, ", PerformanceCounter=") &&
           take_signed(&s, &diff->counter) && s.empty();
}

// An operation's name as the driver prints it: a C++ name followed by "()".
bool plausible_operation(std::string_view op) {
    // "PCM_PLAY::push()" passes: it is 16 bytes long, ends in "()", and holds only letters, '_'
    // and ':' before that.
    if (op.size() < 3 || op.size() > 64 || op.substr(op.size() - 2) != "()") return false;
    for (char c : op.substr(0, op.size() - 2))
        if (!(is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
              c == ':'))
            return false;
    return true;
}

// Quotes a line for a message: printable ASCII as it is, the rest escaped, long lines cut.
std::string quoted(std::string_view line) {
    constexpr std::size_t most = 60;
    std::string q = "\"";
    // Only the first 60 bytes are copied; the suffix added below says how long the line really
    // was.
    for (std::size_t i = 0; i < line.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == '\t') {
            q += "\\t";
        } else if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            q += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            q += hex;
        }
    }
    q += '"';
    // Past report_line_limit, only the limit is named and not the length, since a streaming reader
    // may not know the full length.
    if (line.size() > report_line_limit)
        q += " (more than " + std::to_string(report_line_limit) + " bytes, cut)";
    else if (line.size() > most)
        q += " (" + std::to_string(line.size()) + " bytes, cut)";
    return q;
}

}  // namespace

report_line parse_report_line(std::string_view line) {
    // Only one trailing CR is removed, so a line ending in "\r\r" still fails every exact match.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    report_line r;
    if (line == report_banner_line1) {
        r.kind = report_line_kind::banner1;
    } else if (line == report_banner_line2) {
        r.kind = report_line_kind::banner2;
    } else if (line == report_header_line) {
        r.kind = report_line_kind::header;
    } else if (line == report_diff_title) {
        r.kind = report_line_kind::diff_title;
    } else if (parse_row(line, &r.row)) {
        r.kind = report_line_kind::row;
    } else if (parse_diff(line, &r.diff)) {
        r.kind = report_line_kind::diff;
    } else if (line.substr(0, sizeof report_error_prefix - 1) == report_error_prefix &&
               plausible_operation(line.substr(sizeof report_error_prefix - 1))) {
        r.kind = report_line_kind::error;
        r.failed_on = std::string(line.substr(sizeof report_error_prefix - 1));
    }
    return r;
}

bool report::complete() const {
    return rows.size() == static_cast<std::size_t>(report_rows) && diff.has_value() &&
           failed_on.empty();
}

bool report_reader::refuse(std::string what) {
    problem_.line = line_no_;
    problem_.what = std::move(what);
    stage_ = stage::refused;
    return false;
}

bool report_reader::add_line(std::string_view text) {
    // A refused reader neither counts the line nor changes problem_, so the first problem found is
    // the one reported.
    if (stage_ == stage::refused) return false;
    ++line_no_;
    const report_line line = parse_report_line(text);
    // Standard error merged into standard output may put the error line anywhere: it is written
    // at once, while standard output goes out with the next row or at the end.
    if (line.kind == report_line_kind::error) {
        // One run prints at most one error, so a second error line means this is not a single
        // report.
        if (!report_.failed_on.empty()) return refuse("a second error line " + quoted(text));
        report_.failed_on = line.failed_on;
        return true;
    }
    switch (stage_) {
        case stage::banner1:
            if (line.kind != report_line_kind::banner1)
                return refuse("expected the first banner line \"" +
                              std::string(report_banner_line1) + "\", found " + quoted(text));
            stage_ = stage::banner2;
            return true;
        case stage::banner2:
            if (line.kind != report_line_kind::banner2)
                return refuse("expected the second banner line \"" +
                              std::string(report_banner_line2) + "\", found " + quoted(text));
            stage_ = stage::header;
            return true;
        case stage::header:
            if (line.kind != report_line_kind::header)
                return refuse(
                    "expected the table header (tab Device tab Tick tab Time tab "
                    "PeformanceCounter), found " +
                    quoted(text));
            stage_ = stage::rows;
            return true;
        case stage::rows:
            // A row past report_rows is not taken; it falls through to the "Diff:" refusal below.
            if (line.kind == report_line_kind::row &&
                report_.rows.size() < static_cast<std::size_t>(report_rows)) {
                report_.rows.push_back(line.row);
                return true;
            }
            // "Diff:" is accepted only after every row, so a short table followed by the diff is
            // refused.
            if (line.kind == report_line_kind::diff_title &&
                report_.rows.size() == static_cast<std::size_t>(report_rows)) {
                stage_ = stage::diff;
                return true;
            }
            // Row numbers in the message count from 1, so with 3 rows taken the message asks for
            // row 4.
            if (report_.rows.size() < static_cast<std::size_t>(report_rows))
                return refuse("expected table row " + std::to_string(report_.rows.size() + 1) +
                              " of " + std::to_string(report_rows) +
                              " (tab S.mmm four times), found " + quoted(text));
            return refuse("expected \"Diff:\" after the last table row, found " + quoted(text));
        case stage::diff:
            if (line.kind != report_line_kind::diff)
                return refuse(
                    "expected the final line (tab Tick=N, Time=N, PerformanceCounter=N), found " +
                    quoted(text));
            report_.diff = line.diff;
            stage_ = stage::done;
            return true;
        case stage::done:
            // Anything after the final line is refused, including an empty line.
            return refuse("expected the end of the report after the final line, found " +
                          quoted(text));
        case stage::refused:
            break;
    }
    return false;
}

bool report_reader::finish() {
    if (stage_ == stage::refused) return false;
    // Only an input that never got past the first banner fails here; a report cut off at any later
    // line is returned as it stands. An input holding only an error line also lands here, with
    // line_no_ above 0.
    if (stage_ == stage::banner1) {
        problem_.line = 0;
        problem_.what = line_no_ == 0 ? "the input is empty: expected a clockdrift report"
                                      : "the input ends before the report's banner";
        stage_ = stage::refused;
        return false;
    }
    return true;
}

std::optional<report> parse_report(std::string_view text, report_problem* problem) {
    report_reader reader;
    bool ok = true;
    while (ok && !text.empty()) {
        const std::size_t nl = text.find('\n');
        // When there is no LF, substr takes the rest of the text as the last line.
        ok = reader.add_line(text.substr(0, nl));
        // A text ending in LF leaves nothing behind, so no empty line is fed, but an empty line
        // between two lines is fed and refused.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    if (ok) ok = reader.finish();
    if (!ok) {
        if (problem != nullptr) *problem = reader.problem();
        return std::nullopt;
    }
    return reader.result();
}
