// The trace that clockdrift-trace writes, one line per position the device reports: written and
// read in one place, as the report is (report.h).
//
//   # clockdrift-trace 1 platform=alsa rate=48000 counter_hz=1000000000
//   frames<TAB>tick_ms<TAB>time_ms<TAB>counter_ticks
//   0<TAB>0<TAB>0<TAB>1830
//   3000<TAB>62<TAB>62<TAB>62519311
//   ...
//   # end complete frames=4800000
//
// The end line's frames are those the device had played when the run ended: after a complete run
// every frame, read once the last one had played. That reading comes as late as the player notices
// the end, so it is not a row: a late last row would read as a jump at the end.
// Every reading counts from the run's start reading, taken once the player is ready: frames the
// device has played, the tick count and the multimedia timer in their own milliseconds (unsigned
// 32-bit differences, so a wrap does no harm), the performance counter in its own ticks. The end
// line says why the trace ends: "complete", "interrupted" (Ctrl-C), or "failed on OPERATION()".
// A trace without an end line was cut short (a run still going, or one that was killed).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern const char trace_magic[];        // "# clockdrift-trace"
extern const char trace_columns_line[];  // the column names, tab-separated

constexpr int trace_format_version = 1;

struct trace_header {
    std::string platform;         // "alsa", "sim", "windows"
    std::int64_t rate = 0;        // frames per second
    std::int64_t counter_hz = 0;  // the performance counter's ticks per second; 0: none
};

struct trace_row {
    std::int64_t frames = 0;   // frames the device has played
    std::uint32_t tick = 0;    // GetTickCount since the start, ms
    std::uint32_t time = 0;    // timeGetTime since the start, ms
    std::int64_t counter = 0;  // the performance counter since the start, in its ticks
};

struct trace {
    trace_header header;
    std::vector<trace_row> rows;
    bool ended = false;      // the end line was read
    std::string end_reason;  // with ended: "complete", "interrupted" or "failed on ..."
    std::int64_t end_frames = 0;  // with ended: the frames the device had played at the end
    bool complete() const { return ended && end_reason == "complete"; }
};

void write_trace_header(std::FILE* out, const trace_header& h);
void write_trace_row(std::FILE* out, const trace_row& r);
void write_trace_end(std::FILE* out, std::string_view reason, std::int64_t frames);

// Whether a text's first line is a trace's header line: how a reader tells a trace from a report.
bool looks_like_trace(std::string_view first_line);

// No line of a trace comes near this length.
constexpr std::size_t trace_line_limit = 256;

struct trace_problem {
    std::size_t line = 0;  // counted from 1; 0 when the input ends too soon
    std::string what;
};

// Feeds a trace in line by line (LF or CRLF), as it arrives.
class trace_reader {
   public:
    bool add_line(std::string_view line);  // false, with the problem, once a line cannot belong
    bool finish();                         // false when the input ended before the columns line
    const trace& result() const { return trace_; }
    const trace_problem& problem() const { return problem_; }

   private:
    bool refuse(std::string what);
    enum class stage { header, columns, rows, done, refused };
    stage stage_ = stage::header;
    std::size_t line_no_ = 0;
    trace trace_;
    trace_problem problem_;
};

std::optional<trace> parse_trace(std::string_view text, trace_problem* problem);
