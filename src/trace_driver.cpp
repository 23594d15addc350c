#include "trace_driver.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <string>

#include "pcm_play.h"
#include "platform.h"
#include "report.h"
#include "tone.h"
#include "trace_analysis.h"
#include "trace_format.h"
#include "trace_summary.h"

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_ctrl_c(int) {
    interrupted.store(true);
    // A second Ctrl-C is not for the run but for the process.
    std::signal(SIGINT, SIG_DFL);
}

constexpr std::int64_t pushes_per_second = 1000 / tone_ms;
static_assert(1000 % tone_ms == 0, "whole blocks per second");
constexpr std::int64_t live_every_pushes = 5 * pushes_per_second;

// A fresh analysis waits until the trace has grown by a quarter since the last one: an analysis
// costs as much as seconds of the run's own streaming, and its figures move little in between. A
// 100 s run makes ten, a day-long one about fifty.
constexpr std::size_t growth_quarters = 4;
// How long into a run its analyses are waited for where the run asks for that (trace_run).
constexpr std::size_t rows_waited_for = 10 * 60 * 20;

trace_row read_row(PCM_PLAY* player, std::uint32_t t0, std::uint32_t m0, std::int64_t q0) {
    trace_row r;
    r.frames = pcm_play_frames_played(player);
    LARGE_INTEGER q;
    q.QuadPart = 0;
    QueryPerformanceCounter(&q);
    r.counter = q.QuadPart - q0;
    r.tick = GetTickCount() - t0;
    r.time = timeGetTime() - m0;
    return r;
}

// The rate so far, worked out beside the run on a copy of the trace: the player's thread never
// waits for an analysis, which for a long trace takes longer than the sound written ahead lasts.
class live_estimate {
   public:
    explicit live_estimate(const trace_run& run) : run_(run) {}

    ~live_estimate() {
        if (pending_.valid()) pending_.wait();
    }

    // Every 5 s of sound: the latest finished estimate, and a fresh one under way when due.
    void tick(const trace& so_far, std::int64_t seconds) {
        take_finished();
        const std::size_t rows = so_far.rows.size();
        const bool due =
            rows > analysed_rows_ && rows >= analysed_rows_ + analysed_rows_ / growth_quarters;
        if (due && !pending_.valid()) {
            analysed_rows_ = rows;
            pending_ = std::async(std::launch::async, [t = so_far] {
                return trace_rate_line(analyse_trace(t));
            });
            if (run_.wait_for_live && rows <= rows_waited_for) pending_.wait();
            take_finished();
        }
        show(seconds);
    }

    void clear() {
        if (run_.live_rewrites && shown_) std::fprintf(run_.err, "\r\033[K");
        std::fflush(run_.err);
    }

   private:
    void take_finished() {
        if (pending_.valid() &&
            pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            line_ = pending_.get();
    }

    void show(std::int64_t seconds) {
        // The rates as last worked out, or the sound so far until they are.
        const std::string text = line_.empty() ? std::to_string(seconds) + " s" : line_;
        if (run_.live_rewrites)
            std::fprintf(run_.err, "\r\033[K%s", text.c_str());
        else
            std::fprintf(run_.err, "%s\n", text.c_str());
        std::fflush(run_.err);
        shown_ = true;
    }

    const trace_run& run_;
    std::future<std::string> pending_;
    std::size_t analysed_rows_ = 0;
    std::string line_;
    bool shown_ = false;
};

int fail(const trace_run& run, live_estimate* live, const char* operation, PCM_PLAY* player,
         std::int64_t frames, bool begun) {
    if (live != nullptr) live->clear();
    if (begun) write_trace_end(run.out, std::string("failed on ") + operation, frames < 0 ? 0 : frames);
    write_report_error(run.err, operation);
    if (player != nullptr) player->release(player);
    return 1;
}

}  // namespace

void interrupt_trace() { interrupted.store(true); }

void interrupt_trace_on_ctrl_c() { std::signal(SIGINT, on_ctrl_c); }

int run_trace(const trace_run& run) {
    static unsigned char tone[tone_bytes];
    make_tone(tone);

    LARGE_INTEGER f;
    f.QuadPart = 0;
    QueryPerformanceFrequency(&f);

    PCM_PLAY* player = create_pcm_play();
    if (player == nullptr) return fail(run, nullptr, "create_pcm_play()", nullptr, 0, false);
    pcm_play_allow_long_runs(player);
    if (player->init(player, sample_rate, channels, bits_per_sample) != 0)
        return fail(run, nullptr, "PCM_PLAY::init()", player, 0, false);

    trace t;
    t.header.platform = run.platform;
    t.header.rate = sample_rate;
    t.header.counter_hz = f.QuadPart > 0 ? f.QuadPart : 0;
    write_trace_header(run.out, t.header);
    if (std::ferror(run.out)) {
        player->release(player);
        return 2;
    }

    // The start reading, as the measurement run takes it.
    LARGE_INTEGER q0;
    q0.QuadPart = 0;
    QueryPerformanceCounter(&q0);
    const std::uint32_t t0 = GetTickCount();
    const std::uint32_t m0 = timeGetTime();

    live_estimate live(run);
    const std::int64_t pushes = run.seconds * pushes_per_second;
    std::int64_t last_frames = -1;
    auto note = [&](const trace_row& r) {
        t.rows.push_back(r);
        write_trace_row(run.out, r);
        last_frames = r.frames;
    };
    for (std::int64_t i = 0; i < pushes && !interrupted.load(); ++i) {
        if (player->push(player, tone, tone_bytes) != 0)
            return fail(run, &live, "PCM_PLAY::push()", player, last_frames, true);
        // Only a position the device has moved on to is news: a reading of the same position
        // later says nothing the earlier one did not.
        const trace_row r = read_row(player, t0, m0, q0.QuadPart);
        if (r.frames != last_frames) note(r);
        if (std::ferror(run.out)) break;
        if (run.after_push != nullptr) run.after_push(i + 1);
        if ((i + 1) % live_every_pushes == 0) live.tick(t, (i + 1) / pushes_per_second);
    }
    if (std::ferror(run.out)) {
        live.clear();
        player->release(player);
        std::fprintf(run.err, "clockdrift-trace: the trace could not be written\n");
        return 2;
    }

    const bool stopped = interrupted.load();
    // Interrupted, the tone stops at once; otherwise every byte plays out first, and the end line
    // counts every frame.
    if (player->drain(player, stopped ? 0 : -1) != 0)
        return fail(run, &live, "PCM_PLAY::drain()", player, last_frames, true);
    const std::int64_t end_frames = pcm_play_frames_played(player);
    write_trace_end(run.out, stopped ? "interrupted" : "complete", end_frames);
    player->release(player);

    t.ended = true;
    t.end_reason = stopped ? "interrupted" : "complete";
    t.end_frames = end_frames;
    live.clear();
    write_trace_summary(run.err, analyse_trace(t));
    return 0;
}
