// A trace's outputs: the JSON exactly as programs read it, the SVG well-formed with a panel per
// clock, the text with its figures and reasons, the live line; and text from the trace, which may
// hold any bytes, kept from breaking any of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "synthetic_trace.h"
#include "trace_analysis.h"
#include "trace_json.h"
#include "trace_result_shape.h"
#include "trace_summary.h"
#include "trace_svg.h"
#include "xml_check.h"

namespace {

// Captures write_trace_summary's output in a string. open_memstream's buffer and size are only
// final after fclose, so the stream is closed before the string is built, and the buffer it
// allocated is freed afterwards.
std::string text_of(const trace_analysis& a) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    write_trace_summary(f, a);
    std::fclose(f);
    std::string s(buffer, size);
    std::free(buffer);
    return s;
}

// Counts occurrences, overlapping ones included, because each search resumes one character after
// the last match; for example "aa" occurs twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// An analysis made by hand, to pin the outputs' form down.
trace_analysis hand_made() {
    trace_analysis a;
    a.platform = "sim";
    a.rate = 48000;
    a.counter_hz = 10000000;
    a.rows = 1612;
    a.sound_s = 35.25;
    a.ended = true;
    a.end_reason = "interrupted";
    const char* names[] = {"Tick", "Time", "PerformanceCounter"};
    const char* keys[] = {"tick", "time", "counter"};
    // Names and keys are paired by index, so clock 0 is Tick/tick, clock 1 is Time/time and clock
    // 2 is PerformanceCounter/counter, in the order the JSON lists them.
    for (int c = 0; c < clock_count; ++c) {
        a.clocks[c].name = names[c];
        a.clocks[c].key = keys[c];
        a.clocks[c].moves = true;
    }
    // Tick has a step but no rate, only a reason, so its rate fields must come out as null in the
    // JSON.
    a.clocks[0].step_ms = 15.625;
    a.clocks[0].no_rate = "the readings allow any rate";
    // The three values appear in the JSON as card_ppm, bound_ppm and strict_bound_ppm, in that
    // order.
    a.clocks[1].rate = trace_rate{12.93, 1.37, 2.31};
    // Only the first offset reaches the JSON's offset_ms; the counter's second one, 480.2, does
    // not appear there.
    a.clocks[1].offsets = {-36.8};
    a.clocks[2].rate = trace_rate{12.4123, 0.8261, 1.3871};
    a.clocks[2].offsets = {-36.79, 480.2};
    // Printed with six places as 0.000100. Time's step is not set here, and the JSON expects
    // 1.000000 for it.
    a.clocks[2].step_ms = 0.0001;
    // One glitch, 20.5 s into the sound and 517.004 ms long, written as {"s": 20.500, "ms":
    // 517.004}.
    a.glitches = {{20.5, 517.004}};
    return a;
}

TEST(trace_json, HoldsExactlyTheFieldsWithNullsForWhatIsMissing) {
    const trace_analysis a = hand_made();
    // Pins the number of places: three for seconds and offsets, four for ppm, six for steps.
    // complete is false although the run ended, because its end reason is "interrupted".
    EXPECT_EQ(trace_json(a),
              "{\n"
              "  \"kind\": \"trace\",\n"
              "  \"complete\": false,\n"
              "  \"rows\": 1612,\n"
              "  \"sound_s\": 35.250,\n"
              "  \"end\": \"interrupted\",\n"
              "  \"platform\": \"sim\",\n"
              "  \"rate\": 48000,\n"
              "  \"counter_hz\": 10000000,\n"
              "  \"clocks\": {\n"
              "    \"tick\": {\"card_ppm\": null, \"bound_ppm\": null, \"strict_bound_ppm\": null, "
              "\"offset_ms\": null, \"step_ms\": 15.625000, \"no_rate\": \"the readings allow any "
              "rate\", \"first_minute\": null, \"last_minute\": null, \"rate_changes\": null},\n"
              "    \"time\": {\"card_ppm\": 12.9300, \"bound_ppm\": 1.3700, \"strict_bound_ppm\": "
              "2.3100, \"offset_ms\": -36.800, \"step_ms\": 1.000000, \"no_rate\": null, "
              "\"first_minute\": null, \"last_minute\": null, \"rate_changes\": null},\n"
              "    \"counter\": {\"card_ppm\": 12.4123, \"bound_ppm\": 0.8261, "
              "\"strict_bound_ppm\": 1.3871, \"offset_ms\": -36.790, \"step_ms\": 0.000100, "
              "\"no_rate\": null, \"first_minute\": null, \"last_minute\": null, "
              "\"rate_changes\": null}\n"
              "  },\n"
              "  \"glitches\": [\n"
              "    {\"s\": 20.500, \"ms\": 517.004}\n"
              "  ]\n"
              "}\n");
    EXPECT_EQ(trace_result_shape_problem(trace_json(a)), "");
}

// Runs of every kind the outputs must cope with: long enough to compare minutes, a counter
// missing, nothing to draw at all, and a platform and an end line of bytes no format allows.
std::vector<trace_analysis> varied_analyses() {
    synthetic_trace s;
    s.card_ppm = 31;
    s.wake_ms = 9;
    s.stalls = {{40, 220}};
    // A copy of s made longer, with a rate that drifts 600 ppm an hour, so that first and last
    // minutes can be compared and a rate change is found.
    synthetic_trace long_run = s;
    long_run.seconds = 250;
    long_run.card_ppm_per_hour = 600;
    trace without_counter = make_trace(s);
    // A counter rate of 0 means the trace has no performance counter, which the summary reports as
    // that clock's reason.
    without_counter.header.counter_hz = 0;
    trace hostile = make_trace(s);
    // Quotes, a backslash, angle brackets, an ampersand, control bytes and bytes that are not
    // UTF-8, all of which JSON, XML and text must escape or drop.
    hostile.header.platform = "a\"b\\c<d>&\x01\xff";
    hostile.end_reason = "failed on \"x\" <y> & \x7f\xc3(";
    // No rows at all: the run failed before any sound, so no clock gives a rate.
    trace failed_at_start;
    failed_at_start.header = {"sim", 48000, 0};
    failed_at_start.ended = true;
    failed_at_start.end_reason = "failed on PCM_PLAY::init()";
    // The order is relied on below: runs[1] is the long run, runs[2] lacks a counter, runs[3] is
    // hostile and runs[4] failed at the start.
    return {analyse_trace(make_trace(s)), analyse_trace(make_trace(long_run)),
            analyse_trace(without_counter), analyse_trace(hostile), analyse_trace(failed_at_start)};
}

TEST(trace_json, KeepsItsShapeForEveryRun) {
    for (const trace_analysis& a : varied_analyses())
        EXPECT_EQ(trace_result_shape_problem(trace_json(a)), "") << trace_json(a);
}

// The checker the JSON tests rely on must itself catch what a program could not rely on.
TEST(trace_result_shape, RefusesWhatAProgramCouldNotRelyOn) {
    // The long run, so that first_minute, last_minute and rate_changes hold values the mutations
    // can disturb.
    const std::string good = trace_json(varied_analyses()[1]);
    ASSERT_EQ(trace_result_shape_problem(good), "");
    // Replaces only the first occurrence of from.
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // A wrong kind, a fractional row count followed by an unknown key, a renamed key, an extra
    // key, a negative bound, and a text cut short.
    for (const std::string& bad :
         {changed("\"kind\": \"trace\"", "\"kind\": \"report\""),
          changed("\"rows\": ", "\"rows\": 1.5, \"x\": "), changed("\"glitches\"", "\"glitch\""),
          changed("\"rate_changes\": ", "\"rate_changes\": null, \"y\": "),
          changed("\"bound_ppm\": ", "\"bound_ppm\": -"), good.substr(0, good.size() - 3)})
        EXPECT_NE(trace_result_shape_problem(bad), "") << bad;
}

TEST(trace_svg, IsWellFormedWithAPanelPerClockAndTheGlitchesMarked) {
    const std::vector<trace_analysis> runs = varied_analyses();
    for (const trace_analysis& a : runs) EXPECT_EQ(xml_problem(trace_svg(a)), "");
    const trace_analysis& a = runs[0];
    const std::string svg = trace_svg(a);
    ASSERT_EQ(a.glitches.size(), 1u);
    // Every clock's windows as points, and the glitch dashed in each of the three panels.
    int points = 0;
    for (const trace_clock& c : a.clocks) points += static_cast<int>(c.residuals.size());
    // More than 300 points, so the circle count below checks a real plot rather than an empty one.
    EXPECT_GT(points, 3 * 100);
    EXPECT_EQ(count_of(svg, "<circle"), points);
    // The single glitch is dashed once in each clock's panel.
    EXPECT_EQ(count_of(svg, "stroke-dasharray"), clock_count);
    for (const char* name : {"PerformanceCounter: +", "Time: +", "Tick: +"})
        EXPECT_NE(svg.find(name), std::string::npos) << name;
    // The run that failed at the start still gets a panel that says why it has no rate.
    EXPECT_NE(trace_svg(runs[4]).find("no rate: the sound had not begun"), std::string::npos);
}

TEST(trace_summary, GivesTheRatesTheGlitchesTheMinutesAndHowFarTheRunGot) {
    const std::vector<trace_analysis> runs = varied_analyses();
    const std::string text = text_of(runs[0]);
    // Phrases from each part of the summary: the run's length and state, a clock's rate, the stall
    // at 40 s, the minute comparison, and the closing line.
    for (const char* says :
         {"a trace of ", "100 s of sound, a complete run", "PerformanceCounter   +", "at 40.0",
          "compared in runs of 4 minutes or more", "In short: the card runs "})
        EXPECT_NE(text.find(says), std::string::npos) << says << "\n" << text;
    const std::string long_text = text_of(runs[1]);
    EXPECT_NE(long_text.find("first +"), std::string::npos) << long_text;
    EXPECT_NE(long_text.find("the rate changed"), std::string::npos) << long_text;
    const std::string no_counter = text_of(runs[2]);
    EXPECT_NE(no_counter.find("PerformanceCounter   no rate: the trace has no performance counter"),
              std::string::npos)
        << no_counter;
    const std::string hostile = text_of(runs[3]);
    // The control bytes from the hostile platform and end reason must not reach the text.
    EXPECT_EQ(hostile.find('\x01'), std::string::npos);
    EXPECT_EQ(hostile.find('\x7f'), std::string::npos);
    EXPECT_NE(text_of(hand_made())
                  .find("an incomplete run, analysed as far as it goes: it was "
                        "interrupted"),
              std::string::npos);
    EXPECT_NE(text_of(runs[4]).find("No clock gives a rate"), std::string::npos);
}

TEST(trace_rate_line, ShowsEachRateToThePlacesItsBoundNeeds) {
    // 35.25 s shows as "35 s". The counter's bound of 0.8261 sets two places, so it reads +12.41
    // +- 0.83, while Time's bound of 1.37 sets one place, giving +12.9 +- 1.4. Tick, with no rate,
    // shows "--".
    EXPECT_EQ(trace_rate_line(hand_made()),
              "  35 s  counter +12.41 +- 0.83 ppm  time +12.9 +- 1.4  tick --  glitches 1");
    trace_analysis a = hand_made();
    // 5000 s shows as minutes and seconds, "83 min 20 s".
    a.sound_s = 5000;
    a.clocks[0].rate = trace_rate{-211.04, 96.2, 150};
    // A bound this small takes four places, so the same rate now reads +12.4123.
    a.clocks[2].rate = trace_rate{12.41234, 0.00337, 0.006};
    EXPECT_EQ(trace_rate_line(a),
              "  83 min 20 s  counter +12.4123 +- 0.0035 ppm  time +12.9 +- 1.4  tick -211.0 +- "
              "96.3  glitches 1");
}

}  // namespace
