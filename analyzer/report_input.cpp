#include "report_input.h"

#include <algorithm>
#include <string>

namespace {

bool add_unterminated(report_reader& reader, std::string_view line) {
    return reader.add_line(line);
}
bool add_unterminated(run_reader& reader, std::string_view line) {
    return reader.add_unterminated_line(line);
}

// The feed itself, for any reader with add_line and finish; `keep` bytes of a line are kept.
template <class reader_t>
feed_outcome feed_lines(std::FILE* in, std::FILE* echo, std::size_t keep, reader_t& reader) {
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
            if (line.size() < keep) line += static_cast<char>(c);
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
    if (begun && accepting) accepting = add_unterminated(reader, line);
    if (accepting) accepting = reader.finish();
    return accepting ? feed_outcome::report : feed_outcome::not_a_report;
}

}  // namespace

feed_outcome feed_report(std::FILE* in, std::FILE* echo, report_reader& reader) {
    return feed_lines(in, echo, report_line_limit + 1, reader);
}

bool run_reader::add_line(std::string_view line) {
    if (kind_ == kind::undecided) kind_ = looks_like_trace(line) ? kind::trace : kind::report;
    if (kind_ == kind::trace) return trace_.add_line(line);
    // A report's reader sees what feed_report keeps of a line.
    return report_.add_line(line.substr(0, report_line_limit + 1));
}

bool run_reader::add_unterminated_line(std::string_view line) {
    if (kind_ == kind::trace && line.substr(0, 1) != "#") return true;
    return add_line(line);
}

bool run_reader::finish() { return kind_ == kind::trace ? trace_.finish() : report_.finish(); }

std::size_t run_reader::problem_line() const {
    return kind_ == kind::trace ? trace_.problem().line : report_.problem().line;
}

const std::string& run_reader::problem() const {
    return kind_ == kind::trace ? trace_.problem().what : report_.problem().what;
}

feed_outcome feed_run(std::FILE* in, std::FILE* echo, run_reader& reader) {
    return feed_lines(in, echo, std::max(report_line_limit, trace_line_limit) + 2, reader);
}
