// stalled_run: runs a program (clockdrift) and stops it or its audio server at planned times.
//
// usage: stalled_run [--recording FILE] [--server PID] [--stop WHO@S:MS]... [--tone-wait S]
//                    [--limit S] [--out FILE] [--err FILE] -- PROGRAM [ARG...]
//        stalled_run --check [--stop WHO@S:MS]...
//
// WHO is "server" (the process --server names) or "program"; each stop sends SIGSTOP S seconds
// after the time origin and SIGCONT MS milliseconds later. With --recording (the sink's monitor as
// it is being recorded, s16le stereo at 48 000 Hz), the origin is the recording's first tone
// frame: the file is watched from the program's start, and the origin is put back from when that
// frame was seen by the frames already recorded after it, so it is where the recorder had the
// frame (its own latency, some 20 ms, not taken off). Without it, the origin is the program's
// start. Either way the stops keep to the plan wherever the sink pauses.
//
// Writes what it did to standard output as it goes, one "key: value" a line:
//   plan: server@12.3:340 program@40.1:220     the stops in time order (empty: none)
//   origin: tone | start
//   program_pid: 4711
//   tone_after_s: 0.152000 | none             origin less the program's start (with --recording)
//   tone_frame: 48000                          the tone's first frame in the recording
//   stop: server@12.3:340 at_s=12.300107 ms=340.081 recording_s=12.268000
//   stop: program@99:300 skipped=the program had ended
//   program_end: exit 0 | signal 9 | killed at the limit | ended early (SIGTERM to stalled_run)
//   program_s: 101.204511                      from its start to its end
// at_s is when SIGSTOP went out, from the origin; ms how long until SIGCONT went out;
// recording_s how much the recorder had of the sink from the tone's first frame on at SIGSTOP.
//
// Whatever it stopped gets SIGCONT before it exits, also when it is told to end (SIGTERM, SIGINT,
// SIGHUP): it then continues what it stopped, ends the program (SIGTERM, SIGKILL 2 s later) and
// exits with 128 + the signal. The program is also ended (the same way) once --limit seconds have
// passed from its start (180 unless given), and when no tone came within --tone-wait seconds (15
// unless given).
//
// Exit status: 0 when the program ran and its tone was heard (or no recording was watched),
// whatever the program then did; 3 when the tone never came (the program ended first, or the wait
// ran out: a run that failed to start); 2 on bad arguments or when the program cannot be run.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "run_format.h"
#include "stalled_plan.h"

namespace {

volatile sig_atomic_t end_signal = 0;
void on_end_signal(int sig) { end_signal = sig; }
void on_child(int) {}

double frames_s_of(std::int64_t frames) { return static_cast<double>(frames) / sample_rate; }

double now_s() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Sleeps until `when` (CLOCK_MONOTONIC seconds), or until a signal comes.
void sleep_until(double when) {
    timespec t;
    t.tv_sec = static_cast<time_t>(when);
    t.tv_nsec = static_cast<long>((when - static_cast<double>(t.tv_sec)) * 1e9);
    if (t.tv_nsec >= 1000000000L) t.tv_nsec = 999999999L;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

const char usage_text[] =
    "usage: stalled_run [--recording FILE] [--server PID] [--stop WHO@S:MS]...\n"
    "                   [--tone-wait S] [--limit S] [--out FILE] [--err FILE] -- PROGRAM [ARG...]\n"
    "       stalled_run --check [--stop WHO@S:MS]...\n"
    "  WHO is server or program; S seconds from the tone's first frame in the recording\n"
    "  (from the program's start without --recording), MS milliseconds stopped\n";

int usage(const std::string& why) {
    std::fprintf(stderr, "stalled_run: %s (stalled_run --help tells how to call it)\n",
                 why.c_str());
    return 2;
}

bool seconds_arg(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v >= low && v <= high)) return false;
    *out = v;
    return true;
}

struct child_state {
    pid_t pid = -1;
    bool ended = false;
    int status = 0;
    double end_time = 0;
};

// True once the program has ended (reaped here, so that its pid is never signalled again).
bool child_ended(child_state& c) {
    if (c.ended) return true;
    int status = 0;
    const pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) {
        c.ended = true;
        c.status = status;
        c.end_time = now_s();
    }
    return c.ended;
}

// SIGCONT first (a stopped process does not act on SIGTERM), then SIGTERM, then SIGKILL.
void end_child(child_state& c) {
    if (child_ended(c)) return;
    kill(c.pid, SIGCONT);
    kill(c.pid, SIGTERM);
    const double give_up = now_s() + 2.0;
    while (!child_ended(c) && now_s() < give_up) sleep_until(now_s() + 0.01);
    if (child_ended(c)) return;
    kill(c.pid, SIGKILL);
    while (!child_ended(c)) sleep_until(now_s() + 0.01);
}

void say_end(const child_state& c, double start, const char* how) {
    if (how != nullptr)
        say("program_end: %s\n", how);
    else if (WIFEXITED(c.status))
        say("program_end: exit %d\n", WEXITSTATUS(c.status));
    else if (WIFSIGNALED(c.status))
        say("program_end: signal %d\n", WTERMSIG(c.status));
    say("program_s: %.6f\n", c.end_time - start);
}

// Watches the growing recording for its first frame that is not silence.
struct tone_watch {
    int fd = -1;
    std::int64_t bytes = 0;   // read so far
    std::int64_t first = -1;  // byte of the first tone frame
    unsigned char frame[frame_bytes] = {};
    int in_frame = 0;

    // Reads what is new; true once the first tone frame is found.
    bool poll() {
        unsigned char chunk[1 << 16];
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) return false;
            for (ssize_t i = 0; i < n; ++i) {
                frame[in_frame++] = chunk[i];
                if (in_frame < frame_bytes) continue;
                in_frame = 0;
                bool silent = true;
                for (unsigned char b : frame) silent = silent && b == 0;
                if (!silent) {
                    first = bytes + i + 1 - frame_bytes;
                    bytes += n;
                    return true;
                }
            }
            bytes += n;
        }
    }

    // Frames recorded from the tone's first frame to the end of the file as it is now.
    std::int64_t frames_since_tone() const {
        struct stat st;
        if (fstat(fd, &st) != 0) return 0;
        return (static_cast<std::int64_t>(st.st_size) - first) / frame_bytes;
    }
};

}  // namespace

int main(int argc, char** argv) {
    bool check = false;
    const char* recording = nullptr;
    const char* out_path = nullptr;
    const char* err_path = nullptr;
    long server = 0;
    double tone_wait = 15;
    double limit = 180;
    std::vector<planned_stop> stops;
    int k = 1;
    for (; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--") {
            ++k;
            break;
        }
        if (a == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (a == "--check") {
            check = true;
            continue;
        }
        if (a.rfind("--", 0) != 0) break;
        if (k + 1 >= argc) return usage("'" + a + "' needs a value");
        const char* v = argv[++k];
        std::string problem;
        if (a == "--stop") {
            const auto s = parse_stop(v, &problem);
            if (!s) return usage(problem);
            stops.push_back(*s);
        } else if (a == "--recording") {
            recording = v;
        } else if (a == "--out") {
            out_path = v;
        } else if (a == "--err") {
            err_path = v;
        } else if (a == "--server") {
            char* end = nullptr;
            errno = 0;
            server = std::strtol(v, &end, 10);
            if (errno != 0 || end == v || *end != '\0' || server <= 1)
                return usage("bad process id '" + std::string(v) + "'");
        } else if (a == "--tone-wait") {
            if (!seconds_arg(v, 0.1, 3600, &tone_wait))
                return usage("bad tone wait '" + std::string(v) + "' (0.1 to 3600 s)");
        } else if (a == "--limit") {
            if (!seconds_arg(v, 1, 86400, &limit))
                return usage("bad limit '" + std::string(v) + "' (1 to 86400 s)");
        } else {
            return usage("unknown option '" + a + "'");
        }
    }
    std::string problem;
    if (!order_stops(stops, &problem)) return usage(problem);
    std::string plan;
    for (const planned_stop& s : stops) plan += (plan.empty() ? "" : " ") + format_stop(s);
    if (check) {
        if (k < argc) return usage("--check takes no program");
        say("plan: %s\n", plan.c_str());
        return 0;
    }
    if (k >= argc) return usage("no program to run");
    bool server_stops = false;
    for (const planned_stop& s : stops) server_stops |= s.target == stop_target::server;
    if (server_stops && server == 0) return usage("server stops need --server PID");
    if (server != 0 && kill(static_cast<pid_t>(server), 0) != 0) {
        std::fprintf(stderr, "stalled_run: no process %ld to stop: %s\n", server,
                     std::strerror(errno));
        return 2;
    }

    tone_watch watch;
    if (recording != nullptr) {
        watch.fd = open(recording, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (watch.fd < 0 || fstat(watch.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "stalled_run: recording %s: %s\n", recording,
                         watch.fd < 0 ? std::strerror(errno) : "not a regular file");
            return 2;
        }
    }
    auto open_output = [](const char* path, int fallback) {
        if (path == nullptr) return fallback;
        return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    };
    const int out_fd = open_output(out_path, STDOUT_FILENO);
    const int err_fd = open_output(err_path, STDERR_FILENO);
    if (out_fd < 0 || err_fd < 0) {
        std::fprintf(stderr, "stalled_run: %s: %s\n", out_fd < 0 ? out_path : err_path,
                     std::strerror(errno));
        return 2;
    }

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_end_signal;  // no SA_RESTART: a signal ends the sleep it comes in
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_child;
    sa.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);

    // Tells the parent why exec failed; closed by a successful exec.
    int exec_pipe[2];
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "stalled_run: pipe: %s\n", std::strerror(errno));
        return 2;
    }
    std::fflush(nullptr);
    child_state child;
    child.pid = fork();
    if (child.pid < 0) {
        std::fprintf(stderr, "stalled_run: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (child.pid == 0) {
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaction(sig, &dfl, nullptr);
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        execvp(argv[k], argv + k);
        const int e = errno;
        ssize_t ignored = write(exec_pipe[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    const double start = now_s();
    close(exec_pipe[1]);
    int exec_errno = 0;
    ssize_t got;
    do got = read(exec_pipe[0], &exec_errno, sizeof exec_errno);
    while (got < 0 && errno == EINTR);
    close(exec_pipe[0]);
    if (got == sizeof exec_errno) {
        std::fprintf(stderr, "stalled_run: cannot run %s: %s\n", argv[k],
                     std::strerror(exec_errno));
        while (!child_ended(child)) sleep_until(now_s() + 0.01);
        return 2;
    }

    say("plan: %s\n", plan.c_str());
    say("origin: %s\n", recording != nullptr ? "tone" : "start");
    say("program_pid: %ld\n", static_cast<long>(child.pid));

    // What was stopped and not yet continued, so that an end on a signal continues it.
    pid_t stopped = 0;
    auto end_on_signal = [&]() {
        if (stopped != 0) kill(stopped, SIGCONT);
        stopped = 0;
        end_child(child);
        char how[64];
        std::snprintf(how, sizeof how, "ended early (%s to stalled_run)", strsignal(end_signal));
        say_end(child, start, how);
        return 128 + end_signal;
    };

    double origin = start;
    if (recording != nullptr) {
        for (;;) {
            if (end_signal != 0) return end_on_signal();
            if (watch.poll()) break;
            if (child_ended(child) || now_s() - start > tone_wait) {
                const bool waited_out = !child_ended(child);
                end_child(child);
                say("tone_after_s: none\n");
                say_end(child, start, waited_out ? "ended: no tone within the wait" : nullptr);
                return 3;
            }
            sleep_until(now_s() + 0.002);
        }
        origin = now_s() - frames_s_of(watch.frames_since_tone());
        say("tone_after_s: %.6f\n", origin - start);
        say("tone_frame: %lld\n", static_cast<long long>(watch.first / frame_bytes));
    }

    const char* end_how = nullptr;
    bool limit_hit = false;
    // Waits until `when`, the program's end, the limit or a signal; true when `when` came.
    auto wait_for = [&](double when) {
        for (;;) {
            if (end_signal != 0 || child_ended(child)) return false;
            const double now = now_s();
            if (now - start >= limit) {
                limit_hit = true;
                return false;
            }
            if (now >= when) return true;
            sleep_until(std::min({when, now + 0.1, start + limit}));
        }
    };
    for (const planned_stop& s : stops) {
        const std::string spec = format_stop(s);
        if (!wait_for(origin + static_cast<double>(s.at_ms) / 1000.0)) {
            if (end_signal != 0) return end_on_signal();
            say("stop: %s skipped=%s\n", spec.c_str(),
                limit_hit ? "the program ran past the limit" : "the program had ended");
            continue;
        }
        const pid_t pid = s.target == stop_target::server ? static_cast<pid_t>(server) : child.pid;
        if (kill(pid, SIGSTOP) != 0) {
            say("stop: %s skipped=%s\n", spec.c_str(), std::strerror(errno));
            continue;
        }
        stopped = pid;
        const double sent = now_s();
        const double recorded =
            recording != nullptr ? frames_s_of(watch.frames_since_tone()) : -1.0;
        const double until = sent + static_cast<double>(s.ms) / 1000.0;
        while (end_signal == 0 && now_s() < until) sleep_until(until);
        kill(pid, SIGCONT);
        stopped = 0;
        const double continued = now_s();
        if (recording != nullptr)
            say("stop: %s at_s=%.6f ms=%.3f recording_s=%.6f\n", spec.c_str(), sent - origin,
                (continued - sent) * 1000.0, recorded);
        else
            say("stop: %s at_s=%.6f ms=%.3f\n", spec.c_str(), sent - origin,
                (continued - sent) * 1000.0);
        if (end_signal != 0) return end_on_signal();
    }
    wait_for(start + limit + 1.0);
    if (end_signal != 0) return end_on_signal();
    if (!child_ended(child)) {
        end_child(child);
        end_how = "killed at the limit";
    }
    say_end(child, start, end_how);
    return 0;
}
