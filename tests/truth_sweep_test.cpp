// The whole run on simulated cards that misbehave the way real platforms do: a cursor that moves
// in steps of any size and phase, reports sound ahead of what is heard, stalls now and then, wakes
// that come late, and a machine that stops altogether for a while. A seeded sweep of such cards:
// every run completes, the card plays exactly the run's tone blocks and then only silence, and the
// final line tells each scenario's truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "report.h"
#include "seeded_random.h"
#include "sim_fixture.h"
#include "tone.h"

namespace {

// Draws from the seeded generator: the same scenarios on every machine and library.
struct draw {
    seeded_random random;
    std::uint64_t next() { return random.next(); }
    // Uniform in [lo, hi], in steps of 1/100.
    double between(double lo, double hi) {
        const auto steps = static_cast<std::uint64_t>(std::llround((hi - lo) * 100));
        return lo + static_cast<double>(next() % (steps + 1)) / 100;
    }
    bool one_in(int n) { return next() % static_cast<std::uint64_t>(n) == 0; }
};

sim::scenario random_card(draw* d) {
    sim::scenario s = virtual_card();
    s.record_played = true;
    s.granularity_ms = d->one_in(6) ? 0 : d->between(1, 300);
    s.cursor_phase_ms = d->between(0, std::max(0.0, s.granularity_ms));
    s.cursor_lead_ms = d->one_in(4) ? 0 : d->between(0, 100);
    const int stalls = static_cast<int>(d->next() % 4);
    for (int k = 0; k < stalls; ++k) {
        // Whole seconds apart, each shorter than a second: they never overlap.
        s.stalls.push_back({static_cast<double>(1 + k * 30 + d->next() % 29), d->between(0, 80)});
    }
    // Now and then the whole machine stops: the thread and the platform's mixer alike, for longer
    // than half a lap, and the cursor with them. Not for a whole lap, give or take half a period
    // and a cursor step: the player cannot tell that from a card that played on while nobody
    // looked, and takes it for that.
    if (d->one_in(5)) {
        const double at_s = static_cast<double>(91 + d->next() % 7);
        const double ms = d->one_in(2) ? d->between(300, 850) : d->between(1150, 1800);
        s.stalls.push_back({at_s, ms});
        s.late_wake = {at_s, ms};
    }
    s.wake_latency_ms = d->one_in(3) ? 0 : d->between(0, 200);
    s.seed = d->next();
    s.card_ppm = d->between(-1000, 1000);
    return s;
}

// As a clockdrift-sim command line, to run a failing case again by hand.
std::string command_line(const sim::scenario& s) {
    std::ostringstream os;
    os << "clockdrift-sim --granularity " << s.granularity_ms << " --cursor-phase "
       << s.cursor_phase_ms << " --cursor-lead " << s.cursor_lead_ms;
    for (const sim::stall& st : s.stalls) os << " --stall " << st.at_s << ":" << st.ms;
    if (s.late_wake.at_s >= 0) os << " --late-wake " << s.late_wake.at_s << ":" << s.late_wake.ms;
    os << " --wake-latency " << s.wake_latency_ms << " --seed " << s.seed << " --card-ppm "
       << s.card_ppm;
    return os.str();
}

// The final line's truth on a card whose clocks are nominal: the sound of the run plays in
// 100 s / (1 + drift), the cursor reports the lead early, and every stall of the mixer is time
// the PC's clocks count and the card does not.
double truth_ms(const sim::scenario& s) {
    double ms =
        static_cast<double>(sound_ms) / (1 + s.card_ppm * 1e-6) - static_cast<double>(sound_ms);
    ms -= s.cursor_lead_ms;
    for (const sim::stall& st : s.stalls) ms += st.ms;
    return ms;
}

struct captured_run {
    int status = -1;
    std::string out, err;
};

captured_run run_in_process() {
    char* out_text = nullptr;
    char* err_text = nullptr;
    std::size_t out_size = 0;
    std::size_t err_size = 0;
    std::FILE* out = open_memstream(&out_text, &out_size);
    std::FILE* err = open_memstream(&err_text, &err_size);
    captured_run r;
    r.status = run_clockdrift(out, err);
    std::fclose(out);
    std::fclose(err);
    r.out.assign(out_text, out_size);
    r.err.assign(err_text, err_size);
    std::free(out_text);
    std::free(err_text);
    return r;
}

// What the card played: the run's tone blocks back to back, then silence only; how many bytes of
// it are not where they should be (0 when it is right).
std::size_t misplaced_bytes(const std::vector<std::uint8_t>& played) {
    static unsigned char tone[tone_bytes];
    make_tone(tone);
    const std::size_t sound_bytes = static_cast<std::size_t>(sound_frames) * frame_bytes;
    if (played.size() < sound_bytes) return sound_bytes - played.size();
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < sound_bytes; i += tone_bytes)
        if (std::memcmp(played.data() + i, tone, tone_bytes) != 0) wrong += tone_bytes;
    static const std::vector<std::uint8_t> silence(1 << 16, 0);
    for (std::size_t i = sound_bytes; i < played.size(); i += silence.size()) {
        const std::size_t n = std::min(silence.size(), played.size() - i);
        if (std::memcmp(played.data() + i, silence.data(), n) != 0) wrong += n;
    }
    return wrong;
}

TEST(TruthSweep, EveryRunPlaysTheToneExactlyAndItsFinalLineTellsTheTruth) {
    constexpr int scenarios = 200;
    draw d{20261211};
    double worst_error = 0;
    std::string worst;
    double worst_share = 0;  // of the error allowed
    int with_stalls = 0;
    int with_latency = 0;
    int with_stops = 0;
    for (int n = 0; n < scenarios; ++n) {
        const sim::scenario s = random_card(&d);
        SCOPED_TRACE(command_line(s));
        sim::start(s);
        const captured_run r = run_in_process();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        report_problem problem;
        const std::optional<report> rep = parse_report(r.out, &problem);
        ASSERT_TRUE(rep && rep->complete()) << problem.what << "\n" << r.out;
        EXPECT_EQ(misplaced_bytes(sim::played_bytes()), 0u);

        // The drain sees the cursor past the data end at its first look after: on the next step
        // of the cursor, woken up to the latency late. Each clock also truncates to whole ms.
        const double truth = truth_ms(s);
        const double allowed = s.granularity_ms + s.wake_latency_ms + 2;
        for (const std::int64_t reported : {rep->diff->tick, rep->diff->time, rep->diff->counter}) {
            const double error = static_cast<double>(reported) - truth;
            EXPECT_GE(error, -2) << "earlier than the truth";
            EXPECT_LE(error, allowed);
            if (std::abs(error) > worst_error) {
                worst_error = std::abs(error);
                worst = command_line(s);
            }
            worst_share = std::max(worst_share, error / allowed);
        }
        if (!s.stalls.empty()) ++with_stalls;
        if (s.wake_latency_ms > 0) ++with_latency;
        if (s.late_wake.at_s >= 0) ++with_stops;
        const sim::stats st = sim::get_stats();
        EXPECT_EQ(st.live_interfaces, 0);
        EXPECT_EQ(st.live_events, 0);
    }
    std::printf(
        "truth sweep: %d scenarios (%d with stalls, %d with late wakes, %d with the machine "
        "stopped); worst error against the truth %.2f ms, in %s; at most %.0f %% of the "
        "cursor step plus the lateness\n",
        scenarios, with_stalls, with_latency, with_stops, worst_error, worst.c_str(),
        100 * worst_share);
}

}  // namespace
