// The pace at which a sink really plays, from the arrival times of its monitor's recording
// (tools/stamp_stream writes them). A null sink renders on a timer of its own, and its pace is
// not exactly its clock's: PulseAudio's null sink has been measured here running up to 16 ppm
// fast against the very clock it sleeps on, by an amount that follows the latency it runs at. So
// the truth a recorded run is held to is the sink's pace as measured, with its own uncertainty,
// not the rate its server's clock was set to.
//
// Each arrival carries the bytes that arrived in all. A recorder reads late, never early, so over
// windows of a second of host time the earliest arrival (the one furthest ahead of a nominal
// pace) lies on the sink's own line; a line fitted through those, with windows that the recorder
// missed as a whole (a stall of the recorder) left out, gives the pace and its bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The most of a stamps file read: a day's recording stamps some 4 million reads.
constexpr std::size_t most_stamps_bytes = std::size_t{1} << 28;

struct arrival {
    std::int64_t t_ns = 0;   // CLOCK_MONOTONIC_RAW
    std::int64_t bytes = 0;  // arrived in all, up to and with this read
};

// "T_NS BYTES" lines; nullopt with the line and the reason in *problem.
std::optional<std::vector<arrival>> parse_arrivals(std::string_view text, std::string* problem);

struct sink_pace {
    double ppm = 0;        // how much faster than nominal the sink plays, against the clock
    double bound_ppm = 0;  // 99.9 %: the pace lies within ppm +- bound_ppm
    double span_s = 0;     // host time the fitted windows span
    int windows = 0;       // windows the line rests on
};

// Nullopt, with the reason in *why, when the arrivals span too little time to tell.
std::optional<sink_pace> measure_sink_pace(const std::vector<arrival>& arrivals, int frame_bytes,
                                           int rate, std::string* why);
