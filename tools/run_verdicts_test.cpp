// The verdicts on real runs, on runs recorded the way the scripts leave them (tests/runs: complete,
// failed, hung and crashed runs under Wine and through ALSA), on reports of real runs under Wine
// (analyzer/tests/wine) held against recordings made here, and the table they are asked by.
#include "run_verdicts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis_verdicts.h"
#include "run_files.h"
#include "run_table.h"
#include "sink_verdicts.h"
#include "tone.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

run_entry entry(const std::string& line) {
    std::vector<table_problem> problems;
    const std::optional<run_table> t = parse_run_table(line, &problems);
    if (!t) {
        ADD_FAILURE() << line << ": " << (problems.empty() ? "" : problems[0].what);
        return {};
    }
    return t->runs.at(0);
}

run_record recorded(const std::string& name) {
    std::string problem;
    const std::optional<run_record> r = read_run(RECORDED_RUNS, name, &problem);
    if (!r) ADD_FAILURE() << problem;
    return r.value_or(run_record{});
}

std::string verdicts_text(const std::vector<verdict>& v) {
    std::string s;
    for (const verdict& x : v)
        s += (x.passed ? "PASS  " : "FAIL  ") + x.what + ": " + x.found + "\n";
    return s;
}

// ---- How a run ended -----------------------------------------------------------------------

struct ending_case {
    const char* table_line;  // the run's files are tests/runs/NAME.*
    // Each verdict judge_run gives, in order: passed or not, and a piece of what it found.
    std::vector<std::pair<bool, const char*>> verdicts;
};

TEST(RunEndings, EachRecordedRunGetsTheVerdictsOfItsExpectation) {
    const ending_case cases[] = {
        {"wine-complete wine complete limit=130000",
         {{true, "status 0"},
          {true, "a complete report (lines ending in CRLF)"},
          {true, "none (1 more lines there from Wine)"},
          {true, "ended after 101.251 s"}}},
        {"wine-complete wine complete limit=100000",
         {{true, ""}, {true, ""}, {true, ""}, {false, "ended after 101.251 s"}}},
        // Wine's report read as if it came through ALSA: its CR LF line ends are wrong there.
        {"wine-complete alsa complete",
         {{true, ""},
          {false, "lines not ending in LF, the first line 1"},
          {true, ""},
          {false, "1 lines that are not the program's"}}},
        {"alsa-complete alsa complete",
         {{true, "status 0"}, {true, "(lines ending in LF)"}, {true, "none"}, {true, "empty"}}},
        {"alsa-complete wine complete", {{true, ""}, {false, "not ending in CRLF"}, {true, ""}}},
        {"alsa-stray-line alsa complete",
         {{true, ""}, {true, ""}, {true, ""}, {false, "the first: \"ALSA lib pulse.c:242"}}},
        // Under Wine the same line is Wine's business, not the program's.
        {"alsa-stray-line wine complete", {{true, ""}, {false, "CRLF"}, {true, "1 more lines"}}},
        {"wine-init-fails wine init-fails",
         {{true, "status 1, \"error - failed on PCM_PLAY::init()\", after 0.431 s"}}},
        {"wine-init-fails wine init-fails limit=400", {{false, "took 0.431 s"}}},
        {"wine-init-fails wine init-fails error=PCM_PLAY::push()",
         {{false, "expected \"error - failed on PCM_PLAY::push()\""}}},
        {"wine-killed wine init-fails", {{false, "not the banner alone: 7 lines"}}},
        {"wine-complete wine init-fails", {{false, "status 0"}}},
        {"wine-killed wine server-lost limit=115000 after-error=5000",
         {{true,
           "status 1, \"error - failed on PCM_PLAY::push()\" at 20.408 s, ended after 20.452 s"},
          {true, "ended 0.044 s after its error line"}}},
        {"wine-killed wine server-lost limit=20000", {{false, "took 20.452 s"}}},
        {"wine-killed wine server-lost limit=115000 after-error=40",
         {{true, ""}, {false, "ended 0.044 s after"}}},
        {"wine-complete wine server-lost limit=115000",
         {{true, "status 0, ended after 101.251 s"}}},
        {"wine-frozen-139 wine server-frozen limit=115000 after-error=5000",
         {{true, "(Wine crashed tearing the process down: 139, after the error line)"},
          {true, "ended 0.050 s after its error line"}}},
        // Only a frozen server excuses the crash, and only under Wine.
        {"wine-frozen-139 wine server-lost limit=115000", {{false, "status 139 after 25.160 s"}}},
        {"wine-frozen-139 alsa server-frozen limit=115000",
         {{false, "status 139"}, {false, "ending in CRLF"}}},
        {"wine-139-before-error wine server-frozen limit=115000",
         {{false, "the error line came 3.000 s after that: the crash came first"}}},
        {"wine-hang wine server-lost limit=115000 after-error=5000",
         {{false, "hung: ended by timeout after 115.004 s"},
          {false, "no error line (status 124)"}}},
    };
    for (const ending_case& c : cases) {
        SCOPED_TRACE(c.table_line);
        const run_entry e = entry(c.table_line);
        const std::vector<verdict> v = judge_run(e, recorded(e.name));
        ASSERT_EQ(v.size(), c.verdicts.size()) << verdicts_text(v);
        for (std::size_t k = 0; k < v.size(); ++k) {
            EXPECT_EQ(v[k].passed, c.verdicts[k].first) << verdicts_text(v);
            EXPECT_NE(v[k].found.find(c.verdicts[k].second), std::string::npos) << verdicts_text(v);
        }
    }
}

run_record made_run(int status, std::string out, std::vector<stamped_line> err) {
    run_record r;
    r.out = std::move(out);
    r.err = std::move(err);
    r.status = {status, 0, 20500000};
    return r;
}

std::string four_rows_lf() { return read_file(std::string(RECORDED_RUNS) + "/wine-killed.out"); }

TEST(RunEndings, AServerLostRunThatSaysTooMuchOrTooLittleFails) {
    const run_entry e = entry("x wine server-frozen limit=115000");
    const stamped_line push{20400000, "error - failed on PCM_PLAY::push()", true};
    const stamped_line drain{20450000, "error - failed on PCM_PLAY::drain()", true};
    struct {
        const char* what;
        run_record run;
        const char* found;
    } cases[] = {
        {"status 1 without a word", made_run(1, four_rows_lf(), {}), "status 1 with 0 error lines"},
        {"two error lines", made_run(1, four_rows_lf(), {push, drain}),
         "status 1 with 2 error lines"},
        {"a crash with no error line", made_run(139, four_rows_lf(), {}), "no error line"},
        {"status 0 after an error line",
         made_run(0, read_file(std::string(WINE_REPORTS) + "/clean-latency-200ms.txt"), {push}),
         "status 0 but"},
        {"status 0 on a cut report", made_run(0, four_rows_lf(), {}),
         "status 0 without the complete report: 4 rows, no final line"},
        {"status 1 on what is no report", made_run(1, "Segmentation fault\r\n", {push}),
         "not a report: line 1"},
        {"status 1 after the last line was cut", made_run(1, four_rows_lf() + "\t24.0", {push}),
         "not a report"},
        {"a killed run", made_run(137, four_rows_lf(), {}), "hung"},
    };
    for (const auto& c : cases) {
        const verdict v = ends_cleanly(e, c.run);
        EXPECT_FALSE(v.passed) << c.what << ": " << v.found;
        EXPECT_NE(v.found.find(c.found), std::string::npos) << c.what << ": " << v.found;
    }
}

TEST(RunEndings, ALineCutShortFailsTheOutputEvenWhenItReads) {
    std::string out = read_file(std::string(RECORDED_RUNS) + "/alsa-complete.out");
    out.pop_back();  // the final line's LF
    const verdict v = output_complete(made_run(0, out, {}), platform::alsa);
    EXPECT_FALSE(v.passed);
    EXPECT_EQ(v.found, "a complete report, but the last line has no line end");
}

TEST(RunEndings, GoogleTestRunsAndArchiveListings) {
    const std::string ok =
        "[ RUN      ] A.b\r\n[       OK ] A.b (1 ms)\r\n"
        "[ RUN      ] A.c\r\n[       OK ] A.c (0 ms)\r\n";
    const std::string failed =
        "[ RUN      ] A.b\n[  FAILED  ] A.b (3 ms)\n"
        "[  FAILED  ] 1 test, listed below:\n[  FAILED  ] A.b\n";
    EXPECT_EQ(gtest_passes(made_run(0, ok, {})).found, "all 2 cases passed");
    EXPECT_EQ(gtest_passes(made_run(1, failed, {})).found, "status 1; 0 cases passed, failed: A.b");
    EXPECT_FALSE(gtest_passes(made_run(0, "", {})).passed) << "no case ran";
    EXPECT_FALSE(gtest_passes(made_run(124, ok, {})).passed);

    const std::vector<std::string> files = {"clockdrift.exe", "README.txt"};
    const std::string listing = "clockdrift-win64/clockdrift.exe\nclockdrift-win64/README.txt\n";
    EXPECT_TRUE(archive_holds(made_run(0, listing, {}), files).passed);
    const verdict missing =
        archive_holds(made_run(0, "clockdrift-win64/clockdrift.exe.bak\nREADME.txt\n", {}), files);
    EXPECT_FALSE(missing.passed);
    EXPECT_NE(missing.found.find("no clockdrift.exe in"), std::string::npos) << missing.found;
    EXPECT_FALSE(archive_holds(made_run(1, listing, {}), files).passed);
}

// ---- The files a run leaves ----------------------------------------------------------------

TEST(RunFiles, StampsAndStatusLinesAreReadOrRefusedWithTheLine) {
    EXPECT_EQ(parse_epoch_us("1700000000.123456"), 1700000000123456);
    EXPECT_EQ(parse_epoch_us("1700000000,5"), 1700000000500000);
    for (const char* bad : {"", "1700000000", ".5", "17e8.1", "1700000000.12x", "-1.0"})
        EXPECT_FALSE(parse_epoch_us(bad)) << bad;

    std::string problem;
    const std::optional<run_status> s = parse_status("139 1.000000 26.500000\n", &problem);
    ASSERT_TRUE(s) << problem;
    EXPECT_EQ(s->status, 139);
    EXPECT_EQ(s->end_us - s->start_us, 25500000);
    for (const char* bad : {"", "0 1.0\n", "256 1.0 2.0\n", "x 1.0 2.0\n", "0 2.0 1.0\n",
                            "0 1.0 2.0\n0 1.0 2.0\n", "0 1.0 2.0 3.0\n"})
        EXPECT_FALSE(parse_status(bad, &problem)) << bad;

    const auto lines = parse_stamped_lines("1.000000 one\r\n2.000000 \n3.0 three", &problem);
    ASSERT_TRUE(lines) << problem;
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_TRUE((*lines)[0].crlf);
    EXPECT_EQ((*lines)[0].text, "one");
    EXPECT_EQ((*lines)[1].text, "");
    EXPECT_EQ((*lines)[2].at_us, 3000000);
    EXPECT_FALSE(parse_stamped_lines("1.0 fine\nALSA lib pulse.c: unstamped\n", &problem));
    EXPECT_NE(problem.find("line 2"), std::string::npos) << problem;
}

TEST(RunFiles, AMissingOrBrokenFileIsNamed) {
    std::string problem;
    EXPECT_FALSE(read_run(RECORDED_RUNS, "no-such-run", &problem));
    EXPECT_NE(problem.find("no-such-run.out"), std::string::npos) << problem;
    EXPECT_FALSE(read_run(RECORDED_RUNS, "all-pass.table/..", &problem));
}

// ---- The table -----------------------------------------------------------------------------

TEST(RunTable, AnAlsaSetOfRunsReadsAsWritten) {
    const char* text =
        "# plain and fast side by side, recorded; then the failures\r\n"
        "plain   alsa complete  truth=0 limit=130000\n"
        "fast    alsa complete  truth=200 short=0\n"
        "killed  alsa server-lost   limit=115000\n"
        "frozen  alsa server-frozen limit=115000 after-error=5000\n"
        "\t\n"
        "none    alsa init-fails    # no server at all\n"
        "opening alsa init-fails limit=130000 error=PCM_PLAY::init()\n"
        "DIFF fast plain 200\n";
    std::vector<table_problem> problems;
    const std::optional<run_table> t = parse_run_table(text, &problems);
    ASSERT_TRUE(t) << problems[0].line << ": " << problems[0].what;
    ASSERT_EQ(t->runs.size(), 6u);
    const run_entry& fast = t->runs[1];
    EXPECT_EQ(fast.line, 3u);
    EXPECT_EQ(fast.on, platform::alsa);
    EXPECT_EQ(fast.truth_ppm, 200);
    EXPECT_EQ(fast.short_ms, 0);
    EXPECT_FALSE(fast.limit_ms);
    EXPECT_EQ(t->runs[3].expect, expectation::server_frozen);
    EXPECT_EQ(t->runs[3].after_error_ms, 5000);
    EXPECT_EQ(t->runs[4].limit_ms, 10000) << "init-fails has a limit of its own";
    EXPECT_EQ(t->runs[5].limit_ms, 130000);
    ASSERT_EQ(t->differences.size(), 1u);
    EXPECT_EQ(t->differences[0].fast, "fast");
    EXPECT_EQ(t->differences[0].ppm, 200);
}

TEST(RunTable, TracesAreComparedWithTracesOnly) {
    const char* text =
        "tp alsa trace seconds=100 limit=115000 truth=0 pace=tp.stamps\n"
        "tf alsa trace seconds=100 truth=200 pace=tf.stamps\n"
        "a  alsa complete\n"
        "DIFF tf tp 200\n";
    std::vector<table_problem> problems;
    const std::optional<run_table> t = parse_run_table(text, &problems);
    ASSERT_TRUE(t) << problems[0].line << ": " << problems[0].what;
    EXPECT_EQ(t->runs[0].expect, expectation::trace);
    EXPECT_EQ(t->runs[0].seconds, 100);
    EXPECT_EQ(t->runs[1].pace, "tf.stamps");
    EXPECT_FALSE(parse_run_table(std::string(text) + "DIFF tf a 200\n", &problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].line, 5u);
    EXPECT_NE(problems[0].what.find("compare like with like"), std::string::npos)
        << problems[0].what;
}

TEST(RunTable, EveryBadLineIsToldWithItsNumber) {
    const struct {
        const char* line;
        const char* what;
    } cases[] = {
        {"a wine", "expected NAME PLATFORM EXPECTATION"},
        {"a windows complete", "unknown platform 'windows'"},
        {"a wine finished", "unknown expectation 'finished'"},
        {"../a wine complete", "bad run name"},
        {"a wine complete truth", "expected KEY=VALUE"},
        {"a wine complete truth=fast", "bad value for truth"},
        {"a wine complete limit=-1", "bad value for limit"},
        {"a wine complete limit=nan", "bad value for limit"},
        {"a wine complete short=100", "give truth= too"},
        {"a wine complete truth=0 truth=1", "given twice"},
        {"a wine init-fails truth=0", "no key 'truth' for init-fails"},
        {"a wine server-lost", "server-lost needs limit=MS"},
        {"a wine init-fails error=init", "bad value for error"},
        {"a wine complete windows-analysis=../x", "bad value for windows-analysis"},
        {"a wine complete pace=a.stamps", "pace= holds a recording to the truth: give truth="},
        {"a wine complete truth=0 pace=../a.stamps", "bad value for pace"},
        {"a wine init-fails pace=a.stamps", "no key 'pace' for init-fails"},
        {"a wine archive holds=a,,b", "bad value for holds"},
        {"a wine archive", "archive needs holds="},
        {"a alsa trace", "trace needs seconds=N"},
        {"a alsa trace seconds=1.5", "bad value for seconds"},
        {"a alsa trace seconds=100 truth=0", "give truth= and pace= together"},
        {"a alsa trace seconds=100 short=0", "no key 'short' for trace"},
        {"DIFF a b", "expected DIFF FAST PLAIN PPM"},
        {"DIFF a b 200 slack=3", "expected DIFF FAST PLAIN PPM"},
        // The margins the tables once gave by hand are refused, not quietly taken.
        {"DIFF a b 200 wander=60", "expected DIFF FAST PLAIN PPM"},
        {"a wine complete truth=200 wander=60",
         "no key 'wander': a rate is held to its own 99.9 %"},
        {"a wine complete truth=0 absorb=250", "no key 'absorb'"},
        {"DIFF a nobody 200", "no run named 'nobody'"},
        {"DIFF a k 200", "run 'k' is not expected to complete"},
        {"DIFF a a 200", "against itself"},
        {"a alsa complete", "run 'a' named twice"},
    };
    for (const auto& c : cases) {
        const std::string text =
            std::string("a wine complete\nk wine server-lost limit=1\n") + c.line + "\n";
        std::vector<table_problem> problems;
        EXPECT_FALSE(parse_run_table(text, &problems)) << c.line;
        ASSERT_EQ(problems.size(), 1u) << c.line;
        EXPECT_EQ(problems[0].line, 3u) << c.line;
        EXPECT_NE(problems[0].what.find(c.what), std::string::npos)
            << c.line << ": " << problems[0].what;
    }
    std::vector<table_problem> problems;
    EXPECT_FALSE(parse_run_table("# nothing\n", &problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].what, "no run in the table");
    EXPECT_FALSE(parse_run_table("a wine\nb wine complete\nc alsa x\n", &problems));
    EXPECT_EQ(problems.size(), 2u) << "every bad line, not only the first";
}

// ---- The recording and the report against the sink -----------------------------------------

constexpr std::int64_t ms_frames = 48;

// A recording of the sink: silence, the run's stream of tone blocks with pauses of silence
// (at: frames of the stream played before each, frames: how long), silence. `from`/`to` cut the
// stream; `repeat_at` plays one block again there.
struct sink_plan {
    std::vector<std::pair<std::int64_t, std::int64_t>> breaks;
    std::int64_t from = 0;
    std::int64_t to = sound_frames;
    std::int64_t repeat_at = -1;
};

std::string sink_recording(const sink_plan& plan) {
    static unsigned char block[tone_bytes];
    make_tone(block);
    std::string raw(static_cast<std::size_t>(300 * ms_frames * frame_bytes), '\0');
    auto silence = [&](std::int64_t frames) {
        raw.append(static_cast<std::size_t>(frames * frame_bytes), '\0');
    };
    std::size_t next_break = 0;
    for (std::int64_t f = plan.from; f < plan.to; ++f) {
        if (next_break < plan.breaks.size() && plan.breaks[next_break].first == f)
            silence(plan.breaks[next_break++].second);
        const auto* frame = block + (f % tone_frames) * frame_bytes;
        raw.append(reinterpret_cast<const char*>(frame), frame_bytes);
        if (f == plan.repeat_at) raw.append(reinterpret_cast<const char*>(block), tone_bytes);
    }
    silence(500 * ms_frames);
    return raw;
}

TEST(WholeTone, EveryFrameInOrderWithPausesAndWhatIsMissingAtTheEnd) {
    const struct {
        const char* what;
        sink_plan plan;
        double short_ms;
        bool passes;
        const char* found;
    } cases[] = {
        {"the whole tone, two pauses",
         {{{100000, 4800}, {2000000, 9600}}},
         0,
         true,
         "2 breaks, 300 ms in all; the last 0 ms of the tone missing"},
        {"the end cut within the allowance",
         {{}, 0, sound_frames - 150 * ms_frames},
         400,
         true,
         "the last 150 ms of the tone missing"},
        {"the end cut, no allowance",
         {{}, 0, sound_frames - 150 * ms_frames},
         0,
         false,
         "the last 150 ms of the tone missing"},
        {"the start lost",
         {{}, 100, sound_frames},
         400,
         false,
         "the first 100 frames of the tone are missing"},
        {"a block played twice",
         {{}, 0, sound_frames, 960 * 1000},
         400,
         false,
         "neither the stream nor gap"},
    };
    for (const auto& c : cases) {
        const verdict v = whole_tone(analyse_sink(sink_recording(c.plan), c.short_ms), c.short_ms);
        EXPECT_EQ(v.passed, c.passes) << c.what << ": " << v.found;
        EXPECT_NE(v.found.find(c.found), std::string::npos) << c.what << ": " << v.found;
    }
    const verdict none = whole_tone(analyse_sink(std::string(48000 * 4, '\0'), 0), 0);
    EXPECT_FALSE(none.passed);
    EXPECT_NE(none.found.find("no tone at all"), std::string::npos) << none.found;
}

// ---- The report against the sink, on runs made to order -------------------------------------

// A run as the verdicts see it: rows read as the device passes 5n - 1 s of sound, a sink that
// broke off where the plan says, and an analysis that found what the plan says. The sink plays the
// tone's first frame 5 ms after the start readings and its cursor is what it has played, as
// through ALSA; its clock runs truth_ppm fast.
struct made_break {
    double tone_ms;  // how much of the tone the sink had played when it broke off
    double ms;
};

struct run_plan {
    std::vector<made_break> breaks;
    std::vector<glitch> glitches;  // what the analysis found: {row, ms}
    bool rates = true;             // every clock has a rate (truth_ppm +- 10, 99.9 %: +- 16)
    double truth_ppm = 0;
    double end_ms = 5;       // what the end of the run adds to the final line
    double lead_growth = 0;  // how far the cursor got ahead of the sink during the run
};

struct made_sink_run {
    report rep;
    analysis a;
    recording_report rec;
};

constexpr double sink_start_ms = 5;

made_sink_run made_sink(const run_plan& plan) {
    const double rate = 1 + plan.truth_ppm * 1e-6;
    auto breaks_before = [&](double tone_ms) {
        double ms = 0;
        for (const made_break& b : plan.breaks)
            if (b.tone_ms < tone_ms) ms += b.ms;
        return ms;
    };
    made_sink_run run;
    for (int k = 1; k <= report_rows; ++k) {
        const std::int64_t device = 5000 * k - 980;
        const double sink_ms =
            static_cast<double>(device) + breaks_before(static_cast<double>(device));
        const auto clock = static_cast<std::int64_t>(std::floor(sink_start_ms + sink_ms / rate));
        run.rep.rows.push_back({device, clock, clock, clock});
    }
    const double all_breaks = breaks_before(sound_ms + 1.0);
    const auto diff =
        static_cast<std::int64_t>(std::lround(sink_start_ms + (sound_ms + all_breaks) / rate +
                                              plan.end_ms - sound_ms - plan.lead_growth));
    run.rep.diff = report_diff{diff, diff, diff};

    run.a.complete = true;
    run.a.table = run.rep.rows;
    run.a.glitches = plan.glitches;
    const char* names[] = {"Tick", "Time", "PerformanceCounter"};
    for (int c = 0; c < clock_count; ++c) {
        clock_analysis& clock = run.a.clocks[static_cast<std::size_t>(c)];
        clock.name = names[c];
        clock.moves = true;
        clock.fine = true;
        clock.diff_ms = diff;
        if (plan.rates) {
            clock.card_ppm = plan.truth_ppm;
            clock.bound_ppm = 10;
            clock.strict_bound_ppm = 16;
            clock.offsets = {sink_start_ms + breaks_before(run.rep.rows.front().device)};
        } else {
            clock.no_rate = "the rows drift apart by 5.0 %, far more than any clock runs off";
        }
    }

    const std::int64_t lead_in = 300 * ms_frames;
    run.rec.leading_silence = lead_in;
    run.rec.start_phase = 0;
    run.rec.tone_frames = sound_frames;
    for (const made_break& b : plan.breaks) {
        const double sink_ms = b.tone_ms + breaks_before(b.tone_ms);
        const auto frames = static_cast<std::int64_t>(b.ms * ms_frames);
        run.rec.gaps.push_back({lead_in + static_cast<std::int64_t>(sink_ms * ms_frames), frames,
                                static_cast<std::int64_t>(b.tone_ms * ms_frames)});
        ++run.rec.gap_count;
        run.rec.gap_frames += frames;
    }
    return run;
}

std::vector<verdict> against_sink(const run_plan& plan) {
    const made_sink_run run = made_sink(plan);
    return report_against_sink(run.rep, run.a, run.rec, {plan.truth_ppm, 0});
}

// Row r is read as the device passes 5r - 1 s (plus 20 ms): this much tone lies between rows
// r - 1 and r.
double tone_before_row(int r, double before_reading_ms = 2500) {
    return 5000.0 * r - 980 - before_reading_ms;
}

TEST(ReportAgainstSink, AMadeRunThatTellsTheTruthPassesEveryVerdict) {
    const run_plan plans[] = {
        {},
        {{{tone_before_row(6), 170}}, {{6, 168}}},
        {{{tone_before_row(6), 170}, {tone_before_row(13), 40}}, {{6, 172}, {13, 38}}, true, 200},
    };
    for (const run_plan& plan : plans) {
        const std::vector<verdict> v = against_sink(plan);
        ASSERT_EQ(v.size(), 4u);
        for (const verdict& x : v) EXPECT_TRUE(x.passed) << verdicts_text(v);
    }
    const std::vector<verdict> v = against_sink(plans[1]);
    EXPECT_EQ(v[1].what,
              "rates: the truth within each 99.9 % bound, no rate only where the sink broke off "
              "between most rows");
    EXPECT_NE(v[1].found.find("truly +0 ppm: Tick +0.0 +- 16.0 ppm"), std::string::npos)
        << v[1].found;
    EXPECT_NE(v[2].found.find("row 6: glitch +168 ms, 1 break of 170 ms before row 6"),
              std::string::npos)
        << v[2].found;
    EXPECT_NE(v[2].found.find("in all: glitches +168 ms, breaks 170 ms; 1 glitch, 1 break"),
              std::string::npos)
        << v[2].found;
}

TEST(ReportAgainstSink, BreaksArePlacedAmongTheRowsByTheSinksTime) {
    const struct {
        double tone_ms;  // how much tone before the break
        double ms;
        double truth_ppm;
        double placed_at_ppm;  // the truth place_breaks is given
        int slot;
    } cases[] = {
        {100, 100, 0, 0, 1},
        {3900, 100, 0, 0, 1},                    // its middle before the first row's reading
        {tone_before_row(1, 10), 100, 0, 0, 2},  // its middle after it
        {tone_before_row(6), 100, 0, 0, 6},
        {tone_before_row(20), 100, 0, 0, 20},
        {99900, 100, 0, 0, 21},  // after the last row
        // The sink's clock 200 ppm fast has played 19 ms more by the last row's reading than the
        // PC's clocks count: a break whose middle lies 15 ms before that reading lies after it,
        // taken at 0 ppm.
        {tone_before_row(20, 5), 20, 200, 200, 20},
        {tone_before_row(20, 5), 20, 200, 0, 21},
    };
    for (const auto& c : cases) {
        const made_sink_run run = made_sink({{{c.tone_ms, c.ms}}, {}, true, c.truth_ppm});
        const std::vector<placed_break> placed =
            place_breaks(run.a.table, run.rec, c.placed_at_ppm);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].slot, c.slot)
            << c.tone_ms << " ms of tone, " << c.truth_ppm << " ppm placed at " << c.placed_at_ppm;
        EXPECT_DOUBLE_EQ(placed[0].ms, c.ms);
    }
}

// Each glitch stands for breaks at its row or a neighbour's, of its length within the tolerance,
// and the glitches in all for the breaks between the rows. Every case marked "loose" passed when
// a glitch needed only a break beside it up to 100 ms shorter, a glitch under 30 ms needed none, a
// break up to the absorb allowance (250 ms under Wine) needed no glitch, and nothing was summed.
TEST(ReportAgainstSink, GlitchesAreTheSinksBreaksEachAndInAll) {
    const struct {
        const char* what;
        run_plan plan;
        bool passes;
        const char* found;
    } cases[] = {
        {"a glitch of its break's length, within the tolerance",
         {{{tone_before_row(6), 170}}, {{6, 157}}},
         true,
         "row 6: glitch +157 ms, 1 break of 170 ms before row 6"},
        {"loose: a glitch 19 ms short of its break (Wine's cursor gaining on its sink)",
         {{{tone_before_row(6), 170}}, {{6, 151}}},
         false,
         "row 6: glitch +151 ms, 1 break of 170 ms before row 6 (differ by -19 ms)"},
        {"loose: a glitch 29 ms longer than its break",
         {{{tone_before_row(6), 70}}, {{6, 99}}},
         false,
         "(differ by +29 ms)"},
        {"loose: a glitch under 30 ms with no break",
         {{}, {{8, 20}}},
         false,
         "row 8: glitch +20 ms, no break of its own at its row or beside it (differ)"},
        {"loose: a cursor that jumps ahead after its break",
         {{{tone_before_row(6), 150}}, {{6, 150}, {8, -40}}},
         false,
         "row 8: glitch -40 ms, no break of its own"},
        {"loose: two glitches for one break",
         {{{tone_before_row(6), 150}}, {{6, 140}, {7, 10}}},
         false,
         "row 7: glitch +10 ms, no break of its own"},
        {"loose: a break of 150 ms shown by no glitch",
         {{{tone_before_row(6), 150}}, {}},
         false,
         "1 break between the rows shown by no glitch, 150 ms (the longest 150 ms before row 6); "
         "in all: glitches +0 ms, breaks 150 ms (differ)"},
        {"a break of 10 ms shown by no glitch: no more than the readings can hide",
         {{{tone_before_row(6), 10}}, {}},
         true,
         "in all: glitches +0 ms, breaks 10 ms; 0 glitches, 1 break"},
        {"loose: each glitch within the tolerance, but 36 ms over in all",
         {{{tone_before_row(4), 100}, {tone_before_row(9), 100}, {tone_before_row(14), 100}},
          {{4, 112}, {9, 112}, {14, 112}}},
         false,
         "in all: glitches +336 ms, breaks 300 ms (differ)"},
        {"loose: small breaks that show as no glitch, 40 ms in all",
         {{{tone_before_row(4), 10},
           {tone_before_row(8), 10},
           {tone_before_row(12), 10},
           {tone_before_row(16), 10}},
          {}},
         false,
         "4 breaks between the rows shown by no glitch, 40 ms"},
        {"two breaks between the same two rows, one glitch",
         {{{tone_before_row(6, 3000), 60}, {tone_before_row(6, 1000), 50}}, {{6, 112}}},
         true,
         "row 6: glitch +112 ms, 2 breaks of 110 ms before row 6"},
        {"a break just before a reading shows a row later",
         {{{tone_before_row(6, 60), 100}}, {{7, 100}}},
         true,
         "row 7: glitch +100 ms, 1 break of 100 ms before row 6"},
        {"a glitch two rows from its break",
         {{{tone_before_row(6), 100}}, {{8, 100}}},
         false,
         "row 8: glitch +100 ms, no break of its own"},
        {"a break before the first row is in the start offset",
         {{{1000, 80}}, {}},
         true,
         "in all: glitches +0 ms, breaks 0 ms; 0 glitches, 1 break"},
        {"a break before the last row may show as no glitch",
         {{{tone_before_row(20), 170}}, {}},
         true,
         "in all: glitches +0 ms, breaks 0 ms"},
        {"or as a glitch at the last row",
         {{{tone_before_row(20), 170}}, {{20, 168}}},
         true,
         "row 20: glitch +168 ms, 1 break of 170 ms before row 20"},
        {"loose: but not as a 41 ms glitch a row before it",
         {{{tone_before_row(20), 170}}, {{19, 41}}},
         false,
         "row 19: glitch +41 ms, 1 break of 170 ms before row 20 (differ by -129 ms)"},
    };
    for (const auto& c : cases) {
        const std::vector<verdict> v = against_sink(c.plan);
        EXPECT_EQ(v[2].passed, c.passes) << c.what << ": " << v[2].found;
        EXPECT_NE(v[2].found.find(c.found), std::string::npos) << c.what << ": " << v[2].found;
        EXPECT_EQ(v[2].what, "glitches: the sink's breaks, each and in all within 15 ms");
    }
}

// Without a rate, the glitches stand for what the steady breaks leave: each stall for its breaks
// less the typical break between two rows, each jump ahead for a row pair with less than that.
TEST(ReportAgainstSink, WithoutARateEachGlitchStillNeedsItsBreaks) {
    std::vector<made_break> every_row;
    for (int r = 2; r <= report_rows; ++r) every_row.push_back({tone_before_row(r), 250});
    std::vector<made_break> with_a_long_one = every_row;
    with_a_long_one[6].ms = 1250;  // before row 8
    std::vector<made_break> with_a_gap = every_row;
    with_a_gap.erase(with_a_gap.begin() + 10);  // none before row 12
    const struct {
        const char* what;
        run_plan plan;
        bool passes;
        const char* found;
    } cases[] = {
        {"a stall of a long break less the typical one",
         {with_a_long_one, {{8, 1000}}, false},
         true,
         "row 8: glitch +1000 ms, breaks 1750 ms at its row and beside it; "},
        {"a stall longer than its breaks",
         {every_row, {{8, 1000}}, false},
         false,
         "row 8: glitch +1000 ms, breaks 750 ms at its row and beside it (differ)"},
        {"a stall where the sink went on",
         {{{tone_before_row(3), 400}}, {{12, 400}}, false},
         false,
         "row 12: glitch +400 ms, breaks 0 ms at its row and beside it (differ)"},
        {"a jump ahead where the sink did not break",
         {with_a_gap, {{12, -240}}, false},
         true,
         "row 12: glitch -240 ms, breaks 500 ms at its row and beside it; "},
        {"a jump ahead longer than the typical break",
         {with_a_gap, {{12, -400}}, false},
         false,
         "(differ); 1 glitch, 18 breaks; no rate given, so each stands for its breaks less the "
         "typical break between two rows (250 ms)"},
    };
    for (const auto& c : cases) {
        const std::vector<verdict> v = against_sink(c.plan);
        EXPECT_EQ(v[2].passed, c.passes) << c.what << ": " << v[2].found;
        EXPECT_NE(v[2].found.find(c.found), std::string::npos) << c.what << ": " << v[2].found;
    }
    // Never more glitches than breaks.
    const std::vector<verdict> more =
        against_sink({{{tone_before_row(6), 1500}}, {{6, 700}, {7, 700}}, false});
    EXPECT_FALSE(more[2].passed) << more[2].found;
    EXPECT_NE(more[2].found.find("2 glitches, 1 breaks (more glitches than breaks)"),
              std::string::npos)
        << more[2].found;
}

// Each rate holds the truth within its 99.9 % bound, with no margin beside it; a missing rate is
// excused only by a sink that broke off between most rows, and a reason.
TEST(ReportAgainstSink, RatesHoldTheTruthWithinTheStrictBoundAndGoMissingOnlyForManyBreaks) {
    std::vector<made_break> most_rows;
    for (int r = 2; r <= 12; ++r) most_rows.push_back({tone_before_row(r), 50});
    std::vector<made_break> some_rows(most_rows.begin(), most_rows.begin() + 3);
    std::vector<made_break> small_ones = most_rows;
    for (made_break& b : small_ones) b.ms = 10;
    const struct {
        const char* what;
        double card_ppm;  // with a 95 % bound of 10 and a 99.9 % bound of 16; NAN: no rate
        std::vector<made_break> breaks;
        bool passes;
        const char* found;
    } cases[] = {
        {"within the 99.9 % bound, beyond the 95 % one", 14, {}, true, "Tick +14.0 +- 16.0 ppm"},
        {"loose: 30 ppm off, within the 95 % bound and a wander of 20",
         30,
         {},
         false,
         "Tick +30.0 +- 16.0 ppm (misses)"},
        {"no rate, the sink broke off between 11 of 19 row pairs", NAN, most_rows, true,
         "between 11 of 19 row pairs"},
        {"loose: no rate, the sink broke off between 3 of 19 row pairs", NAN, some_rows, false,
         "Tick no rate (the rows drift apart by 5.0 %, far more than any clock runs off) "
         "(unexcused)"},
        {"loose: no rate, 11 breaks of 10 ms, too short to stand out of the noise", NAN, small_ones,
         false, "between 0 of 19 row pairs"},
    };
    for (const auto& c : cases) {
        made_sink_run run = made_sink({c.breaks, {}, !std::isnan(c.card_ppm)});
        if (!std::isnan(c.card_ppm))
            for (clock_analysis& clock : run.a.clocks) clock.card_ppm = c.card_ppm;
        const verdict v = report_against_sink(run.rep, run.a, run.rec, {0, 0})[1];
        EXPECT_EQ(v.passed, c.passes) << c.what << ": " << v.found;
        EXPECT_NE(v.found.find(c.found), std::string::npos) << c.what << ": " << v.found;
    }
    // A reason is part of the excuse, and so is a clock that moves.
    made_sink_run run = made_sink({most_rows, {}, false});
    run.a.clocks[0].no_rate.clear();
    run.a.clocks[1].moves = false;
    const verdict v = report_against_sink(run.rep, run.a, run.rec, {0, 0})[1];
    EXPECT_FALSE(v.passed);
    EXPECT_NE(v.found.find("Tick no rate (no reason given) (unexcused)"), std::string::npos)
        << v.found;
    EXPECT_NE(v.found.find("Time no rate (the rows drift apart by 5.0 %, far more than any clock "
                           "runs off) (unexcused)"),
              std::string::npos)
        << v.found;
    EXPECT_NE(v.found.find("PerformanceCounter no rate (the rows drift apart by 5.0 %, far more "
                           "than any clock runs off); the sink broke off"),
              std::string::npos)
        << "excused: " << v.found;
    // A rate without its 99.9 % bound cannot be judged by it.
    made_sink_run unbounded = made_sink({});
    unbounded.a.clocks[2].strict_bound_ppm.reset();
    const verdict u = report_against_sink(unbounded.rep, unbounded.a, unbounded.rec, {0, 0})[1];
    EXPECT_FALSE(u.passed);
    EXPECT_NE(u.found.find("PerformanceCounter +0.0 ppm without a 99.9 % bound"), std::string::npos)
        << u.found;
}

// The final line less the breaks and the drift is where the clock stood at the start, and what the
// end adds: the platform's lead at the end is its lead at the start. It once had to lie anywhere
// from -250 to +100 ms; every case marked "loose" passed then.
TEST(ReportAgainstSink, TheFinalLineIsTheStartOffsetTheBreaksTheDriftAndTheEnd) {
    const struct {
        const char* what;
        run_plan plan;
        bool passes;
        const char* found;
    } cases[] = {
        {"the end adds 5 ms",
         {{{tone_before_row(6), 170}}, {{6, 170}}},
         true,
         "PerformanceCounter 180 - 170 - +0 - +5 = +5 ms"},
        {"the end adds a drain look", {{}, {}, true, 0, 62}, true, "= +62 ms"},
        {"loose: the end adds 90 ms, more than a drain look",
         {{}, {}, true, 0, 90},
         false,
         "= +90 ms (off)"},
        {"loose: the cursor got 129 ms ahead of the sink at a break",
         {{{tone_before_row(6), 150}}, {{6, 150}}, true, 0, 5, 129},
         false,
         "= -124 ms (off)"},
        {"loose: the cursor got 40 ms ahead", {{}, {}, true, 0, 5, 40}, false, "= -35 ms (off)"},
        {"the sink's clock 200 ppm fast",
         {{}, {}, true, 200},
         true,
         "PerformanceCounter -10 - 0 - -20 - +5 = +5 ms"},
        {"a break before the first row is in the start offset",
         {{{1000, 80}}, {}},
         true,
         "PerformanceCounter 90 - 0 - +0 - +85 = +5 ms"},
    };
    for (const auto& c : cases) {
        const std::vector<verdict> v = against_sink(c.plan);
        EXPECT_EQ(v[3].passed, c.passes) << c.what << ": " << v[3].found;
        EXPECT_NE(v[3].found.find(c.found), std::string::npos) << c.what << ": " << v[3].found;
    }
    // The sink's drift left out of the truth: 40 ms the final line cannot account for.
    const made_sink_run fast = made_sink({{}, {}, true, 400});
    const verdict undrifted = report_against_sink(fast.rep, fast.a, fast.rec, {0, 0})[3];
    EXPECT_FALSE(undrifted.passed);
    EXPECT_NE(undrifted.found.find("PerformanceCounter -30 - 0 - +0 - +5 = -35 ms (off)"),
              std::string::npos)
        << undrifted.found;
}

// A platform that keeps sound queued in the server past its cursor (Wine, at the latency it asks
// for) goes on filling that queue at a break of the server: its cursor may stand still for up to
// the queue less than the sink was silent. At a stall of its own mixer the server plays the queue
// on: the sink is silent for up to the queue less than the cursor stood still, or not at all. The
// final line moves with the cursor. No more than the queue either way.
TEST(ReportAgainstSink, AQueuePastTheCursorMayTakeUpToItsLengthOfEachBreak) {
    const struct {
        const char* what;
        run_plan plan;
        double queue_ms;
        bool glitches_pass;
        bool final_line_passes;
    } cases[] = {
        {"151 ms of cursor for 170 of sink, 200 ms queued",
         {{{tone_before_row(6), 170}}, {{6, 151}}, true, 0, 5, 19},
         200,
         true,
         true},
        // The final line tells no 19 ms from the end's own 0 to 62.5 ms: the glitch verdict does.
        {"the same with nothing queued",
         {{{tone_before_row(6), 170}}, {{6, 151}}, true, 0, 5, 19},
         0,
         false,
         true},
        {"223 ms for 330 and 21 for 150, 200 ms queued",
         {{{tone_before_row(6), 330}, {tone_before_row(12), 150}},
          {{6, 223}, {12, 21}},
          true,
          0,
          5,
          236},
         200,
         true,
         true},
        {"a break within the queue shown by no glitch",
         {{{tone_before_row(9), 120}}, {}, true, 0, 5, 120},
         200,
         true,
         true},
        {"a break longer than the queue shown by no glitch",
         {{{tone_before_row(9), 320}}, {}, true, 0, 5, 320},
         200,
         false,
         false},
        {"a glitch 30 ms longer than its break: the mixer stalled and the queue played on",
         {{{tone_before_row(6), 170}}, {{6, 200}}, true, 0, 5, -30},
         200,
         true,
         true},
        {"a glitch of 120 ms and no break: a stall of the mixer the queue covered",
         {{}, {{9, 120}}, true, 0, 5, -120},
         200,
         true,
         true},
        {"a glitch of 300 ms and no break: more than the queue could cover",
         {{}, {{9, 300}}, true, 0, 5, -300},
         200,
         false,
         false},
        {"a cursor 250 ms short of a 400 ms break, 200 ms queued",
         {{{tone_before_row(6), 400}}, {{6, 150}}, true, 0, 5, 250},
         200,
         false,
         false},
    };
    for (const auto& c : cases) {
        const made_sink_run run = made_sink(c.plan);
        const std::vector<verdict> v =
            report_against_sink(run.rep, run.a, run.rec, {c.plan.truth_ppm, 0, c.queue_ms});
        ASSERT_EQ(v.size(), 4u);
        EXPECT_EQ(v[2].passed, c.glitches_pass) << c.what << ": " << v[2].found;
        EXPECT_EQ(v[3].passed, c.final_line_passes) << c.what << ": " << v[3].found;
    }
}

// ---- The report of a real run against a sink made here --------------------------------------

report wine_report(const char* file) {
    report_problem problem;
    const std::optional<report> r =
        parse_report(read_file(std::string(WINE_REPORTS) + "/" + file), &problem);
    if (!r) ADD_FAILURE() << file << ": " << problem.what;
    return r.value_or(report{});
}

TEST(ReportAgainstSink, TheStallOfARealRunMustBeWhereTheSinkBrokeOff) {
    // Under Wine the cursor stood still for 151 ms before row 6, after 24.9 s of tone.
    const report rep = wine_report("clean-latency-200ms.txt");
    const analysis a = analyse_report(rep);
    const sink_truth truth{0, 400};
    const std::vector<verdict> right = report_against_sink(
        rep, a, analyse_sink(sink_recording({{{24900 * ms_frames, 155 * ms_frames}}}), 400), truth);
    ASSERT_EQ(right.size(), 4u);
    for (const verdict& v : right) EXPECT_TRUE(v.passed) << verdicts_text(right);
    EXPECT_NE(right[2].found.find("row 6: glitch +151 ms, 1 break of 155 ms before row 6"),
              std::string::npos)
        << right[2].found;

    // The sink of that run really played 170 ms of silence there: Wine's cursor stood still 19 ms
    // less than its sink, and its lead over the sink grew by that. The check shows it.
    const std::vector<verdict> real = report_against_sink(
        rep, a, analyse_sink(sink_recording({{{24900 * ms_frames, 170 * ms_frames}}}), 400), truth);
    EXPECT_FALSE(real[2].passed) << real[2].found;
    EXPECT_NE(real[2].found.find("(differ by -19 ms)"), std::string::npos) << real[2].found;

    // Without that break, the glitch is the cursor's alone.
    const std::vector<verdict> unbroken =
        report_against_sink(rep, a, analyse_sink(sink_recording({}), 400), truth);
    EXPECT_TRUE(unbroken[0].passed) << verdicts_text(unbroken);
    EXPECT_FALSE(unbroken[2].passed) << verdicts_text(unbroken);
    EXPECT_NE(unbroken[2].found.find("no break of its own"), std::string::npos)
        << unbroken[2].found;

    // A drift that was not there misses the rates, and the final line less it is no start.
    const std::vector<verdict> drift = report_against_sink(
        rep, a, analyse_sink(sink_recording({{{24900 * ms_frames, 155 * ms_frames}}}), 400),
        {2000, 400});
    EXPECT_FALSE(drift[1].passed) << verdicts_text(drift);
    EXPECT_FALSE(drift[3].passed) << verdicts_text(drift);
}

// The real stall shortened to 35 ms: every clock 116 ms less from row 6 on, and on the final line.
// A glitch needs a break of its length within the tolerance, not merely a break beside it.
TEST(ReportAgainstSink, AGlitchOfARealRunNeedsABreakOfItsLength) {
    report rep = wine_report("clean-latency-200ms.txt");
    for (std::size_t k = 5; k < rep.rows.size(); ++k) {
        rep.rows[k].tick -= 116;
        rep.rows[k].time -= 116;
        rep.rows[k].counter -= 116;
    }
    rep.diff->tick -= 116;
    rep.diff->time -= 116;
    rep.diff->counter -= 116;
    const analysis a = analyse_report(rep);
    const struct {
        std::int64_t break_ms;  // of the sink, where the cursor stood still; 0: none
        bool passes;
    } cases[] = {{35, true}, {25, true}, {15, false}, {0, false}, {60, false}};
    for (const auto& c : cases) {
        sink_plan plan;
        if (c.break_ms > 0) plan.breaks = {{24900 * ms_frames, c.break_ms * ms_frames}};
        const std::vector<verdict> v =
            report_against_sink(rep, a, analyse_sink(sink_recording(plan), 400), {0, 400});
        EXPECT_EQ(v[2].passed, c.passes) << c.break_ms << " ms: " << v[2].found;
    }
    // A break far shorter than its glitch: the real 151 ms stall, 40 ms of sink.
    const report real = wine_report("clean-latency-200ms.txt");
    const std::vector<verdict> shorter = report_against_sink(
        real, analyse_report(real),
        analyse_sink(sink_recording({{{24900 * ms_frames, 40 * ms_frames}}}), 400), {0, 400});
    EXPECT_FALSE(shorter[2].passed) << shorter[2].found;
}

// Near the end a stall cannot be told from a row read late: a break before the last row need not
// show. A glitch a row before it, of another length, is still no picture of it.
TEST(ReportAgainstSink, ABreakBeforeTheLastRowNeedNotShowButNoOtherGlitchStandsForIt) {
    const report plain = wine_report("clean-latency-200ms.txt");
    const recording_report two_breaks = analyse_sink(
        sink_recording(
            {{{24900 * ms_frames, 155 * ms_frames}, {97920 * ms_frames, 170 * ms_frames}}}),
        400);
    const std::vector<verdict> unshown =
        report_against_sink(plain, analyse_report(plain), two_breaks, {0, 400});
    EXPECT_TRUE(unshown[2].passed) << unshown[2].found;

    // Rows 19 and 20 41 ms late: a glitch of 41 ms before row 19, where the sink broke 170 ms
    // before row 20 (seen under Wine).
    report rep = plain;
    for (std::size_t k = 18; k < rep.rows.size(); ++k) {
        rep.rows[k].tick += 41;
        rep.rows[k].time += 41;
        rep.rows[k].counter += 41;
    }
    rep.diff->tick += 41;
    rep.diff->time += 41;
    rep.diff->counter += 41;
    const analysis a = analyse_report(rep);
    const std::vector<verdict> v = report_against_sink(rep, a, two_breaks, {0, 400});
    EXPECT_FALSE(v[2].passed) << v[2].found;
    // Earlier in the run, the same glitch a row away from its break is no picture of it either.
    const std::vector<verdict> early =
        report_against_sink(rep, a,
                            analyse_sink(sink_recording({{{24900 * ms_frames, 155 * ms_frames},
                                                          {50000 * ms_frames, 170 * ms_frames}}}),
                                         400),
                            {0, 400});
    EXPECT_FALSE(early[2].passed) << early[2].found;
}

TEST(ReportAgainstSink, TheServersSpedUpClockIsTheTruthOfTheFastRun) {
    const report rep = wine_report("server-clock-200ppm-fast-no-break-lf.txt");
    const analysis a = analyse_report(rep);
    const recording_report rec = analyse_sink(sink_recording({}), 0);
    for (const verdict& v : report_against_sink(rep, a, rec, {200, 0}))
        EXPECT_TRUE(v.passed) << v.what << ": " << v.found;
    EXPECT_FALSE(report_against_sink(rep, a, rec, {0, 0})[1].passed);
}

// ---- The analyses ---------------------------------------------------------------------------

TEST(Analyses, TheWindowsTextMustMatchTheNativeLineByLine) {
    const std::string native = native_summary(analyse_report(wine_report("clean-no-break-lf.txt")));
    ASSERT_NE(native.find("== clockdrift-analyze: 20 rows, a complete run"), std::string::npos);
    std::string crlf;
    for (char c : native) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const verdict same = analyses_agree(crlf, native);
    EXPECT_TRUE(same.passed) << same.found;

    std::string changed = crlf;
    changed.replace(changed.find("-2.3 ppm"), 8, "-2.4 ppm");
    const verdict differs = analyses_agree(changed, native);
    EXPECT_FALSE(differs.passed);
    EXPECT_NE(differs.found.find("line "), std::string::npos) << differs.found;
    EXPECT_FALSE(analyses_agree("", native).passed);
    EXPECT_FALSE(analyses_agree(crlf + "one more line\r\n", native).passed);
}

TEST(Analyses, TheRateDifferenceOfTwoRunsSideBySide) {
    const analysis fast = analyse_report(wine_report("server-clock-200ppm-fast-no-break-lf.txt"));
    const analysis plain = analyse_report(wine_report("clean-no-break-lf.txt"));
    const verdict right = rate_difference(fast, plain, 200);
    EXPECT_TRUE(right.passed) << right.found;
    EXPECT_EQ(right.what, "rate difference: +200 ppm within the two 99.9 % bounds");
    EXPECT_NE(right.found.find("PerformanceCounter"), std::string::npos) << right.found;
    EXPECT_FALSE(rate_difference(fast, plain, 0).passed);
    EXPECT_FALSE(rate_difference(plain, fast, 200).passed) << "the sign matters";
    // A run whose cursor stalled between every two rows gives no rate to compare.
    const analysis stalled = analyse_report(wine_report("stalled-every-row.txt"));
    const verdict none = rate_difference(fast, stalled, 200);
    EXPECT_FALSE(none.passed);
    EXPECT_NE(none.found.find("no clock has a rate in both runs"), std::string::npos) << none.found;
}

// The two 99.9 % bounds added, and nothing more: a wander of 60 ppm once added to them let a
// difference 40 ppm off pass.
TEST(Analyses, TheRateDifferenceIsHeldToTheTwoStrictBoundsAlone) {
    auto rated = [](double ppm, double bound, std::optional<double> strict) {
        analysis a;
        for (clock_analysis& c : a.clocks) {
            c.name = "Time";
            c.card_ppm = ppm;
            c.bound_ppm = bound;
            c.strict_bound_ppm = strict;
        }
        return a;
    };
    const struct {
        const char* what;
        analysis fast;
        bool passes;
        const char* found;
    } cases[] = {
        {"on the truth", rated(200, 10, 16), true, "Time +200.0 - +0.0 = +200.0 +- 32.0 ppm"},
        {"beyond the 95 % bounds, within the 99.9 % ones", rated(225, 10, 16), true,
         "= +225.0 +- 32.0 ppm"},
        {"loose: 40 ppm off", rated(240, 10, 16), false, "= +240.0 +- 32.0 ppm (misses)"},
        {"no 99.9 % bound", rated(200, 10, std::nullopt), false,
         "Time no 99.9 % bound in the fast run"},
    };
    const analysis plain = rated(0, 10, 16);
    for (const auto& c : cases) {
        const verdict v = rate_difference(c.fast, plain, 200);
        EXPECT_EQ(v.passed, c.passes) << c.what << ": " << v.found;
        EXPECT_NE(v.found.find(c.found), std::string::npos) << c.what << ": " << v.found;
    }
}

}  // namespace
