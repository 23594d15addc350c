/*
 * Checks a JSON text against the exact shape of the analyzer's result and returns the first thing
 * wrong, or an empty string. It parses the text, then checks top down: the result's fields, each
 * clock's fields, then each glitch. names_problem vets every object before its members are looked
 * up.
 */
#include "result_shape.h"

#include <cmath>
#include <vector>

#include "json_check.h"

namespace {

using kind = json_value::kind;

std::string names_problem(const json_value& object, const std::vector<std::string>& expected,
                          const std::string& where) {
    if (object.type != kind::object) return where + " is not an object";
    // The names are compared as one list with the expected ones, so a missing or extra field
    // fails. The message gives what was found, each name after a space, e.g. "clocks has the
    // fields tick time".
    if (object.names() != expected) {
        std::string found;
        for (const std::string& n : object.names()) found += " " + n;
        return where + " has the fields" + found;
    }
    return "";
}

bool is_int(const json_value* v) { return v->type == kind::number && v->integer; }
// Infinite or NaN numbers fail here along with every non-null kind.
bool is_number_or_null(const json_value* v) {
    return v->type == kind::null || (v->type == kind::number && std::isfinite(v->number));
}

}  // namespace

std::string result_shape_problem(std::string_view json_text) {
    std::string problem;
    const std::optional<json_value> root = parse_json(json_text, &problem);
    if (!root) return "not JSON: " + problem;
    problem = names_problem(*root, {"complete", "rows", "clocks", "glitches"}, "the result");
    if (!problem.empty()) return problem;
    if (root->member("complete")->type != kind::boolean) return "complete is not a bool";
    if (!is_int(root->member("rows"))) return "rows is not an int";
    const json_value& clocks = *root->member("clocks");
    problem = names_problem(clocks, {"tick", "time", "counter"}, "clocks");
    if (!problem.empty()) return problem;
    // Each clock's name starts its messages, as in "tick.offset_ms is not a number or null".
    for (const auto& [name, clock] : clocks.members) {
        problem = names_problem(
            clock, {"card_ppm", "bound_ppm", "strict_bound_ppm", "offset_ms", "diff_ms"}, name);
        if (!problem.empty()) return problem;
        for (const char* field : {"card_ppm", "bound_ppm", "strict_bound_ppm", "offset_ms"})
            if (!is_number_or_null(clock.member(field)))
                return name + "." + field + " is not a number or null";
        const json_value* diff = clock.member("diff_ms");
        if (diff->type != kind::null && !is_int(diff))
            return name + ".diff_ms is not an int or null";
        // Either both rate and bound are numbers or both are null.
        if ((clock.member("card_ppm")->type == kind::null) !=
            (clock.member("bound_ppm")->type == kind::null))
            return name + " has a rate without a bound, or a bound without a rate";
        if ((clock.member("bound_ppm")->type == kind::null) !=
            (clock.member("strict_bound_ppm")->type == kind::null))
            return name + " has one bound without the other";
        if (clock.member("bound_ppm")->type == kind::number &&
            clock.member("bound_ppm")->number < 0)
            return name + ".bound_ppm is negative";
        // Both bounds are null together, so here the 95 % bound is a number too.
        if (clock.member("strict_bound_ppm")->type == kind::number &&
            clock.member("strict_bound_ppm")->number < clock.member("bound_ppm")->number)
            return name + ".strict_bound_ppm is narrower than the 95 % bound";
    }
    const json_value& glitches = *root->member("glitches");
    if (glitches.type != kind::array) return "glitches is not an array";
    // An empty array passes. The ms of a glitch may be any number, fractional or negative.
    for (const json_value& g : glitches.items) {
        problem = names_problem(g, {"row", "ms"}, "a glitch");
        if (!problem.empty()) return problem;
        if (!is_int(g.member("row"))) return "a glitch's row is not an int";
        if (g.member("ms")->type != kind::number) return "a glitch's ms is not a number";
    }
    return "";
}
