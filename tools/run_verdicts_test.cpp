// The verdicts on real runs, on runs recorded the way the scripts leave them (tests/runs: complete,
// failed, hung and crashed runs under Wine and through ALSA), on reports of real runs under Wine
// (analyzer/tests/wine) held against recordings made here, and the table they are asked by.
#include "run_verdicts.h"

#include <gtest/gtest.h>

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
        "fast    alsa complete  truth=200 wander=5 short=0 absorb=0\n"
        "killed  alsa server-lost   limit=115000\n"
        "frozen  alsa server-frozen limit=115000 after-error=5000\n"
        "\t\n"
        "none    alsa init-fails    # no server at all\n"
        "opening alsa init-fails limit=130000 error=PCM_PLAY::init()\n"
        "DIFF fast plain 200 wander=3\n";
    std::vector<table_problem> problems;
    const std::optional<run_table> t = parse_run_table(text, &problems);
    ASSERT_TRUE(t) << problems[0].line << ": " << problems[0].what;
    ASSERT_EQ(t->runs.size(), 6u);
    const run_entry& fast = t->runs[1];
    EXPECT_EQ(fast.line, 3u);
    EXPECT_EQ(fast.on, platform::alsa);
    EXPECT_EQ(fast.truth_ppm, 200);
    EXPECT_EQ(fast.wander_ppm, 5);
    EXPECT_FALSE(fast.limit_ms);
    EXPECT_EQ(t->runs[3].expect, expectation::server_frozen);
    EXPECT_EQ(t->runs[3].after_error_ms, 5000);
    EXPECT_EQ(t->runs[4].limit_ms, 10000) << "init-fails has a limit of its own";
    EXPECT_EQ(t->runs[5].limit_ms, 130000);
    ASSERT_EQ(t->differences.size(), 1u);
    EXPECT_EQ(t->differences[0].fast, "fast");
    EXPECT_EQ(t->differences[0].ppm, 200);
    EXPECT_EQ(t->differences[0].wander_ppm, 3);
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
        {"a wine archive holds=a,,b", "bad value for holds"},
        {"a wine archive", "archive needs holds="},
        {"DIFF a b", "expected DIFF FAST PLAIN PPM"},
        {"DIFF a b 200 slack=3", "expected wander=PPM"},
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

report wine_report(const char* file) {
    report_problem problem;
    const std::optional<report> r =
        parse_report(read_file(std::string(WINE_REPORTS) + "/" + file), &problem);
    if (!r) ADD_FAILURE() << file << ": " << problem.what;
    return r.value_or(report{});
}

TEST(ReportAgainstSink, TheStallOfARealRunMustBeWhereTheSinkBrokeOff) {
    // Under Wine the cursor stood still for 151 ms before row 6, where the sink played 170 ms of
    // silence after 24.9 s of tone.
    const report rep = wine_report("clean-latency-200ms.txt");
    const analysis a = analyse_report(rep);
    const sink_truth truth{0, 400, 30, 250};
    const std::vector<verdict> right = report_against_sink(
        rep, a, analyse_sink(sink_recording({{{24900 * ms_frames, 170 * ms_frames}}}), 400), truth);
    ASSERT_EQ(right.size(), 4u);
    for (const verdict& v : right) EXPECT_TRUE(v.passed) << verdicts_text(right);
    EXPECT_NE(right[2].found.find("row 6: sink 170, glitch +151 ms"), std::string::npos)
        << right[2].found;
    EXPECT_NE(right[3].found.find("PerformanceCounter 105 - 170 - -0 = -65 ms"), std::string::npos)
        << right[3].found;

    // Without that break, the glitch is the cursor's alone.
    const std::vector<verdict> unbroken =
        report_against_sink(rep, a, analyse_sink(sink_recording({}), 400), truth);
    EXPECT_TRUE(unbroken[0].passed) << verdicts_text(unbroken);
    EXPECT_FALSE(unbroken[2].passed) << verdicts_text(unbroken);
    EXPECT_NE(unbroken[2].found.find("(differ)"), std::string::npos) << unbroken[2].found;

    // A drift that was not there misses the rates, and the final line less it is no lead.
    const std::vector<verdict> drift = report_against_sink(
        rep, a, analyse_sink(sink_recording({{{24900 * ms_frames, 170 * ms_frames}}}), 400),
        {2000, 400, 30, 250});
    EXPECT_FALSE(drift[1].passed) << verdicts_text(drift);
    EXPECT_FALSE(drift[3].passed) << verdicts_text(drift);
}

// The platform's mixer may stand still longer than the sink goes silent, by what the server had
// queued: a glitch needs a break beside it, of any length, but not one far shorter.
TEST(ReportAgainstSink, AGlitchNeedsABreakBesideItNotOneOfItsLength) {
    // The real run's 151 ms stall before row 6 made a 35 ms one: every clock 116 ms less from
    // row 6 on, and on the final line.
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
    const sink_truth truth{0, 400, 30, 250};
    const struct {
        std::int64_t break_ms;  // of the sink, where the cursor stood still; 0: none
        bool passes;
    } cases[] = {{20, true}, {35, true}, {0, false}};
    for (const auto& c : cases) {
        sink_plan plan;
        if (c.break_ms > 0) plan.breaks = {{24900 * ms_frames, c.break_ms * ms_frames}};
        const std::vector<verdict> v =
            report_against_sink(rep, a, analyse_sink(sink_recording(plan), 400), truth);
        EXPECT_EQ(v[2].passed, c.passes) << c.break_ms << " ms: " << v[2].found;
    }
    // A break far shorter than its glitch is another matter: the real 151 ms stall, 40 ms of sink.
    const report real = wine_report("clean-latency-200ms.txt");
    const std::vector<verdict> shorter = report_against_sink(
        real, analyse_report(real),
        analyse_sink(sink_recording({{{24900 * ms_frames, 40 * ms_frames}}}), 400), truth);
    EXPECT_FALSE(shorter[2].passed) << shorter[2].found;
}

// Near the end a stall cannot be told from a row read late: a break before the last row may show
// as a glitch before the one before it.
TEST(ReportAgainstSink, ABreakBeforeTheLastRowMayShowBeforeTheRowBefore) {
    report rep = wine_report("clean-latency-200ms.txt");
    for (std::size_t k = 18; k < rep.rows.size(); ++k) {
        rep.rows[k].tick += 41;
        rep.rows[k].time += 41;
        rep.rows[k].counter += 41;
    }
    rep.diff->tick += 41;
    rep.diff->time += 41;
    rep.diff->counter += 41;
    const analysis a = analyse_report(rep);
    const sink_truth truth{0, 400, 30, 250};
    const std::vector<verdict> v =
        report_against_sink(rep, a,
                            analyse_sink(sink_recording({{{24900 * ms_frames, 170 * ms_frames},
                                                          {97920 * ms_frames, 170 * ms_frames}}}),
                                         400),
                            truth);
    EXPECT_TRUE(v[2].passed) << v[2].found;
    // Earlier in the run, the same glitch a row away from its break is another matter.
    const std::vector<verdict> early =
        report_against_sink(rep, a,
                            analyse_sink(sink_recording({{{24900 * ms_frames, 170 * ms_frames},
                                                          {50000 * ms_frames, 170 * ms_frames}}}),
                                         400),
                            truth);
    EXPECT_FALSE(early[2].passed) << early[2].found;
}

TEST(ReportAgainstSink, TheServersSpedUpClockIsTheTruthOfTheFastRun) {
    const report rep = wine_report("server-clock-200ppm-fast-no-break-lf.txt");
    const analysis a = analyse_report(rep);
    const recording_report rec = analyse_sink(sink_recording({}), 0);
    for (const verdict& v : report_against_sink(rep, a, rec, {200, 0, 60, 0}))
        EXPECT_TRUE(v.passed) << v.what << ": " << v.found;
    EXPECT_FALSE(report_against_sink(rep, a, rec, {0, 0, 0, 0})[1].passed);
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
    const verdict right = rate_difference(fast, plain, 200, 0);
    EXPECT_TRUE(right.passed) << right.found;
    EXPECT_NE(right.found.find("PerformanceCounter"), std::string::npos) << right.found;
    EXPECT_FALSE(rate_difference(fast, plain, 0, 0).passed);
    EXPECT_FALSE(rate_difference(plain, fast, 200, 0).passed) << "the sign matters";
    // A run whose cursor stalled between every two rows gives no rate to compare.
    const analysis stalled = analyse_report(wine_report("stalled-every-row.txt"));
    const verdict none = rate_difference(fast, stalled, 200, 0);
    EXPECT_FALSE(none.passed);
    EXPECT_NE(none.found.find("no clock has a rate in both runs"), std::string::npos) << none.found;
}

}  // namespace
