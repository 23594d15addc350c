// The trace as written and read back: every field through a round trip, line ends of either kind,
// a trace cut short read as far as it goes, and each kind of malformed line refused with its line
// number and what was expected there.
#include "trace_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "report_input.h"
#include "synthetic_trace.h"

namespace {

// Builds a trace that uses every field: an ended run with a failure as its reason, two rows with
// repeated frames, a negative counter, and tick, time and counter at the top of their ranges. The
// round-trip test expects complete() to be false for it even though it ended.
trace written_trace() {
    trace t;
    t.header = {"alsa", 44100, 1000000000};
    // The largest 32-bit value, so tick and time come back at the very top of their range; the "a
    // tick past 32 bits" case below shows that one more is refused.
    const std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    t.rows = {{0, 0, 0, 1830},
              {0, 15, 16, 15990311},
              {2756, 62, 63, 62519311},
              {2756, 78, 78, -5},  // a counter may read anything; the reader keeps it as it is
              {4410000, most, most, 999999999999999999}};
    t.ended = true;
    t.end_reason = "failed on PCM_PLAY::push()";
    return t;
}

// Turns every LF into CRLF, so that each test can run on both line ends; for example "a\nb"
// becomes "a\r\nb".
std::string with_crlf(const std::string& text) {
    std::string s;
    for (char c : text) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
}

// Compares two traces field by field; the ASSERT on the row count stops the loop from indexing
// past the shorter rows vector.
void expect_same(const trace& a, const trace& b) {
    EXPECT_EQ(a.header.platform, b.header.platform);
    EXPECT_EQ(a.header.rate, b.header.rate);
    EXPECT_EQ(a.header.counter_hz, b.header.counter_hz);
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
        EXPECT_EQ(a.rows[i].frames, b.rows[i].frames) << "row " << i;
        EXPECT_EQ(a.rows[i].tick, b.rows[i].tick) << "row " << i;
        EXPECT_EQ(a.rows[i].time, b.rows[i].time) << "row " << i;
        EXPECT_EQ(a.rows[i].counter, b.rows[i].counter) << "row " << i;
    }
    EXPECT_EQ(a.ended, b.ended);
    EXPECT_EQ(a.end_reason, b.end_reason);
}

TEST(trace_format, EveryFieldComesBackWithEitherLineEnd) {
    const trace t = written_trace();
    const std::string text = trace_text(t);
    // The header is the first line, written word for word with the platform, rate and counter rate
    // from the trace.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "# clockdrift-trace 1 platform=alsa rate=44100 counter_hz=1000000000");
    // The end line carries the reason and the last row's frames, and the surrounding newlines make
    // sure it stands as a whole line.
    EXPECT_NE(text.find("\n# end failed on PCM_PLAY::push() frames=4410000\n"), std::string::npos);
    for (const std::string& form : {text, with_crlf(text)}) {
        trace_problem problem;
        const std::optional<trace> back = parse_trace(form, &problem);
        ASSERT_TRUE(back) << problem.line << ": " << problem.what;
        expect_same(t, *back);
        // Ended, but not complete, because the run recorded a failure.
        EXPECT_FALSE(back->complete());
    }
}

TEST(trace_format, ATraceCutShortReadsAsFarAsItGoes) {
    trace t = written_trace();
    // With no end line written, the text stops after the last row, and the trace must still parse
    // with ended false.
    t.ended = false;
    t.end_reason.clear();
    const std::string text = trace_text(t);
    trace_problem problem;
    const std::optional<trace> back = parse_trace(text, &problem);
    ASSERT_TRUE(back) << problem.what;
    expect_same(t, *back);
    EXPECT_FALSE(back->ended);

    // Cut in the middle of a row, as a run that was killed while writing leaves it: the analyzer's
    // reader keeps the rows before it.
    const std::string cut = text.substr(0, text.rfind('\t') + 3);
    // fmemopen lets feed_run read the string as a stream, as the program reads a file; the
    // const_cast only satisfies its signature, since the stream is opened read-only.
    std::FILE* in = fmemopen(const_cast<char*>(cut.data()), cut.size(), "rb");
    ASSERT_NE(in, nullptr);
    run_reader reader;
    EXPECT_EQ(feed_run(in, nullptr, reader), feed_outcome::report);
    std::fclose(in);
    ASSERT_TRUE(reader.is_trace());
    EXPECT_EQ(reader.trace().result().rows.size(), t.rows.size() - 1);
}

TEST(trace_format, MalformedLinesAreRefusedWithTheirLineAndWhatWasExpected) {
    const std::string header = "# clockdrift-trace 1 platform=sim rate=48000 counter_hz=10000000\n";
    const std::string columns = std::string(trace_columns_line) + "\n";
    const std::string good = header + columns + "0\t0\t0\t0\n480\t10\t10\t100000\n";
    const struct {
        const char* what;
        std::string text;
        // The line the problem is reported on; 0 where the input ends before any line can be
        // blamed.
        std::size_t line;
        // A fragment that the problem's message must contain, not the whole message.
        const char* says;
    } cases[] = {
        {"empty", "", 0, "the input is empty"},
        {"header only", header, 0, "ends before the column names"},
        {"another version", "# clockdrift-trace 2 platform=sim rate=48000 counter_hz=0\n", 1,
         "expected the header"},
        {"no counter rate", "# clockdrift-trace 1 platform=sim rate=48000\n", 1,
         "expected the header"},
        {"a rate of 0", "# clockdrift-trace 1 platform=sim rate=0 counter_hz=0\n", 1,
         "expected the header"},
        {"other columns", header + "frames\ttick\n", 2, "expected the column names"},
        {"three fields", good + "960\t20\t20\n", 5,
         "expected FRAMES<TAB>TICK<TAB>TIME<TAB>COUNTER"},
        {"a leading zero", good + "0960\t20\t20\t200000\n", 5, "expected FRAMES"},
        {"a tick past 32 bits", good + "960\t4294967296\t20\t200000\n", 5, "expected FRAMES"},
        {"a space for a tab", good + "960 20\t20\t200000\n", 5, "expected FRAMES"},
        {"frames going backwards", good + "479\t20\t20\t200000\n", 5,
         "the device's frames went backwards"},
        {"a bad end line", good + "# end\n", 5, "expected \"# end REASON frames=N\""},
        {"text after the end", good + "# end complete frames=480\n960\t20\t20\t200000\n", 6,
         "text after the end line"},
        {"a line far too long", good + std::string(300, '7') + "\n", 5, "a line longer"},
    };
    for (const auto& c : cases) {
        // Both line ends must give the same line number and message.
        for (const std::string& form : {c.text, with_crlf(c.text)}) {
            trace_problem problem;
            EXPECT_FALSE(parse_trace(form, &problem)) << c.what;
            EXPECT_EQ(problem.line, c.line) << c.what;
            EXPECT_NE(problem.what.find(c.says), std::string::npos)
                << c.what << ": " << problem.what;
        }
    }
    trace_problem problem;
    // A blank line after the end line is accepted, unlike a row after it.
    EXPECT_TRUE(parse_trace(good + "# end complete frames=480\n\n", &problem)) << problem.what;
}

// Only a line that starts with the exact word "# clockdrift-trace" counts, whatever follows it:
// refused are a leading space, a longer word, a shorter prefix, other text, and an empty line.
TEST(trace_format, OnlyATraceHeaderLooksLikeATrace) {
    EXPECT_TRUE(looks_like_trace("# clockdrift-trace 1 platform=sim rate=48000 counter_hz=0"));
    EXPECT_TRUE(looks_like_trace("# clockdrift-trace 9 anything\r"));
    EXPECT_TRUE(looks_like_trace("# clockdrift-trace"));
    for (const char* other : {"", "soundcard / pc clock difference megerment",
                              "# clockdrift-tracer 1", " # clockdrift-trace 1", "# clockdrift"})
        EXPECT_FALSE(looks_like_trace(other)) << other;
}

}  // namespace
