/*
 * Checks XML well-formedness in one pass over the bytes. xml_problem walks the text, hands names,
 * entities and attribute values to the scanner, and keeps a stack of open tag names so that each
 * end tag must match the innermost open one. Every step moves the scanner's shared position `at`.
 * fail keeps only the first message, with its byte offset, so every caller just returns s.problem
 * after a false. A leading "<?xml" declaration and comments are skipped; any other "<?" or "<!"
 * fails with "expected a name".
 */
#include "xml_check.h"

#include <cctype>
#include <vector>

namespace {

bool name_start(char c) {
    // isalpha is locale-dependent; in the default C locale, bytes of 128 and up are not letters,
    // so they cannot start or continue a name.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}
bool name_char(char c) {
    return name_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

struct scanner {
    std::string_view text;
    std::size_t at = 0;
    std::string problem;

    bool fail(const std::string& what) {
        // The first failure's message and offset are kept, so a later failure cannot overwrite
        // them; returning false lets callers write `return fail(...)`.
        if (problem.empty()) problem = what + " at byte " + std::to_string(at);
        return false;
    }
    bool done() const { return at >= text.size(); }
    void skip_space() {
        while (!done() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    }
    bool name(std::string* out) {
        if (done() || !name_start(text[at])) return fail("expected a name");
        const std::size_t from = at;
        while (!done() && name_char(text[at])) ++at;
        *out = std::string(text.substr(from, at - from));
        return true;
    }
    // "&amp;" and the like, or "&#123;" / "&#x1F;", at `at`.
    bool entity() {
        const std::size_t end = text.find(';', at);
        // The ';' must lie within 10 bytes of the '&': "&#x1F600;" passes, and a longer run, or no
        // ';' at all, is reported as a bare '&'.
        if (end == std::string_view::npos || end - at > 10) return fail("a bare '&'");
        const std::string_view e = text.substr(at + 1, end - at - 1);
        bool ok = e == "amp" || e == "lt" || e == "gt" || e == "quot" || e == "apos";
        // "&#;" fails because e is too short, "&#x;" fails because a hex form needs a digit after
        // the x, and "&#12a;" fails the digit test.
        if (!ok && e.size() > 1 && e[0] == '#') {
            const bool hex = e[1] == 'x';
            ok = e.size() > (hex ? 2u : 1u);
            for (char c : e.substr(hex ? 2 : 1))
                ok = ok && (hex ? std::isxdigit(static_cast<unsigned char>(c))
                                : std::isdigit(static_cast<unsigned char>(c)));
        }
        if (!ok) return fail("an unknown entity");
        at = end + 1;
        return true;
    }
    bool attribute_value() {
        // Either quote opens the value and only the same quote closes it, so an apostrophe may
        // stand inside double quotes; running off the end gives "an attribute without its end".
        if (done() || (text[at] != '"' && text[at] != '\'')) return fail("an unquoted attribute");
        const char quote = text[at++];
        while (!done() && text[at] != quote) {
            if (text[at] == '<') return fail("'<' in an attribute");
            if (text[at] == '&') {
                if (!entity()) return false;
            } else {
                ++at;
            }
        }
        if (done()) return fail("an attribute without its end");
        ++at;
        return true;
    }
    bool skip_past(std::string_view end, const char* what) {
        // Jumps past the first occurrence of `end`; the skipped bytes are not checked.
        const std::size_t e = text.find(end, at);
        if (e == std::string_view::npos) return fail(std::string("an unclosed ") + what);
        at = e + end.size();
        return true;
    }
};

}  // namespace

std::string xml_problem(std::string_view text) {
    scanner s;
    s.text = text;
    std::vector<std::string> open;
    bool root_seen = false;
    // Only a declaration at byte 0 is skipped; with whitespace before it, the whitespace passes as
    // text and the '?' then fails as "expected a name".
    if (text.substr(0, 5) == "<?xml" && !s.skip_past("?>", "declaration")) return s.problem;
    while (!s.done()) {
        if (text[s.at] != '<') {
            if (text[s.at] == '&') {
                if (!s.entity()) return s.problem;
                continue;
            }
            // Outside every element only whitespace may stand; inside, any text passes except a
            // bad '&'.
            if (open.empty() && !std::isspace(static_cast<unsigned char>(text[s.at]))) {
                s.fail("text outside the root element");
                return s.problem;
            }
            ++s.at;
            continue;
        }
        if (text.substr(s.at, 4) == "<!--") {
            if (!s.skip_past("-->", "comment")) return s.problem;
            continue;
        }
        ++s.at;
        std::string tag;
        if (!s.done() && text[s.at] == '/') {
            ++s.at;
            if (!s.name(&tag)) return s.problem;
            s.skip_space();
            if (s.done() || text[s.at] != '>') {
                s.fail("a bad end tag");
                return s.problem;
            }
            ++s.at;
            // A mismatch names the open tag, e.g. "<a><b></a>" gives "</a> closes b".
            if (open.empty() || open.back() != tag) {
                s.fail("</" + tag + "> closes " + (open.empty() ? "nothing" : open.back()));
                return s.problem;
            }
            open.pop_back();
            continue;
        }
        if (!s.name(&tag)) return s.problem;
        // A start tag at depth zero after the root has closed is a second root; whitespace and
        // comments after the root still pass.
        if (open.empty() && root_seen) {
            s.fail("a second root element");
            return s.problem;
        }
        root_seen = true;
        std::vector<std::string> attributes;
        for (;;) {
            s.skip_space();
            if (s.done()) {
                s.fail("a tag without its end");
                return s.problem;
            }
            if (text[s.at] == '>' || text.substr(s.at, 2) == "/>") break;
            std::string attribute;
            if (!s.name(&attribute)) return s.problem;
            // Duplicate attribute names are found by a linear scan of the names already seen in
            // this tag; spaces are allowed on both sides of '='.
            for (const std::string& a : attributes)
                if (a == attribute) {
                    s.fail("attribute " + a + " twice");
                    return s.problem;
                }
            attributes.push_back(attribute);
            s.skip_space();
            if (s.done() || text[s.at] != '=') {
                s.fail("an attribute without a value");
                return s.problem;
            }
            ++s.at;
            s.skip_space();
            if (!s.attribute_value()) return s.problem;
        }
        // A start tag closed by '>' stays open on the stack; "/>" closes it at once, leaving the
        // stack as it was.
        if (text[s.at] == '>') {
            open.push_back(tag);
            ++s.at;
        } else {
            s.at += 2;
        }
    }
    // Only the innermost unclosed tag is named; empty or comment-only text ends with "no element
    // at all".
    if (!open.empty()) return "<" + open.back() + "> is never closed";
    if (!root_seen) return "no element at all";
    return "";
}
