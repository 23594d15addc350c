// clockdrift-analyze reading a trace as a process: told from a report by its first line, its exit
// status, its messages naming the line, standard input passed through unchanged, and the files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_process.h"
#include "synthetic_trace.h"
#include "trace_result_shape.h"
#include "xml_check.h"

namespace {

using args_t = std::vector<std::string>;

// A file in the test's scratch folder, removed with the test.
class trace_file {
   public:
    // The path joins TMPDIR (or /tmp when it is unset or empty), the process id and the name, so
    // concurrent test processes do not share files. Binary mode writes CRLF bytes unchanged, and
    // even an empty text creates the file.
    explicit trace_file(const std::string& name, const std::string& text = "") {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                "/analyzer_trace_test." + std::to_string(getpid()) + "." + name;
        std::ofstream(path_, std::ios::binary) << text;
    }
    // Removes the file when the object leaves scope, so each loop iteration's file is gone before
    // the next one of the same name is written.
    ~trace_file() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    std::string text() const {
        // Reads the whole file back as raw bytes; called after the process has ended, so it sees
        // what the program wrote.
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

   private:
    std::string path_;
};

std::string trace_with_end(const std::string& end) {
    // A 30-second trace with one 180 ms stall at second 12, so every case has a stall to report;
    // `end` picks the end line, and "" gives a trace without one.
    synthetic_trace s;
    s.seconds = 30;
    s.card_ppm = 41;
    s.wake_ms = 8;
    s.stalls = {{12, 180}};
    s.end = end;
    return trace_text(make_trace(s));
}

std::string with_crlf(const std::string& text) {
    std::string s;
    // Every LF becomes CRLF and all other bytes stay as they are, so the same trace can be checked
    // with Windows line endings.
    for (char c : text) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
}

TEST(TraceExitStatus, ZeroForACompleteTraceOneForOneThatStoppedShort) {
    const std::string complete = trace_with_end("complete");
    const std::string unended = trace_with_end("");
    const struct {
        const char* what;
        std::string text;
        int status;
        const char* says;
    } cases[] = {
        {"complete, LF", complete, 0, "of sound, a complete run"},
        {"complete, CRLF", with_crlf(complete), 0, "of sound, a complete run"},
        {"interrupted", trace_with_end("interrupted"), 1, "it was interrupted"},
        {"failed", trace_with_end("failed on PCM_PLAY::push()"), 1,
         "it ended: failed on PCM_PLAY::push()"},
        {"no end line", unended, 1, "stops without its end line"},
        {"cut within a row", unended.substr(0, unended.size() - 5), 1,
         "stops without its end line"},
    };
    // Status 0 only for a complete end and 1 for any other ending, stderr stays empty either way,
    // and the stall at 12 s is still reported; the cut case drops the last five bytes, leaving a
    // partial row.
    for (const auto& c : cases) {
        trace_file file("trace.txt", c.text);
        const process_result r = run_process(CLOCKDRIFT_ANALYZE, {file.path()});
        ASSERT_TRUE(r.exited) << c.what << ": " << r.how_it_ended();
        EXPECT_EQ(r.exit_status, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("at 12."), std::string::npos) << c.what << ": the stall\n" << r.out;
    }
}

TEST(TraceExitStatus, TwoForALineThatCannotBelongWithTheLineAndWhatWasExpected) {
    const std::string good = trace_with_end("complete");
    std::string bad_row = good;
    const std::size_t fifth = [&] {
        std::size_t at = 0;
        for (int line = 1; line < 5; ++line) at = good.find('\n', at) + 1;
        return at;
    }();
    bad_row.insert(fifth, "12\t3\n");
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"another version", "# clockdrift-trace 7 platform=sim rate=48000 counter_hz=0\n",
         "line 1: expected the header \"# clockdrift-trace 1"},
        {"a bad fifth line", bad_row, "line 5: expected FRAMES<TAB>TICK<TAB>TIME<TAB>COUNTER"},
        {"a line of a megabyte", good.substr(0, fifth) + std::string(1 << 20, '9') + "\n",
         "line 5: a line longer than a trace's lines"},
    };
    for (const auto& c : cases) {
        trace_file file("bad.txt", c.text);
        // Each bad text is run both as a file and on standard input. The message must begin
        // stderr, naming the path or "standard input". On standard input, stdout must echo the
        // input whole even though reading failed; from a file, stdout stays empty.
        for (bool from_stdin : {false, true}) {
            const process_result r = from_stdin
                                         ? run_process_with_input(CLOCKDRIFT_ANALYZE, {}, c.text)
                                         : run_process(CLOCKDRIFT_ANALYZE, {file.path()});
            ASSERT_TRUE(r.exited) << c.what << ": " << r.how_it_ended();
            EXPECT_EQ(r.exit_status, 2) << c.what;
            const std::string source = from_stdin ? "standard input" : file.path();
            EXPECT_EQ(r.err.find("clockdrift-analyze: " + source + ": " + c.message), 0u)
                << c.what << ": " << r.err;
            EXPECT_EQ(r.out, from_stdin ? c.text : "") << c.what << ": passed through whole";
        }
    }
}

// From standard input the trace comes back out byte for byte before the analysis, and the files
// hold the trace's JSON and a well-formed plot.
TEST(TraceFiles, StandardInputPassesThroughAndTheFilesAreWritten) {
    // CRLF input checks that the pass-through keeps carriage returns.
    const std::string text = with_crlf(trace_with_end("complete"));
    trace_file json("t.json");
    trace_file svg("t.svg");
    const process_result r = run_process_with_input(
        CLOCKDRIFT_ANALYZE, {"-", "--json", json.path(), "--svg", svg.path()}, text);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_GE(r.out.size(), text.size());
    // stdout must begin with exactly the input bytes; the heading is searched only after them, so
    // a match inside the echoed trace does not count.
    EXPECT_EQ(r.out.substr(0, text.size()), text);
    EXPECT_NE(r.out.find("== clockdrift-analyze: a trace of ", text.size()), std::string::npos);
    EXPECT_EQ(trace_result_shape_problem(json.text()), "") << json.text();
    EXPECT_EQ(xml_problem(svg.text()), "");
    // The first glitch's s must begin with 12., the stall placed at second 12.
    EXPECT_NE(json.text().find("\"glitches\": [\n    {\"s\": 12."), std::string::npos)
        << json.text();
}

}  // namespace
