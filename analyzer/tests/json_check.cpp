/*
 * Parses one JSON text into a json_value tree by recursive descent. value() looks at the first
 * non-space byte and hands off to string(), number(), word() or sequence(), and all of them
 * advance the shared cursor `at` through `text`. Each helper returns false once fail() has
 * recorded a message, so an error unwinds through every caller and nothing more is parsed.
 * parse_json() reads one value, skips trailing white space and rejects anything left over. Object
 * members keep their order and any duplicate names, and member() returns the first match.
 */
#include "json_check.h"

#include <cctype>
#include <cstdlib>

namespace {

struct json_parser {
    std::string_view text;
    // Byte offset of the next unread character; it only moves forward and never passes
    // text.size().
    std::size_t at = 0;
    // Holds the first error message only; it stays empty while parsing succeeds.
    std::string problem;
    // Counts the nesting of value() calls, capped at 64 so that deeply nested input fails instead
    // of recursing on.
    int depth = 0;

    // Keeps the earliest message, so the outer callers that also fail report the byte where
    // parsing first went wrong; it returns false so that callers can write return fail(...).
    bool fail(const std::string& what) {
        if (problem.empty()) problem = what + " at byte " + std::to_string(at);
        return false;
    }
    void space() {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\n' || text[at] == '\t' || text[at] == '\r'))
            ++at;
    }
    // Matches an exact literal at the cursor; substr clips at the end of the text, so a short tail
    // simply compares unequal.
    bool word(std::string_view w) {
        if (text.substr(at, w.size()) != w) return fail("expected " + std::string(w));
        at += w.size();
        return true;
    }
    bool string(std::string* out) {
        if (!word("\"")) return false;
        while (at < text.size() && text[at] != '"') {
            // Raw bytes below 0x20 are refused inside strings; bytes from 0x80 up pass, because
            // the cast to unsigned char keeps them above the limit.
            if (static_cast<unsigned char>(text[at]) < 0x20) return fail("a control character");
            if (text[at] == '\\') {
                if (++at >= text.size() ||
                    std::string_view("\"\\/bfnrtu").find(text[at]) == std::string_view::npos)
                    return fail("a bad escape");
            }
            *out += text[at++];
        }
        // Fails with expected " when the input ends before the closing quote.
        return word("\"");
    }
    // Checks the JSON number grammar by hand so that strtod only sees a well-formed slice; integer
    // stays true only without a fraction or an exponent, so -12 counts as an integer while 1.0 and
    // 1e3 do not.
    bool number(json_value* v) {
        const std::size_t from = at;
        if (at < text.size() && text[at] == '-') ++at;
        auto digits = [&] {
            const std::size_t d = at;
            while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
            return at > d;
        };
        // A leading 0 stands alone: in 012 only the 0 is read, and the 12 left over fails later as
        // more after the value or as a missing separator.
        if (at < text.size() && text[at] == '0') {
            ++at;
        } else if (!digits()) {
            // Also reached for anything value() could not classify, such as x, and for a lone
            // minus sign.
            return fail("expected a value");
        }
        v->integer = true;
        if (at < text.size() && text[at] == '.') {
            ++at;
            v->integer = false;
            if (!digits()) return fail("a number without digits after its point");
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            v->integer = false;
            if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
            if (!digits()) return fail("a number without its exponent");
        }
        v->type = json_value::kind::number;
        v->number = std::strtod(std::string(text.substr(from, at - from)).c_str(), nullptr);
        return true;
    }
    // After an opening bracket: items separated by commas up to `close`, or none.
    template <typename Item>
    bool sequence(char close, Item item) {
        // Skips the opening bracket that value() has already seen at the cursor.
        ++at;
        space();
        if (at < text.size() && text[at] == close) {
            ++at;
            return true;
        }
        for (;;) {
            if (!item()) return false;
            space();
            // Without a comma the list must end here; a trailing comma leads into item() instead,
            // which then fails on the closing bracket.
            if (at >= text.size() || text[at] != ',') return word(std::string(1, close));
            ++at;
        }
    }
    bool value(json_value* v) {
        // Counted before anything else, so 64 nested arrays parse and a 65th level fails as too
        // deep.
        if (++depth > 64) return fail("too deep");
        space();
        bool ok = true;
        if (at >= text.size()) {
            ok = fail("expected a value");
        } else if (text[at] == '{') {
            v->type = json_value::kind::object;
            ok = sequence('}', [&] {
                // Each member is built in a local pair and moved in only once complete, so a
                // member that fails is never added.
                std::pair<std::string, json_value> m;
                space();
                if (!string(&m.first)) return false;
                space();
                if (!word(":") || !value(&m.second)) return false;
                v->members.push_back(std::move(m));
                return true;
            });
        } else if (text[at] == '[') {
            v->type = json_value::kind::array;
            ok = sequence(']', [&] {
                json_value item;
                if (!value(&item)) return false;
                v->items.push_back(std::move(item));
                return true;
            });
        } else if (text[at] == '"') {
            v->type = json_value::kind::string;
            ok = string(&v->text);
        } else if (text[at] == 't' || text[at] == 'f') {
            v->type = json_value::kind::boolean;
            v->boolean = text[at] == 't';
            ok = word(v->boolean ? "true" : "false");
        } else if (text[at] == 'n') {
            // Sets nothing, so v keeps its default type, null.
            ok = word("null");
        } else {
            ok = number(v);
        }
        --depth;
        return ok;
    }
};

}  // namespace

// Searches linearly in document order; with duplicate names the first one wins, and nullptr means
// the name is absent.
const json_value* json_value::member(const std::string& name) const {
    for (const auto& m : members)
        if (m.first == name) return &m.second;
    return nullptr;
}

// Returns the names in document order, duplicates included.
std::vector<std::string> json_value::names() const {
    std::vector<std::string> n;
    for (const auto& m : members) n.push_back(m.first);
    return n;
}

std::optional<json_value> parse_json(std::string_view text, std::string* problem) {
    json_parser p;
    p.text = text;
    json_value v;
    bool ok = p.value(&v);
    p.space();
    // Only white space may follow the value; for example {} x fails here as more after the value
    // at byte 3.
    if (ok && p.at != text.size()) ok = p.fail("more after the value");
    if (!ok) {
        // problem may be null when the caller only needs to know whether parsing succeeded.
        if (problem != nullptr) *problem = p.problem;
        return std::nullopt;
    }
    return v;
}
