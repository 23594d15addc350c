// stalled_truth --card-ppm P --log RUN.log --sink SINK.txt --report REPORT.txt
//
// Writes a stalled run's truth (tools/stalled_truth.h) to standard output from what stalled_run
// logged, the sink's verdict (sink_pauses) and the program's report. Exits 0 when it wrote it, 2
// on bad arguments or when an input cannot be read or used.
#include <cstdio>
#include <cstring>
#include <string>

#include "run_files.h"
#include "stalled_plan.h"
#include "stalled_truth.h"

namespace {

int usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "stalled_truth: %s\n", why.c_str());
    std::fprintf(stderr,
                 "usage: stalled_truth --card-ppm P --log RUN.log --sink SINK.txt"
                 " --report REPORT.txt\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* ppm_text = nullptr;
    const char* paths[3] = {nullptr, nullptr, nullptr};  // log, sink, report
    const char* names[3] = {"--log", "--sink", "--report"};
    for (int k = 1; k < argc; ++k) {
        if (k + 1 >= argc) return usage(std::string("'") + argv[k] + "' needs a value");
        const char* v = argv[++k];
        if (std::strcmp(argv[k - 1], "--card-ppm") == 0) {
            ppm_text = v;
            continue;
        }
        bool known = false;
        for (int n = 0; n < 3; ++n)
            if (std::strcmp(argv[k - 1], names[n]) == 0) {
                paths[n] = v;
                known = true;
            }
        if (!known) return usage(std::string("unknown option '") + argv[k - 1] + "'");
    }
    if (ppm_text == nullptr) return usage("--card-ppm is missing");
    for (int n = 0; n < 3; ++n)
        if (paths[n] == nullptr) return usage(std::string(names[n]) + " is missing");
    std::string problem;
    const auto ppm = parse_card_ppm(ppm_text, &problem);
    if (!ppm) return usage(problem);
    std::string text[3];
    for (int n = 0; n < 3; ++n)
        if (!read_whole_file(paths[n], 1 << 20, &text[n], &problem)) {
            std::fprintf(stderr, "stalled_truth: %s\n", problem.c_str());
            return 2;
        }
    const auto sink = parse_sink_verdict(text[1], &problem);
    if (!sink) {
        std::fprintf(stderr, "stalled_truth: %s: %s\n", paths[1], problem.c_str());
        return 2;
    }
    const auto truth = make_truth(*ppm, text[0], *sink, text[2], &problem);
    if (!truth) {
        std::fprintf(stderr, "stalled_truth: %s: %s\n", paths[0], problem.c_str());
        return 2;
    }
    std::fputs(truth->c_str(), stdout);
    return 0;
}
