// stamp_stream OUT STAMPS
//
// Copies standard input to OUT and, for every read, appends to STAMPS the time the bytes arrived
// (CLOCK_MONOTONIC_RAW, the clock behind the Linux build's performance counter, in ns) and how
// many bytes have arrived in all: "T_NS BYTES". Fed by a recorder of a sink's monitor, the stamps
// give the pace at which the sink really plays against the machine's clock (tools/sink_pace.h).
// Both files are written with plain write(2) at every read, so that a recorder ended by a signal
// leaves them complete up to its last read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

int open_new(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::fprintf(stderr, "stamp_stream: cannot write %s: %s\n", path, strerror(errno));
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s OUT STAMPS\n"
                     "Copies standard input to OUT and stamps every read in STAMPS as \"T_NS "
                     "BYTES\"\n(CLOCK_MONOTONIC_RAW, bytes arrived in all).\n",
                     argv[0]);
        return 2;
    }
    const int out = open_new(argv[1]);
    const int stamps = open_new(argv[2]);
    if (out < 0 || stamps < 0) return 2;
    static char buf[1 << 16];
    long long total = 0;
    for (;;) {
        const ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "stamp_stream: reading: %s\n", strerror(errno));
            return 1;
        }
        if (n == 0) return 0;
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
        total += n;
        char line[64];
        const int len =
            std::snprintf(line, sizeof line, "%lld %lld\n",
                          static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec, total);
        if (!write_all(out, buf, static_cast<std::size_t>(n)) ||
            !write_all(stamps, line, static_cast<std::size_t>(len))) {
            std::fprintf(stderr, "stamp_stream: writing: %s\n", strerror(errno));
            return 1;
        }
    }
}
