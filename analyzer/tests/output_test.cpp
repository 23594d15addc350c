// The three outputs of an analysis: the JSON exactly as programs read it, the SVG well-formed with
// what it must show, the text with its figures and its reasons; and the rounding they share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "figures.h"
#include "json_result.h"
#include "result_shape.h"
#include "seeded_random.h"
#include "svg_plot.h"
#include "synthetic_run.h"
#include "text_summary.h"
#include "xml_check.h"

namespace {

// Counts a match at every starting byte, so overlapping matches count: aa occurs twice in aaa.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Captures the text summary through a POSIX memory stream; buffer and size are valid only after
// fclose, and the buffer then belongs to the caller, who must free it.
std::string text_of(const analysis& a) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    write_text_summary(f, a);
    std::fclose(f);
    std::string s(buffer, size);
    std::free(buffer);
    return s;
}

// A run with a stall, whose performance counter stood still.
analysis stalled_run_without_counter() {
    synthetic_run r;
    r.card_ppm = 41;
    r.lead_ms = 37;
    r.stalls = {{40000, 24}};
    report rep = make_report(r);
    // Zeroing every row's counter makes that clock stand still, so the analysis gives it no rate.
    for (report_row& row : rep.rows) row.counter = 0;
    rep.diff->counter = -sound_ms;
    return analyse_report(rep);
}

TEST(json_result, HoldsExactlyTheFieldsWithNullsForWhatIsMissing) {
    // A hand-filled analysis in which only the second clock has figures, so the other two print
    // every field as null.
    analysis a;
    a.table.resize(12);
    const char* keys[] = {"tick", "time", "counter"};
    for (int c = 0; c < clock_count; ++c) a.clocks[c].key = keys[c];
    a.clocks[1].card_ppm = 41.234;
    a.clocks[1].bound_ppm = 2.061;
    a.clocks[1].strict_bound_ppm = 3.462;
    a.clocks[1].offsets = {-36.8};
    a.clocks[1].diff_ms = -37;
    a.glitches = {{9, 24.04}, {14, -3.5}};
    // The expected text shows the rounding. Estimates go to the nearest value (41.234 to 41.23),
    // bounds round upward (2.061 to 2.07, 3.462 to 3.47), offsets and glitch sizes always get two
    // decimals (-36.8 to -36.80, -3.5 to -3.50), and diff_ms stays a whole number.
    EXPECT_EQ(
        json_result(a),
        "{\n"
        "  \"complete\": false,\n"
        "  \"rows\": 12,\n"
        "  \"clocks\": {\n"
        "    \"tick\": {\"card_ppm\": null, \"bound_ppm\": null, \"strict_bound_ppm\": null, "
        "\"offset_ms\": null, \"diff_ms\": null},\n"
        "    \"time\": {\"card_ppm\": 41.23, \"bound_ppm\": 2.07, \"strict_bound_ppm\": 3.47, "
        "\"offset_ms\": -36.80, \"diff_ms\": -37},\n"
        "    \"counter\": {\"card_ppm\": null, \"bound_ppm\": null, \"strict_bound_ppm\": null, "
        "\"offset_ms\": null, \"diff_ms\": null}\n"
        "  },\n"
        "  \"glitches\": [\n"
        "    {\"row\": 9, \"ms\": 24.04},\n"
        "    {\"row\": 14, \"ms\": -3.50}\n"
        "  ]\n"
        "}\n");
    // The exact text above must also pass the shape check that is applied to generated output.
    EXPECT_EQ(result_shape_problem(json_result(a)), "");
    EXPECT_EQ(result_shape_problem(json_result(stalled_run_without_counter())), "");
}

TEST(result_shape, RefusesWhatAProgramCouldNotRelyOn) {
    const std::string good = json_result(stalled_run_without_counter());
    ASSERT_EQ(result_shape_problem(good), "");
    // Replaces the first occurrence of from, which must be present in good: a find that returns
    // npos makes replace throw std::out_of_range.
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Each variant breaks one promise: a fractional row count, a renamed key, an extra key, a
    // string where a number belongs together with an unknown key, and a document cut three bytes
    // short.
    for (const std::string& bad :
         {changed("\"rows\": 20", "\"rows\": 20.5"), changed("\"complete\"", "\"completed\""),
          changed("\"glitches\": [", "\"extra\": 1, \"glitches\": ["),
          changed("\"diff_ms\": -", "\"diff_ms\": \"-\", \"x\": -"),
          good.substr(0, good.size() - 3)})
        EXPECT_NE(result_shape_problem(bad), "") << bad;
}

TEST(svg_plot, IsWellFormedAndShowsTheRowsTheFitAndTheGlitches) {
    const analysis a = stalled_run_without_counter();
    // Exactly one glitch, which the segment counts below depend on.
    ASSERT_EQ(a.glitches.size(), 1u);
    const std::string svg = svg_plot(a);
    EXPECT_EQ(xml_problem(svg), "");
    // The counter stands still and is left out; the other two have a point per row, a line per
    // segment and the final line's mark.
    EXPECT_EQ(count_of(svg, "<circle cx"),
              2 * row_count(a) + clock_count);  // and the legend's dots
    // Four thick lines: two drawn clocks with two segments each.
    EXPECT_EQ(count_of(svg, "stroke-width=\"2\" x1"), 2 * 2);
    EXPECT_EQ(count_of(svg, "stroke-dasharray"), 1);
    EXPECT_NE(svg.find("glitch +2"), std::string::npos);
    // Takes the text from <title> up to, but not including, </title>; if <title> is missing, find
    // returns npos and substr throws.
    const std::string title =
        svg.substr(svg.find("<title>"), svg.find("</title>") - svg.find("<title>"));
    for (const char* name : {"Tick +", "Time +", "PerformanceCounter no rate"})
        EXPECT_NE(title.find(name), std::string::npos) << title;
}

TEST(svg_plot, StaysWellFormedWithNothingToDraw) {
    // A report that failed before its first row, so it has no table at all.
    report failed_at_start;
    failed_at_start.failed_on = "PCM_PLAY::init()";
    // The report of a default synthetic run goes through the same check.
    for (const report& r : {failed_at_start, make_report(synthetic_run{})})
        EXPECT_EQ(xml_problem(svg_plot(analyse_report(r))), "");
}

// The checker the SVG test relies on must itself catch what a browser refuses.
TEST(xml_check, CatchesWhatIsNotWellFormed) {
    // The one accepted sample has a declaration, an attribute, an empty element, and both a named
    // and a numeric character reference.
    EXPECT_EQ(xml_problem("<?xml version=\"1.0\"?>\n<a b=\"1\"><c/>x &amp; &#177;</a>\n"), "");
    // Each input breaks one rule: crossed tags, an unclosed element, an unquoted attribute, a bare
    // ampersand, an entity that XML does not predefine, a repeated attribute, two root elements,
    // text before the root, a raw < inside an attribute, and no document at all.
    for (const char* bad : {"<a><b></a></b>", "<a>", "<a b=1/>", "<a>&</a>", "<a>&nbsp;</a>",
                            "<a b=\"1\" b=\"2\"/>", "<a/><b/>", "text<a/>", "<a b=\"<\"/>", ""})
        EXPECT_NE(xml_problem(bad), "") << bad;
}

TEST(text_summary, GivesTheRatesTheReasonsAndTheFinalLineInParts) {
    const std::string text = text_of(stalled_run_without_counter());
    EXPECT_NE(text.find("a complete run"), std::string::npos) << text;
    EXPECT_NE(text.find("no rate: the clock does not move"), std::string::npos) << text;
    EXPECT_NE(text.find("before row 9: +2"), std::string::npos) << text;
    EXPECT_NE(text.find("start offset + glitches + drift"), std::string::npos) << text;
    EXPECT_NE(text.find("In short: the card runs "), std::string::npos) << text;
    EXPECT_NE(text.find(" ppm fast against the tick count"), std::string::npos) << text;
    EXPECT_NE(text.find("is mostly the start offset"), std::string::npos) << text;

    // Twelve rows plus a failure name make an incomplete run, which must name the failure and give
    // no breakdown of the final line.
    synthetic_run r;
    r.rows = 12;
    report cut = make_report(r);
    cut.failed_on = "PCM_PLAY::push()";
    const std::string incomplete = text_of(analyse_report(cut));
    EXPECT_NE(incomplete.find("12 rows, an incomplete run: it failed on PCM_PLAY::push()"),
              std::string::npos)
        << incomplete;
    EXPECT_EQ(incomplete.find("The final line ="), std::string::npos) << incomplete;
}

// Rounding for show never makes an interval narrower than the one computed.
TEST(figures, TheIntervalShownHoldsTheOneComputed) {
    // The seed is fixed, so every run checks the same 10000 cases.
    seeded_random random{9};
    for (int i = 0; i < 10000; ++i) {
        const double estimate = random.uniform(-1000, 1000);
        // Bounds run from 0 to about 100.3 in uneven steps of 1/997, so most of them do not fall
        // on a rounding boundary.
        const double bound = static_cast<double>(random.below(100000)) / 997;
        for (int decimals : {1, 2}) {
            const shown_interval s = shown(estimate, bound, decimals);
            // The shown interval may only widen: its low end at or below the computed one and its
            // high end at or above it, with 1e-9 allowed for floating-point error.
            EXPECT_LE(s.estimate - s.bound, estimate - bound + 1e-9);
            EXPECT_GE(s.estimate + s.bound, estimate + bound - 1e-9);
            // It may widen by at most two units of the last shown decimal, for example 0.02 with
            // two decimals.
            EXPECT_LE(s.bound, bound + 2 * std::pow(10.0, -decimals) + 1e-9);
        }
    }
    // A value that rounds to zero is shown without a minus sign.
    EXPECT_EQ(signed_text(-0.04, 1), "+0.0");
    EXPECT_EQ(plain_text(-0.004, 2), "0.00");
}

}  // namespace
