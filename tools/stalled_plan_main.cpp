// stalled_plan SEED COUNT [--name PREFIX] [--card-ppm LOW..HIGH] [--stops LOW..HIGH]
//              [--ms LOW..HIGH] [--at LOW..HIGH] [--clear MS] [--target server|program|both]
//
// Draws COUNT run plans from SEED (tools/stalled_plan.h: the same plans on every machine) and
// writes each as one line of scripts/stalled/record.sh's arguments after OUTDIR:
//   run-01 --card-ppm -123 --stop server@12.3:340 --stop program@40.1:220
// Defaults: runs named run-NN, card speeds -300..200 ppm (whole ppm), 0..8 stops of 30..900 ms
// each, of the server or the program, starting between 3 and 97 s (in tenths of a second), at
// least 1000 ms clear of each other. Exits 0, or 2 with the reason on bad arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stalled_plan.h"

namespace {

const char usage_text[] =
    "usage: stalled_plan SEED COUNT [--name PREFIX] [--card-ppm LOW..HIGH]\n"
    "                    [--stops LOW..HIGH] [--ms LOW..HIGH] [--at LOW..HIGH] [--clear MS]\n"
    "                    [--target server|program|both]\n"
    "  --card-ppm in whole ppm (-300..200), --stops a count (0..8), --ms each stop's length\n"
    "  (30..900), --at where stops start in seconds (3..97, tenths), --clear ms between stops\n"
    "  (1000), --name the runs' prefix (run)\n";

int usage(const std::string& why) {
    std::fprintf(stderr, "stalled_plan: %s (stalled_plan --help tells how to call it)\n",
                 why.c_str());
    return 2;
}

bool whole(std::string_view t, std::int64_t low, std::int64_t high, std::int64_t* out) {
    if (t.empty() || t.size() > 19) return false;
    const std::string s(t);
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end != s.c_str() + s.size() || v < low || v > high) return false;
    *out = v;
    return true;
}

// "LOW..HIGH" (or one number for both) of whole numbers within [low, high].
bool range(const char* text, std::int64_t low, std::int64_t high, std::int64_t* a,
           std::int64_t* b) {
    const std::string_view t = text;
    const std::size_t dots = t.find("..");
    if (dots == std::string_view::npos) return whole(t, low, high, a) && whole(t, low, high, b);
    return whole(t.substr(0, dots), low, high, a) && whole(t.substr(dots + 2), low, high, b);
}

// Seconds with at most one decimal, as milliseconds.
bool tenths_ms(std::string_view t, std::int64_t* ms) {
    std::string problem;
    const auto s = parse_stop("server@" + std::string(t) + ":1", &problem);
    if (!s || s->at_ms % 100 != 0) return false;
    *ms = s->at_ms;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (argc < 3) return usage("SEED and COUNT are needed");
    std::int64_t seed = 0, count = 0;
    if (!whole(argv[1], 0, INT64_MAX, &seed))
        return usage(std::string("bad seed '") + argv[1] + "' (a whole number from 0)");
    if (!whole(argv[2], 1, 10000, &count))
        return usage(std::string("bad count '") + argv[2] + "' (1 to 10000)");
    plan_ranges r;
    std::string prefix = "run";
    for (int k = 3; k < argc; ++k) {
        const std::string a = argv[k];
        if (k + 1 >= argc) return usage("'" + a + "' needs a value");
        const char* v = argv[++k];
        std::int64_t lo = 0, hi = 0;
        const std::string bad = "bad value '" + std::string(v) + "' for " + a;
        if (a == "--name") {
            std::string problem;
            // The numbers added to it must still make a valid name.
            if (!valid_run_name(std::string(v) + "-0000", &problem)) return usage(problem);
            prefix = v;
        } else if (a == "--card-ppm") {
            if (!range(v, -max_card_ppm, max_card_ppm, &lo, &hi)) return usage(bad);
            r.ppm_low = lo;
            r.ppm_high = hi;
        } else if (a == "--stops") {
            if (!range(v, 0, static_cast<std::int64_t>(max_stops), &lo, &hi)) return usage(bad);
            r.stops_low = static_cast<int>(lo);
            r.stops_high = static_cast<int>(hi);
        } else if (a == "--ms") {
            if (!range(v, 1, max_stop_ms, &lo, &hi)) return usage(bad);
            r.ms_low = lo;
            r.ms_high = hi;
        } else if (a == "--at") {
            const std::string_view t = v;
            const std::size_t dots = t.find("..");
            if (dots == std::string_view::npos || !tenths_ms(t.substr(0, dots), &lo) ||
                !tenths_ms(t.substr(dots + 2), &hi))
                return usage(bad + " (LOW..HIGH in seconds, at most one decimal)");
            r.at_low_ms = lo;
            r.at_high_ms = hi;
        } else if (a == "--clear") {
            if (!whole(v, 0, max_stop_at_ms, &lo)) return usage(bad);
            r.clear_ms = lo;
        } else if (a == "--target") {
            const std::string t = v;
            if (t != "server" && t != "program" && t != "both")
                return usage(bad + " (server, program or both)");
            r.server = t != "program";
            r.program = t != "server";
        } else {
            return usage("unknown option '" + a + "'");
        }
    }
    std::string problem;
    if (!check_ranges(r, &problem)) return usage(problem);
    for (const run_plan& p :
         draw_plans(static_cast<std::uint64_t>(seed), static_cast<int>(count), r, prefix))
        std::printf("%s\n", plan_line(p).c_str());
    return 0;
}
