// The report's format: what the driver writes reads back as the same figures, and what cannot be a
// report is refused with the line and what was expected there.
#include "report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What write_report_* print, as a string.
template <typename Write>
std::string written(Write write) {
    // open_memstream, from POSIX, gives a FILE that writes into a growing buffer. text and size
    // are only sure to be set once the stream is flushed or closed, so fclose comes before the
    // string is built, and the caller frees the buffer.
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    write(f);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

// Builds a whole report with line_end after every line. Row n holds device 5000n-980, tick and
// time 5000n-1037 and counter 5000n-1038. So row 1 prints \t4.020\t3.963\t3.963\t3.962, row 3
// starts with \t14.020 and row 13 with \t64.020, and the tests below search for these texts.
std::string full_report(const char* line_end = "\n") {
    std::string s = std::string(report_banner_line1) + line_end + report_banner_line2 + line_end +
                    report_header_line + line_end;
    for (int n = 1; n <= report_rows; ++n) {
        std::string row = written([&](std::FILE* f) {
            write_report_row(f, 5000 * n - 980, static_cast<std::uint32_t>(5000 * n - 1037),
                             static_cast<std::uint32_t>(5000 * n - 1037), 5000 * n - 1038);
        });
        // write_report_row ends its row with \n, and dropping it lets line_end take its place.
        row.pop_back();
        s += row + line_end;
    }
    // The Diff: title and its values are written as fixed text, not through write_report_diff.
    return s + report_diff_title + line_end + "\tTick=-37, Time=-37, PerformanceCounter=-38" +
           line_end;
}

// Values print as thousandths with three decimals. 4294967295, the largest unsigned tick, prints
// 4294967.295, and 61 prints 0.061.
TEST(report_format, RowsAndTheFinalLineReadBackAsWritten) {
    struct {
        std::int32_t device;
        std::uint32_t tick, time;
        std::int64_t counter;
        const char* text;
    } const rows[] = {
        {5000, 5000, 5000, 5000, "\t5.000\t5.000\t5.000\t5.000\n"},
        {4999, 61, 0, 99962, "\t4.999\t0.061\t0.000\t99.962\n"},
        {0, 4294967295u, 1, 3600000, "\t0.000\t4294967.295\t0.001\t3600.000\n"},
    };
    for (const auto& r : rows) {
        const std::string text = written(
            [&](std::FILE* f) { write_report_row(f, r.device, r.tick, r.time, r.counter); });
        EXPECT_EQ(text, r.text);
        // The parser is given the line without its trailing \n.
        const report_line line =
            parse_report_line(std::string_view(text).substr(0, text.size() - 1));
        ASSERT_EQ(line.kind, report_line_kind::row) << text;
        EXPECT_EQ(line.row.device, r.device);
        // Parsed tick and time are 64-bit signed, so the unsigned inputs are widened before they
        // are compared.
        EXPECT_EQ(line.row.tick, static_cast<std::int64_t>(r.tick));
        EXPECT_EQ(line.row.time, static_cast<std::int64_t>(r.time));
        EXPECT_EQ(line.row.counter, r.counter);
    }
    const std::string diff = written([](std::FILE* f) { write_report_diff(f, -16, 0, -100000); });
    EXPECT_EQ(diff, "Diff:\n\tTick=-16, Time=0, PerformanceCounter=-100000\n");
    // A diff line ending in \r must also parse, as it would in a CRLF report.
    const report_line line = parse_report_line("\tTick=-16, Time=0, PerformanceCounter=-100000\r");
    ASSERT_EQ(line.kind, report_line_kind::diff);
    EXPECT_EQ(line.diff.tick, -16);
    EXPECT_EQ(line.diff.time, 0);
    EXPECT_EQ(line.diff.counter, -100000);
    EXPECT_EQ(written([](std::FILE* f) { write_report_error(f, "PCM_PLAY::push()"); }),
              "error - failed on PCM_PLAY::push()\n");
}

TEST(report_format, LinesThatAreAlmostRowsAreNot) {
    for (const char* text : {
             "\t5.00\t5.000\t5.000\t5.000",     // two digits of milliseconds
             "\t05.000\t5.000\t5.000\t5.000",   // a leading zero
             "\t5.000\t5.000\t5.000",           // three columns
             "\t5.000\t5.000\t5.000\t5.000\t",  // something after the last
             " 5.000\t5.000\t5.000\t5.000",     // a space for the tab
             "\t0.-05\t5.000\t5.000\t5.000",    // what printf makes of a negative value
             "\t1234567890.000\t5.000\t5.000\t5.000",
             "\tTick=1, Time=2",
             "\tTick=-0, Time=0, PerformanceCounter=0",
             "error - failed on ",
             "error - failed on push",
         }) {
        // Each line must come back as other, and not as a row, a diff or an error line.
        EXPECT_EQ(parse_report_line(text).kind, report_line_kind::other) << '"' << text << '"';
    }
}

TEST(report_format, ACompleteReportInEitherLineEnd) {
    // The same report must read the same whichever line end it was written with.
    for (const char* line_end : {"\n", "\r\n"}) {
        report_problem problem;
        std::optional<report> r = parse_report(full_report(line_end), &problem);
        ASSERT_TRUE(r) << problem.what;
        EXPECT_TRUE(r->complete());
        ASSERT_EQ(r->rows.size(), static_cast<std::size_t>(report_rows));
        // 4020 is 5000*1-980 from the first row, and 98962 is 5000*20-1038 from the twentieth.
        EXPECT_EQ(r->rows[0].device, 4020);
        EXPECT_EQ(r->rows[19].counter, 98962);
        ASSERT_TRUE(r->diff);
        EXPECT_EQ(r->diff->counter, -38);
    }
}

// A failed run reads as far as it got. Its error line, when standard error was saved with it, may
// stand anywhere: standard output goes out only with the rows' flushes or at the end.
TEST(report_format, ARunCutShortReadsAsFarAsItGoes) {
    const std::string full = full_report();
    // Cutting at this offset keeps everything before the thirteenth row: the banner, the header
    // and twelve rows, with no diff.
    const std::size_t row13 = full.find("\t64.020");
    ASSERT_NE(row13, std::string::npos);
    struct {
        const char* what;
        std::string text;
        std::size_t rows;
        const char* failed_on;
        bool complete;
    } const cases[] = {
        {"twelve rows, nothing after", full.substr(0, row13), 12, "", false},
        {"twelve rows, then the error",
         full.substr(0, row13) + "error - failed on PCM_PLAY::push()\n", 12, "PCM_PLAY::push()",
         false},
        {"the error before the banner",
         "error - failed on PCM_PLAY::init()\r\n" + full.substr(0, full.find('\t')), 0,
         "PCM_PLAY::init()", false},
        {"the last line without its end", full.substr(0, full.size() - 1), 20, "", true},
    };
    for (const auto& c : cases) {
        report_problem problem;
        std::optional<report> r = parse_report(c.text, &problem);
        // Every cut-short text must still parse, with only the rows it holds. complete() is
        // expected true only for the case that keeps every line.
        ASSERT_TRUE(r) << c.what << ": " << problem.what;
        EXPECT_EQ(r->rows.size(), c.rows) << c.what;
        EXPECT_EQ(r->failed_on, c.failed_on) << c.what;
        EXPECT_EQ(r->complete(), c.complete) << c.what;
    }
}

TEST(report_format, WhatIsNotAReportIsRefusedAtItsLine) {
    const std::string full = full_report();
    std::string bad_row = full;
    // Turns the third row's \t14.020 into \tx4.020, which no longer reads as a row.
    bad_row.replace(bad_row.find("\t14.020"), 2, "\tx");
    std::string early_diff = full;
    // Puts Diff: where the third row belongs, after only two rows.
    early_diff.insert(early_diff.find("\t14.020"), "Diff:\n");
    struct {
        const char* what;
        std::string text;
        std::size_t line;
        const char* expected;
    } const cases[] = {
        {"empty", "", 0, "empty"},
        {"something else", "hello\n", 1, "first banner line"},
        {"binary",
         std::string("\x7F"
                     "ELF\x02\x01",
                     6),
         1, "first banner line"},
        {"no header", full.substr(0, full.find('\t')) + "\t4.020\t3.963\t3.963\t3.962\n", 3,
         "table header"},
        {"a bad third row", bad_row, 6, "table row 3 of 20"},
        {"Diff: after two rows", early_diff, 6, "table row 3 of 20"},
        {"a row too many", full.substr(0, full.find("Diff:")) + "\t1.000\t1.000\t1.000\t1.000\n",
         24, "\"Diff:\""},
        {"more after the end", full + "\n", 26, "end of the report"},
        {"two error lines", "error - failed on a()\nerror - failed on b()\n", 2,
         "second error line"},
        {"a line of a megabyte",
         std::string(report_banner_line1) + "\n" + std::string(1 << 20, '7') + "\n", 2,
         "more than 256 bytes"},
    };
    for (const auto& c : cases) {
        report_problem problem;
        EXPECT_FALSE(parse_report(c.text, &problem)) << c.what;
        EXPECT_EQ(problem.line, c.line) << c.what;
        EXPECT_NE(problem.what.find(c.expected), std::string::npos)
            << c.what << ": " << problem.what;
    }
}

}  // namespace
