// recording_check [--gaps] FILE [SECONDS [SHORT_MS]]
//
// Checks a raw recording (s16le, 2 channels, 48 000 frames/s) of what clockdrift played: the tone
// block from make_tone(), back to back for SECONDS seconds (100 unless given), with nothing but
// silence around it. Up to SHORT_MS milliseconds (0 unless given) may be missing at the ends of the
// tone together, for outputs that lose a little when a stream starts or is torn down; nothing may
// be missing, repeated or changed in between. Prints the figures and exits 0 when the recording
// passes, 1 when it does not, 2 on bad arguments or when the file cannot be read.
//
// --gaps, anywhere among the arguments, allows gaps of silence inside the tone, as when the sound
// server underruns while the machine is busy, as long as the tone goes on after each exactly where
// it stopped. Then "tone:" is the tone's content without its gaps, held to SECONDS less at most
// SHORT_MS as the whole tone is without --gaps; "mismatches:" counts the tone frames that are
// neither the stream nor gap, and each "glitch at" line ends with how much of the tone's content
// was played before it. Two more kinds of line are printed, in this form:
//
//   gaps:              2, 260.000 ms (12480 frames)
//   gap at 27.400000 s after 24.900000 s of tone: 170.000 ms (8160 frames)
//   gap at 41.210000 s after 38.540000 s of tone: 90.000 ms (4320 frames)
//
// "gaps:" with their count and total length, right after "tone:", then one "gap at" line for each
// gap in order (the first 1000, then "(and N more gaps)"), with where it begins in the recording
// and how much of the tone's content was played before it: earlier gaps are not counted, nor
// frames lost before the tone began (see "start phase:"). A gap next to a zero frame of the block
// is taken to come before it, as when the output pauses at the end of a period.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recording_analysis.h"
#include "tone.h"

namespace {

constexpr int rate = 48000;

void print_time(const char* label, std::int64_t frames) {
    std::printf("%-18s %.6f s (%lld frames)\n", label, static_cast<double>(frames) / rate,
                static_cast<long long>(frames));
}

double milliseconds(std::int64_t frames) { return static_cast<double>(frames) * 1000.0 / rate; }

bool number(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && *value >= low && *value <= high;
}

}  // namespace

int main(int argc, char** argv) {
    bool gaps = false;
    std::vector<const char*> args;  // the file and the figures, in order, options taken out
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--gaps") == 0) {
            gaps = true;
        } else if (std::strncmp(argv[k], "--", 2) == 0) {
            std::fprintf(stderr, "recording_check: unknown option '%s'\n", argv[k]);
            return 2;
        } else {
            args.push_back(argv[k]);
        }
    }
    if (args.empty() || args.size() > 3) {
        std::fprintf(stderr,
                     "usage: %s [--gaps] RECORDING.raw [TONE_SECONDS [SHORT_MS]]\n"
                     "  --gaps  allow gaps of silence in the tone after which it goes on where it"
                     " stopped\n",
                     argv[0]);
        return 2;
    }
    const char* path = args[0];
    long seconds = 100;
    long short_ms = 0;
    if (args.size() >= 2 && !number(args[1], 1, 3600, &seconds)) {
        std::fprintf(stderr, "recording_check: bad tone length '%s'\n", args[1]);
        return 2;
    }
    if (args.size() == 3 && !number(args[2], 0, 1000 * seconds, &short_ms)) {
        std::fprintf(stderr, "recording_check: bad shortfall '%s'\n", args[2]);
        return 2;
    }

    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "recording_check: %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error) {
        std::fprintf(stderr, "recording_check: %s: read error\n", path);
        return 2;
    }
    if (bytes.size() % 4 != 0)
        std::printf("note: %zu stray bytes after the last whole frame ignored\n", bytes.size() % 4);

    const std::int64_t frames = static_cast<std::int64_t>(bytes.size() / 4);
    const std::vector<std::int16_t> samples =
        samples_of(bytes.data(), static_cast<std::size_t>(4 * frames));
    static unsigned char tone[tone_bytes];
    make_tone(tone);
    const std::vector<std::int16_t> block = samples_of(tone, tone_bytes);

    const recording_report r = analyse_recording(
        samples.data(), frames, block.data(), tone_frames, seconds * rate, short_ms * rate / 1000,
        gaps ? recording_gaps::allow : recording_gaps::fail);
    print_time("recording:", r.frames);
    print_time("leading silence:", r.leading_silence);
    print_time("tone:", r.tone_frames);
    if (gaps)
        std::printf("%-18s %lld, %.3f ms (%lld frames)\n",
                    "gaps:", static_cast<long long>(r.gap_count), milliseconds(r.gap_frames),
                    static_cast<long long>(r.gap_frames));
    print_time("trailing silence:", r.trailing_silence);
    print_time("tone short by:", seconds * rate - r.tone_frames);
    std::printf("%-18s %d\n", "start phase:", r.start_phase);
    std::printf("%-18s %d (%.2f dBFS)\n", "peak:", r.peak,
                r.peak > 0 ? 20.0 * std::log10(r.peak / 32768.0) : -999.0);
    std::printf("%-18s %lld\n", "left != right:", static_cast<long long>(r.channel_differences));
    std::printf("%-18s %lld\n", "mismatches:", static_cast<long long>(r.mismatches));
    for (const recording_gap& g : r.gaps)
        std::printf("gap at %.6f s after %.6f s of tone: %.3f ms (%lld frames)\n",
                    static_cast<double>(g.start) / rate, static_cast<double>(g.tone_before) / rate,
                    milliseconds(g.frames), static_cast<long long>(g.frames));
    if (r.gap_count > static_cast<std::int64_t>(r.gaps.size()))
        std::printf("(and %lld more gaps)\n",
                    static_cast<long long>(r.gap_count - static_cast<std::int64_t>(r.gaps.size())));
    for (const recording_glitch& g : r.glitches) {
        std::printf("glitch at %.6f s: %lld frames, %lld of them silent, content %d frames off",
                    static_cast<double>(g.start) / rate, static_cast<long long>(g.frames),
                    static_cast<long long>(g.silent), g.offset);
        if (gaps) std::printf(", after %.6f s of tone", static_cast<double>(g.tone_before) / rate);
        std::printf("\n");
    }
    if (r.glitches.size() == recording_report::max_glitches) std::printf("(and maybe more)\n");
    for (const auto& p : r.problems) std::printf("problem: %s\n", p.c_str());
    std::printf("%s\n", r.passed() ? "recording OK" : "recording FAILED");
    return r.passed() ? 0 : 1;
}
