// sink_pauses RECORDING.raw
//
// The verdict on a sink's recording of a whole clockdrift run (s16le, 2 channels, 48 000 Hz),
// pauses allowed: where the sink paused inside the tone, for how long, and whether every tone
// frame was heard once and in order apart from the pauses. Writes it to standard output in the
// form tools/sink_verdict.h gives. Exits 0 when the tone is in order, 1 when it is not (or there is
// none), 2 on bad arguments or when the file cannot be read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sink_verdict.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strncmp(argv[1], "--", 2) == 0) {
        std::fprintf(stderr, "usage: sink_pauses RECORDING.raw\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "sink_pauses: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error) {
        std::fprintf(stderr, "sink_pauses: %s: read error (is it a folder?)\n", argv[1]);
        return 2;
    }
    const std::int64_t frames = static_cast<std::int64_t>(bytes.size() / 4);
    const std::vector<std::int16_t> samples =
        samples_of(bytes.data(), static_cast<std::size_t>(4 * frames));
    const sink_verdict v = judge_sink_recording(samples.data(), frames);
    std::fputs(format_sink_verdict(v).c_str(), stdout);
    return v.in_order ? 0 : 1;
}
