// No trace crashes the analyzer or holds it up: traces mutated in many seeded ways, binary noise
// after a trace's header, and readings at the ends of their ranges, read as the program reads
// them and analysed, every output written and checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "report_input.h"
#include "seeded_random.h"
#include "synthetic_trace.h"
#include "trace_analysis.h"
#include "trace_json.h"
#include "trace_result_shape.h"
#include "trace_summary.h"
#include "trace_svg.h"
#include "xml_check.h"

namespace {

std::vector<std::string> source_traces() {
    synthetic_trace stalled;
    stalled.seconds = 20;
    stalled.stalls = {{6, 300}, {13, 90}};
    stalled.tick_step_ms = 15.625;
    synthetic_trace alsa;
    alsa.seconds = 12;
    alsa.cursor_step_ms = alsa.period_ms;
    alsa.extra_reads = 1;
    alsa.counter_hz = 1000000000;
    synthetic_trace cut;
    cut.seconds = 8;
    cut.end.clear();
    return {trace_text(make_trace(stalled)), trace_text(make_trace(alsa)),
            trace_text(make_trace(cut))};
}

// One of many small changes a file can suffer.
std::string mutated(std::string text, seeded_random& random) {
    const char* const pieces[] = {"\t",
                                  "\n",
                                  "\r\n",
                                  "-",
                                  "0",
                                  "9",
                                  "99999999999999999",
                                  "4294967295",
                                  "# end ",
                                  "complete frames=",
                                  "\xff",
                                  "# "};
    const int changes = 1 + static_cast<int>(random.below(4));
    for (int i = 0; i < changes && !text.empty(); ++i) {
        const std::size_t at = random.below(text.size());
        switch (random.below(6)) {
            case 0:  // flip a byte
                text[at] = static_cast<char>(text[at] ^ (1 << random.below(8)));
                break;
            case 1:  // a digit for another
                if (text[at] >= '0' && text[at] <= '9')
                    text[at] = static_cast<char>('0' + random.below(10));
                break;
            case 2:  // cut
                text.erase(at, 1 + random.below(60));
                break;
            case 3:  // insert a piece of the format
                text.insert(at, pieces[random.below(sizeof pieces / sizeof pieces[0])]);
                break;
            case 4:  // the end goes
                text.resize(at);
                break;
            default: {  // a line repeated
                const std::size_t start = text.rfind('\n', at);
                const std::size_t end = text.find('\n', at);
                const std::size_t from = start == std::string::npos ? 0 : start + 1;
                if (end != std::string::npos) text.insert(from, text.substr(from, end + 1 - from));
                break;
            }
        }
    }
    return text;
}

void check_outputs(const trace_analysis& a) {
    for (const trace_clock& c : a.clocks) {
        if (!c.rate) {
            EXPECT_NE(c.no_rate, "");
            continue;
        }
        EXPECT_TRUE(std::isfinite(c.rate->card_ppm));
        EXPECT_GE(c.rate->bound_ppm, 0);
        EXPECT_GE(c.rate->strict_bound_ppm, c.rate->bound_ppm);
        EXPECT_TRUE(std::isfinite(c.rate->strict_bound_ppm));
    }
    std::FILE* sink = std::fopen("/dev/null", "w");
    write_trace_summary(sink, a);
    std::fclose(sink);
    const std::string line = trace_rate_line(a);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(trace_result_shape_problem(trace_json(a)), "") << trace_json(a);
    EXPECT_EQ(xml_problem(trace_svg(a)), "");
}

// Reads the text as the program does, from a stream, and analyses what it takes.
void read_and_analyse(const std::string& text) {
    std::FILE* in = text.empty() ? std::fopen("/dev/null", "rb")
                                 : fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    ASSERT_NE(in, nullptr);
    run_reader reader;
    const feed_outcome outcome = feed_run(in, nullptr, reader);
    std::fclose(in);
    ASSERT_NE(outcome, feed_outcome::failed);
    if (outcome == feed_outcome::not_a_report) {
        EXPECT_NE(reader.problem(), "");
        EXPECT_LE(reader.problem_line(),
                  static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        return;
    }
    if (reader.is_trace()) check_outputs(analyse_trace(reader.trace().result()));
}

TEST(TraceFuzz, MutatedTracesAreReadOrRefusedAndAnalysedWithoutFault) {
    const std::vector<std::string> traces = source_traces();
    seeded_random random{4711};
    int analysed = 0;
    for (int i = 0; i < 600; ++i) {
        const std::string text = mutated(traces[random.below(traces.size())], random);
        SCOPED_TRACE("mutation " + std::to_string(i));
        read_and_analyse(text);
        if (HasFatalFailure() || HasNonfatalFailure()) break;
        ++analysed;
    }
    EXPECT_EQ(analysed, 600);
}

TEST(TraceFuzz, BinaryNoiseAfterTheHeaderIsRefusedWhereItBegins) {
    const std::string header = "# clockdrift-trace 1 platform=sim rate=48000 counter_hz=1000\n" +
                               std::string(trace_columns_line) + "\n";
    seeded_random random{4712};
    for (int i = 0; i < 100; ++i) {
        std::string noise(1 + random.below(3000), '\0');
        for (char& c : noise) c = static_cast<char>(random.next());
        noise[0] = 'x';  // not a row, not the end
        SCOPED_TRACE("noise " + std::to_string(i));
        trace_problem problem;
        EXPECT_FALSE(parse_trace(header + noise, &problem));
        EXPECT_EQ(problem.line, 3u);
        read_and_analyse(header + noise);
    }
}

// Readings at the ends of what the format allows: clocks that jump about, a counter of one tick a
// second, a rate of one frame a second, a device that leaps by years. Every figure is a number or
// missing with a reason.
TEST(TraceFuzz, ReadingsAtTheEndsOfTheirRangesGiveNumbersOrReasons) {
    seeded_random random{4713};
    const std::int64_t most = 999999999999999999;
    for (int i = 0; i < 200; ++i) {
        trace t;
        t.header.platform = "x";
        t.header.rate = random.unit() < 0.5 ? 1 : 1 + static_cast<std::int64_t>(random.below(most));
        t.header.counter_hz = static_cast<std::int64_t>(random.below(3)) *
                              static_cast<std::int64_t>(random.below(most));
        std::int64_t frames = 0;
        const int rows = static_cast<int>(random.below(60));
        for (int k = 0; k < rows; ++k) {
            frames += random.unit() < 0.3 ? 0
                      : random.unit() < 0.5
                          ? static_cast<std::int64_t>(random.below(100000))
                          : static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(
                                std::max<std::int64_t>(1, (most - frames) / 4))));
            trace_row r;
            r.frames = frames;
            r.tick = static_cast<std::uint32_t>(random.next());
            r.time = random.unit() < 0.5 ? static_cast<std::uint32_t>(k * 62)
                                         : static_cast<std::uint32_t>(random.next());
            r.counter =
                static_cast<std::int64_t>(random.next() % (2 * static_cast<std::uint64_t>(most))) -
                most;
            t.rows.push_back(r);
        }
        SCOPED_TRACE("trace " + std::to_string(i));
        check_outputs(analyse_trace(t));
        if (HasFailure()) break;
    }
}

}  // namespace
