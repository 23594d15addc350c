/*
 * Estimates how far a sink's consumption rate differs from a nominal frame rate, in parts per
 * million. parse_arrivals turns "T_NS BYTES" text lines into a checked list of cumulative byte
 * counts. measure_sink_pace converts each count to frames ahead of the nominal pace and keeps one
 * point per one-second window. It then fits a line through those points with fit, repeatedly
 * dropping outliers judged against a median-based scale. The slope gives the rate error, and its
 * standard error, scaled by bound_errors, gives the bound.
 */
#include "sink_pace.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// One second in nanoseconds; arrivals are grouped by whole seconds since the first arrival.
constexpr std::int64_t window_ns = 1000000000;
// Counted after the first and last windows are dropped, which is why the error message asks for
// two seconds more.
constexpr int fewest_windows = 20;
// Residuals beyond this many robust scales belong to windows the recorder missed as a whole.
constexpr double outlier_scales = 4;
// 99.9 %, two-sided, with room for the window maxima being no Gaussian sample.
constexpr double bound_errors = 4;

struct point {
    double t_s = 0;
    double ahead = 0;  // frames ahead of the nominal pace
};

struct line_fit {
    double slope = 0;  // frames per second ahead of nominal
    double intercept = 0;
    double residual_sd = 0;
    double sxx = 0;
};

// Ordinary least squares of ahead against t_s. sxx is kept because the slope's standard error is
// residual_sd / sqrt(sxx), and residual_sd divides by n - 2 for the two fitted parameters.
line_fit fit(const std::vector<point>& pts) {
    const double n = static_cast<double>(pts.size());
    double mt = 0;
    double ma = 0;
    for (const point& p : pts) {
        mt += p.t_s;
        ma += p.ahead;
    }
    mt /= n;
    ma /= n;
    line_fit f;
    double sxy = 0;
    for (const point& p : pts) {
        f.sxx += (p.t_s - mt) * (p.t_s - mt);
        sxy += (p.t_s - mt) * (p.ahead - ma);
    }
    f.slope = sxy / f.sxx;
    f.intercept = ma - f.slope * mt;
    double ss = 0;
    for (const point& p : pts) {
        const double r = p.ahead - (f.intercept + f.slope * p.t_s);
        ss += r * r;
    }
    f.residual_sd = std::sqrt(ss / std::max(1.0, n - 2));
    return f;
}

// Takes a copy so nth_element may reorder it. For an even count it returns the upper middle value,
// e.g. 3 for {1,2,3,4}. The vector must not be empty.
double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

bool parse_int(std::string_view s, std::int64_t* out) {
    // At most 18 digits keeps v below 10^18, inside the int64 range, so the accumulation cannot
    // overflow; signs and spaces are rejected.
    if (s.empty() || s.size() > 18) return false;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

}  // namespace

std::optional<std::vector<arrival>> parse_arrivals(std::string_view text, std::string* problem) {
    std::vector<arrival> out;
    std::size_t line_no = 0;
    while (!text.empty()) {
        // A last line without a newline runs to the end of text. A trailing newline ends the loop
        // without producing an empty line, but an empty line elsewhere fails the parse.
        const std::size_t nl = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, nl);
        text.remove_prefix(std::min(nl + 1, text.size()));
        ++line_no;
        const std::size_t sp = line.find(' ');
        arrival a;
        const auto fail = [&](const std::string& why) {
            *problem = "line " + std::to_string(line_no) + ": " + why;
            return std::nullopt;
        };
        if (sp == std::string_view::npos || !parse_int(line.substr(0, sp), &a.t_ns) ||
            !parse_int(line.substr(sp + 1), &a.bytes))
            return fail("expected \"T_NS BYTES\", two whole numbers");
        if (!out.empty() && a.t_ns < out.back().t_ns) return fail("time goes backwards");
        // Byte counts are cumulative, so each line must add some; equal timestamps are allowed.
        if (!out.empty() && a.bytes <= out.back().bytes) return fail("no more bytes than before");
        out.push_back(a);
    }
    if (out.empty()) {
        *problem = "no arrivals";
        return std::nullopt;
    }
    return out;
}

std::optional<sink_pace> measure_sink_pace(const std::vector<arrival>& arrivals, int frame_bytes,
                                           int rate, std::string* why) {
    if (arrivals.empty() || frame_bytes <= 0 || rate <= 0) {
        *why = "no arrivals";
        return std::nullopt;
    }
    const std::int64_t t0 = arrivals.front().t_ns;
    std::map<std::int64_t, point> earliest;  // by window
    for (const arrival& a : arrivals) {
        point p;
        p.t_s = static_cast<double>(a.t_ns - t0) * 1e-9;
        // Frames delivered minus frames due. For example, 9600 bytes at 4 bytes per frame is 2400
        // frames, and at rate 48000 after 0.05 s 2400 frames are due, so ahead is 0.
        p.ahead = static_cast<double>(a.bytes) / frame_bytes - rate * p.t_s;
        const std::int64_t w = (a.t_ns - t0) / window_ns;
        auto [it, fresh] = earliest.emplace(w, p);
        // Keeps the point furthest ahead in each window, so reads that lag the pace within a
        // second do not pull the line down.
        if (!fresh && p.ahead > it->second.ahead) it->second = p;
    }
    // The first and the last window hold a part of a second, and the recorder's first reads
    // come in a burst as it connects.
    std::vector<point> pts;
    // std::map iterates windows in time order, so begin and the last entry are the first and last
    // windows that hold arrivals.
    for (auto it = earliest.begin(); it != earliest.end(); ++it)
        if (it != earliest.begin() && std::next(it) != earliest.end()) pts.push_back(it->second);
    const double span_all =
        static_cast<double>(arrivals.back().t_ns - arrivals.front().t_ns) * 1e-9;
    if (static_cast<int>(pts.size()) < fewest_windows) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the arrivals span %.1f s: at least %d s of them are needed", span_all,
                      fewest_windows + 2);
        *why = text;
        return std::nullopt;
    }
    line_fit f = fit(pts);
    for (int round = 0; round < 5; ++round) {
        std::vector<double> abs_res;
        for (const point& p : pts)
            abs_res.push_back(std::fabs(p.ahead - (f.intercept + f.slope * p.t_s)));
        // At least a frame: the counts are whole frames.
        const double scale = std::max(1.0, 1.4826 * median(abs_res));
        std::vector<point> kept;
        for (const point& p : pts)
            if (std::fabs(p.ahead - (f.intercept + f.slope * p.t_s)) <= outlier_scales * scale)
                kept.push_back(p);
        // Stops once a round rejects nothing; at most five rounds run.
        if (kept.size() == pts.size()) break;
        if (static_cast<int>(kept.size()) < fewest_windows) {
            *why = "the recorder's arrivals scatter too far to fit a line through";
            return std::nullopt;
        }
        pts = kept;
        f = fit(pts);
    }
    sink_pace pace;
    // Slope in frames per second divided by the rate: for example, 0.48 frames/s at 48000 gives 10
    // ppm.
    pace.ppm = f.slope / rate * 1e6;
    // residual_sd / sqrt(sxx) is the slope's standard error, converted to ppm in the same way.
    pace.bound_ppm = bound_errors * f.residual_sd / std::sqrt(f.sxx) / rate * 1e6;
    pace.span_s = pts.back().t_s - pts.front().t_s;
    pace.windows = static_cast<int>(pts.size());
    return pace;
}
