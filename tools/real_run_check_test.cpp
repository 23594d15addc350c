// real_run_check as the scripts call it: on tables of the recorded runs in tests/runs, on a
// recorded run with its sink made here, and on tables and folders it cannot use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_format.h"
#include "run_process.h"
#include "scratch_folder.h"
#include "tone.h"

namespace {

// The folder of recorded runs, with their tables, given by the build as RECORDED_RUNS.
const std::string runs = RECORDED_RUNS;

// getline drops each '\n', so a final newline adds no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A line shorter than the prefix compares unequal, so it never counts as starting with it.
bool starts(const std::string& line, const std::string& prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

// Runs the checker as its own process, with the two arguments the scripts give it.
process_result check(const std::string& table, const std::string& folder) {
    return run_process(REAL_RUN_CHECK, {table, folder});
}

// A scratch folder of its own per test, gone at the end.
struct scratch : scratch_folder {
    scratch() : scratch_folder("real_run_check_test") {}
    // Copies a recorded run's three text files under a new name. The .raw is left out; each test
    // writes its own where it needs one.
    void copy_run(const std::string& from, const std::string& to) const {
        for (const char* ext : {".out", ".err", ".status"}) {
            std::ifstream in(runs + "/" + from + ext, std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            write(to + ext, s.str());
        }
    }
};

TEST(RealRunCheck, RunsAsTheyShouldHaveGonePass) {
    const process_result r = check(runs + "/all-pass.table", runs);
    ASSERT_TRUE(r.exited) << r.how_it_ended();
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    // All 13 verdicts pass: every line before the tally begins "PASS  ", and stderr stays empty.
    EXPECT_EQ(lines.back(), "13 passed, 0 failed");
    for (std::size_t k = 0; k + 1 < lines.size(); ++k)
        EXPECT_TRUE(starts(lines[k], "PASS  ")) << lines[k];
    EXPECT_EQ(r.err, "");
}

TEST(RealRunCheck, FaultsFailEachWithWhatWasFoundAndTheRestStillCount) {
    const process_result r = check(runs + "/faults.table", runs);
    EXPECT_EQ(r.exit_status, 1) << r.how_it_ended() << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // One failing run does not stop the rest: 10 verdict lines and the tally.
    ASSERT_EQ(lines.size(), 11u) << r.out;
    EXPECT_EQ(lines[0],
              "FAIL  wine-hang: the program ends cleanly in time: hung: ended by timeout after "
              "115.004 s");
    EXPECT_TRUE(starts(lines[1], "FAIL  wine-139-before-error:"));
    EXPECT_TRUE(starts(lines[5], "FAIL  alsa-stray-line: stand"));
    EXPECT_TRUE(starts(lines[9], "FAIL  wine-complete: ends within 100.000 s "));
    EXPECT_EQ(lines.back(), "6 passed, 4 failed");
}

TEST(RealRunCheck, WhatCannotBeUsedIsNamedWithExitStatus2) {
    const scratch s;
    ASSERT_FALSE(s.path.empty());
    s.write("bad.table", "# runs\nwine-complete wine complete\nwine-hang wine hangs\nx\n");
    s.write("missing.table", "wine-complete wine complete\nvanished wine complete\n");
    // truth= makes a .raw required, and none is written for this run.
    s.write("unrecorded.table", "wine-complete wine complete truth=0\n");
    s.write("noanalysis.table", "wine-complete wine complete windows-analysis=a.txt\n");
    s.copy_run("wine-complete", "wine-complete");
    s.copy_run("wine-complete", "stampless");
    // Overwriting the copied .err leaves no stamp reading in it, so read_run must refuse the run.
    s.write("stampless.err", "ALSA lib conf.c: no stamp\n");
    s.write("stampless.table", "stampless alsa complete\n");
    // A pipe that nobody writes to would hold a reader for ever.
    s.copy_run("wine-complete", "fifo");
    // The checker must refuse a FIFO as not a regular file, not open it: no one writes to it, so
    // reading would block.
    ASSERT_EQ(mkfifo((s.path + "/fifo.raw").c_str(), 0600), 0);
    s.write("fifo.table", "fifo wine complete truth=0\n");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> said;  // on standard error, in this order
    } cases[] = {
        {{s.path + "/bad.table", s.path},
         {s.path + "/bad.table:3: unknown expectation 'hangs'",
          s.path + "/bad.table:4: expected NAME PLATFORM EXPECTATION"}},
        {{s.path + "/missing.table", s.path}, {s.path + "/vanished.out: No such file"}},
        {{s.path + "/unrecorded.table", s.path},
         {s.path + "/wine-complete.raw: No such file or directory (a recorded run"}},
        {{s.path + "/fifo.table", s.path}, {s.path + "/fifo.raw: not a regular file"}},
        {{s.path + "/noanalysis.table", s.path}, {s.path + "/a.txt: No such file"}},
        {{s.path + "/stampless.table", s.path},
         {s.path + "/stampless.err: line 1: expected a $EPOCHREALTIME reading"}},
        {{s.path + "/none.table", s.path}, {s.path + "/none.table: No such file"}},
        {{s.path, s.path}, {s.path + ": not a regular file"}},
        {{s.path + "/bad.table"}, {"usage: "}},
    };
    for (const auto& c : cases) {
        const process_result r = run_process(REAL_RUN_CHECK, c.args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_TRUE(r.exited) << r.how_it_ended();
        EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
        EXPECT_EQ(r.out, "") << "nothing judged from what cannot be used";
        // `at` moves forward past each match, so the messages must appear in the listed order.
        // Once one is missing, every later search starts from npos and fails too.
        std::size_t at = 0;
        for (const std::string& said : c.said) {
            at = r.err.find(said, at);
            EXPECT_NE(at, std::string::npos) << said << " in:\n" << r.err;
        }
    }
}

// A sink's recording of the whole tone, with half a second of silence on either side.
std::string whole_tone_recording() {
    // Half a second of silence is 48000 * frame_bytes / 2 bytes, 24000 frames at 48 kHz, on each
    // side of `pushes` back-to-back copies of the block.
    static unsigned char block[tone_bytes];
    make_tone(block);
    std::string raw(48000 * frame_bytes / 2, '\0');
    for (int k = 0; k < pushes; ++k) raw.append(reinterpret_cast<const char*>(block), tone_bytes);
    raw.append(48000 * frame_bytes / 2, '\0');
    return raw;
}

// A plain and a fast run side by side, both recorded whole, with the Windows analysis of one:
// every verdict on a recorded run comes out of the one program.
TEST(RealRunCheck, RecordedRunsAndTheirRateDifference) {
    const scratch s;
    ASSERT_FALSE(s.path.empty());
    // Both runs get the same recording. fast.out is a Wine report whose server clock ran 200 ppm
    // fast, and plain's Windows analysis is the native analyzer's own output, so that comparison
    // must pass.
    const std::string raw = whole_tone_recording();
    s.write("plain.raw", raw);
    s.write("fast.raw", raw);
    s.copy_run("alsa-complete", "plain");
    s.copy_run("alsa-complete", "fast");
    std::ifstream fast_report(std::string(WINE_REPORTS) +
                              "/server-clock-200ppm-fast-no-break-lf.txt");
    std::ostringstream text;
    text << fast_report.rdbuf();
    s.write("fast.out", text.str());
    const process_result native = run_process(CLOCKDRIFT_ANALYZE, {runs + "/alsa-complete.out"});
    s.write("plain.analysis-win", native.out);
    s.write("runs.table",
            "plain alsa complete truth=0 windows-analysis=plain.analysis-win\n"
            "fast  alsa complete truth=200\n"
            "DIFF fast plain 200\n"
            "DIFF plain fast 200\n");
    const process_result r = check(s.path + "/runs.table", s.path);
    EXPECT_EQ(r.exit_status, 1) << r.how_it_ended() << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 22u) << r.out;
    EXPECT_TRUE(starts(lines[4], "PASS  plain: whole tone: every")) << lines[4];
    EXPECT_NE(lines[4].find("0 breaks, 0 ms in all; the last 0 ms of the tone missing"),
              std::string::npos)
        << lines[4];
    EXPECT_TRUE(starts(lines[9], "PASS  plain: clockdrift-analyze.exe agrees with the nati"));
    EXPECT_TRUE(starts(lines[19], "PASS  fast - plain: rate difference: +200 ppm within"));
    EXPECT_TRUE(starts(lines[20], "FAIL  plain - fast: "));
    EXPECT_EQ(lines.back(), "20 passed, 1 failed") << r.out;
}

// Arrivals of a recording of a sink that plays `ppm` fast: a read every 10 ms, up to 5 ms late.
std::string arrivals_at(double ppm) {
    std::string text;
    // 10500 reads 10 ms apart, 105 s in all. Each read reports whole frames at 48000 * (1 + ppm *
    // 1e-6) per second and comes (k % 7) * 0.7 ms late, 0 to 4.2 ms. At k = 100 and ppm 300: 48014
    // frames, stamped 7000000000 + 1001400000 ns.
    for (int k = 1; k <= 10500; ++k) {
        const double t = k * 0.01;
        const auto bytes = static_cast<long long>(t * 48000 * (1 + ppm * 1e-6)) * frame_bytes;
        text +=
            std::to_string(7000000000LL + static_cast<long long>((t + (k % 7) * 0.0007) * 1e9)) +
            " " + std::to_string(bytes) + "\n";
    }
    return text;
}

// With pace=, the rates are held to the sink's pace as its recording's arrivals measure it, not
// to the rate its clock was set to; arrivals that cannot be read are named.
TEST(RealRunCheck, TheSinksMeasuredPaceIsTheTruth) {
    const scratch s;
    ASSERT_FALSE(s.path.empty());
    const std::string raw = whole_tone_recording();
    // The two runs share recording and report, and the table sets both to truth=0. Only the stamps
    // differ: steady's at 0 ppm, fast's at 300. So steady's rates pass against +0.0, and fast's
    // fail against the measured +300.0.
    for (const char* name : {"steady", "fast"}) {
        s.write(std::string(name) + ".raw", raw);
        s.copy_run("alsa-complete", name);
    }
    s.write("steady.stamps", arrivals_at(0));
    s.write("fast.stamps", arrivals_at(300));
    s.write("runs.table",
            "steady alsa complete truth=0 pace=steady.stamps\n"
            "fast   alsa complete truth=0 pace=fast.stamps\n");
    const process_result r = check(s.path + "/runs.table", s.path);
    EXPECT_EQ(r.exit_status, 1) << r.how_it_ended() << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    const auto line_of = [&](const std::string& prefix) {
        for (const std::string& line : lines)
            if (starts(line, prefix)) return line;
        return std::string("(no line starting '") + prefix + "')";
    };
    EXPECT_TRUE(starts(line_of("PASS  fast: the sink's pace"),
                       "PASS  fast: the sink's pace, measured from its recording's arrival times: "
                       "+300.0 +- "));
    EXPECT_TRUE(starts(line_of("PASS  steady: rates:"),
                       "PASS  steady: rates: the truth within each 99.9 % bound, no rate only "
                       "where the sink broke off between most rows: truly +0.0 +- "))
        << r.out;
    EXPECT_NE(line_of("FAIL  fast: rates:").find("truly +300.0 +- "), std::string::npos) << r.out;

    s.write("fast.stamps", "7000000000 4\n6000000000 8\n");
    const process_result bad = check(s.path + "/runs.table", s.path);
    EXPECT_EQ(bad.exit_status, 2) << bad.out;
    EXPECT_NE(bad.err.find(s.path + "/fast.stamps: line 2: time goes backwards"), std::string::npos)
        << bad.err;
    const std::string all = arrivals_at(0);
    std::size_t cut = 0;
    // Keeps the first 1500 arrivals, 15 s of them. That is readable, so the run is still judged,
    // but measured_pace fails on the short span as a FAIL line rather than exit 2.
    for (int line = 0; line < 1500; ++line) cut = all.find('\n', cut) + 1;  // 15 s
    s.write("fast.stamps", all.substr(0, cut));
    const process_result short_one = check(s.path + "/runs.table", s.path);
    EXPECT_NE(short_one.out.find("FAIL  fast: the sink's pace, measured from its recording's "
                                 "arrival times: the arrivals span"),
              std::string::npos)
        << short_one.out << short_one.err;
}

}  // namespace
