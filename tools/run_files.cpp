/*
 * Loads one run's saved files, stem.out, stem.err and stem.status, from a folder. The status file
 * holds one line with an exit status and two $EPOCHREALTIME readings. Each line of standard error
 * starts with such a reading, which parse_epoch_us turns into microseconds. All three files are
 * read first, each through open_regular and under a size cap, and only then parsed; the first
 * failure fills problem and ends the load.
 */
#include "run_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Runs of spaces separate fields, and no empty field is kept: "  0 1.5  2.5" gives three fields.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t from = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > from) fields.push_back(line.substr(from, i - from));
    }
    return fields;
}

// Standard output and error stay small even for a run that misbehaves; a recording may not.
constexpr std::size_t most_text_bytes = 16 << 20;

}  // namespace

// Accepts digits, a '.' or ',' separator, then 1 to 9 fraction digits with nothing after them.
// Only the first six fraction digits count, and shorter fractions are padded: "12.5" gives
// 12500000, and "3.1234567" gives 3123456.
std::optional<std::int64_t> parse_epoch_us(std::string_view text) {
    std::size_t i = 0;
    std::int64_t seconds = 0;
    // Stopping at 12 digits keeps seconds below 10^12, so multiplying by 1000000 stays inside
    // int64. A 13th digit then fails the separator test.
    while (i < text.size() && is_digit(text[i]) && i < 12)
        seconds = seconds * 10 + (text[i++] - '0');
    if (i == 0 || i >= text.size() || (text[i] != '.' && text[i] != ',')) return std::nullopt;
    ++i;
    std::int64_t micro = 0;
    int digits = 0;
    for (; i < text.size() && is_digit(text[i]); ++i, ++digits)
        if (digits < 6) micro = micro * 10 + (text[i] - '0');
    if (digits == 0 || digits > 9 || i != text.size()) return std::nullopt;
    for (int d = digits; d < 6; ++d) micro *= 10;
    return seconds * 1000000 + micro;
}

std::optional<run_status> parse_status(std::string_view text, std::string* problem) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // One trailing newline is allowed, but no text may follow it.
    const bool one_line = nl == std::string_view::npos || nl + 1 == text.size();
    const std::vector<std::string_view> f = fields_of(line);
    run_status s;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    // The status may have 1 to 3 digits, so stoi only ever sees digits. Values above 255 are
    // rejected below.
    bool status_ok = f.size() == 3 && !f[0].empty() && f[0].size() <= 3;
    for (std::size_t k = 0; status_ok && k < f[0].size(); ++k) status_ok = is_digit(f[0][k]);
    if (status_ok) s.status = std::stoi(std::string(f[0]));
    if (f.size() == 3) {
        start = parse_epoch_us(f[1]);
        end = parse_epoch_us(f[2]);
    }
    // The quoted line is cut to 80 characters so that a long file stays readable in the message.
    if (!one_line || !status_ok || s.status > 255 || !start || !end) {
        *problem =
            "line 1: expected \"STATUS START END\" (an exit status and two $EPOCHREALTIME "
            "readings), found \"" +
            std::string(line.substr(0, 80)) + "\"";
        return std::nullopt;
    }
    if (*end < *start) {
        *problem = "line 1: the run ends before it starts";
        return std::nullopt;
    }
    s.start_us = *start;
    s.end_us = *end;
    return s;
}

std::optional<std::vector<stamped_line>> parse_stamped_lines(std::string_view text,
                                                             std::string* problem) {
    std::vector<stamped_line> lines;
    std::size_t line_no = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A final line without a newline is still parsed, and a trailing newline adds no empty
        // line. An empty line in between has no stamp and fails.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        ++line_no;
        stamped_line s;
        // The CR is stripped from the text but recorded, so callers can tell how the line ended.
        s.crlf = !line.empty() && line.back() == '\r';
        if (s.crlf) line.remove_suffix(1);
        const std::size_t space = line.find(' ');
        const std::optional<std::int64_t> at =
            space == std::string_view::npos ? std::nullopt : parse_epoch_us(line.substr(0, space));
        if (!at) {
            *problem = "line " + std::to_string(line_no) +
                       ": expected a $EPOCHREALTIME reading, a space and the line as it came";
            return std::nullopt;
        }
        s.at_us = *at;
        // Everything after the first space is kept as it came, further spaces included, and it may
        // be empty.
        s.text = std::string(line.substr(space + 1));
        lines.push_back(std::move(s));
    }
    return lines;
}

namespace {

// Calling stat before fopen lets directories, devices and pipes be refused without ever opening
// them.
std::FILE* open_regular(const std::string& path, std::string* problem) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *problem = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *problem = path + ": not a regular file";
        return nullptr;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) *problem = path + ": " + std::strerror(errno);
    return f;
}

}  // namespace

// Only the opening is tested; the file is closed at once and nothing is read.
bool readable_file(const std::string& path, std::string* problem) {
    std::FILE* f = open_regular(path, problem);
    if (f != nullptr) std::fclose(f);
    return f != nullptr;
}

bool read_whole_file(const std::string& path, std::size_t most, std::string* out,
                     std::string* problem) {
    std::FILE* f = open_regular(path, problem);
    if (f == nullptr) return false;
    out->clear();
    char chunk[1 << 16];
    bool too_big = false;
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
        // Reading stops before the text would pass most bytes, so a file of exactly most bytes is
        // still accepted.
        if (out->size() + n > most) {
            too_big = true;
            break;
        }
        out->append(chunk, n);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (too_big) *problem = path + ": larger than " + std::to_string(most >> 20) + " MiB";
    // A read error replaces the too-big message when both happen.
    if (failed) *problem = path + ": read error";
    return !too_big && !failed;
}

std::optional<run_record> read_run(const std::string& folder, const std::string& name,
                                   std::string* problem) {
    const std::string stem = folder + "/" + name;
    run_record r;
    std::string err;
    std::string status;
    // problem already carries the path from read_whole_file. The status file is capped at 4096
    // bytes, since it holds a single line.
    if (!read_whole_file(stem + ".out", most_text_bytes, &r.out, problem) ||
        !read_whole_file(stem + ".err", most_text_bytes, &err, problem) ||
        !read_whole_file(stem + ".status", 4096, &status, problem))
        return std::nullopt;
    std::string why;
    const std::optional<run_status> s = parse_status(status, &why);
    if (!s) {
        *problem = stem + ".status: " + why;
        return std::nullopt;
    }
    r.status = *s;
    std::optional<std::vector<stamped_line>> lines = parse_stamped_lines(err, &why);
    if (!lines) {
        *problem = stem + ".err: " + why;
        return std::nullopt;
    }
    r.err = std::move(*lines);
    return r;
}
