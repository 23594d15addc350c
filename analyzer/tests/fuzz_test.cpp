// No input crashes the analyzer or holds it up: real reports mutated in many seeded ways, binary
// noise and a line of megabytes, read and analysed and written out as text, JSON and SVG. Under
// the sanitizers this is where a read out of bounds or an overflow would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis.h"
#include "json_result.h"
#include "report_input.h"
#include "result_shape.h"
#include "run_process.h"
#include "seeded_random.h"
#include "svg_plot.h"
#include "text_summary.h"
#include "xml_check.h"

namespace {

std::vector<std::string> real_reports() {
    std::vector<std::string> reports;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--card-ppm", "300", "--tick-step", "15.625"},
          {"--cursor-lead", "40", "--stall", "30.2:25", "--wake-latency", "20", "--seed", "3"},
          {"--stop-device-at", "37"},
          {"--qpc-freq", "0", "--granularity", "0"}}) {
        const process_result r = run_process(CLOCKDRIFT_SIM, args);
        reports.push_back(r.out + r.err);
    }
    return reports;
}

// One of many small changes a file can suffer, or a damaged line.
std::string mutated(std::string text, seeded_random& random) {
    const char pieces[][24] = {"\t",
                               "\n",
                               "\r\n",
                               ".",
                               "-",
                               "0",
                               "9",
                               "99999999",
                               "Diff:",
                               "\tTick=",
                               "error - failed on x()",
                               "\x00",
                               "\xff",
                               "4294967.295"};
    const int changes = 1 + static_cast<int>(random.below(4));
    for (int i = 0; i < changes && !text.empty(); ++i) {
        const std::size_t at = random.below(text.size());
        switch (random.below(7)) {
            case 0:  // flip a byte
                text[at] = static_cast<char>(text[at] ^ (1 << random.below(8)));
                break;
            case 1:  // a digit for another
                if (text[at] >= '0' && text[at] <= '9')
                    text[at] = static_cast<char>('0' + random.below(10));
                break;
            case 2:  // cut
                text.erase(at, 1 + random.below(40));
                break;
            case 3: {  // insert a piece of the format
                const char* piece = pieces[random.below(sizeof pieces / sizeof pieces[0])];
                text.insert(at,
                            piece[0] == '\0' && piece[1] == '\0' ? std::string(1, '\0') : piece);
                break;
            }
            case 4: {  // repeat a line
                const std::size_t start = text.rfind('\n', at);
                const std::size_t end = text.find('\n', at);
                const std::size_t from = start == std::string::npos ? 0 : start + 1;
                if (end != std::string::npos) text.insert(from, text.substr(from, end + 1 - from));
                break;
            }
            case 5:  // the end goes
                text.resize(at);
                break;
            default: {  // a digit run made enormous
                text.insert(at, std::string(1 + random.below(20),
                                            static_cast<char>('1' + random.below(9))));
                break;
            }
        }
    }
    return text;
}

// Reads the text as the program does, from a stream, and produces every output.
void analyse_everything(const std::string& text, bool check_outputs) {
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    if (text.empty()) in = std::fopen("/dev/null", "rb");
    ASSERT_NE(in, nullptr);
    report_reader reader;
    const feed_outcome outcome = feed_report(in, nullptr, reader);
    std::fclose(in);
    ASSERT_NE(outcome, feed_outcome::failed);
    if (outcome == feed_outcome::not_a_report) {
        EXPECT_NE(reader.problem().what, "");
        EXPECT_LE(reader.problem().line,
                  static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        return;
    }
    const analysis a = analyse_report(reader.result());
    for (const clock_analysis& c : a.clocks) {
        if (c.card_ppm) {
            EXPECT_TRUE(std::isfinite(*c.card_ppm));
            EXPECT_TRUE(std::isfinite(*c.bound_ppm));
            EXPECT_GE(*c.bound_ppm, 0);
            EXPECT_TRUE(std::isfinite(*start_offset_ms(c)));
        } else {
            EXPECT_NE(c.no_rate, "");
        }
    }
    std::FILE* sink = std::fopen("/dev/null", "w");
    write_text_summary(sink, a);
    std::fclose(sink);
    const std::string json = json_result(a);
    const std::string svg = svg_plot(a);
    if (check_outputs) {
        EXPECT_EQ(result_shape_problem(json), "") << json;
        EXPECT_EQ(xml_problem(svg), "");
    }
}

TEST(Fuzz, MutatedReportsAreReadOrRefusedAndAnalysedWithoutFault) {
    const std::vector<std::string> reports = real_reports();
    seeded_random random{42};
    int analysed = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = mutated(reports[random.below(reports.size())], random);
        SCOPED_TRACE("mutation " + std::to_string(i));
        analyse_everything(text, i % 10 == 0);
        if (HasFatalFailure() || HasNonfatalFailure()) break;
        ++analysed;
    }
    EXPECT_EQ(analysed, 3000);
}

// The line at which a reader taking `text` as the program does refuses it; 0 when it takes it.
std::size_t refused_at(const std::string& text) {
    report_reader reader;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        if (!reader.add_line(std::string_view(text).substr(from, nl - from)))
            return reader.problem().line;
        from = nl + 1;
    }
    return 0;
}

TEST(Fuzz, BinaryNoiseIsRefusedAtItsFirstLine) {
    seeded_random random{7};
    const std::string beginning = std::string(report_banner_line1) + "\n" + report_banner_line2 +
                                  "\n" + report_header_line + "\n";
    for (int i = 0; i < 200; ++i) {
        std::string noise(1 + random.below(5000), '\0');
        for (char& c : noise) c = static_cast<char>(random.next());
        SCOPED_TRACE("noise " + std::to_string(i));
        EXPECT_EQ(refused_at(noise), 1u);
        EXPECT_EQ(refused_at(beginning + noise), 4u) << "the report's beginning, then noise";
        analyse_everything(noise, false);
        analyse_everything(beginning + noise, false);
    }
}

// A line of megabytes is refused without being held, through the program and through a pipe of
// standard input alike; the program passes it through and ends.
TEST(Fuzz, ALineOfMegabytesIsRefusedAndPassedThrough) {
    std::string huge = std::string(report_banner_line1) + "\r\n" + std::string(8 << 20, '\t') + "9";
    analyse_everything(huge, false);
    const process_result r = run_process_with_input(CLOCKDRIFT_ANALYZE, {}, huge);
    ASSERT_TRUE(r.exited) << r.how_it_ended();
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, huge);
    EXPECT_NE(r.err.find("line 2: expected the second banner line"), std::string::npos) << r.err;
}

}  // namespace
