/*
 * Parses the run table into runs and DIFF lines, gathering every line's problem instead of
 * stopping at the first. parse_run_table cuts the text into lines and words_of cuts each line into
 * words. A line whose first word is DIFF goes to parse_difference; any other goes to parse_run,
 * which checks the name, platform and expectation, passes each KEY=VALUE through takes and
 * set_key, and then checks which keys need others. Once every line is read, each DIFF is checked
 * against the runs it names. The table is returned only when no problem was found.
 */
#include "run_table.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

// Only two platforms exist, so any value that is not wine is named "alsa".
const char* platform_name(platform p) { return p == platform::wine ? "wine" : "alsa"; }

// These names are also the words expectation_of matches, so a table's word and a printed name
// always agree; "?" is only reached by a value outside the enum.
const char* expectation_name(expectation e) {
    switch (e) {
        case expectation::complete:
            return "complete";
        case expectation::init_fails:
            return "init-fails";
        case expectation::server_lost:
            return "server-lost";
        case expectation::server_frozen:
            return "server-frozen";
        case expectation::gtest:
            return "gtest";
        case expectation::archive:
            return "archive";
        case expectation::trace:
            return "trace";
    }
    return "?";
}

namespace {

constexpr std::string_view diff_word = "DIFF";

// A '#' ends the line even when it touches a word: "a  b#c d" gives "a" and "b".
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size() || line[i] == '#') break;
        const std::size_t from = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#') ++i;
        words.push_back(line.substr(from, i - from));
    }
    return words;
}

// A file stem: nothing that could reach outside the folder or break a shell's quoting.
bool good_name(std::string_view name) {
    // For example "run.1" and "a_b-2" pass, while ".x", "-x", "a b" and a 65-character stem fail.
    if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

// Run names go through good_name alone; files named by keys must also hold no "..", so "a..b"
// fails here wherever it occurs.
bool good_file_name(std::string_view name) {
    return good_name(name) && name.find("..") == std::string_view::npos;
}

// strtod needs a NUL-terminated string, hence the copy. The whole text must be used and the bounds
// are inclusive: "12.5" in [0, 3600000] gives 12.5, while "", "5ms", "-1", "nan" and "inf" give
// nullopt.
std::optional<double> number(std::string_view text, double low, double high) {
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v) || v < low || v > high)
        return std::nullopt;
    return v;
}

std::optional<platform> platform_of(std::string_view word) {
    if (word == "wine") return platform::wine;
    if (word == "alsa") return platform::alsa;
    return std::nullopt;
}

// Tries every enumerator in order and matches the name expectation_name gives it.
std::optional<expectation> expectation_of(std::string_view word) {
    for (expectation e : {expectation::complete, expectation::init_fails, expectation::server_lost,
                          expectation::server_frozen, expectation::gtest, expectation::archive,
                          expectation::trace})
        if (word == expectation_name(e)) return e;
    return std::nullopt;
}

// The keys each expectation takes.
bool takes(expectation e, std::string_view key) {
    switch (e) {
        case expectation::complete:
            return key == "limit" || key == "truth" || key == "short" || key == "queue" ||
                   key == "pace" || key == "windows-analysis";
        case expectation::init_fails:
            return key == "limit" || key == "error";
        case expectation::server_lost:
        case expectation::server_frozen:
            return key == "limit" || key == "after-error";
        case expectation::gtest:
            return key == "limit";
        case expectation::archive:
            return key == "holds";
        case expectation::trace:
            return key == "limit" || key == "truth" || key == "pace" || key == "seconds";
    }
    return false;
}

// This also bounds seconds= to at most 3600.
constexpr double most_ms = 3600e3;  // no run here takes an hour
constexpr double most_ppm = 1e5;

// Sets one key of `run`; the problem, or empty.
std::string set_key(run_entry* run, std::string_view key, std::string_view value) {
    // Built once, and each branch below appends its own hint.
    const std::string bad = "bad value for " + std::string(key) + ": '" + std::string(value) + "'";
    if (key == "error") {
        // At least one character must come before "()": "x()" passes, while "()" and "init" fail.
        if (value.size() < 3 || value.substr(value.size() - 2) != "()")
            return bad + " (an operation as the program names it, like PCM_PLAY::init())";
        run->failed_on = std::string(value);
        return {};
    }
    if (key == "windows-analysis" || key == "pace") {
        if (!good_file_name(value)) return bad + " (a file name in the folder)";
        (key == "pace" ? run->pace : run->windows_analysis) = std::string(value);
        return {};
    }
    if (key == "holds") {
        run->holds.clear();
        std::size_t from = 0;
        // Using <= runs the loop once more after a trailing comma, and that empty name is refused:
        // "a,b" gives two files, while "a,b,", ",a" and an empty value fail.
        while (from <= value.size()) {
            const std::size_t comma = std::min(value.find(',', from), value.size());
            const std::string_view file = value.substr(from, comma - from);
            if (!good_file_name(file)) return bad + " (file names, separated by commas)";
            run->holds.emplace_back(file);
            from = comma + 1;
        }
        return {};
    }
    if (key == "seconds") {
        // Whole seconds from 1 to 3600: "3" sets 3, while "2.5" and "0" fail.
        const std::optional<double> v = number(value, 1, most_ms / 1000);
        if (!v || *v != std::floor(*v)) return bad + " (whole seconds of sound)";
        run->seconds = v;
        return {};
    }
    // Only limit, after-error, truth, short and queue reach this point. truth takes -100000 to
    // 100000 ppm; the others take 0 to 3600000 ms.
    const bool ppm = key == "truth";
    const std::optional<double> v = number(value, ppm ? -most_ppm : 0, ppm ? most_ppm : most_ms);
    if (!v) return bad + (ppm ? " (ppm, a number)" : " (ms, a number from 0)");
    if (key == "limit") run->limit_ms = v;
    if (key == "after-error") run->after_error_ms = v;
    if (key == "truth") run->truth_ppm = v;
    // short and queue are plain numbers with 0 as their default, while the optional fields let the
    // verdicts tell an absent key apart.
    if (key == "short") run->short_ms = *v;
    if (key == "queue") run->queue_ms = *v;
    return {};
}

// Returns the line's first problem, or empty. `run` is filled as parsing goes, so a refused line
// leaves it partly set; the caller discards it.
std::string parse_run(const std::vector<std::string_view>& words, run_entry* run) {
    if (words.size() < 3) return "expected NAME PLATFORM EXPECTATION [KEY=VALUE]...";
    if (!good_name(words[0]))
        return "bad run name '" + std::string(words[0]) + "' (letters, digits, _ - and .)";
    run->name = std::string(words[0]);
    const std::optional<platform> p = platform_of(words[1]);
    if (!p) return "unknown platform '" + std::string(words[1]) + "' (wine or alsa)";
    run->on = *p;
    const std::optional<expectation> e = expectation_of(words[2]);
    if (!e)
        return "unknown expectation '" + std::string(words[2]) +
               "' (complete, init-fails, server-lost, server-frozen, gtest, archive or trace)";
    run->expect = *e;
    // The views point into the caller's text, which outlives this loop.
    std::set<std::string_view> seen;
    for (std::size_t k = 3; k < words.size(); ++k) {
        const std::size_t eq = words[k].find('=');
        if (eq == std::string_view::npos)
            return "expected KEY=VALUE, found '" + std::string(words[k]) + "'";
        const std::string_view key = words[k].substr(0, eq);
        // Margins once given by hand: a stale table says so rather than loosening a verdict.
        if (key == "wander" || key == "absorb")
            return "no key '" + std::string(key) +
                   "': a rate is held to its own 99.9 % bound, a glitch to the sink's breaks";
        if (!takes(run->expect, key))
            return "no key '" + std::string(key) + "' for " + expectation_name(run->expect);
        if (!seen.insert(key).second) return "key '" + std::string(key) + "' given twice";
        if (std::string problem = set_key(run, key, words[k].substr(eq + 1)); !problem.empty())
            return problem;
    }
    // These checks come after the loop because keys may be given in any order.
    if (seen.count("short") != 0 && seen.count("truth") == 0)
        return "short= holds a recording to the truth: give truth= too";
    if (seen.count("queue") != 0 && seen.count("truth") == 0)
        return "queue= holds a recording to the truth: give truth= too";
    if (seen.count("pace") != 0 && seen.count("truth") == 0)
        return "pace= holds a recording to the truth: give truth= too";
    if ((run->expect == expectation::server_lost || run->expect == expectation::server_frozen) &&
        !run->limit_ms)
        return std::string(expectation_name(run->expect)) + " needs limit=MS";
    if (run->expect == expectation::trace && !run->seconds) return "trace needs seconds=N";
    if (run->expect == expectation::trace && (seen.count("truth") != 0) != (seen.count("pace") != 0))
        return "a trace is held to the sink's measured pace: give truth= and pace= together";
    if (run->expect == expectation::archive && run->holds.empty())
        return "archive needs holds=FILE,...";
    // The default comes last, so every init-fails entry leaves here with a limit, which the
    // init_fails verdict reads without checking.
    if (run->expect == expectation::init_fails && !run->limit_ms) run->limit_ms = 10000;
    return {};
}

// The names are not looked up here, because a DIFF may come before the runs it names;
// parse_run_table checks them once every line is read.
std::string parse_difference(const std::vector<std::string_view>& words, rate_difference_entry* d) {
    if (words.size() != 4) return "expected DIFF FAST PLAIN PPM";
    d->fast = std::string(words[1]);
    d->plain = std::string(words[2]);
    const std::optional<double> ppm = number(words[3], -most_ppm, most_ppm);
    if (!ppm) return "bad rate difference '" + std::string(words[3]) + "' (ppm, a number)";
    d->ppm = *ppm;
    // Checked after the number, so a bad PPM is the problem reported for a line that has both
    // faults.
    if (d->fast == d->plain) return "a run's rate against itself";
    return {};
}

}  // namespace

std::optional<run_table> parse_run_table(std::string_view text,
                                         std::vector<table_problem>* problems) {
    run_table table;
    std::vector<table_problem> found;
    std::set<std::string> names;
    std::size_t line_no = 0;
    while (!text.empty()) {
        // A last line with no newline is taken whole, since find gives npos and min cuts it to the
        // size.
        const std::size_t nl = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, nl);
        // On the last line nl + 1 can exceed the size; min keeps remove_prefix in range.
        text.remove_prefix(std::min(nl + 1, text.size()));
        ++line_no;
        // Strips one CR, so a table saved with CRLF ends parses the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> words = words_of(line);
        if (words.empty()) continue;
        std::string problem;
        if (words[0] == diff_word) {
            rate_difference_entry d;
            d.line = line_no;
            problem = parse_difference(words, &d);
            if (problem.empty()) table.differences.push_back(d);
        } else {
            run_entry run;
            run.line = line_no;
            problem = parse_run(words, &run);
            // Only an otherwise good run claims its name, so the first good line with that name
            // keeps it and each later one is reported.
            if (problem.empty() && !names.insert(run.name).second)
                problem = "run '" + run.name + "' named twice";
            if (problem.empty()) table.runs.push_back(run);
        }
        if (!problem.empty()) found.push_back({line_no, problem});
    }
    // Each DIFF is found by a linear search of the runs, and each of its two names adds its own
    // problem.
    for (const rate_difference_entry& d : table.differences) {
        std::vector<expectation> kinds;
        for (const std::string* name : {&d.fast, &d.plain}) {
            auto run = std::find_if(table.runs.begin(), table.runs.end(),
                                    [&](const run_entry& r) { return r.name == *name; });
            if (run == table.runs.end()) {
                found.push_back({d.line, "no run named '" + *name + "' in the table"});
            } else if (run->expect != expectation::complete && run->expect != expectation::trace) {
                found.push_back({d.line, "run '" + *name + "' is not expected to complete"});
            } else {
                kinds.push_back(run->expect);
            }
        }
        // Only checked when both runs were found and are complete or trace: one of each is
        // refused.
        if (kinds.size() == 2 && kinds[0] != kinds[1])
            found.push_back({d.line, "a report's rate against a trace's: compare like with like"});
    }
    if (table.runs.empty() && found.empty()) found.push_back({0, "no run in the table"});
    // Written even when empty, so the caller's list never keeps problems from an earlier call.
    if (problems != nullptr) *problems = found;
    if (!found.empty()) return std::nullopt;
    return table;
}
