// The rows of the run in process, on a stream buffered the way standard output is when it is a
// pipe: `clockdrift | clockdrift-analyze` shows each row as it is read, so a row must leave the
// program before the next 5 s of sound, not with the end of the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver.h"
#include "report.h"
#include "sim_fixture.h"

namespace {

// Where the program's bytes arrive, each piece stamped with the virtual time it arrived at.
struct pipe_end {
    struct piece {
        std::int64_t at_ns;
        std::string bytes;
    };
    std::vector<piece> pieces;
};

ssize_t arrive(void* cookie, const char* data, size_t size) {
    static_cast<pipe_end*>(cookie)->pieces.push_back({sim::now_ns(), std::string(data, size)});
    return static_cast<ssize_t>(size);
}

// A stream into `end`, fully buffered as the C library buffers a pipe.
std::FILE* open_pipe_like(pipe_end* end) {
    cookie_io_functions_t io{};
    io.write = arrive;
    std::FILE* f = fopencookie(end, "w", io);
    if (f != nullptr) std::setvbuf(f, nullptr, _IOFBF, 65536);
    return f;
}

class row_delivery_test : public sim_test {};

// The tick column counts the virtual time since the start in whole ms (the tick count starts at 0
// and steps by 1 ms, and the run starts at 0): a row that arrives when it was read arrives at that
// millisecond. Virtual time moves only while the player waits, so a row that arrived any later
// was held over a wait.
TEST_F(row_delivery_test, EveryRowArrivesBeforeThePlayerWaitsAgain) {
    pipe_end end;
    std::FILE* out = open_pipe_like(&end);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(run_clockdrift(out, stderr), 0);
    std::fclose(out);

    int rows = 0;
    for (const pipe_end::piece& p : end.pieces) {
        std::size_t from = 0;
        for (std::size_t nl; (nl = p.bytes.find('\n', from)) != std::string::npos; from = nl + 1) {
            const report_line line = parse_report_line(p.bytes.substr(from, nl - from));
            if (line.kind != report_line_kind::row) continue;
            ++rows;
            EXPECT_EQ(p.at_ns / ms_ns, line.row.tick)
                << "row " << rows << " read at " << line.row.tick << " ms arrived at "
                << p.at_ns / ms_ns << " ms";
        }
    }
    EXPECT_EQ(rows, report_rows);
}

}  // namespace
