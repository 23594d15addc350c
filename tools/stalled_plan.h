// What a recording of a stalled run plans: how fast the card runs, and which process is stopped
// (SIGSTOP, then SIGCONT) when and for how long. The scripts in scripts/stalled/ take a run's plan
// as options ("--card-ppm -300 --stop server@12.3:340"), stalled_run carries the stops out, and
// stalled_plan draws seeded batches of plans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a stop freezes: the audio server (its sink then plays nothing) or the program (the sink
// runs its stream dry).
enum class stop_target { server, program };

struct planned_stop {
    stop_target target = stop_target::server;
    std::int64_t at_ms = 0;  // when, from the time origin the recording chose
    std::int64_t ms = 0;     // for how long
};

// A stop as written: "server@12.3:340" stops the server 12.3 s in for 340 ms. The time takes up to
// three decimals, the length is whole milliseconds.
std::optional<planned_stop> parse_stop(std::string_view text, std::string* problem);
std::string format_stop(const planned_stop& s);

// How far a plan may go: stops from 0 to max_stop_at_ms, each 1 to max_stop_ms long.
constexpr std::int64_t max_stop_at_ms = 600000;
constexpr std::int64_t max_stop_ms = 60000;
constexpr std::size_t max_stops = 100;

// Sorts the stops by time. False, with the problem, when two of them overlap (the one process
// cannot be stopped twice at once, and a pause in the sink must be put down to one stop), or when
// there are more than max_stops.
bool order_stops(std::vector<planned_stop>& stops, std::string* problem);

// "-300", "0", "+12.5": the card's speed in ppm against the PC's clocks, within
// [-max_card_ppm, max_card_ppm]; at most three decimals.
constexpr std::int64_t max_card_ppm = 10000;
std::optional<double> parse_card_ppm(std::string_view text, std::string* problem);
// As the truth writes it: no sign when 0 or above, no decimals it does not need.
std::string format_card_ppm(double ppm);

struct run_plan {
    std::string name;
    double card_ppm = 0;
    std::vector<planned_stop> stops;  // in time order, none overlapping
};

// A run's name becomes a folder name: letters, digits, '-', '_' and '.', not starting with '.'
// or '-', at most 64 characters.
bool valid_run_name(std::string_view name, std::string* problem);

// The plan as the arguments of scripts/stalled/record.sh after OUTDIR, on one line:
// "NAME --card-ppm P --stop WHO@S:MS ...".
std::string plan_line(const run_plan& p);

// What a seeded batch draws from.
struct plan_ranges {
    std::int64_t ppm_low = -300, ppm_high = 200;        // whole ppm, both ends taken
    int stops_low = 0, stops_high = 8;                  // how many stops
    std::int64_t ms_low = 30, ms_high = 900;            // each stop's length
    std::int64_t at_low_ms = 3000, at_high_ms = 97000;  // where stops begin, in steps of 100 ms
    std::int64_t clear_ms = 1000;  // at least this between one stop's end and the next's start
    bool server = true, program = true;  // which process may be stopped
};

// False, with the problem, when the ranges are empty, out of what a plan may hold, or leave no
// room for their stops.
bool check_ranges(const plan_ranges& r, std::string* problem);

// `count` plans named PREFIX-01, PREFIX-02, ... (wider numbers past 99), drawn from `seed` with
// the project's seeded generator: the same plans on every machine. The ranges must pass
// check_ranges. Each plan's draws come from its own stream (the seed and its number), so the
// first plans of a batch do not change when it is made longer.
std::vector<run_plan> draw_plans(std::uint64_t seed, int count, const plan_ranges& r,
                                 const std::string& prefix);
