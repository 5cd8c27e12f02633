/*
 * Turns Request and Answer values into single JSON lines and back. Decoding runs parse_line, which
 * caps the length and lets sanitize repair bad UTF-8 and lone surrogate escapes while counting
 * nesting, then hands the text to the nlohmann parser. request_from_json or answer_from_json then
 * copy fields through the read_ helpers, which keep defaults for missing or null keys and stop at
 * the first wrong type with a message in error. Encoding fills an ordered_json in a fixed key
 * order, and dump_line renders it. Both directions force confirmation for medium and high risk
 * actions.
 */
#include "proto/wire.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace kelvra::proto {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Deeper than any message of ours; bounds the work of a hostile line.
constexpr int kMaxDepth = 16;

// The UTF-8 bytes of U+FFFD, written in place of each byte that starts no valid sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_len(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    // lo and hi bound only the second byte. E0 and F0 raise lo to reject overlong forms, ED lowers
    // hi to reject surrogates, and F4 lowers hi to stop above U+10FFFF; E0 80 80 fails since 0x80
    // < 0xA0.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut off by the end of the string is rejected before
    // reading past it. Example: E2 82 AC gives 3.
    if (i + len > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return len;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at s[i], or -1.
long escape_unit(std::string_view s, std::size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int d = hex_value(s[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// What a lenient reader accepts, made strict for the JSON parser: invalid UTF-8 and unpaired
// surrogate escapes become U+FFFD. Also checks the nesting depth before any parsing.
std::optional<std::string> sanitize(std::string_view in, std::string* error) {
    std::string out;
    out.reserve(in.size());
    // Only brackets outside string literals count toward depth, so "[[[" inside a string costs
    // nothing.
    bool in_string = false;
    int depth = 0;
    for (std::size_t i = 0; i < in.size();) {
        const char c = in[i];
        // Bytes of 0x80 and above are repaired inside and outside strings alike; such a byte is
        // never a quote or backslash, so the string state is unaffected.
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t n = utf8_len(in, i);
            if (n == 0) {
                out += kReplacement;
                ++i;
            } else {
                out.append(in.substr(i, n));
                i += n;
            }
            continue;
        }
        if (!in_string) {
            if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                // The seventeenth unclosed '{' or '[' fails here, before any parsing work.
                if (++depth > kMaxDepth) {
                    if (error) *error = "nested deeper than " + std::to_string(kMaxDepth);
                    return std::nullopt;
                }
            } else if (c == '}' || c == ']') {
                --depth;
            }
            out += c;
            ++i;
            continue;
        }
        // Escapes are consumed two or more characters at a time below, so an escaped quote never
        // reaches this test.
        if (c == '"') {
            in_string = false;
        } else if (c == '\\' && i + 1 < in.size()) {
            const long unit = escape_unit(in, i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const long low = escape_unit(in, i + 6);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    out.append(in.substr(i, 12));
                    i += 12;
                } else {
                    out += "\\ufffd";
                    i += 6;
                }
                continue;
            }
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += "\\ufffd";
                i += 6;
                continue;
            }
            // Other escapes, such as \" or \\, are copied as two characters, so their second
            // character is never taken as the end of the string or as a new escape.
            out += c;
            out += in[i + 1];
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::optional<json> parse_line(std::string_view line, std::string* error) {
    if (line.size() > kMaxLineBytes) {
        if (error) *error = "line longer than " + std::to_string(kMaxLineBytes) + " bytes";
        return std::nullopt;
    }
    auto text = sanitize(line, error);
    if (!text) return std::nullopt;
    try {
        return json::parse(*text);
    } catch (const json::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

// Compact text with '<', '>', '&', U+2028 and U+2029 escaped; these can only occur inside
// strings, so a pass over the whole text is exact.
std::string dump_line(const ordered_json& value) {
    // Compact output (indent -1), with non-ASCII kept as raw bytes and invalid UTF-8 in strings
    // replaced by U+FFFD instead of throwing.
    const std::string raw = value.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    out.reserve(raw.size() + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
                   (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
            out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    out += '\n';
    return out;
}

// Always false, so readers can write "return fail(...)"; error stays untouched when null.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Field readers: a missing key or null keeps the default; another type is an error.
bool read_string(const json& obj, const char* key, std::string& out, std::string* error) {
    // out is only written when a string is present, so a failure leaves the earlier value in
    // place.
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return fail(error, std::string(key) + ": expected a string");
    out = it->get<std::string>();
    return true;
}

bool read_int64(const json& obj, const char* key, std::int64_t& out, std::string* error) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    // The parser stores non-negative integers as unsigned, so they are range checked before
    // narrowing; 9223372036854775808 fails as out of range.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(error, std::string(key) + ": out of range");
        out = static_cast<std::int64_t>(v);
        return true;
    }
    if (!it->is_number_integer()) return fail(error, std::string(key) + ": expected an integer");
    out = it->get<std::int64_t>();
    return true;
}

bool read_id(const json& obj, std::uint64_t& out, std::string* error) {
    const auto it = obj.find("id");
    if (it == obj.end() || it->is_null()) return true;
    // Negative and floating ids fail; 0 is accepted and means no id.
    if (!it->is_number_unsigned()) return fail(error, "id: expected a non-negative integer");
    out = it->get<std::uint64_t>();
    return true;
}

}  // namespace

std::string_view risk_name(Risk r) {
    // Risk::high and any value outside the enum leave the switch and yield "high".
    switch (r) {
        case Risk::low:
            return "low";
        case Risk::medium:
            return "medium";
        case Risk::high:
            break;
    }
    return "high";
}

Risk parse_risk(std::string_view text) {
    if (text == "low") return Risk::low;
    if (text == "medium") return Risk::medium;
    return Risk::high;
}

std::string encode(const Request& r) {
    // Required keys are always written first; optional keys only when they differ from their
    // defaults, so an id of 0 or an absent git state is left out.
    ordered_json j;
    j["type"] = r.type;
    j["command"] = r.command;
    j["output"] = r.output;
    j["exit_code"] = r.exit_code;
    if (r.id != 0) j["id"] = r.id;
    if (!r.shell.empty()) j["shell"] = r.shell;
    if (!r.cwd.empty()) j["cwd"] = r.cwd;
    if (!r.os.empty()) j["os"] = r.os;
    if (r.git) j["git"] = ordered_json{{"branch", r.git->branch}, {"state", r.git->state}};
    if (!r.history.empty()) j["history"] = r.history;
    return dump_line(j);
}

std::string encode(const Answer& a) {
    ordered_json j;
    // nothing_to_fix is sent as type no_suggestion plus a flag, so a reader that ignores the flag
    // still sees no_suggestion.
    const bool suggestion = a.kind == Answer::Kind::suggestion;
    j["type"] = suggestion ? "suggestion" : "no_suggestion";
    // Title and description go out empty for both non-suggestion kinds, whatever the fields hold.
    j["title"] = suggestion ? a.title : std::string();
    j["description"] = suggestion ? a.description : std::string();
    if (suggestion) {
        j["actions"] = ordered_json::array();
        for (const auto& act : a.actions) {
            j["actions"].push_back(ordered_json{
                {"label", act.label},
                {"command", act.command},
                {"risk", risk_name(act.risk)},
                {"needs_confirmation", act.needs_confirmation || act.risk != Risk::low}});
        }
    } else {
        j["actions"] = nullptr;
    }
    if (a.id != 0) j["id"] = a.id;
    if (a.kind == Answer::Kind::nothing_to_fix) j["nothing_to_fix"] = true;
    return dump_line(j);
}

std::optional<Request> request_from_json(const json& v, std::string* error) {
    Request r;
    // A null value gives a request with an empty type, which is not kAnalyze.
    if (v.is_null()) {
        r.type.clear();
        return r;
    }
    if (!v.is_object()) {
        fail(error, "request: expected an object");
        return std::nullopt;
    }
    // Cleared so that a missing type key reads as empty rather than as the default kAnalyze.
    r.type.clear();
    // The chain stops at the first bad field; error then holds that field's message and the partly
    // filled request is dropped.
    if (!read_string(v, "type", r.type, error) || !read_string(v, "command", r.command, error) ||
        !read_string(v, "output", r.output, error) ||
        !read_int64(v, "exit_code", r.exit_code, error) || !read_id(v, r.id, error) ||
        !read_string(v, "shell", r.shell, error) || !read_string(v, "cwd", r.cwd, error) ||
        !read_string(v, "os", r.os, error)) {
        return std::nullopt;
    }
    if (auto it = v.find("git"); it != v.end() && !it->is_null()) {
        if (!it->is_object()) {
            fail(error, "git: expected an object");
            return std::nullopt;
        }
        GitState g;
        if (!read_string(*it, "branch", g.branch, error) ||
            !read_string(*it, "state", g.state, error))
            return std::nullopt;
        r.git = std::move(g);
    }
    if (auto it = v.find("history"); it != v.end() && !it->is_null()) {
        if (!it->is_array()) {
            fail(error, "history: expected an array");
            return std::nullopt;
        }
        for (const auto& line : *it) {
            if (!line.is_string()) {
                fail(error, "history: expected strings");
                return std::nullopt;
            }
            r.history.push_back(line.get<std::string>());
        }
    }
    return r;
}

std::optional<Answer> answer_from_json(const json& v, std::string* error) {
    if (!v.is_object()) {
        fail(error, "answer: expected an object");
        return std::nullopt;
    }
    std::string type;
    // A missing or null type stays empty and is reported below as "answer: no type".
    if (!read_string(v, "type", type, error)) return std::nullopt;
    Answer a;
    if (type == "no_suggestion") {
        a.kind = Answer::Kind::no_suggestion;
    } else if (type == "suggestion") {
        a.kind = Answer::Kind::suggestion;
    } else {
        fail(error, type.empty() ? "answer: no type" : "answer: unknown type " + type);
        return std::nullopt;
    }
    if (!read_id(v, a.id, error)) return std::nullopt;
    if (a.kind == Answer::Kind::no_suggestion) {
        // Only a boolean true upgrades the kind; any other value of the flag is ignored rather
        // than rejected.
        if (auto it = v.find("nothing_to_fix");
            it != v.end() && it->is_boolean() && it->get<bool>())
            a.kind = Answer::Kind::nothing_to_fix;
        // A no-suggestion answer never reads title, description or actions.
        return a;
    }
    if (!read_string(v, "title", a.title, error) ||
        !read_string(v, "description", a.description, error))
        return std::nullopt;
    const auto it = v.find("actions");
    if (it == v.end() || it->is_null()) return a;
    if (!it->is_array()) {
        fail(error, "actions: expected an array");
        return std::nullopt;
    }
    for (const auto& o : *it) {
        if (!o.is_object()) {
            fail(error, "actions: expected objects");
            return std::nullopt;
        }
        Action act;
        std::string risk;
        if (!read_string(o, "label", act.label, error) ||
            !read_string(o, "command", act.command, error) || !read_string(o, "risk", risk, error))
            return std::nullopt;
        // A missing risk reads as the empty string, and so as high.
        act.risk = parse_risk(risk);
        // The sender's flag can only matter for low risk. Example: low with false gives false,
        // while medium with false still gives true through the line below.
        bool confirm = act.risk != Risk::low;
        if (auto c = o.find("needs_confirmation"); c != o.end() && !c->is_null()) {
            if (!c->is_boolean()) {
                fail(error, "needs_confirmation: expected true or false");
                return std::nullopt;
            }
            confirm = c->get<bool>();
        }
        // Medium and high risk always ask, whatever the sender says.
        act.needs_confirmation = confirm || act.risk != Risk::low;
        a.actions.push_back(std::move(act));
    }
    return a;
}

std::optional<Request> decode_request(std::string_view line, std::string* error) {
    auto v = parse_line(line, error);
    if (!v) return std::nullopt;
    return request_from_json(*v, error);
}

std::optional<Answer> decode_answer(std::string_view line, std::string* error) {
    auto v = parse_line(line, error);
    if (!v) return std::nullopt;
    return answer_from_json(*v, error);
}

}  // namespace kelvra::proto
