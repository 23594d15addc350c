// The analyzer on real runs through ALSA that were stopped on purpose: private PulseAudio null
// sinks whose server ran at a known speed (libfaketime), with the server or the program itself
// stopped (SIGSTOP, then SIGCONT) at planned times for planned ms (scripts/stalled/record.sh).
// Each run keeps its report and its truth: the card's speed, and the pauses the sink's recording
// shows. Held to what a user needs of a stalled run: a rate on every clock, the truth within its
// 99.9 % bound, and glitches that add up to the sink's pauses, no more of them than pauses.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis.h"
#include "report.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "key: value" lines.
std::map<std::string, std::string> read_truth(const std::string& path) {
    std::map<std::string, std::string> fields;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        fields[line.substr(0, colon)] = value;
    }
    return fields;
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    for (double x; in >> x;) v.push_back(x);
    return v;
}

std::vector<std::string> runs_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] != '.' && std::ifstream(folder + "/" + name + "/truth.txt").good())
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The glitches add up to the sink's pauses within this much: a glitch is the jump between two
// floors of rows read in whole ms, each floor a ms or so off; the sum of them is the last floor
// less the first.
constexpr double glitch_sum_within_ms = 15;

TEST(StalledRuns, RatesHoldTheTruthAndGlitchesAddUpToTheSinksPauses) {
    const std::vector<std::string> names = runs_in(STALLED_CORPUS);
    ASSERT_GE(names.size(), 10u) << STALLED_CORPUS;
    int inside95[clock_count] = {};
    int given[clock_count] = {};
    std::vector<double> counter_bounds;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string folder = std::string(STALLED_CORPUS) + "/" + name;
        const std::map<std::string, std::string> truth = read_truth(folder + "/truth.txt");
        ASSERT_TRUE(truth.count("card_ppm") && truth.count("sink_pauses_ms"));
        const double card_ppm = std::stod(truth.at("card_ppm"));
        const std::vector<double> pauses = numbers(truth.at("sink_pauses_ms"));
        report_problem problem;
        const std::optional<report> rep = parse_report(read_file(folder + "/report.txt"), &problem);
        ASSERT_TRUE(rep) << "line " << problem.line << ": " << problem.what;
        const analysis a = analyse_report(*rep);
        for (int c = 0; c < clock_count; ++c) {
            const clock_analysis& clock = a.clocks[c];
            ASSERT_TRUE(clock.card_ppm) << clock.name << ": " << clock.no_rate;
            ++given[c];
            const double off = std::fabs(*clock.card_ppm - card_ppm);
            inside95[c] += off <= *clock.bound_ppm;
            EXPECT_LE(off, *clock.strict_bound_ppm)
                << clock.name << " " << *clock.card_ppm << " +- " << *clock.strict_bound_ppm
                << " (99.9 %), truly " << card_ppm;
        }
        counter_bounds.push_back(*a.clocks[2].bound_ppm);
        double glitch_sum = 0;
        for (const glitch& g : a.glitches) glitch_sum += g.ms;
        double pause_sum = 0;
        for (double p : pauses) pause_sum += p;
        EXPECT_NEAR(glitch_sum, pause_sum, glitch_sum_within_ms);
        EXPECT_LE(a.glitches.size(), pauses.size());
    }
    std::sort(counter_bounds.begin(), counter_bounds.end());
    std::printf(
        "%zu stalled runs: truth within the 95 %% bound on Tick %d, Time %d, counter %d of "
        "%d; median counter bound %.1f ppm\n",
        names.size(), inside95[0], inside95[1], inside95[2], given[2],
        counter_bounds[counter_bounds.size() / 2]);
}

}  // namespace
