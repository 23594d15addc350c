/*
 * Turns a run_record, read back from a run's files, into verdicts, each holding whether it passed,
 * what was checked and what was found. judge_run picks the checks for the entry's expectation.
 * Most checks read standard output through read_output, which parses the report and counts line
 * ends against CRLF on wine and LF on alsa. Standard error is read through program_lines, which
 * keeps the lines starting with report_error_prefix. Durations come from the start and end stamps
 * of the status line, and error-line timing from each line's arrival stamp.
 */
#include "run_verdicts.h"

#include <algorithm>
#include <cstdio>

namespace {

// Statuses of `timeout`: it ended the run (124), or had to kill it (137).
constexpr int status_timed_out = 124;
constexpr int status_killed = 137;
// Wine's status when it crashes tearing down a process whose audio server is frozen.
constexpr int status_wine_teardown_crash = 139;
// A line is stamped as the script reads it, a moment after the program wrote it: the program's
// error line may be stamped after its process ended, but not by this much.
constexpr std::int64_t stamp_lag_us = 1000000;

// Negative spans print as 0, and milliseconds are truncated: 1234567 us gives "1.234 s".
std::string seconds(std::int64_t us) {
    if (us < 0) us = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld s", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us / 1000 % 1000));
    return text;
}

// Also truncates: 2500.7 ms gives 2500700 us and "2.500 s".
std::string seconds_of_ms(double ms) { return seconds(static_cast<std::int64_t>(ms * 1000)); }

// Keeps printable ASCII, writes every other byte as \xHH (a tab becomes \x09, a CR \x0D), and cuts
// at 100 bytes with "..." inside the closing quote.
std::string quoted(std::string_view line) {
    constexpr std::size_t most = 100;
    std::string q = "\"";
    for (std::size_t i = 0; i < line.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c >= 0x20 && c < 0x7F) {
            q += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            q += hex;
        }
    }
    return q + (line.size() > most ? "...\"" : "\"");
}

// The same choice read_output counts against: CRLF on wine, LF elsewhere.
const char* line_end_name(platform on) { return on == platform::wine ? "CRLF" : "LF"; }

// What is wrong with the line ends of standard output, or empty.
std::string line_end_fault(const output_reading& o, platform on) {
    // Wrong ends are reported ahead of a missing last line end.
    if (o.wrong_ends > 0)
        return std::to_string(o.wrong_ends) + " lines not ending in " + line_end_name(on) +
               ", the first line " + std::to_string(o.first_wrong_end);
    if (o.last_unended) return "the last line has no line end";
    return {};
}

std::string report_state(const output_reading& o) {
    if (!o.rep) {
        if (o.problem.line == 0) return "not a report: " + o.problem.what;
        return "not a report: line " + std::to_string(o.problem.line) + ": " + o.problem.what;
    }
    std::string s = std::to_string(o.rep->rows.size()) + " rows";
    if (!o.rep->diff) s += ", no final line";
    if (!o.rep->failed_on.empty()) s += ", an error line";
    return s;
}

// The quoted texts are joined with "; ".
std::string joined_texts(const std::vector<const stamped_line*>& lines) {
    std::string s;
    for (const stamped_line* l : lines) s += (s.empty() ? "" : "; ") + quoted(l->text);
    return s;
}

// Lines of standard error that lack the program's prefix.
std::size_t other_lines(const run_record& r) { return r.err.size() - program_lines(r).size(); }

std::string plain_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

// A last line without a newline is kept; a trailing newline adds no empty line. For example
// "a\r\nb" gives "a" and "b".
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        lines.push_back(plain_line(text.substr(0, nl)));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return lines;
}

verdict made(bool passed, std::string what, std::string found) {
    return {passed, std::move(what), std::move(found)};
}

}  // namespace

// The report parse and the line-end count are independent, so a report can parse while its ends
// are wrong. On wine, "a\r\nb\n" gives 2 lines, 1 wrong end and 2 as the first wrong line.
output_reading read_output(std::string_view out, platform on) {
    output_reading o;
    report_problem problem;
    o.rep = parse_report(out, &problem);
    if (!o.rep) o.problem = problem;
    std::string_view rest = out;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        // An unended last line is still counted, so the banner's two lines count as 2 whether or
        // not the last one ends.
        ++o.lines;
        if (nl == std::string_view::npos) {
            o.last_unended = true;
            break;
        }
        const bool crlf = nl > 0 && rest[nl - 1] == '\r';
        // The post-increment records the line number only for the first wrong end.
        if (crlf != (on == platform::wine) && o.wrong_ends++ == 0) o.first_wrong_end = o.lines;
        rest.remove_prefix(nl + 1);
    }
    return o;
}

// substr clamps to the text, so a line shorter than the prefix compares unequal.
bool is_program_line(std::string_view text) {
    const std::string_view prefix = report_error_prefix;
    return text.substr(0, prefix.size()) == prefix;
}

// The pointers point into r.err and stay valid while the record lives unchanged.
std::vector<const stamped_line*> program_lines(const run_record& r) {
    std::vector<const stamped_line*> lines;
    for (const stamped_line& l : r.err)
        if (is_program_line(l.text)) lines.push_back(&l);
    return lines;
}

verdict exit_status_is(const run_record& r, int status) {
    return made(r.status.status == status, "exit status " + std::to_string(status),
                "status " + std::to_string(r.status.status));
}

// Completeness is checked before line ends, so an incomplete report is reported as such whatever
// its ends.
verdict output_complete(const run_record& r, platform on) {
    const std::string what = "output format";
    const output_reading o = read_output(r.out, on);
    if (!o.rep || !o.rep->complete())
        return made(false, what, "not a complete report: " + report_state(o));
    if (const std::string fault = line_end_fault(o, on); !fault.empty())
        return made(false, what, "a complete report, but " + fault);
    return made(true, what,
                std::string("a complete report (lines ending in ") + line_end_name(on) + ")");
}

// On wine, lines that are not the program's only add to the note and never fail this verdict.
verdict no_program_error(const run_record& r, platform on) {
    const std::vector<const stamped_line*> lines = program_lines(r);
    std::string others;
    if (on == platform::wine && other_lines(r) > 0)
        others = " (" + std::to_string(other_lines(r)) + " more lines there from Wine)";
    if (!lines.empty()) return made(false, "no error line", joined_texts(lines) + others);
    return made(true, "no error line", "none" + others);
}

// `first` is the first line that is either a stranger or ends in CRLF, whichever comes first.
verdict only_program_lines(const run_record& r) {
    const std::string what = "standard error holds the program's lines only, ending in LF";
    std::size_t strangers = 0;
    std::size_t crlf = 0;
    const stamped_line* first = nullptr;
    for (const stamped_line& l : r.err) {
        const bool program = is_program_line(l.text);
        if (!program) ++strangers;
        if (l.crlf) ++crlf;
        if ((!program || l.crlf) && first == nullptr) first = &l;
    }
    if (first != nullptr)
        return made(false, what,
                    std::to_string(strangers) + " lines that are not the program's, " +
                        std::to_string(crlf) +
                        " ending in CRLF; the first: " + quoted(first->text));
    return made(
        true, what,
        r.err.empty() ? "empty" : std::to_string(r.err.size()) + " lines, all the program's");
}

verdict ended_within(const run_record& r, double limit_ms) {
    const std::int64_t us = r.status.end_us - r.status.start_us;
    // Compared in microseconds: a limit of 2500 ms allows up to 2500000 us.
    return made(static_cast<double>(us) <= limit_ms * 1000,
                "ends within " + seconds_of_ms(limit_ms) + " of its start",
                "ended after " + seconds(us));
}

// The checks run in a fixed order (status, banner, line ends, error line, time), and the first
// that fails decides the result.
verdict init_fails(const run_entry& e, const run_record& r) {
    const std::string what = "init fails at once";
    const std::int64_t us = r.status.end_us - r.status.start_us;
    const output_reading o = read_output(r.out, e.on);
    const std::vector<const stamped_line*> errors = program_lines(r);
    const std::string want = report_error_prefix + e.failed_on;
    if (r.status.status != 1)
        return made(false, what,
                    "status " + std::to_string(r.status.status) + " after " + seconds(us));
    // The banner alone: the beginning of a report, and two lines.
    if (!o.rep || o.lines != 2 || !o.rep->rows.empty())
        return made(false, what,
                    "standard output is not the banner alone: " + std::to_string(o.lines) +
                        " lines, " + report_state(o));
    if (const std::string fault = line_end_fault(o, e.on); !fault.empty())
        return made(false, what, "the banner, but " + fault);
    // Exactly one program line, equal to the prefix followed by failed_on; any second line fails
    // even when the first is right.
    if (errors.size() != 1 || errors[0]->text != want)
        return made(false, what,
                    "error lines: " + (errors.empty() ? "none" : joined_texts(errors)) +
                        ", expected " + quoted(want));
    if (static_cast<double>(us) > *e.limit_ms * 1000)
        return made(false, what,
                    "took " + seconds(us) + ", more than " + seconds_of_ms(*e.limit_ms));
    return made(true, what, "status 1, " + quoted(want) + ", after " + seconds(us));
}

// With a frozen server, the program gives up and ends itself at once (TerminateProcess, status 1),
// and Wine then crashes now and then while it tears the process down (seen in 4 of 18 runs): a
// thread of its own, stuck in a call to the frozen server, is killed in ntdll's syscall dispatcher
// and returns to a freed stack (SIGSEGV, status 139). That status counts as the program's 1 when
// its error line came first: the program did end, with its message.
verdict ends_cleanly(const run_entry& e, const run_record& r) {
    const std::string what = "the program ends cleanly in time";
    const std::int64_t us = r.status.end_us - r.status.start_us;
    const std::vector<const stamped_line*> errors = program_lines(r);
    int status = r.status.status;
    std::string note;
    // Worked case: if the status stamp ends at 10.0 s, an error line stamped at 10.6 s turns 139
    // into 1, but one stamped at 11.5 s falls to the default case and is reported as the crash
    // coming first.
    if (e.expect == expectation::server_frozen && e.on == platform::wine &&
        status == status_wine_teardown_crash && errors.size() == 1 &&
        errors[0]->at_us <= r.status.end_us + stamp_lag_us) {
        status = 1;
        note = " (Wine crashed tearing the process down: 139, after the error line)";
    }
    const output_reading o = read_output(r.out, e.on);
    const std::string fault = line_end_fault(o, e.on);
    // Status 0 needs the complete report and no error line. Status 1 needs exactly one error line
    // and a report that parses but is not complete.
    switch (status) {
        case 0:
            if (!o.rep || !o.rep->complete())
                return made(false, what,
                            "status 0 without the complete report: " + report_state(o));
            if (!errors.empty()) return made(false, what, "status 0 but " + joined_texts(errors));
            break;
        case 1:
            if (errors.size() != 1)
                return made(false, what,
                            "status 1 with " + std::to_string(errors.size()) + " error lines" +
                                (errors.empty() ? "" : ": " + joined_texts(errors)) + note);
            if (!o.rep) return made(false, what, "status 1, and " + report_state(o));
            if (o.rep->complete()) return made(false, what, "status 1 after the complete report");
            break;
        // Both timeout statuses count as a hang, whatever the output held.
        case status_timed_out:
        case status_killed:
            return made(false, what, "hung: ended by timeout after " + seconds(us));
        default:
            if (status == status_wine_teardown_crash && errors.size() == 1 &&
                errors[0]->at_us > r.status.end_us + stamp_lag_us)
                return made(false, what,
                            "status 139 after " + seconds(us) + ", and the error line came " +
                                seconds(errors[0]->at_us - r.status.end_us) +
                                " after that: the crash came first");
            return made(false, what,
                        "status " + std::to_string(status) + " after " + seconds(us) +
                            (errors.empty() ? ", no error line" : ", " + joined_texts(errors)));
    }
    // Line ends and time are checked only after the status case passed; parse_run requires limit=
    // for both expectations that reach here.
    if (!fault.empty()) return made(false, what, "standard output: " + fault);
    if (static_cast<double>(us) > *e.limit_ms * 1000)
        return made(false, what,
                    "took " + seconds(us) + ", more than " + seconds_of_ms(*e.limit_ms));
    // The error line's time is given from the run's start.
    std::string found = "status " + std::to_string(status);
    if (!errors.empty())
        found +=
            ", " + quoted(errors[0]->text) + " at " + seconds(errors[0]->at_us - r.status.start_us);
    return made(true, what, found + ", ended after " + seconds(us) + note);
}

// A device judged gone must not hold the program, whatever the platform's own calls would do.
verdict ends_soon_after_error(const run_record& r, double limit_ms) {
    const std::string what =
        "the process ends within " + seconds_of_ms(limit_ms) + " of its error line";
    const std::vector<const stamped_line*> errors = program_lines(r);
    if (errors.empty())
        return made(false, what, "no error line (status " + std::to_string(r.status.status) + ")");
    // The line is stamped as it is read, a moment after it was written: never less than 0.
    const std::int64_t us = std::max<std::int64_t>(0, r.status.end_us - errors[0]->at_us);
    // Compared in microseconds against the limit, as in ended_within.
    return made(static_cast<double>(us) <= limit_ms * 1000, what,
                "the process ended " + seconds(us) + " after its error line");
}

verdict gtest_passes(const run_record& r) {
    const std::string what = "every case passes";
    std::size_t passed = 0;
    std::string failed;
    // Each prefix is 13 characters long; the check is on the start of each line only.
    for (const std::string& line : lines_of(r.out)) {
        if (line.compare(0, 13, "[       OK ] ") == 0) ++passed;
        // The summary at the end names each failed case alone on its line.
        if (line.compare(0, 13, "[  FAILED  ] ") == 0) {
            const std::string name = line.substr(13);
            // The per-case line "[  FAILED  ] S.C (12 ms)" and the count line "[  FAILED  ] 1
            // test, listed below:" both hold a space, so only the summary's bare "S.C" is
            // collected.
            if (name.find(' ') == std::string::npos && name.find('.') != std::string::npos)
                failed += " " + name;
        }
    }
    const int status = r.status.status;
    // A hang is reported before any failed case, with the passes counted so far.
    if (status == status_timed_out || status == status_killed)
        return made(false, what,
                    "hung: ended by timeout after " + seconds(r.status.end_us - r.status.start_us) +
                        ", " + std::to_string(passed) + " cases passed");
    if (status != 0 || !failed.empty())
        return made(false, what,
                    "status " + std::to_string(status) + "; " + std::to_string(passed) +
                        " cases passed, failed:" + (failed.empty() ? " none named" : failed));
    // A status of 0 with no passing case still fails.
    if (passed == 0) return made(false, what, "status 0, but no case ran");
    return made(true, what, "all " + std::to_string(passed) + " cases passed");
}

verdict archive_holds(const run_record& r, const std::vector<std::string>& files) {
    const std::vector<std::string> listing = lines_of(r.out);
    std::string names;
    for (const std::string& line : listing) names += (names.empty() ? "" : " ") + line;
    std::string what = "it holds";
    for (const std::string& f : files) what += " " + f;
    if (r.status.status != 0)
        return made(false, what, "listing it failed: status " + std::to_string(r.status.status));
    // A file is held when a line equals it or ends in "/" followed by it: "dir/a.txt" holds
    // "a.txt", while "xa.txt" does not.
    for (const std::string& f : files) {
        bool held = false;
        for (const std::string& line : listing)
            held =
                held || line == f ||
                (line.size() > f.size() && line.compare(line.size() - f.size(), f.size(), f) == 0 &&
                 line[line.size() - f.size() - 1] == '/');
        if (!held) return made(false, what, "no " + f + " in: " + names);
    }
    return made(true, what, names);
}

// limit= is judged for complete, gtest and trace runs only when given; init-fails and the server
// expectations judge time inside their own verdicts.
std::vector<verdict> judge_run(const run_entry& e, const run_record& r) {
    std::vector<verdict> v;
    switch (e.expect) {
        case expectation::complete:
            v.push_back(exit_status_is(r, 0));
            v.push_back(output_complete(r, e.on));
            v.push_back(no_program_error(r, e.on));
            if (e.limit_ms) v.push_back(ended_within(r, *e.limit_ms));
            break;
        case expectation::init_fails:
            v.push_back(init_fails(e, r));
            break;
        case expectation::server_lost:
        case expectation::server_frozen:
            v.push_back(ends_cleanly(e, r));
            if (e.after_error_ms) v.push_back(ends_soon_after_error(r, *e.after_error_ms));
            break;
        case expectation::gtest:
            v.push_back(gtest_passes(r));
            if (e.limit_ms) v.push_back(ended_within(r, *e.limit_ms));
            break;
        case expectation::archive:
            v.push_back(archive_holds(r, e.holds));
            break;
        case expectation::trace:
            // The trace itself is judged by trace_verdicts.h.
            v.push_back(exit_status_is(r, 0));
            v.push_back(no_program_error(r, e.on));
            if (e.limit_ms) v.push_back(ended_within(r, *e.limit_ms));
            break;
    }
    // A trace's standard error holds its live lines and summary besides.
    const bool clockdrift_run = e.expect != expectation::gtest &&
                                e.expect != expectation::archive && e.expect != expectation::trace;
    // Only alsa runs of the clockdrift program itself get this check, added after the
    // expectation's own verdicts.
    if (e.on == platform::alsa && clockdrift_run) v.push_back(only_program_lines(r));
    return v;
}
