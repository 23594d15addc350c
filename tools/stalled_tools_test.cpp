// The programs and scripts of scripts/stalled/ as they are called: stalled_run stopping stand-ins
// for the audio server and the program in real time, the helpers on files made here, and the
// scripts on arguments and plans they cannot use (nothing here starts an audio server).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_format.h"
#include "run_process.h"
#include "scratch_folder.h"
#include "stalled_plan.h"
#include "tone.h"

namespace {

// Folder of the built helper programs, fixed when the test is compiled; every helper path below is
// built from it.
const std::string tools = TOOLS_DIR;  // the built helpers
const std::string stalled_run = tools + "/stalled_run";

// Each test makes its own scratch folder, and every file it reads or writes is named through
// file().
struct scratch : scratch_folder {
    scratch() : scratch_folder("stalled_tools_test") {}
    // Opens the file for appending in binary mode and closes it at once, so a program already
    // watching the file sees the new bytes added to its end.
    void append(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary | std::ios::app) << text;
    }
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The value of "key: value" in a log, or of "name=value" within a line.
std::string value_of(const std::string& text, const std::string& key) {
    // Only a line that begins with the key followed by a colon and a space counts, and the first
    // such line wins. A missing key gives an empty string, so a check against the expected text
    // fails and prints the log.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size() + 2, key + ": ") == 0) return line.substr(key.size() + 2);
    return "";
}
// The leading space stops a short name from matching the end of a longer one; "s" would not match
// " at_s=". Returns -1 when the name is absent, a value no checked time or length can take.
double field_of(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(" " + name + "=");
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + name.size() + 2);
}
// Keeps every line with the prefix, in log order, so a test can count the stop lines and check the
// first and second stop separately.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

// A child in the background, its standard output to a file.
pid_t spawn(const std::vector<std::string>& words, const std::string& out_file) {
    // execv needs non-const char pointers, so the words are copied and the copies' buffers are
    // passed. The copy lives until the parent returns, which is after fork.
    std::vector<std::string> w = words;
    std::vector<char*> argv;
    for (std::string& s : w) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The output file is opened before fork so the child inherits it and points its standard
    // output there. O_TRUNC clears output left by an earlier run.
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails; 127 is then the child's exit status, and _exit skips the
        // parent's copied gtest state.
        _exit(127);
    }
    // The parent does not write the file itself, so it closes its copy; the child keeps its own.
    close(out);
    return pid;
}

// How a child ended: the exit status, 128 + the signal, or -1 when it was still going after
// `seconds` (it is then killed).
int wait_for(pid_t pid, double seconds) {
    // The limit becomes whole milliseconds, so 0.5 s waits 500 ms. The loop then polls every 5 ms
    // without blocking.
    const auto give_up = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            // A child that is stopped is continued before the kill, and the last waitpid reaps it,
            // so a timed-out child leaves no zombie behind.
            kill(pid, SIGCONT);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child killed by SIGTERM gives 128 + 15 = 143, the same number a shell reports for it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A stand-in that prints the system's uptime every 5 ms or so, `count` times (forever at 0), so
// that the time it stood stopped shows as a gap.
std::vector<std::string> ticker(int count) {
    // The loop condition is true forever when count is 0; otherwise it is true for i from 0 to
    // count-1. Each pass prints one /proc/uptime line, whose first field is seconds with two
    // decimals.
    return {"/bin/sh", "-c",
            "i=0; while [ " + std::to_string(count) + " -eq 0 ] || [ $i -lt " +
                std::to_string(count) + " ]; do cat /proc/uptime; sleep 0.005; i=$((i+1)); done"};
}

// The longest time between two of a ticker's lines, in ms (/proc/uptime: centiseconds).
double longest_gap_ms(const std::string& ticks) {
    // last starts below zero so the first line only sets the start. A file with one line or none
    // gives 0.
    double last = -1, longest = 0;
    std::istringstream in(ticks);
    for (std::string line; std::getline(in, line);) {
        const double t = std::atof(line.c_str());
        if (last >= 0) longest = std::max(longest, (t - last) * 1000);
        last = t;
    }
    return longest;
}

// Reads the state letter from /proc/PID/stat, where 'T' means stopped. It searches for the last
// ')' because the command name inside the parentheses may hold spaces or ')'. A process that is
// gone, or a file it cannot read, gives '?'.
char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// A stand-in server that runs until the test ends it; never left stopped.
struct server_stand_in {
    // Process id of the ticker. Its uptime lines go to the file given to the constructor, and it
    // runs until the destructor kills it.
    pid_t pid;
    explicit server_stand_in(const std::string& ticks) : pid(spawn(ticker(0), ticks)) {}
    // Continues the ticker before killing it, so a test that fails while the ticker is stopped
    // still ends it, then reaps it.
    ~server_stand_in() {
        kill(pid, SIGCONT);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// The same ticker stands for both the server and the program. The stops in its output show up as
// the longest gap between two uptime lines.
TEST(StalledRun, StopsTheServerAndTheProgramForTheirTimeFromTheProgramsStart) {
    scratch s;
    server_stand_in server(s.file("server.ticks"));
    // The three words of ticker(250) become the program's command after "--". At about 5 ms a
    // line, its 250 lines take over a second, so it is still running at the 1 s program stop.
    const pid_t run =
        spawn({stalled_run, "--server", std::to_string(server.pid), "--stop", "program@1:300",
               "--stop", "server@0.3:250", "--out", s.file("program.ticks"), "--err",
               s.file("program.err"), "--", ticker(250)[0], ticker(250)[1], ticker(250)[2]},
              s.file("log"));
    // The stops are given program first, yet the plan is expected in time order, server at 0.3 s
    // before program at 1 s.
    EXPECT_EQ(wait_for(run, 30), 0);
    const std::string log = s.read("log");
    SCOPED_TRACE(log);
    EXPECT_EQ(value_of(log, "plan"), "server@0.3:250 program@1:300");
    EXPECT_EQ(value_of(log, "origin"), "start");
    EXPECT_EQ(value_of(log, "program_end"), "exit 0");
    const auto stops = lines_starting(log, "stop: ");
    ASSERT_EQ(stops.size(), 2u);
    // Takes 22 characters, just enough to show the stop's own text followed by the first letter of
    // the next field; that field is expected to be at_s.
    EXPECT_EQ(stops[0].substr(0, 22), "stop: server@0.3:250 a");
    EXPECT_NEAR(field_of(stops[0], "at_s"), 0.3, 0.05);
    EXPECT_NEAR(field_of(stops[0], "ms"), 250, 30);
    EXPECT_NEAR(field_of(stops[1], "at_s"), 1.0, 0.05);
    EXPECT_NEAR(field_of(stops[1], "ms"), 300, 30);
    // They really stood still, each for its time.
    EXPECT_GE(longest_gap_ms(s.read("server.ticks")), 230);
    // Uptime counts in 10 ms steps, so each gap is checked 20 ms below the stop's length. The
    // server must then be running again, not left in state 'T'.
    EXPECT_GE(longest_gap_ms(s.read("program.ticks")), 280);
    EXPECT_NE(state_of(server.pid), 'T');
}

// Each target is stopped for 20 s starting at 0.2 s. At 600 ms it must still be stopped when
// stalled_run gets SIGTERM.
TEST(StalledRun, ATermContinuesWhatItStoppedAndEndsTheProgram) {
    for (const char* target : {"server", "program"}) {
        SCOPED_TRACE(target);
        scratch s;
        server_stand_in server(s.file("server.ticks"));
        const pid_t run = spawn(
            {stalled_run, "--server", std::to_string(server.pid), "--stop",
             std::string(target) + "@0.2:20000", "--out", s.file("out"), "--", "/bin/sleep", "30"},
            s.file("log"));
        // Gives stalled_run time to start the program, write program_pid to its log and reach the
        // 0.2 s stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const pid_t program = std::atoi(value_of(s.read("log"), "program_pid").c_str());
        ASSERT_GT(program, 0);
        EXPECT_EQ(state_of(std::string(target) == "server" ? server.pid : program), 'T');
        // A SIGTERM sent while the target is still stopped must continue the target, end the
        // program and then end stalled_run by that same signal, which wait_for reports as 128 +
        // SIGTERM.
        kill(run, SIGTERM);
        EXPECT_EQ(wait_for(run, 5), 128 + SIGTERM);
        const std::string log = s.read("log");
        EXPECT_TRUE(has(value_of(log, "program_end"), "ended early")) << log;
        EXPECT_NE(state_of(server.pid), 'T');
        // kill with signal 0 only checks that the process exists; -1 means the program was not
        // left running or unreaped.
        EXPECT_EQ(kill(program, 0), -1) << "the program was ended and reaped";
    }
}

// A run of zero bytes: silence in a recording, or an empty stretch when built into a tone file.
std::string zeros(std::size_t bytes) { return std::string(bytes, '\0'); }

// Frames here are 4 bytes. Both the first write of 10002 bytes and the 2 zero bytes appended later
// are silence, 10004 bytes in all, which is 2501 frames numbered 0 to 2500. So the first bytes
// that are not zero fall in frame 2501.
TEST(StalledRun, TimesStopsFromTheRecordingsFirstToneFrame) {
    scratch s;
    // Silence that ends inside a frame: the tone starts at the frame the first sound is in.
    s.write("rec.raw", zeros(10002));
    // With --recording, stop times are counted from the tone found in the recording, not from the
    // program's start.
    const pid_t run = spawn({stalled_run, "--recording", s.file("rec.raw"), "--stop",
                             "program@0.2:100", "--", "/bin/sleep", "1"},
                            s.file("log"));
    // The sound is appended about 0.4 s after stalled_run starts, so it first sees only silence.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Appends 2 more zero bytes, then one frame that is not silence, then 479 silent frames: 480
    // frames after the tone's start.
    s.append("rec.raw", zeros(2) + std::string("\x05\x00\x05\x00", 4) + zeros(4 * 479));
    EXPECT_EQ(wait_for(run, 10), 0);
    const std::string log = s.read("log");
    SCOPED_TRACE(log);
    EXPECT_EQ(value_of(log, "origin"), "tone");
    EXPECT_EQ(value_of(log, "tone_frame"), "2501");
    // Seen within a poll of its arrival, and put back by the 10 ms recorded after it.
    EXPECT_NEAR(std::atof(value_of(log, "tone_after_s").c_str()), 0.39, 0.08);
    const auto stops = lines_starting(log, "stop: ");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_NEAR(field_of(stops[0], "at_s"), 0.2, 0.03);
    // recording_s is the 0.01 s of recording after the tone's first frame, which is how far behind
    // its arrival the tone was found.
    EXPECT_NEAR(field_of(stops[0], "recording_s"), 0.01, 0.0001);
}

// A recording of 40000 zero bytes holds no tone. Either way the run ends with status 3, no stop is
// made, and program_end says why.
TEST(StalledRun, NoToneIsARunThatFailedToStart) {
    struct {
        const char* what;
        std::vector<std::string> program;
        std::vector<std::string> options;
        const char* end;
        double within_s;
    } cases[] = {
        {"the program ends first", {"/bin/sh", "-c", "exit 1"}, {}, "exit 1", 2},
        {"the wait runs out",
         {"/bin/sleep", "30"},
         {"--tone-wait", "0.5"},
         "ended: no tone within the wait",
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch s;
        s.write("rec.raw", zeros(40000));
        std::vector<std::string> words = {stalled_run, "--recording", s.file("rec.raw"), "--stop",
                                          "program@1:100"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back("--");
        words.insert(words.end(), c.program.begin(), c.program.end());
        const auto start = std::chrono::steady_clock::now();
        // within_s limits the whole run, so the run must not wait past its tone wait, or past the
        // program's early exit.
        EXPECT_EQ(wait_for(spawn(words, s.file("log")), 10), 3);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  c.within_s);
        const std::string log = s.read("log");
        EXPECT_EQ(value_of(log, "tone_after_s"), "none") << log;
        EXPECT_EQ(value_of(log, "program_end"), c.end) << log;
        EXPECT_TRUE(lines_starting(log, "stop: ").empty()) << log;
    }
}

// Limit of 1 s: the first stop at 0.2 s is made, and the program is killed at 1 s. That is before
// the stop planned at 5 s, which is then written to the log as skipped. stalled_run itself exits
// 0.
TEST(StalledRun, AProgramPastTheLimitIsEndedAndTheStopsLeftAreSkipped) {
    scratch s;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for(spawn({stalled_run, "--limit", "1", "--stop", "program@0.2:100", "--stop",
                              "program@5:100", "--", "/bin/sleep", "30"},
                             s.file("log")),
                       10),
              0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4);
    const std::string log = s.read("log");
    SCOPED_TRACE(log);
    const auto stops = lines_starting(log, "stop: ");
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_TRUE(has(stops[0], " at_s="));
    // A skipped stop gets skipped= and a reason in place of at_s.
    EXPECT_EQ(stops[1], "stop: program@5:100 skipped=the program ran past the limit");
    EXPECT_EQ(value_of(log, "program_end"), "killed at the limit");
    EXPECT_NEAR(std::atof(value_of(log, "program_s").c_str()), 1.0, 0.3);
}

// The program exits at once with 7; stalled_run still exits 0 and only records that status as
// program_end.
TEST(StalledRun, StopsAfterTheProgramEndedAreSkipped) {
    scratch s;
    EXPECT_EQ(
        wait_for(spawn({stalled_run, "--stop", "program@3:100", "--", "/bin/sh", "-c", "exit 7"},
                       s.file("log")),
                 10),
        0);
    const std::string log = s.read("log");
    EXPECT_EQ(lines_starting(log, "stop: ").at(0),
              "stop: program@3:100 skipped=the program had ended")
        << log;
    EXPECT_EQ(value_of(log, "program_end"), "exit 7");
    // program_s under 1 s shows the run did not wait until 3 s just to skip the stop.
    EXPECT_LT(std::atof(value_of(log, "program_s").c_str()), 1.0) << "no wait for the stop's time";
}

// Every refused argument list must exit with 2, give a reason containing the expected text on
// standard error, and print nothing on standard output.
TEST(StalledRun, ArgumentsItCannotUseGetTheReason) {
    scratch s;
    s.write("rec.raw", "");
    struct {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{}, "no program to run"},
        {{"--stop", "server@1:1", "--", "/bin/true"}, "server stops need --server PID"},
        {{"--stop", "serve@1:1", "--", "/bin/true"}, "'server' or 'program'"},
        {{"--stop", "server@1:500", "--stop", "program@1.2:5", "--", "/bin/true"}, "overlap"},
        {{"--server", "0", "--", "/bin/true"}, "bad process id '0'"},
        {{"--server", "12x", "--", "/bin/true"}, "bad process id '12x'"},
        {{"--server", "2147483646", "--", "/bin/true"}, "no process 2147483646"},
        {{"--limit", "0", "--", "/bin/true"}, "bad limit '0'"},
        {{"--limit", "nan", "--", "/bin/true"}, "bad limit 'nan'"},
        {{"--tone-wait", "-1", "--", "/bin/true"}, "bad tone wait"},
        {{"--recording", s.file("missing.raw"), "--", "/bin/true"}, "missing.raw"},
        {{"--recording", s.path, "--", "/bin/true"}, "not a regular file"},
        {{"--out", s.file("no/such/folder"), "--", "/bin/true"}, "no/such/folder"},
        {{"--colour", "blue", "--", "/bin/true"}, "unknown option '--colour'"},
        {{"--stop"}, "'--stop' needs a value"},
        {{"--check", "--", "/bin/true"}, "--check takes no program"},
        {{"--", s.file("no-such-program")}, "cannot run"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        // run_process waits for the program and captures its exit status and both output streams.
        const process_result r = run_process(stalled_run, c.args);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 2) << r.err;
        EXPECT_TRUE(has(r.err, c.why)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // --check only prints the plan. The output shows stops put in time order and 12.30 written as
    // 12.3.
    const process_result check = run_process(
        stalled_run, {"--check", "--stop", "program@40.1:220", "--stop", "server@12.30:340"});
    EXPECT_EQ(check.exit_status, 0);
    EXPECT_EQ(check.out, "plan: server@12.3:340 program@40.1:220\n");
}

// ---- the helpers on files ----

TEST(StalledPlanProgram, PrintsTheLibrarysPlansAndRefusesWhatItCannotDraw) {
    // Seed 2024 and count 4, with each drawn range fixed to a single value or a span.
    const process_result r =
        run_process(tools + "/stalled_plan", {"2024", "4", "--name", "slow", "--card-ppm", "-300",
                                              "--stops", "4", "--target", "server", "--ms",
                                              "100..500", "--at", "5..95.5", "--clear", "2000"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The same ranges as the options above, in the library's units: --at 5..95.5 seconds becomes
    // 5000..95500.
    plan_ranges want{-300, -300, 4, 4, 100, 500, 5000, 95500, 2000, true, false};
    std::string lines;
    // The program's output must match, line for line, the library's draw_plans and plan_line for
    // the same seed, count and name.
    for (const run_plan& p : draw_plans(2024, 4, want, "slow")) lines += plan_line(p) + "\n";
    EXPECT_EQ(r.out, lines);

    struct {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{}, "SEED and COUNT are needed"},
        {{"7"}, "SEED and COUNT are needed"},
        {{"-1", "3"}, "bad seed '-1'"},
        {{"x", "3"}, "bad seed 'x'"},
        {{"7", "0"}, "bad count '0'"},
        {{"7", "10001"}, "bad count"},
        {{"7", "3", "--card-ppm", "-20000..0"}, "bad value '-20000..0' for --card-ppm"},
        {{"7", "3", "--card-ppm", "5..-5"}, "empty"},
        {{"7", "3", "--stops", "9..x"}, "bad value"},
        {{"7", "3", "--at", "3.05..97"}, "at most one decimal"},
        {{"7", "3", "--at", "3"}, "LOW..HIGH"},
        {{"7", "3", "--target", "both-ways"}, "server, program or both"},
        {{"7", "3", "--name", "a/b"}, "run name"},
        {{"7", "3", "--stops", "60", "--ms", "900"}, "do not fit"},
        {{"7", "3", "--stops"}, "'--stops' needs a value"},
        {{"7", "3", "--seed", "4"}, "unknown option '--seed'"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const process_result bad = run_process(tools + "/stalled_plan", c.args);
        EXPECT_EQ(bad.exit_status, 2);
        EXPECT_TRUE(has(bad.err, c.why)) << bad.err;
        EXPECT_EQ(bad.out, "");
    }
}

// Builds a raw recording of 4-byte frames: silence, then the tone, then silence again. pause
// frames of zeros are put into the tone after its first pause_at frames. A pause of 0 leaves the
// tone whole.
std::string tone_recording(std::int64_t silence, std::int64_t pause_at, std::int64_t pause) {
    // Static, so the tone buffer does not live on the stack. make_tone refills it on each call.
    static unsigned char tone[tone_bytes];
    make_tone(tone);
    const std::string block(reinterpret_cast<const char*>(tone), tone_bytes);
    // silence counts frames, so it is multiplied by 4 to get bytes; 48000 frames give 192000 zero
    // bytes.
    std::string raw = zeros(static_cast<std::size_t>(4 * silence));
    std::string stream;
    stream.reserve(static_cast<std::size_t>(4 * sound_frames));
    for (int k = 0; k < pushes; ++k) stream += block;
    // The tone is cut at pause_at frames and the zeros go between its two halves.
    raw += stream.substr(0, static_cast<std::size_t>(4 * pause_at));
    raw += zeros(static_cast<std::size_t>(4 * pause));
    raw += stream.substr(static_cast<std::size_t>(4 * pause_at));
    return raw + zeros(static_cast<std::size_t>(4 * silence));
}

TEST(SinkPausesProgram, JudgesARecordingAndSaysWhyItCannot) {
    scratch s;
    // One second of silence before and after, and a 9600-frame pause placed 960005 frames into the
    // tone. At 48000 frames a second that pause is 200 ms.
    s.write("good.raw", tone_recording(48000, 48000 * 20 + 5, 9600));
    const process_result good = run_process(tools + "/sink_pauses", {s.file("good.raw")});
    EXPECT_EQ(good.exit_status, 0) << good.err;
    EXPECT_EQ(value_of(good.out, "tone_in_order"), "yes");
    EXPECT_EQ(value_of(good.out, "pause_total_ms"), "200.000");
    EXPECT_EQ(value_of(good.out, "pause"),
              "tone_frame=960005 tone_s=20.000104 sink_s=20.000104 frames=9600 ms=200.000");

    // Half of a whole tone file keeps the leading silence and only part of the tone. The helper
    // then exits 1 and names the problem on its output; a file it cannot read at all gives exit 2.
    std::string cut = tone_recording(48000, 0, 0);
    s.write("cut.raw", cut.substr(0, cut.size() / 2));
    const process_result short_one = run_process(tools + "/sink_pauses", {s.file("cut.raw")});
    EXPECT_EQ(short_one.exit_status, 1);
    EXPECT_EQ(value_of(short_one.out, "tone_in_order"), "no");
    EXPECT_TRUE(has(short_one.out, "problem: the tone lasts")) << short_one.out;

    // Arguments the helper cannot use at all: none, a missing file, a folder, two files and an
    // option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {s.file("missing.raw")}, {s.path}, {"a", "b"}, {"--gaps"}}) {
        const process_result bad = run_process(tools + "/sink_pauses", args);
        EXPECT_EQ(bad.exit_status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_FALSE(bad.err.empty());
        EXPECT_EQ(bad.out, "");
    }
}

// The run log and the sink report are written by hand in the formats stalled_run and sink_pauses
// print. The report file only has to exist and be readable.
TEST(StalledTruthProgram, WritesTheTruthAndNamesTheInputItCannotUse) {
    scratch s;
    s.write("run.log",
            "plan: server@1:100\norigin: tone\nprogram_pid: 9\ntone_after_s: 0.01\n"
            "tone_frame: 48000\nstop: server@1:100 at_s=1.0002 ms=100.3 recording_s=0.98\n"
            "program_end: exit 1\nprogram_s: 3.5\n");
    s.write("sink.txt",
            "recording_s: 5.000000\ntone_start_s: 1.000000\ntone_frames: 96000\n"
            "tone_in_order: no\npause_count: 1\npause_total_ms: 50.000\n"
            "pause: tone_frame=48005 tone_s=1.000104 sink_s=1.000104 frames=2400 ms=50.000\n"
            "problem: the tone lasts 2.000000 s\n");
    s.write("report.txt", "soundcard / pc clock difference megerment\n");
    // The value indices that the cases below replace are 1 for the card speed, 3 for the log, 5
    // for the sink report and 7 for the report.
    const std::vector<std::string> args = {"--card-ppm", "-300",
                                           "--log",      s.file("run.log"),
                                           "--sink",     s.file("sink.txt"),
                                           "--report",   s.file("report.txt")};
    const process_result r = run_process(tools + "/stalled_truth", args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out,
              "card_ppm: -300\nstop_origin: tone\nstops: server@1:100\n"
              "stops_done: server@1.000:100.3\nstops_skipped:\nsink_pause_count: 1\n"
              "sink_pauses_ms: 50.0\nsink_pauses_at_s: 1.000\nsink_pause_total_ms: 50.0\n"
              "tone_in_order: no\ncomplete: no\nprogram_end: exit 1\n");

    s.write("bad-sink.txt", "recording_s: 5\n");
    s.write("bad-log.txt", "plan: \norigin: tone\n");
    struct {
        std::size_t replace;  // which argument's value
        std::string with;
        const char* why;
    } cases[] = {
        {1, "fast", "card speed 'fast'"},
        {3, s.file("missing.log"), "missing.log"},
        {5, s.file("bad-sink.txt"), "bad-sink.txt: 'tone_start_s' is missing"},
        {3, s.file("bad-log.txt"), "no program_end"},
        {7, s.path, s.path.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.with);
        std::vector<std::string> a = args;
        // Only one value changes per case, so each reason comes from that single input.
        a[c.replace] = c.with;
        const process_result bad = run_process(tools + "/stalled_truth", a);
        EXPECT_EQ(bad.exit_status, 2);
        EXPECT_TRUE(has(bad.err, c.why)) << bad.err;
        EXPECT_EQ(bad.out, "");
    }
    // An argument list it cannot use gives exit 2 with a usage line.
    for (const std::vector<std::string>& a :
         {std::vector<std::string>{}, {"--card-ppm", "5"}, {"--card-ppm"}, {"--what", "x"}}) {
        const process_result bad = run_process(tools + "/stalled_truth", a);
        EXPECT_EQ(bad.exit_status, 2);
        EXPECT_TRUE(has(bad.err, "usage:")) << bad.err;
    }
}

// ---- the scripts, as far as they go without an audio server ----

const std::string scripts = SCRIPTS_DIR;
const std::string build = BUILD_DIR;

// Runs the named script through bash, its path placed before the arguments. args is taken by
// value, so the caller's list is not changed.
process_result script(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), scripts + "/" + name);
    return run_process("/bin/bash", args);
}

// The script's argument order is OUTDIR COUNT SEED, while stalled_plan takes SEED COUNT. With
// --check the script prints the plans it would run and makes nothing.
TEST(StalledScripts, ASeededBatchIsStalledPlansDrawAndAPlanIsCheckedLineByLine) {
    scratch s;
    const process_result batch =
        script("batch.sh", {s.file("out"), "3", "7", "--bin", build, "--check", "--stops", "2"});
    ASSERT_EQ(batch.exit_status, 0) << batch.err;
    const process_result plan = run_process(tools + "/stalled_plan", {"7", "3", "--stops", "2"});
    EXPECT_EQ(batch.out, plan.out)
        << "COUNT comes before SEED for batch.sh, after for stalled_plan";
    // stat failing means the out folder was never made.
    struct stat st;
    EXPECT_NE(stat(s.file("out").c_str(), &st), 0) << "--check records nothing";

    // A comment line and a blank line are ignored. The output shows each plan line with --card-ppm
    // first, then its stops in time order.
    s.write("good.plan",
            "# a comment, then a blank line\n\nplain --card-ppm 0\n"
            "two --stop program@40.1:220 --card-ppm -300 --stop server@12.3:340\n");
    const process_result good = script(
        "batch.sh", {s.file("out"), "--plan", s.file("good.plan"), "--bin", build, "--check"});
    EXPECT_EQ(good.exit_status, 0) << good.err;
    EXPECT_EQ(good.out,
              "plain --card-ppm 0\n"
              "two --card-ppm -300 --stop server@12.3:340 --stop program@40.1:220\n");

    struct {
        const char* plan;
        const char* why;
    } plans[] = {
        {"", "the plan holds no runs"},
        {"a --card-ppm 1\na --card-ppm 2\n", "plan line 2: the name 'a' comes twice"},
        {"a --card-ppm\n", "plan line 1: '--card-ppm' needs a value"},
        {"a --card-ppm 1 --bin /x\n", "plan line 1: '--bin': a plan line takes only"},
        {"a --stop server@1:500 --stop program@1.2:3\n", "plan line 1: stops"},
        {"\n\nb* --card-ppm 1\n", "plan line 3: run name 'b*'"},
        {"a --card-ppm slow\n", "plan line 1: card speed 'slow'"},
        {"a extra --card-ppm 1\n", "plan line 1: 'extra': a plan line takes only"},
    };
    // Each bad plan exits 2, naming the plan line by its count in the file, blank lines included.
    for (const auto& p : plans) {
        SCOPED_TRACE(p.plan);
        s.write("bad.plan", p.plan);
        const process_result r = script(
            "batch.sh", {s.file("out"), "--plan", s.file("bad.plan"), "--bin", build, "--check"});
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_TRUE(has(r.err, p.why)) << r.err;
    }
}

TEST(StalledScripts, ArgumentsTheScriptsCannotUseGetTheReason) {
    scratch s;
    s.write("plan", "a --card-ppm 1\n");
    // taken/run already exists, so record.sh must refuse the run named run in taken.
    mkdir(s.file("taken").c_str(), 0755);
    mkdir(s.file("taken/run").c_str(), 0755);
    struct {
        const char* script;
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {"record.sh", {}, "OUTDIR and NAME are needed"},
        {"record.sh", {s.path, "a", "b"}, "OUTDIR and NAME are needed"},
        {"record.sh", {s.path, "a", "--card-ppm"}, "'--card-ppm' needs a value"},
        {"record.sh", {s.path, "a", "--card-ppm", "0x10"}, "card speed '0x10'"},
        {"record.sh", {s.path, "a", "--card-ppm", "20000"}, "beyond +-10000 ppm"},
        {"record.sh",
         {s.path, "a", "--stop", "server@1:0", "--bin", build, "--check"},
         "1 to 60000 ms"},
        {"record.sh", {s.path, "../a", "--bin", build, "--check"}, "run name '../a'"},
        // Checked before the build is looked at: were it not, the missing build would answer.
        {"record.sh", {s.file("taken"), "run", "--bin", s.file("nothing")}, "exists already"},
        {"record.sh", {s.path, "a", "--bin", s.file("nothing")}, "is missing"},
        {"record.sh", {s.path, "a", "--colour", "red"}, "unknown option '--colour'"},
        {"record.sh", {s.path, "a", "--keep-recording", s.file("x/y.raw")}, "no folder"},
        {"record.sh",
         {s.path, "a", "--keep-recording", scripts + "/../../run.raw"},
         "outside the repository"},
        {"batch.sh", {}, "OUTDIR, COUNT and SEED are needed"},
        {"batch.sh", {s.path, "3"}, "OUTDIR, COUNT and SEED are needed"},
        {"batch.sh", {s.path, "3", "7", "--jobs", "5"}, "--jobs takes 1 to 4"},
        {"batch.sh", {s.path, "0", "7", "--bin", build, "--check"}, "bad count '0'"},
        {"batch.sh", {s.path, "3", "seven", "--bin", build, "--check"}, "bad seed 'seven'"},
        {"batch.sh",
         {s.path, "3", "7", "--bin", build, "--ms", "0..5", "--check"},
         "bad value '0..5'"},
        {"batch.sh", {s.path, "--plan", s.file("nope")}, "cannot read the plan file"},
        {"batch.sh", {s.path, "3", "--plan", s.file("plan")}, "only OUTDIR"},
        {"batch.sh", {s.path, "--plan", s.file("plan"), "--stops", "2"}, "no draw options"},
        {"batch.sh", {s.path, "3", "7", "--bin", s.file("nothing")}, "is missing"},
        {"batch.sh", {s.path, "3", "7", "--fast"}, "unknown option '--fast'"},
    };
    for (const auto& c : cases) {
        std::string shown = c.script;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        const process_result r = script(c.script, c.args);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_TRUE(has(r.err, c.why)) << r.err;
    }
    // A batch goes on only under the plan it began with. Its build's clockdrift fails at once,
    // should a run start all the same.
    mkdir(s.file("fake").c_str(), 0755);
    // The fake build's clockdrift is /bin/false and its tools link to the real ones, so only the
    // plan check can stop the batch before a run.
    mkdir(s.file("fake/tools").c_str(), 0755);
    ASSERT_EQ(symlink("/bin/false", s.file("fake/clockdrift").c_str()), 0);
    for (const char* t : {"stalled_run", "sink_pauses", "stalled_truth", "stalled_plan"})
        ASSERT_EQ(
            symlink((tools + "/" + t).c_str(), s.file(std::string("fake/tools/") + t).c_str()), 0);
    // other already holds a plan.txt with a different plan, so a batch given another plan must
    // refuse to go on there with exit 2.
    mkdir(s.file("other").c_str(), 0755);
    s.write("other/plan.txt", "# an earlier batch\nb --card-ppm 5\n");
    const process_result other =
        script("batch.sh", {s.file("other"), "--plan", s.file("plan"), "--bin", s.file("fake")});
    EXPECT_EQ(other.exit_status, 2);
    EXPECT_TRUE(has(other.err, "holds another plan")) << other.err;
}

}  // namespace
