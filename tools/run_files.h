// What the scripts leave of a run, read back: its standard output as written, its standard error
// line by line behind the $EPOCHREALTIME each line arrived at, and its status line
// ("STATUS START END", two $EPOCHREALTIME readings around the run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stamped_line {
    std::int64_t at_us = 0;  // microseconds since the epoch
    std::string text;        // without its line end
    bool crlf = false;       // it ended in CR LF
};

struct run_status {
    int status = 0;  // the exit status as the shell saw it: 0 to 255
    std::int64_t start_us = 0;
    std::int64_t end_us = 0;
};

struct run_record {
    std::string out;
    std::vector<stamped_line> err;
    run_status status;
};

// "1702400000.123456" (a comma for the point too, as some locales write it) in microseconds.
std::optional<std::int64_t> parse_epoch_us(std::string_view text);

// The problem is left in *problem, with the line it is on when there is one.
std::optional<run_status> parse_status(std::string_view text, std::string* problem);
std::optional<std::vector<stamped_line>> parse_stamped_lines(std::string_view text,
                                                             std::string* problem);

// A regular file that can be opened for reading: false with the reason (naming the file)
// otherwise. Never opens anything else, so that a pipe without a writer cannot hold the caller.
bool readable_file(const std::string& path, std::string* problem);

// A whole file, of at most `most` bytes; false with the reason (naming the file) otherwise.
bool read_whole_file(const std::string& path, std::size_t most, std::string* out,
                     std::string* problem);

// NAME.out, NAME.err and NAME.status in `folder`; nullopt with the reason, naming the file.
std::optional<run_record> read_run(const std::string& folder, const std::string& name,
                                   std::string* problem);
