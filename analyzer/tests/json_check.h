// A small JSON reader for the tests: what a program reading the analyzer's --json gets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct json_value {
    enum class kind { null, boolean, number, string, array, object };
    kind type = kind::null;
    bool boolean = false;
    double number = 0;
    bool integer = false;  // a number written without fraction or exponent
    std::string text;
    std::vector<json_value> items;                            // array
    std::vector<std::pair<std::string, json_value>> members;  // object, in order

    const json_value* member(const std::string& name) const;
    std::vector<std::string> names() const;
};

// nullopt, with what is wrong, when `text` is not one JSON value (surrounded by white space).
std::optional<json_value> parse_json(std::string_view text, std::string* problem);
