/*
 * Reads, checks, writes back and draws the plans of stalled runs. Stop times, stop lengths and
 * card speeds are all read as whole thousandths by one strict decimal reader, and the same
 * thousandths are printed back in their shortest form, so a parsed value formats to text that
 * parses to it again. Parsed stops go through order_stops, which sorts them and rejects overlaps,
 * before they form a plan. draw_plans relies on ranges that passed check_ranges: the fit test
 * there keeps its slack from going negative, and the 100 ms alignment of the time bounds keeps
 * that slack whole steps.
 */
#include "stalled_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "seeded_random.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Digits, then optionally a point and 1 to `decimals` digits, as thousandths. No sign, no
// exponent, nothing around it: a plan is read by people and scripts alike, and both should see
// the same number. Saturates far beyond any limit instead of overflowing.
std::optional<std::int64_t> thousandths(std::string_view t, int decimals) {
    std::size_t i = 0;
    std::int64_t whole = 0;
    while (i < t.size() && digit(t[i])) {
        whole = std::min<std::int64_t>(whole * 10 + (t[i] - '0'), std::int64_t{1} << 40);
        ++i;
    }
    if (i == 0) return std::nullopt;
    std::int64_t frac = 0;
    int places = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        // Stops after `decimals` digits; any further digit is left unread, so the length test
        // below rejects "1.2345" with three decimals rather than cutting it short.
        while (i < t.size() && digit(t[i]) && places < decimals) {
            frac = frac * 10 + (t[i] - '0');
            ++places;
            ++i;
        }
        if (places == 0) return std::nullopt;
    }
    // Anything left over, such as a sign, a second point or trailing text, makes the whole text
    // invalid.
    if (i != t.size()) return std::nullopt;
    // Pads the fraction to three places: "12.3" reads whole 12, frac 3, one place, then 300,
    // giving 12300.
    for (; places < 3; ++places) frac *= 10;
    return whole * 1000 + frac;
}

std::string quoted(std::string_view t) { return "'" + std::string(t) + "'"; }

const char* target_name(stop_target t) { return t == stop_target::server ? "server" : "program"; }

// Thousandths as the shortest decimal that says them: 12300 -> "12.3", 40000 -> "40".
std::string decimal(std::int64_t thousandths_) {
    const bool negative = thousandths_ < 0;
    const std::int64_t v = negative ? -thousandths_ : thousandths_;
    std::string text = std::to_string(v / 1000);
    std::int64_t frac = v % 1000;
    if (frac != 0) {
        char digits[4];
        // Zero-padding keeps the fraction's place: 12005 leaves frac 5, which prints as "005" and
        // then trims to "12.005", not "12.5".
        std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(frac));
        std::string f = digits;
        while (f.back() == '0') f.pop_back();
        text += "." + f;
    }
    return negative ? "-" + text : text;
}

// Only meant for non-negative v: 1340 with step 100 gives 1400, and 1400 stays 1400.
std::int64_t round_up(std::int64_t v, std::int64_t step) { return (v + step - 1) / step * step; }

}  // namespace

std::optional<planned_stop> parse_stop(std::string_view text, std::string* problem) {
    const auto fail = [&](const std::string& why) -> std::optional<planned_stop> {
        *problem = "stop " + quoted(text) + ": " + why;
        return std::nullopt;
    };
    const std::size_t at = text.find('@');
    // The colon is looked for only after the '@', so a colon inside the name part cannot be taken
    // as the separator.
    const std::size_t colon = text.find(':', at == std::string_view::npos ? 0 : at);
    if (at == std::string_view::npos || colon == std::string_view::npos)
        return fail("not of the form WHO@SECONDS:MS (server@12.3:340, say)");
    planned_stop s;
    const std::string_view who = text.substr(0, at);
    if (who == "server") {
        s.target = stop_target::server;
    } else if (who == "program") {
        s.target = stop_target::program;
    } else {
        return fail("it stops 'server' or 'program', not " + quoted(who));
    }
    const auto when = thousandths(text.substr(at + 1, colon - at - 1), 3);
    if (!when) return fail("the time must be seconds with at most three decimals (12.3, say)");
    if (*when > max_stop_at_ms) return fail("the time is past " + decimal(max_stop_at_ms) + " s");
    const std::string_view length = text.substr(colon + 1);
    const auto ms = thousandths(length, 0);
    if (!ms || length.find('.') != std::string_view::npos)
        return fail("the length must be whole milliseconds (340, say)");
    // The bounds are in thousandths, so this admits 1 to max_stop_ms whole milliseconds.
    if (*ms < 1000 || *ms > max_stop_ms * 1000)
        return fail("the length must be 1 to " + std::to_string(max_stop_ms) + " ms");
    s.at_ms = *when;
    s.ms = *ms / 1000;
    return s;
}

std::string format_stop(const planned_stop& s) {
    return std::string(target_name(s.target)) + "@" + decimal(s.at_ms) + ":" + std::to_string(s.ms);
}

bool order_stops(std::vector<planned_stop>& stops, std::string* problem) {
    // The count is checked before sorting, so an oversized list is left in its given order.
    if (stops.size() > max_stops) {
        *problem = "more than " + std::to_string(max_stops) + " stops";
        return false;
    }
    std::stable_sort(stops.begin(), stops.end(), [](const planned_stop& a, const planned_stop& b) {
        return a.at_ms < b.at_ms;
    });
    for (std::size_t k = 1; k < stops.size(); ++k) {
        // A stop may begin exactly where the previous one ends; only a start strictly inside the
        // earlier stop is an overlap. Equal start times always fail, because lengths are at least
        // 1 ms.
        if (stops[k - 1].at_ms + stops[k - 1].ms > stops[k].at_ms) {
            *problem =
                "stops " + format_stop(stops[k - 1]) + " and " + format_stop(stops[k]) + " overlap";
            return false;
        }
    }
    return true;
}

std::optional<double> parse_card_ppm(std::string_view text, std::string* problem) {
    std::string_view t = text;
    bool negative = false;
    // The sign is stripped here because the decimal reader takes none; "-300" reads 300000 and is
    // negated at the end.
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    const auto v = thousandths(t, 3);
    if (!v) {
        *problem = "card speed " + quoted(text) +
                   ": not a number of ppm with at most three decimals (-300, 12.5, say)";
        return std::nullopt;
    }
    // The bound applies to the magnitude and includes it, so both -10000 and +10000 pass.
    if (*v > max_card_ppm * 1000) {
        *problem =
            "card speed " + quoted(text) + ": beyond +-" + decimal(max_card_ppm * 1000) + " ppm";
        return std::nullopt;
    }
    return (negative ? -1.0 : 1.0) * static_cast<double>(*v) / 1000.0;
}

// Rounds to whole thousandths before printing: -300 gives "-300", 12.5 gives "12.5", and positives
// get no '+'.
std::string format_card_ppm(double ppm) { return decimal(std::llround(ppm * 1000.0)); }

bool valid_run_name(std::string_view name, std::string* problem) {
    const auto fail = [&](const std::string& why) {
        *problem = "run name " + quoted(name) + ": " + why;
        return false;
    };
    if (name.empty()) return fail("empty");
    if (name.size() > 64) return fail("longer than 64 characters");
    if (name[0] == '.' || name[0] == '-') return fail("it may not start with '.' or '-'");
    for (char c : name) {
        const bool ok = digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return fail("only letters, digits, '-', '_' and '.' make a folder name");
    }
    return true;
}

std::string plan_line(const run_plan& p) {
    std::string line = p.name + " --card-ppm " + format_card_ppm(p.card_ppm);
    for (const planned_stop& s : p.stops) line += " --stop " + format_stop(s);
    return line;
}

bool check_ranges(const plan_ranges& r, std::string* problem) {
    const auto fail = [&](const std::string& why) {
        *problem = why;
        return false;
    };
    if (r.ppm_low > r.ppm_high) return fail("the card speeds' range is empty");
    if (r.ppm_low < -max_card_ppm || r.ppm_high > max_card_ppm)
        return fail("card speeds go from -" + decimal(max_card_ppm * 1000) + " to +" +
                    decimal(max_card_ppm * 1000) + " ppm");
    if (r.stops_low < 0 || r.stops_low > r.stops_high)
        return fail("the range of the number of stops is empty");
    if (r.stops_high > static_cast<int>(max_stops))
        return fail("at most " + std::to_string(max_stops) + " stops a run");
    // With no stops to draw, the target, length and time ranges are never used, so they are not
    // checked.
    if (r.stops_high == 0) return true;
    if (!r.server && !r.program) return fail("no process to stop");
    if (r.ms_low < 1 || r.ms_low > r.ms_high || r.ms_high > max_stop_ms)
        return fail("stop lengths go from 1 to " + std::to_string(max_stop_ms) + " ms");
    if (r.at_low_ms < 0 || r.at_low_ms > r.at_high_ms || r.at_high_ms > max_stop_at_ms ||
        r.at_low_ms % 100 != 0 || r.at_high_ms % 100 != 0)
        return fail("stop times go from 0 to " + decimal(max_stop_at_ms) +
                    " s, in tenths of a second");
    if (r.clear_ms < 0 || r.clear_ms > max_stop_at_ms)
        return fail("the clear time between stops is out of range");
    // The longest stops, each followed by the clear time (and rounded up to the 100 ms steps the
    // times are drawn in), must leave room for the last one's start.
    const std::int64_t taken = (r.stops_high - 1) * round_up(r.ms_high + r.clear_ms, 100);
    if (taken > r.at_high_ms - r.at_low_ms)
        return fail(std::to_string(r.stops_high) + " stops of " + std::to_string(r.ms_high) +
                    " ms, " + std::to_string(r.clear_ms) + " ms apart, do not fit between " +
                    decimal(r.at_low_ms) + " and " + decimal(r.at_high_ms) + " s");
    return true;
}

std::vector<run_plan> draw_plans(std::uint64_t seed, int count, const plan_ranges& r,
                                 const std::string& prefix) {
    std::vector<run_plan> plans;
    // Numbers stay two digits up to 99 plans; 150 plans give three digits, from "001" to "150".
    const int width = count > 99 ? static_cast<int>(std::to_string(count).size()) : 2;
    for (int k = 1; k <= count; ++k) {
        // Each plan's seed depends only on the batch seed and k, so plan k is the same whatever
        // count is.
        seeded_random g{seed ^ (0xD1B54A32D192ED03ull * static_cast<std::uint64_t>(k))};
        g.state = g.next();  // streams of neighbouring numbers share nothing
        run_plan p;
        char number[24];
        std::snprintf(number, sizeof number, "%0*d", width, k);
        p.name = prefix + "-" + number;
        p.card_ppm = static_cast<double>(
            r.ppm_low + static_cast<std::int64_t>(
                            g.below(static_cast<std::uint64_t>(r.ppm_high - r.ppm_low + 1))));
        const int n =
            r.stops_low +
            static_cast<int>(g.below(static_cast<std::uint64_t>(r.stops_high - r.stops_low + 1)));
        std::vector<planned_stop> stops(static_cast<std::size_t>(n));
        for (planned_stop& s : stops) {
            // A coin is drawn only when both processes may be stopped; otherwise no draw is spent,
            // so with a single target the draw sequence differs.
            s.target = r.server && r.program
                           ? (g.below(2) == 0 ? stop_target::server : stop_target::program)
                       : r.server ? stop_target::server
                                  : stop_target::program;
            s.ms = r.ms_low + static_cast<std::int64_t>(
                                  g.below(static_cast<std::uint64_t>(r.ms_high - r.ms_low + 1)));
        }
        // Each stop, with the clear time after it, takes a stretch of whole 100 ms steps; the
        // slack left over is shared out among the gaps before the stops by n sorted draws, which
        // places the stops uniformly among all the ways they fit, in this order.
        std::int64_t taken = 0;
        // The last stop's stretch is left out, matching check_ranges, because only its start has
        // to lie within the range.
        for (int i = 0; i + 1 < n; ++i) taken += round_up(stops[i].ms + r.clear_ms, 100);
        // at_low_ms, at_high_ms and each stretch are multiples of 100, so this divides exactly;
        // check_ranges keeps taken within the range, so the slack is never negative.
        const std::int64_t slack_steps = (r.at_high_ms - r.at_low_ms - taken) / 100;
        std::vector<std::int64_t> offsets(static_cast<std::size_t>(n));
        for (std::int64_t& o : offsets)
            o = static_cast<std::int64_t>(g.below(static_cast<std::uint64_t>(slack_steps + 1)));
        // Sorted offsets never decrease, so each gap is at least the previous stop's rounded
        // stretch, and its clear time is kept; the last start stays at or before at_high_ms.
        std::sort(offsets.begin(), offsets.end());
        std::int64_t before = r.at_low_ms;
        for (int i = 0; i < n; ++i) {
            // Example: from 3000 with stops of 340 and 50 ms, clear 1000, and offsets 10 and 500,
            // the stops start at 3000 + 1000 = 4000 and at 3000 + 1400 + 50000 = 54400.
            stops[i].at_ms = before + 100 * offsets[i];
            before += round_up(stops[i].ms + r.clear_ms, 100);
        }
        p.stops = stops;
        plans.push_back(p);
    }
    return plans;
}
