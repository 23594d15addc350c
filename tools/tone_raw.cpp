// tone_raw FILE: writes the sound of a whole clockdrift run, the 40 ms tone block 2 500 times
// (s16le, 2 channels, 48 000 frames/s, 100 s), so that another player can play the very same
// sound (scripts/bench.sh has aplay play it beside clockdrift).
#include <cstdio>

#include "run_format.h"
#include "tone.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    static unsigned char tone[tone_bytes];
    make_tone(tone);
    for (int i = 0; i < pushes; ++i) {
        if (std::fwrite(tone, 1, tone_bytes, f) != tone_bytes) {
            std::perror(argv[1]);
            return 2;
        }
    }
    if (std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    return 0;
}
