// sink_pace STAMPS
//
// Prints the pace a recorded sink played at (tools/sink_pace.h), from the stamps stamp_stream
// wrote beside its recording: "+0.41 +- 0.37 ppm (99.9 %) over 111 s". For a run that is shown
// beside its sink rather than held to it. Exits 0 with the pace, 1 with the reason where the stamps
// cannot tell one, 2 where the file cannot be read.
#include <cstdio>
#include <string>

#include "run_files.h"
#include "run_format.h"
#include "sink_pace.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sink_pace STAMPS\n");
        return 2;
    }
    std::string text;
    std::string why;
    if (!read_whole_file(argv[1], most_stamps_bytes, &text, &why)) {
        std::fprintf(stderr, "sink_pace: cannot read %s\n", why.c_str());
        return 2;
    }
    const std::optional<std::vector<arrival>> arrivals = parse_arrivals(text, &why);
    if (!arrivals) {
        std::fprintf(stderr, "sink_pace: %s: %s\n", argv[1], why.c_str());
        return 2;
    }
    const std::optional<sink_pace> pace =
        measure_sink_pace(*arrivals, frame_bytes, sample_rate, &why);
    if (!pace) {
        std::printf("no pace: %s\n", why.c_str());
        return 1;
    }
    std::printf("%+.2f +- %.2f ppm (99.9 %%) over %.0f s\n", pace->ppm, pace->bound_ppm,
                pace->span_s);
    return 0;
}
