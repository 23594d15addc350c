// real_run_check TABLE FOLDER
//
// Judges real runs of clockdrift and clockdrift-trace (under Wine, or through ALSA) from the
// files the scripts leave of them in FOLDER, as the table says each should have gone (run_table.h
// gives the format). Prints "PASS  NAME: what: found" or "FAIL  ..." for every check and, as its
// last line, "N passed, N failed". Exits 0 when every check passes, 1 when one fails, 2 when the
// table or a run's file cannot be used (naming the file, and the line where there is one).
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "analysis_verdicts.h"
#include "report.h"
#include "run_files.h"
#include "run_format.h"
#include "run_table.h"
#include "run_verdicts.h"
#include "sink_pace.h"
#include "sink_verdicts.h"
#include "trace_analysis.h"
#include "trace_verdicts.h"

namespace {

// main returns 2 at the first input it cannot use, even after verdicts were printed, as when a
// .raw fails to read while judging.
constexpr int exit_passed = 0;
constexpr int exit_failed = 1;
constexpr int exit_unusable = 2;

// Size caps for read_whole_file: 1 MiB for the table and a Windows analysis, 1 GiB for a
// recording, shifted in size_t.
constexpr std::size_t most_table_bytes = 1 << 20;
constexpr std::size_t most_analysis_bytes = 1 << 20;
constexpr std::size_t most_recording_bytes = std::size_t{1} << 30;

// Everything read for one run before judging. The record comes from read_run; the other two fields
// stay empty unless the table entry names their file.
struct loaded_run {
    run_record record;
    std::string windows_analysis;   // with windows-analysis=
    std::vector<arrival> arrivals;  // with pace=
};

// Counts passes and failures as it prints. It flushes after each line, so every verdict is out
// before a later step can end the program.
struct tally {
    int passed = 0;
    int failed = 0;
    void print(const std::string& name, const verdict& v) {
        (v.passed ? passed : failed) += 1;
        std::printf("%s  %s: %s: %s\n", v.passed ? "PASS" : "FAIL", name.c_str(), v.what.c_str(),
                    v.found.c_str());
        std::fflush(stdout);
    }
};

// The sink's pace, measured from the recording's arrivals, becomes the truth. It fails only where
// the arrivals cannot tell it; the rate the sink's clock was set to stands beside it, for the
// reader: the two differ by the sink's own pace against its clock.
verdict measured_pace(const std::vector<arrival>& arrivals, double set_ppm, sink_truth* truth) {
    // measure_sink_pace explains in `why` when it returns nothing.
    std::string why;
    const std::optional<sink_pace> pace =
        measure_sink_pace(arrivals, frame_bytes, sample_rate, &why);
    const std::string what = "the sink's pace, measured from its recording's arrival times";
    if (!pace) return {false, what, why};
    // Only on success does the measured pace replace the truth's rate and bound; on failure *truth
    // stays as the caller built it, holding the set rate.
    truth->truth_ppm = pace->ppm;
    truth->truth_bound_ppm = pace->bound_ppm;
    char found[200];
    std::snprintf(found, sizeof found,
                  "%+.1f +- %.1f ppm against the performance counter's clock over %.0f s, its "
                  "clock set %+.0f ppm",
                  std::round(pace->ppm * 10) / 10 + 0.0, pace->bound_ppm, pace->span_s,
                  set_ppm + 0.0);  // + 0.0: never -0
    return {true, what, found};
}

// Returns 2 so that main can return the call directly.
int unusable(const std::string& what) {
    std::fprintf(stderr, "real_run_check: %s\n", what.c_str());
    return exit_unusable;
}

// Every run's files, read before any verdict, so that a table that cannot be judged is told
// before anything is printed.
bool load_runs(const run_table& table, const std::string& folder,
               std::map<std::string, loaded_run>* runs) {
    // Keeps going past each problem, so a table with several unusable runs has every one of them
    // named.
    bool ok = true;
    for (const run_entry& e : table.runs) {
        std::string problem;
        std::optional<run_record> record = read_run(folder, e.name, &problem);
        if (!record) {
            unusable(problem);
            ok = false;
            continue;
        }
        // Creates the entry. A run whose record failed gets none, but then the result is false and
        // main never looks it up.
        loaded_run& run = (*runs)[e.name];
        run.record = std::move(*record);
        if (!e.windows_analysis.empty() &&
            !read_whole_file(folder + "/" + e.windows_analysis, most_analysis_bytes,
                             &run.windows_analysis, &problem)) {
            unusable(problem);
            ok = false;
        }
        std::string pace_text;
        if (!e.pace.empty()) {
            const std::string path = folder + "/" + e.pace;
            std::optional<std::vector<arrival>> arrivals;
            // Reading and parsing both leave their complaint in `problem`.
            if (read_whole_file(path, most_stamps_bytes, &pace_text, &problem))
                arrivals = parse_arrivals(pace_text, &problem);
            if (arrivals) {
                run.arrivals = std::move(*arrivals);
            } else {
                // rfind(path, 0) == 0 is a starts-with test: the path is prefixed only when the
                // parser's message does not already begin with it.
                unusable((problem.rfind(path, 0) == 0 ? "" : path + ": ") + problem);
                ok = false;
            }
        }
        // Only checks that the recording can be read. It is read later under the 1 GiB cap, but an
        // unusable one is named before any verdict.
        if (e.truth_ppm && !readable_file(folder + "/" + e.name + ".raw", &problem)) {
            unusable(problem + " (a recorded run: truth= in the table)");
            ok = false;
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s TABLE FOLDER\n"
                     "Judges the real runs that TABLE lists from their files in FOLDER (NAME.out,\n"
                     "NAME.err, NAME.status, NAME.raw), all regular files; tools/run_table.h gives "
                     "the table's format.\n",
                     argv[0]);
        return exit_unusable;
    }
    const std::string table_path = argv[1];
    const std::string folder = argv[2];
    std::string text;
    std::string problem;
    if (!read_whole_file(table_path, most_table_bytes, &text, &problem)) return unusable(problem);
    std::vector<table_problem> problems;
    const std::optional<run_table> table = parse_run_table(text, &problems);
    if (!table) {
        for (const table_problem& p : problems)
            unusable(table_path + (p.line > 0 ? ":" + std::to_string(p.line) : "") + ": " + p.what);
        return exit_unusable;
    }
    std::map<std::string, loaded_run> runs;
    if (!load_runs(*table, folder, &runs)) return exit_unusable;

    tally t;
    std::map<std::string, analysis> complete_analyses;
    std::map<std::string, trace_analysis> complete_traces;
    for (const run_entry& e : table->runs) {
        const loaded_run& run = runs.at(e.name);
        // Runs are judged in table order, each starting with the general verdicts from judge_run.
        for (const verdict& v : judge_run(e, run.record)) t.print(e.name, v);
        if (e.expect == expectation::trace) {
            const verdict complete =
                trace_complete(run.record.out, static_cast<std::int64_t>(*e.seconds));
            t.print(e.name, complete);
            const std::optional<trace> tr = parse_trace(run.record.out, nullptr);
            std::optional<trace_analysis> a;
            if (tr) a = analyse_trace(*tr);
            // Only traces that parsed and passed the completeness check can stand in a DIFF line.
            if (a && complete.passed) complete_traces[e.name] = *a;
            if (e.truth_ppm) {
                std::string raw;
                const std::string raw_path = folder + "/" + e.name + ".raw";
                if (!read_whole_file(raw_path, most_recording_bytes, &raw, &problem))
                    return unusable(problem);
                // The whole-tone check runs only when the run lasted exactly sound_ms, with no
                // shortfall allowed.
                if (*e.seconds * 1000 == static_cast<double>(sound_ms))
                    t.print(e.name, whole_tone(analyse_sink(raw, 0), 0));
                // The truth starts as the set rate with short and queue at 0; measured_pace
                // replaces the rate and bound where the arrivals allow.
                sink_truth truth{*e.truth_ppm, 0, 0};
                t.print(e.name, measured_pace(run.arrivals, *e.truth_ppm, &truth));
                if (a)
                    t.print(e.name, trace_against_pace(*a, truth));
                else
                    t.print(e.name, {false, "the trace against the sink", "no trace to analyse"});
            }
            continue;
        }
        // Any other expectation gets only judge_run's verdicts.
        if (e.expect != expectation::complete) continue;

        report_problem not_a_report;
        const std::optional<report> rep = parse_report(run.record.out, &not_a_report);
        std::optional<analysis> a;
        if (rep) a = analyse_report(*rep);
        // a is set whenever rep is, but only complete reports can enter a DIFF.
        if (rep && rep->complete()) complete_analyses[e.name] = *a;
        if (e.truth_ppm) {
            std::string raw;
            const std::string raw_path = folder + "/" + e.name + ".raw";
            if (!read_whole_file(raw_path, most_recording_bytes, &raw, &problem))
                return unusable(problem);
            const recording_report rec = analyse_sink(raw, e.short_ms);
            t.print(e.name, whole_tone(rec, e.short_ms));
            sink_truth truth{*e.truth_ppm, e.short_ms, e.queue_ms};
            // Without pace=, the rates are held to the rate the clock was set to.
            if (!e.pace.empty()) {
                const verdict v = measured_pace(run.arrivals, *e.truth_ppm, &truth);
                t.print(e.name, v);
            }
            if (rep && rep->complete()) {
                for (const verdict& v : report_against_sink(*rep, *a, rec, truth))
                    t.print(e.name, v);
            } else {
                t.print(e.name, {false, "the report against the sink",
                                 "no complete report to hold against it"});
            }
        }
        // The Windows comparison uses the analysis of any parsed report, complete or not.
        if (!e.windows_analysis.empty()) {
            if (a)
                t.print(e.name, analyses_agree(run.windows_analysis, native_summary(*a)));
            else
                t.print(e.name, {false, "clockdrift-analyze.exe agrees with the native analysis",
                                 "no report to analyse"});
        }
    }
    for (const rate_difference_entry& d : table->differences) {
        // Complete traces of both runs are preferred. Otherwise complete reports are used, and a
        // failure names the fast run first when both lack one.
        const auto fast_trace = complete_traces.find(d.fast);
        const auto plain_trace = complete_traces.find(d.plain);
        if (fast_trace != complete_traces.end() && plain_trace != complete_traces.end()) {
            t.print(d.fast + " - " + d.plain,
                    trace_rate_difference(fast_trace->second, plain_trace->second, d.ppm));
            continue;
        }
        const auto fast = complete_analyses.find(d.fast);
        const auto plain = complete_analyses.find(d.plain);
        const std::string name = d.fast + " - " + d.plain;
        if (fast == complete_analyses.end() || plain == complete_analyses.end()) {
            t.print(name, {false, "rate difference",
                           "no complete report from " +
                               (fast == complete_analyses.end() ? d.fast : d.plain)});
            continue;
        }
        t.print(name, rate_difference(fast->second, plain->second, d.ppm));
    }
    std::printf("%d passed, %d failed\n", t.passed, t.failed);
    // 1 for any failed verdict, even a single one among many passes.
    return t.failed == 0 ? exit_passed : exit_failed;
}
