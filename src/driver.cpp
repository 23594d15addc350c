#include "driver.h"

#include <cstdint>
#include <cstdlib>

#include "pcm_play.h"
#include "platform.h"
#include "report.h"
#include "tone.h"

namespace {

struct clock_set {
    std::int64_t q;   // performance counter
    std::uint32_t t;  // tick count
    std::uint32_t m;  // multimedia time
};

// The three clocks back to back, so that they describe nearly the same moment.
clock_set read_clocks() {
    LARGE_INTEGER q;
    q.QuadPart = 0;
    QueryPerformanceCounter(&q);
    clock_set c;
    c.q = q.QuadPart;
    c.t = GetTickCount();
    c.m = timeGetTime();
    return c;
}

// Counter ticks as milliseconds. Without a usable frequency the counter measures no time.
std::int64_t counter_ms(std::int64_t ticks, std::int64_t freq) {
    return freq > 0 ? ticks * 1000 / freq : 0;
}

void print_row(std::FILE* out, int frames, const clock_set& start, const clock_set& now,
               std::int64_t freq) {
    write_report_row(out, frames / frames_per_ms, now.t - start.t, now.m - start.m,
                     counter_ms(now.q - start.q, freq));
    std::fflush(out);
}

void print_diff(std::FILE* out, const clock_set& start, const clock_set& end, std::int64_t freq) {
    const auto sound = static_cast<std::uint32_t>(sound_ms);
    const std::int64_t counter =
        freq > 0 ? (end.q - start.q - sound_s * freq) * 1000 / freq : -sound_ms;
    write_report_diff(out, static_cast<std::int32_t>(end.t - start.t - sound),
                      static_cast<std::int32_t>(end.m - start.m - sound), counter);
}

int fail(std::FILE* err, const char* operation, PCM_PLAY* player) {
    write_report_error(err, operation);
    if (player != nullptr) player->release(player);
    return 1;
}

}  // namespace

int run_clockdrift(std::FILE* out, std::FILE* err) {
    static unsigned char tone[tone_bytes];
    make_tone(tone);
    write_report_banner(out);

    LARGE_INTEGER f;
    f.QuadPart = 0;
    QueryPerformanceFrequency(&f);
    const std::int64_t freq = f.QuadPart;

    PCM_PLAY* player = create_pcm_play();
    if (player == nullptr) return fail(err, "create_pcm_play()", nullptr);
    if (player->init(player, sample_rate, channels, bits_per_sample) != 0)
        return fail(err, "PCM_PLAY::init()", player);

    const clock_set start = read_clocks();
    write_report_header(out);

    for (int i = 0; i < pushes; ++i) {
        if (player->push(player, tone, tone_bytes) != 0)
            return fail(err, "PCM_PLAY::push()", player);
        if (i % pushes_per_row == pushes_per_row - 1)
            print_row(out, player->get_position(player), start, read_clocks(), freq);
    }

    // The end readings count only if every byte really played out.
    if (player->drain(player, -1) != 0) return fail(err, "PCM_PLAY::drain()", player);
    print_diff(out, start, read_clocks(), freq);
    player->release(player);
    return 0;
}

void exit_clockdrift(int status) {
    if (status == 0) std::exit(0);
    // Everything the run printed goes out first; the platform frees the rest with the process.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);  // only if the platform would not end the process: no handlers either
}
