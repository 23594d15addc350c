/*
 * Checks a JSON text against the fixed shape of a trace result. It parses the text with
 * parse_json, then checks the top-level names in exact order, each field's type, and the rules
 * that tie fields together: a complete trace ends "complete", rates and bounds are null together,
 * and minutes appear only with a rate. Each helper returns an empty string when the value is fine,
 * or a message naming where the fault is. Callers stop at the first non-empty message, so at most
 * one problem is reported. names_problem always runs before member lookups, so member() is only
 * asked for names known to be present.
 */
#include "trace_result_shape.h"

#include <cmath>
#include <vector>

#include "json_check.h"

namespace {

using kind = json_value::kind;

// Compares the whole ordered list of names, so a missing, extra, duplicate or reordered field
// fails alike; e.g. clocks holding only tick and time gives "clocks has the fields tick time".
std::string names_problem(const json_value& object, const std::vector<std::string>& expected,
                          const std::string& where) {
    if (object.type != kind::object) return where + " is not an object";
    if (object.names() == expected) return "";
    std::string found;
    for (const std::string& n : object.names()) found += " " + n;
    return where + " has the fields" + found;
}

// An int needs the parser's integer flag as well as number type; is_finite rejects NaN, infinities
// and non-numbers; both dereference v, so they are only given members already confirmed present.
bool is_int(const json_value* v) { return v->type == kind::number && v->integer; }
bool is_finite(const json_value* v) { return v->type == kind::number && std::isfinite(v->number); }

// {"card_ppm", "bound_ppm", "strict_bound_ppm"}, all numbers or all null, the bounds in order.
std::string rate_problem(const json_value& o, const std::string& where) {
    const json_value* rate = o.member("card_ppm");
    const json_value* bound = o.member("bound_ppm");
    const json_value* strict = o.member("strict_bound_ppm");
    // All three must agree on null, so card_ppm 41 with a null bound fails; then bound >= 0 and
    // strict >= bound, e.g. bound 2 with strict 1.5 fails as narrower, while equal values pass.
    const bool none = rate->type == kind::null;
    if (none != (bound->type == kind::null) || none != (strict->type == kind::null))
        return where + " has a rate and bounds of which only some are null";
    if (none) return "";
    if (!is_finite(rate) || !is_finite(bound) || !is_finite(strict))
        return where + " has a rate or bound that is not a finite number";
    if (bound->number < 0) return where + ".bound_ppm is negative";
    if (strict->number < bound->number) return where + ".strict_bound_ppm is narrower";
    return "";
}

std::string clock_problem(const json_value& clock, const std::string& name) {
    std::string p =
        names_problem(clock,
                      {"card_ppm", "bound_ppm", "strict_bound_ppm", "offset_ms", "step_ms",
                       "no_rate", "first_minute", "last_minute", "rate_changes"},
                      name);
    if (!p.empty()) return p;
    if (!(p = rate_problem(clock, name)).empty()) return p;
    // The rate decides three rules: offset_ms is finite exactly when there is a rate, and no_rate
    // is null exactly then and a string otherwise.
    const bool has_rate = clock.member("card_ppm")->type == kind::number;
    if (has_rate != is_finite(clock.member("offset_ms")))
        return name + ".offset_ms is not there with the rate alone";
    if (has_rate != (clock.member("no_rate")->type == kind::null))
        return name + ".no_rate is not a reason exactly where there is no rate";
    if (!has_rate && clock.member("no_rate")->type != kind::string)
        return name + ".no_rate is not a string";
    // step_ms must be a finite number of zero or more, whether or not the clock has a rate.
    if (!is_finite(clock.member("step_ms")) || clock.member("step_ms")->number < 0)
        return name + ".step_ms is not a number";
    // A minute may be null; otherwise the clock needs a rate, and the minute needs exactly the
    // three rate fields with a non-null rate, so an all-null minute must be written as null
    // itself.
    for (const char* minute : {"first_minute", "last_minute"}) {
        const json_value& m = *clock.member(minute);
        if (m.type == kind::null) continue;
        if (!has_rate) return name + "." + minute + " without a rate";
        if (!(p = names_problem(m, {"card_ppm", "bound_ppm", "strict_bound_ppm"},
                                name + "." + minute))
                 .empty())
            return p;
        if (!(p = rate_problem(m, name + "." + minute)).empty()) return p;
        if (m.member("card_ppm")->type == kind::null) return name + "." + minute + " is empty";
    }
    const json_value& changes = *clock.member("rate_changes");
    // rate_changes is a boolean exactly when both minutes are objects, and anything but a boolean
    // otherwise.
    const bool both = clock.member("first_minute")->type != kind::null &&
                      clock.member("last_minute")->type != kind::null;
    if (both != (changes.type == kind::boolean))
        return name + ".rate_changes is not a bool exactly where both minutes have a rate";
    return "";
}

}  // namespace

std::string trace_result_shape_problem(std::string_view json_text) {
    std::string problem;
    const std::optional<json_value> root = parse_json(json_text, &problem);
    // Unparsable text yields "not JSON: " followed by the parser's own message.
    if (!root) return "not JSON: " + problem;
    problem = names_problem(*root,
                            {"kind", "complete", "rows", "sound_s", "end", "platform", "rate",
                             "counter_hz", "clocks", "glitches"},
                            "the result");
    if (!problem.empty()) return problem;
    const json_value* k = root->member("kind");
    if (k->type != kind::string || k->text != "trace") return "kind is not \"trace\"";
    if (root->member("complete")->type != kind::boolean) return "complete is not a bool";
    for (const char* field : {"rows", "rate", "counter_hz"})
        if (!is_int(root->member(field))) return std::string(field) + " is not an int";
    if (!is_finite(root->member("sound_s"))) return "sound_s is not a number";
    const json_value* end = root->member("end");
    if (end->type != kind::null && end->type != kind::string) return "end is not a string or null";
    // Only complete: true ties end to "complete"; an incomplete trace may carry any string or
    // null.
    if (root->member("complete")->type == kind::boolean && root->member("complete")->boolean &&
        (end->type != kind::string || end->text != "complete"))
        return "a complete trace whose end is not \"complete\"";
    if (root->member("platform")->type != kind::string) return "platform is not a string";
    const json_value& clocks = *root->member("clocks");
    if (!(problem = names_problem(clocks, {"tick", "time", "counter"}, "clocks")).empty())
        return problem;
    // names_problem has just fixed the members as tick, time and counter, so each clock's messages
    // start with its name, e.g. "tick.step_ms is not a number".
    for (const auto& [name, clock] : clocks.members)
        if (!(problem = clock_problem(clock, name)).empty()) return problem;
    const json_value& glitches = *root->member("glitches");
    if (glitches.type != kind::array) return "glitches is not an array";
    // An empty glitches array passes; each glitch needs exactly s then ms, both finite.
    for (const json_value& g : glitches.items) {
        if (!(problem = names_problem(g, {"s", "ms"}, "a glitch")).empty()) return problem;
        if (!is_finite(g.member("s")) || !is_finite(g.member("ms")))
            return "a glitch's s or ms is not a number";
    }
    return "";
}
