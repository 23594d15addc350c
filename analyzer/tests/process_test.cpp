// clockdrift-analyze as a process: its exit status, its messages, standard input passed through
// unchanged and as it comes, and the files it writes. The reports come from clockdrift-sim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"
#include "result_shape.h"
#include "run_process.h"
#include "xml_check.h"

namespace {

using args_t = std::vector<std::string>;

// Runs the simulator built at CLOCKDRIFT_SIM and keeps only its standard output.
std::string sim_output(const args_t& args) { return run_process(CLOCKDRIFT_SIM, args).out; }

// Passing input sends that text to the analyzer's standard input; the args then name no file or
// just -.
process_result analyze(const args_t& args, const std::string* input = nullptr) {
    return input ? run_process_with_input(CLOCKDRIFT_ANALYZE, args, *input)
                 : run_process(CLOCKDRIFT_ANALYZE, args);
}

// A file in the test's own scratch folder, removed with the test.
class scratch_file {
   public:
    // The process id keeps concurrent test processes apart and name keeps files within one test
    // apart; TMPDIR is used only when it is set and non-empty.
    explicit scratch_file(const std::string& name, const std::string& text = "") {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/analyzer_test." +
                std::to_string(getpid()) + "." + name;
        // The file is written even when the text is empty, so it exists for the analyzer to open.
        std::ofstream(path_, std::ios::binary) << text;
    }
    // Removes the file when the object leaves scope, which also happens after a failed ASSERT
    // returns from the test.
    ~scratch_file() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    // Reads the whole file back as bytes, for files the analyzer wrote.
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

   private:
    std::string path_;
};

// Turns every LF into CRLF; a CR already present is kept, so CRLF input would become CR CR LF.
std::string with_crlf(const std::string& text) {
    std::string s;
    for (char c : text) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
}

// A function-local static, so the simulator runs once per test process and every test shares the
// same report.
const std::string& complete_run() {
    static const std::string out = sim_output({"--card-ppm", "41", "--cursor-lead", "37"});
    return out;
}

TEST(ExitStatus, ZeroForACompleteReportOneForACutOne) {
    // The device goes away 60 s in: rows 1 to 11, then the error line on standard error.
    const process_result failed = run_process(CLOCKDRIFT_SIM, {"--stop-device-at", "60"});
    ASSERT_NE(failed.err, "");
    struct {
        const char* what;
        std::string report;
        int status;
        const char* says;
    } const cases[] = {
        {"complete, LF", complete_run(), 0, "20 rows, a complete run"},
        {"complete, CRLF", with_crlf(complete_run()), 0, "20 rows, a complete run"},
        {"failed, error line at the end", failed.out + failed.err, 1, "it failed on"},
        {"failed, error line first", failed.err + failed.out, 1, "it failed on"},
        {"twelve rows and no more", complete_run().substr(0, complete_run().find("\t64.")), 1,
         "the table stops at row 12 of 20"},
    };
    // Each report is given as a file, so none of it is echoed. Exit status 0 or 1 separates
    // complete reports from cut ones, and standard error stays empty either way because the cut is
    // described in the summary.
    for (const auto& c : cases) {
        scratch_file file("report.txt", c.report);
        const process_result r = analyze({file.path()});
        // After a crash or a signal, exit_status has no meaning, so the test stops here.
        ASSERT_TRUE(r.exited) << c.what << ": " << r.how_it_ended();
        EXPECT_EQ(r.exit_status, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out.find(report_banner_line1), std::string::npos) << "a file is not echoed";
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << "\n" << r.out;
    }
}

TEST(ExitStatus, TwoForWhatIsNoReportWithTheLineAndWhatWasExpected) {
    std::string bad_row = complete_run();
    bad_row.replace(bad_row.find("\t19."), 4, "\t19,");
    struct {
        const char* what;
        std::string input;
        const char* message;
    } const cases[] = {
        {"empty", "", "the input is empty"},
        {"a shell script", "#!/bin/sh\necho hi\n", "line 1: expected the first banner line"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "line 1: expected"},
        {"a bad fourth row", bad_row, "line 7: expected table row 4 of 20"},
        {"a line of two megabytes",
         std::string(report_banner_line1) + "\n" + std::string(2 << 20, 'x') + "\n",
         "line 2: expected the second banner line"},
    };
    // Each input is tried as a file and then on standard input. The 2 MiB line checks that an
    // overlong line is reported by its number like any other line.
    for (const auto& c : cases) {
        scratch_file file("bad.txt", c.input);
        for (bool from_stdin : {false, true}) {
            const process_result r = from_stdin ? analyze({}, &c.input) : analyze({file.path()});
            ASSERT_TRUE(r.exited) << c.what << ": " << r.how_it_ended();
            EXPECT_EQ(r.exit_status, 2) << c.what;
            const std::string source = from_stdin ? "standard input" : file.path();
            // The message must begin with the program name and the source, which is the file path
            // or the words standard input.
            EXPECT_EQ(r.err.find("clockdrift-analyze: " + source + ": "), 0u) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
            EXPECT_EQ(r.err.back(), '\n');
            // Standard input is echoed whole even when it is not a report, while a file gives no
            // standard output at all.
            EXPECT_EQ(r.out, from_stdin ? c.input : "") << c.what << ": passed through whole";
        }
    }
}

// Bad options, a second file, an input that cannot be opened and an output that cannot be written
// all give status 2 and name the cause on standard error; --help alone gives status 0 with the
// usage line first.
TEST(ExitStatus, TwoForOptionsAndFilesItCannotUse) {
    scratch_file report("ok.txt", complete_run());
    struct {
        args_t args;
        const char* message;
    } const cases[] = {
        {{"--svg"}, "--svg needs a file name"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{report.path(), report.path()}, "one report at a time"},
        {{"/nonexistent/report.txt"}, "cannot open /nonexistent/report.txt"},
        {{report.path(), "--json", "/nonexistent/dir/r.json"},
         "cannot write /nonexistent/dir/r.json"},
    };
    for (const auto& c : cases) {
        const process_result r = analyze(c.args);
        EXPECT_EQ(r.exit_status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const process_result help = analyze({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(
        help.out.find("usage: clockdrift-analyze [FILE] [--svg PLOT.svg] [--json RESULT.json]"),
        0u);
}

// From standard input the report comes back out byte for byte, whatever its line ends, before the
// analysis.
TEST(StandardInput, PassesEveryByteThroughUnchanged) {
    // Dropping the final LF checks that a last line without one is still passed through and read.
    const std::string cut = complete_run().substr(0, complete_run().size() - 1);  // no last LF
    for (const std::string& input : {complete_run(), with_crlf(complete_run()), cut}) {
        // No arguments and a lone - both mean standard input.
        for (const args_t& args : {args_t{}, args_t{"-"}}) {
            const process_result r = analyze(args, &input);
            EXPECT_EQ(r.exit_status, 0) << r.err;
            ASSERT_GE(r.out.size(), input.size());
            EXPECT_EQ(r.out.substr(0, input.size()), input);
            // The summary must come after the echoed input, not inside it.
            EXPECT_NE(r.out.find("== clockdrift-analyze: 20 rows", input.size()),
                      std::string::npos);
        }
    }
}

// `clockdrift | clockdrift-analyze` shows each row as it comes: a line written to the pipe comes
// out before the next is written. A wait of 30 s for it only catches a hang, it times nothing.
TEST(StandardInput, PassesEachLineOnAsItComes) {
    // A pipe in each direction, built by hand so the test can write one line and wait for its echo
    // before writing the next.
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's standard input and output become pipe ends, and all four original
        // descriptors are then closed, so that the parent's close of its write end reaches the
        // analyzer as end of input.
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
        execl(CLOCKDRIFT_ANALYZE, CLOCKDRIFT_ANALYZE, static_cast<char*>(nullptr));
        // _exit rather than exit, so a failed exec does not run the test framework's exit handlers
        // in the child copy of the test process.
        _exit(127);
    }
    // The parent closes the ends it does not use; if from_child[1] stayed open here, the final
    // read loop would never see end of file.
    close(to_child[0]);
    close(from_child[1]);
    // If the analyzer exits early, writes then fail with EPIPE instead of killing the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    std::istringstream lines(complete_run());
    std::string line;
    std::string out;
    while (std::getline(lines, line)) {
        line += '\n';
        ASSERT_EQ(write(to_child[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        // Reads until the output has grown by exactly this line's length, since one read may
        // return only part of a line.
        const std::size_t want = out.size() + line.size();
        while (out.size() < want) {
            pollfd p{from_child[0], POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 30000), 1) << "no echo of: " << line;
            char buffer[4096];
            const ssize_t n = read(from_child[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            out.append(buffer, static_cast<std::size_t>(n));
        }
        // The newest bytes of the output must be the line just written.
        EXPECT_EQ(out.substr(out.size() - line.size()), line);
    }
    // Closing the write end gives the analyzer end of input; it then writes its summary and exits,
    // and the loop reads until the analyzer's output closes.
    close(to_child[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(from_child[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(from_child[0]);
    int status = 0;
    // Reaps the child so that its exit status can be checked.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(out.find("== clockdrift-analyze: 20 rows, a complete run"), std::string::npos);
}

TEST(Files, JsonHoldsExactlyTheFieldsAndSvgIsWellFormed) {
    // A second report, with a negative rate, a stall and a performance counter frequency of 0.
    const std::string stalled = sim_output(
        {"--card-ppm", "-120", "--cursor-lead", "40", "--stall", "40.5:31", "--qpc-freq", "0"});
    for (const std::string& input : {complete_run(), stalled}) {
        scratch_file json("r.json");
        scratch_file svg("r.svg");
        // The options stand both before and after the -, so their order must not matter.
        const process_result r = analyze({"--json", json.path(), "-", "--svg", svg.path()}, &input);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(result_shape_problem(json.text()), "") << json.text();
        EXPECT_EQ(xml_problem(svg.text()), "");
        // The svg element must start at a fixed byte offset, which pins down everything that
        // precedes it.
        EXPECT_EQ(svg.text().find("<svg xmlns=\"http://www.w3.org/2000/svg\""), 39u);
    }
    scratch_file json("s.json");
    scratch_file report("s.txt", stalled);
    // The same stalled report again, this time from a file, to check exact fields in its JSON.
    ASSERT_EQ(analyze({report.path(), "--json", json.path()}).exit_status, 0);
    const std::string j = json.text();
    // With a counter frequency of 0, that clock gets no rate, bound or offset, only a difference.
    EXPECT_NE(j.find("\"counter\": {\"card_ppm\": null, \"bound_ppm\": null, "
                     "\"strict_bound_ppm\": null, \"offset_ms\": null, \"diff_ms\": -100000}"),
              std::string::npos)
        << j;
    // A glitch at row 9 whose size in ms starts with 3.
    EXPECT_NE(j.find("{\"row\": 9, \"ms\": 3"), std::string::npos) << j;
}

}  // namespace
