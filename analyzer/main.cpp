// clockdrift-analyze: reads what clockdrift printed (or the trace clockdrift-trace wrote) and tells
// the card's drift against each PC clock, with a 95 % bound, from the platform's start-up lead and
// the glitches of its play cursor.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis.h"
#include "json_result.h"
#include "report_input.h"
#include "svg_plot.h"
#include "text_summary.h"
#include "trace_analysis.h"
#include "trace_json.h"
#include "trace_summary.h"
#include "trace_svg.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Printed to standard output on --help or -h, and the program then exits with status 0.
const char usage[] =
    "usage: clockdrift-analyze [FILE] [--svg PLOT.svg] [--json RESULT.json]\n"
    "Reads the standard output of clockdrift, as saved (LF or CRLF), from FILE or, when FILE is\n"
    "absent or -, from standard input, and prints for each PC clock the card's rate against it in\n"
    "ppm (positive: the card runs fast) with a 95 % bound, the start offset, the glitches of the\n"
    "play cursor, and the final line taken apart. From standard input every line is passed on to\n"
    "standard output as it comes, so `clockdrift | clockdrift-analyze` shows the table live.\n"
    "A trace of clockdrift-trace (its first line \"# clockdrift-trace ...\") is read the same\n"
    "way, and gives besides the rate over its first and last minutes, when it lasts 4 or more.\n"
    "  --svg PLOT.svg      also draw the rows and the fit (for a trace, each clock's rows less\n"
    "                      its fitted line), for a browser\n"
    "  --json RESULT.json  also write the figures for programs\n"
    "Exit status: 0 a complete report or trace, 1 an incomplete one (analysed from the rows it\n"
    "has), 2 input that is neither, or a file that cannot be read or written.\n";

// These are the three exit statuses that the usage text promises. main returns them, and it also
// uses parse_options' -1 to mean "go on".
constexpr int exit_complete = 0;
constexpr int exit_incomplete = 1;
constexpr int exit_trouble = 2;

struct options {
    std::string input = "-";
    std::string svg;
    std::string json;
};

// Reports to standard error and returns exit status 2, so each caller can simply return its
// result.
int trouble(const std::string& what) {
    std::fprintf(stderr, "clockdrift-analyze: %s\n", what.c_str());
    return exit_trouble;
}

// Returns -1 when the options are good, or the exit status.
int parse_options(int argc, char** argv, options* o) {
    // Allows at most one positional argument, which is the input.
    bool have_input = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help ends the parse at once, and any arguments after it are never looked at.
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return exit_complete;
        }
        if (arg == "--svg" || arg == "--json") {
            // The option takes the next argument as its file name even when that argument begins
            // with '-'.
            if (i + 1 >= argc) return trouble(arg + " needs a file name (see --help)");
            (arg == "--svg" ? o->svg : o->json) = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return trouble("unknown option " + arg + " (see --help)");
        } else if (have_input) {
            return trouble("one report at a time: " + o->input + " and " + arg + " (see --help)");
        } else {
            o->input = arg;
            have_input = true;
        }
    }
    return -1;
}

// Binary mode writes the text's bytes unchanged on every platform.
bool write_file(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose runs before `written` is tested, so the file is closed even after a short write. A
    // write error that only shows when the buffer is flushed also returns false.
    return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    // A status of 0 or more means help was shown or the arguments were bad, and either way it ends
    // the run.
    if (const int status = parse_options(argc, argv, &o); status >= 0) return status;
    const bool from_stdin = o.input == "-";
    const std::string source = from_stdin ? "standard input" : o.input;

    std::FILE* in = stdin;
    if (from_stdin) {
#ifdef _WIN32
        // Bytes as they are: the report's own line ends reach the reader and the echo unchanged.
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
#endif
    } else {
        in = std::fopen(o.input.c_str(), "rb");
        if (in == nullptr) return trouble("cannot open " + o.input + ": " + std::strerror(errno));
    }
    run_reader reader;
    // The input is echoed to standard output only when it comes from standard input; a null sink
    // means a file is read without any echo.
    const feed_outcome outcome = feed_run(in, from_stdin ? stdout : nullptr, reader);
    if (!from_stdin) std::fclose(in);
#ifdef _WIN32
    if (from_stdin) {
        // The bytes already echoed are flushed while standard output is still binary, and only
        // then is it switched back to text for the summary.
        std::fflush(stdout);
        _setmode(_fileno(stdout), _O_TEXT);
    }
#endif
    if (outcome == feed_outcome::failed) return trouble("reading " + source + " failed");
    if (outcome == feed_outcome::not_a_report) {
        // A problem line of 0 means the fault is not tied to one line, so no line number is given.
        if (reader.problem_line() == 0) return trouble(source + ": " + reader.problem());
        return trouble(source + ": line " + std::to_string(reader.problem_line()) + ": " +
                       reader.problem());
    }
    if (reader.is_trace()) {
        const trace_analysis a = analyse_trace(reader.trace().result());
        write_trace_summary(stdout, a);
        // The summary is flushed before any file is written, so it still appears when a later
        // write fails and the exit status becomes 2.
        std::fflush(stdout);
        if (!o.json.empty() && !write_file(o.json, trace_json(a)))
            return trouble("cannot write " + o.json + ": " + std::strerror(errno));
        if (!o.svg.empty() && !write_file(o.svg, trace_svg(a)))
            return trouble("cannot write " + o.svg + ": " + std::strerror(errno));
        // Once the files are written, only completeness decides between status 0 and 1.
        return a.complete ? exit_complete : exit_incomplete;
    }

    // A report goes through the same order as a trace: summary, then JSON, then SVG.
    const analysis a = analyse_report(reader.report().result());
    write_text_summary(stdout, a);
    std::fflush(stdout);
    if (!o.json.empty() && !write_file(o.json, json_result(a)))
        return trouble("cannot write " + o.json + ": " + std::strerror(errno));
    if (!o.svg.empty() && !write_file(o.svg, svg_plot(a)))
        return trouble("cannot write " + o.svg + ": " + std::strerror(errno));
    return a.complete ? exit_complete : exit_incomplete;
}
