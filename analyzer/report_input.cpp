#include "report_input.h"

#include <string>

feed_outcome feed_report(std::FILE* in, std::FILE* echo, report_reader& reader) {
    std::string line;
    bool accepting = true;
    bool begun = false;  // a line without its end yet
    for (;;) {
        // A byte at a time through stdio: from a pipe, each line is seen as soon as it was written.
        const int c = std::getc(in);
        if (c == EOF) break;
        if (echo != nullptr && std::putc(c, echo) == EOF) return feed_outcome::failed;
        if (c != '\n') {
            begun = true;
            if (line.size() <= report_line_limit) line += static_cast<char>(c);
            continue;
        }
        if (echo != nullptr && std::fflush(echo) != 0) return feed_outcome::failed;
        if (accepting) accepting = reader.add_line(line);
        line.clear();
        begun = false;
        if (!accepting && echo == nullptr) return feed_outcome::not_a_report;
    }
    if (std::ferror(in)) return feed_outcome::failed;
    if (echo != nullptr && std::fflush(echo) != 0) return feed_outcome::failed;
    if (begun && accepting) accepting = reader.add_line(line);
    if (accepting) accepting = reader.finish();
    return accepting ? feed_outcome::report : feed_outcome::not_a_report;
}
