// The analyzer against the truth of the simulated card: seeded scenarios of clockdrift-sim with
// the card and every clock drifting within +-1000 ppm, cursors that step and lead, stalls, late
// wakes, machines that stall again and again, and a tick count of 1, 4, 10 or 15.625 ms steps. The
// true rate must lie within the stated bound in at least 95 % of the scenarios on every clock, and
// the bounds must be narrow enough to use. The figures go to the test's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "analysis.h"
#include "report.h"
#include "run_process.h"
#include "seeded_random.h"

namespace {

constexpr int scenario_count = 640;

// The tick count's steps: Windows' 64 Hz, Linux's coarse clock at 100 or 250 Hz, and whole ms.
constexpr int tick_step_count = 4;
const double tick_steps[tick_step_count] = {1, 4, 10, 15.625};

// What each scenario stands for when the bounds are judged.
enum class kind { on_time, late, stalled, stalling_machine };
constexpr int kind_count = 4;
const char* const kind_names[] = {"wakes on time", "wakes up to 30 ms late", "with stalls",
                                  "a machine that stalls"};

struct scenario {
    kind what = kind::on_time;
    double tick_step_ms = 1;
    double card_ppm = 0;
    double clock_ppm[clock_count] = {};
    std::vector<std::string> args;

    // With the card p ppm fast and a clock c ppm fast, the card runs this fast against the clock.
    double true_ppm(int c) const {
        return ((1 + card_ppm * 1e-6) / (1 + clock_ppm[c] * 1e-6) - 1) * 1e6;
    }
};

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// A machine that stalls: 4 to 12 pauses of 10 to 900 ms anywhere in the run, each the audio
// server's (which makes up none, some or all of it afterwards) or the whole program's (the card
// plays on through what was written ahead), and after some of the server's pauses a position that
// reads 3 to 8 ms ahead for a few seconds, as a delay estimate that overshot does.
void add_pauses(scenario& s, seeded_random& random) {
    const int pauses = 4 + static_cast<int>(random.uniform(0, 9));
    for (int k = 0; k < pauses; ++k) {
        const double at = random.uniform(3, 97);
        const double ms = random.uniform(10, 900);
        const double what = random.unit();
        if (what < 0.35) {
            s.args.insert(s.args.end(), {"--program-pause", number(at) + ":" + number(ms)});
            continue;
        }
        std::string p = number(at) + ":" + number(ms);
        if (what > 0.7) p += ":" + number(std::min(900.0, ms * random.unit()));
        s.args.insert(s.args.end(), {"--server-pause", p});
        if (random.unit() < 0.4)
            s.args.insert(
                s.args.end(),
                {"--cursor-overshoot", number(at + ms / 1000) + ":" + number(random.uniform(3, 8)) +
                                           ":" + number(random.uniform(1, 10))});
    }
}

// The kinds take turns; everything else is drawn. A cursor step of 0 to 10 ms (Wine's is 10),
// a start lead of up to 100 ms (Wine's is 20 to 60), one to three stalls of 5 to 100 ms; a
// machine that stalls wakes up to 15 ms late besides its pauses.
scenario make_scenario(int i, seeded_random& random) {
    scenario s;
    s.what = static_cast<kind>(i % kind_count);
    s.tick_step_ms = tick_steps[(i / kind_count) % tick_step_count];
    s.card_ppm = random.uniform(-1000, 1000);
    for (double& c : s.clock_ppm) c = random.uniform(-1000, 1000);
    const double steps[] = {0, 1, 5, 10};
    const double step = steps[static_cast<int>(random.uniform(0, 4))];
    s.args = {"--card-ppm",    number(s.card_ppm),
              "--tick-ppm",    number(s.clock_ppm[0]),
              "--time-ppm",    number(s.clock_ppm[1]),
              "--qpc-ppm",     number(s.clock_ppm[2]),
              "--tick-step",   number(s.tick_step_ms),
              "--granularity", number(step),
              "--cursor-lead", number(random.uniform(0, 100)),
              "--seed",        std::to_string(i + 1)};
    if (step > 0) s.args.insert(s.args.end(), {"--cursor-phase", number(random.uniform(0, step))});
    if (s.what == kind::late || s.what == kind::stalled)
        s.args.insert(s.args.end(), {"--wake-latency", "30"});
    if (s.what == kind::stalling_machine) {
        s.args.insert(s.args.end(), {"--wake-latency", "15"});
        add_pauses(s, random);
    }
    if (s.what == kind::stalled) {
        const int stalls = 1 + static_cast<int>(random.uniform(0, 3));
        for (int k = 0; k < stalls; ++k)
            s.args.insert(s.args.end(), {"--stall", number(random.uniform(6, 96)) + ":" +
                                                        number(random.uniform(5, 100))});
    }
    return s;
}

struct bound_figures {
    std::vector<double> bounds;
    int covered = 0;
    int missed = 0;
    double median() const {
        std::vector<double> b = bounds;
        std::sort(b.begin(), b.end());
        return b.empty() ? 0 : b[b.size() / 2];
    }
    double largest() const {
        return bounds.empty() ? 0 : *std::max_element(bounds.begin(), bounds.end());
    }
};

std::string joined(const std::vector<std::string>& args) {
    std::string s = "clockdrift-sim";
    for (const std::string& a : args) s += " " + a;
    return s;
}

// Runs every scenario and analyses its report, on as many threads as there are cores: each
// scenario is a process of its own, and the results go back in the scenarios' order.
struct outcome {
    process_result run;
    std::optional<report> parsed;
    analysis result;
};

std::vector<outcome> run_all(const std::vector<scenario>& scenarios) {
    std::vector<outcome> outcomes(scenarios.size());
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (std::size_t i = t; i < scenarios.size(); i += threads) {
                outcome& o = outcomes[i];
                o.run = run_process(CLOCKDRIFT_SIM, scenarios[i].args);
                o.parsed = parse_report(o.run.out, nullptr);
                if (o.parsed) o.result = analyse_report(*o.parsed);
            }
        });
    for (std::thread& w : workers) w.join();
    return outcomes;
}

TEST(Sweep, TheTrueRateLiesWithinItsBoundOnEveryClock) {
    seeded_random random{20250101};
    std::vector<scenario> scenarios;
    for (int i = 0; i < scenario_count; ++i) scenarios.push_back(make_scenario(i, random));
    const std::vector<outcome> outcomes = run_all(scenarios);
    const char* const names[clock_count] = {"tick count", "multimedia timer",
                                            "performance counter"};
    bound_figures all[clock_count];
    bound_figures by_kind[clock_count][kind_count][tick_step_count];  // clock, kind, tick step
    int no_rate[clock_count] = {};
    int coarse_looking_fine_clocks = 0;
    int fine_clock_cases = 0;
    for (int i = 0; i < scenario_count; ++i) {
        const scenario& s = scenarios[i];
        const outcome& o = outcomes[i];
        ASSERT_TRUE(o.run.exited && o.run.exit_status == 0)
            << joined(s.args) << ": " << o.run.how_it_ended();
        ASSERT_TRUE(o.parsed && o.parsed->complete()) << joined(s.args) << "\n" << o.run.out;
        const analysis& a = o.result;
        for (int c = 0; c < clock_count; ++c) {
            const clock_analysis& clock = a.clocks[c];
            // A machine that stalls may leave no two row intervals between its jumps: then no
            // rate, with the reason; every other kind of run has one.
            if (!clock.card_ppm && s.what == kind::stalling_machine) {
                EXPECT_NE(clock.no_rate.find("too few rows"), std::string::npos)
                    << names[c] << " in " << joined(s.args) << ": " << clock.no_rate;
                ++no_rate[c];
                continue;
            }
            ASSERT_TRUE(clock.card_ppm)
                << names[c] << " in " << joined(s.args) << ": " << clock.no_rate;
            const double step = c == 0 ? s.tick_step_ms : 1;
            const bool coarse = step > 1;
            const int step_index = static_cast<int>(
                std::find(std::begin(tick_steps), std::end(tick_steps), step) - tick_steps);
            const bool held = std::fabs(*clock.card_ppm - s.true_ppm(c)) <= *clock.bound_ppm;
            for (bound_figures* f : {&all[c], &by_kind[c][static_cast<int>(s.what)][step_index]}) {
                f->bounds.push_back(*clock.bound_ppm);
                (held ? f->covered : f->missed) += 1;
            }
            if (!held)
                std::printf("outside its bound: %s %+.1f +- %.1f ppm, truly %+.1f, in %s\n",
                            names[c], *clock.card_ppm, *clock.bound_ppm, s.true_ppm(c),
                            joined(s.args).c_str());
            if (!coarse) {
                ++fine_clock_cases;
                coarse_looking_fine_clocks += !clock.fine;
            }
            // Useful bounds: about what the step the clock was found to count in and a ms hide
            // over the 95 s the rows span, or the narrowest band's slopes allow. A clock whose
            // phase against the rows never moves cannot be told from a coarse one, and is rightly
            // bounded like one; a fine one is counted below.
            if (s.what == kind::on_time && (coarse || clock.fine)) {
                EXPECT_LE(*clock.bound_ppm, coarse ? 25 * (clock.step_ms + 1) : 18)
                    << names[c] << " in " << joined(s.args);
            }
            if (s.what == kind::late && !coarse && clock.fine) {
                EXPECT_LE(*clock.bound_ppm, 70) << names[c] << " in " << joined(s.args);
            }
        }
    }
    std::printf("sweep: %d scenarios of clockdrift-sim\n", scenario_count);
    for (int c = 0; c < clock_count; ++c) {
        const bound_figures& f = all[c];
        const double coverage = 100.0 * f.covered / (f.covered + f.missed);
        std::printf(
            "%-20s true rate within the bound in %d of %d (%.1f %%); bound median %.1f ppm, "
            "largest %.1f ppm\n",
            names[c], f.covered, f.covered + f.missed, coverage, f.median(), f.largest());
        for (int k = 0; k < kind_count; ++k)
            for (int t = 0; t < tick_step_count; ++t) {
                const bound_figures& g = by_kind[c][k][t];
                if (g.bounds.empty()) continue;
                const std::string step =
                    c == 0 ? ", tick step " + number(tick_steps[t]).substr(0, 6) : "";
                std::printf(
                    "    %-24s%-18s %3d of %3d within; bound median %6.1f, largest %6.1f ppm\n",
                    kind_names[k], step.c_str(), g.covered, g.covered + g.missed, g.median(),
                    g.largest());
            }
        EXPECT_GE(coverage, 95.0) << names[c];
        int machine_covered = 0;
        int machine_runs = 0;
        for (const auto& step_figures : by_kind[c][static_cast<int>(kind::stalling_machine)]) {
            machine_covered += step_figures.covered;
            machine_runs += step_figures.covered + step_figures.missed;
        }
        std::printf(
            "    a machine that stalls: within %d of %d rates given (%.1f %%), no rate in %d\n",
            machine_covered, machine_runs, 100.0 * machine_covered / machine_runs, no_rate[c]);
        EXPECT_GE(100.0 * machine_covered, 95.0 * machine_runs) << names[c];
    }
    for (int t = 0; t < tick_step_count; ++t) {
        int covered = 0;
        int runs = 0;
        for (const auto& kind_figures : by_kind[0]) {
            covered += kind_figures[t].covered;
            runs += kind_figures[t].covered + kind_figures[t].missed;
        }
        std::printf("tick count of %s ms steps: true rate within the bound in %d of %d\n",
                    number(tick_steps[t]).c_str(), covered, runs);
    }
    std::printf("fine clocks bounded as possibly coarse (phase never moved): %d of %d\n",
                coarse_looking_fine_clocks, fine_clock_cases);
    EXPECT_LE(coarse_looking_fine_clocks * 50, fine_clock_cases) << "more than 2 %";
}

}  // namespace
