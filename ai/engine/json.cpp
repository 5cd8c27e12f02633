#include "ai/engine/json.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "ai/analyzer/text.hpp"

namespace kelvra::json {

using analyzer::append_utf8;
using analyzer::decode_utf8;

namespace {

constexpr int kMaxDepth = 1000;  // deeper input is refused rather than risking the stack
constexpr char kHex[] = "0123456789abcdef";

void writeValue(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            out += "null";
            break;
        case Value::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Value::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case Value::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case Value::value_t::number_float: {
            char tmp[64];
            const auto r = std::to_chars(tmp, tmp + sizeof tmp, v.get<double>());
            out.append(tmp, r.ptr);
            break;
        }
        case Value::value_t::string:
            append_string(out, v.get_ref<const std::string&>());
            break;
        case Value::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                writeValue(out, e);
            }
            out += ']';
            break;
        }
        case Value::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : v.items()) {
                if (!first) out += ',';
                first = false;
                append_string(out, k);
                out += ':';
                writeValue(out, e);
            }
            out += '}';
            break;
        }
        case Value::value_t::binary:
            out += "null";
            break;
    }
}

std::string describe(int c) {
    if (c == '\'') return "'\\''";
    if (c < 0x20 || c >= 0x7f) {
        std::string s = "'\\x";
        s += kHex[(c >> 4) & 0xF];
        s += kHex[c & 0xF];
        return s + "'";
    }
    return std::string("'") + static_cast<char>(c) + "'";
}

int hexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '<':
                case '>':
                case '&':
                    out += "\\u00";
                    out += kHex[b >> 4];
                    out += kHex[b & 0xF];
                    break;
                default:
                    if (b < 0x20) {
                        out += "\\u00";
                        out += kHex[b >> 4];
                        out += kHex[b & 0xF];
                    } else {
                        out += static_cast<char>(b);
                    }
            }
            ++i;
            continue;
        }
        char32_t c;
        const std::size_t len = decode_utf8(s, i, c);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
        } else if (c == 0x2028 || c == 0x2029) {
            out += c == 0x2028 ? "\\u2028" : "\\u2029";
            i += len;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    out += '"';
}

std::string write(const Value& v) {
    std::string out;
    writeValue(out, v);
    return out;
}

bool Reader::fill() {
    if (eof_) return false;
    const std::size_t before = buf_.size();
    while (buf_.size() == before) {
        if (!refill_(buf_)) {
            eof_ = true;
            return false;
        }
    }
    return true;
}

int Reader::peek() {
    if (pos_ >= buf_.size() && !fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
}

int Reader::get() {
    const int c = peek();
    if (c >= 0) ++pos_;
    return c;
}

bool Reader::skipSpace() {
    for (;;) {
        const int c = peek();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c >= 0;
        ++pos_;
    }
}

bool Reader::fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
}

bool Reader::unexpected(int c, const char* context) {
    if (c < 0) return fail("unexpected end of JSON input");
    return fail("invalid character " + describe(c) + " " + context);
}

std::optional<Value> Reader::next() {
    error_.clear();
    // Drop what earlier values consumed; positions stay stable while a value is parsed.
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    if (!skipSpace()) return std::nullopt;
    Value v;
    if (!parseValue(v, 0)) return std::nullopt;
    return v;
}

bool Reader::parseLiteral(std::string_view word) {
    for (char w : word) {
        const int c = get();
        if (c != static_cast<unsigned char>(w)) {
            const std::string context =
                "in literal " + std::string(word) + " (expecting '" + std::string(1, w) + "')";
            return unexpected(c, context.c_str());
        }
    }
    return true;
}

bool Reader::parseValue(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("exceeded max depth");
    if (!skipSpace()) return fail("unexpected end of JSON input");
    const int c = peek();
    switch (c) {
        case '{': {
            ++pos_;
            out = Value::object();
            if (!skipSpace()) return fail("unexpected end of JSON input");
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            for (;;) {
                if (!skipSpace()) return fail("unexpected end of JSON input");
                const int q = peek();
                if (q != '"') return unexpected(q, "looking for beginning of object key string");
                std::string key;
                if (!parseString(key)) return false;
                if (!skipSpace()) return fail("unexpected end of JSON input");
                const int colon = get();
                if (colon != ':') return unexpected(colon, "after object key");
                Value member;
                if (!parseValue(member, depth + 1)) return false;
                out[key] = std::move(member);
                if (!skipSpace()) return fail("unexpected end of JSON input");
                const int sep = get();
                if (sep == '}') return true;
                if (sep != ',') return unexpected(sep, "after object key:value pair");
            }
        }
        case '[': {
            ++pos_;
            out = Value::array();
            if (!skipSpace()) return fail("unexpected end of JSON input");
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            for (;;) {
                Value element;
                if (!parseValue(element, depth + 1)) return false;
                out.push_back(std::move(element));
                if (!skipSpace()) return fail("unexpected end of JSON input");
                const int sep = get();
                if (sep == ']') return true;
                if (sep != ',') return unexpected(sep, "after array element");
            }
        }
        case '"': {
            std::string s;
            if (!parseString(s)) return false;
            out = std::move(s);
            return true;
        }
        case 't':
            out = true;
            return parseLiteral("true");
        case 'f':
            out = false;
            return parseLiteral("false");
        case 'n':
            out = nullptr;
            return parseLiteral("null");
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return parseNumber(out);
            return unexpected(c, "looking for beginning of value");
    }
}

bool Reader::parseNumber(Value& out) {
    std::string text;
    auto digits = [&] {
        std::size_t n = 0;
        for (int d = peek(); d >= '0' && d <= '9'; d = peek()) {
            text += static_cast<char>(get());
            ++n;
        }
        return n;
    };
    if (peek() == '-') text += static_cast<char>(get());
    int c = peek();
    if (c == '0') {
        text += static_cast<char>(get());
    } else if (c >= '1' && c <= '9') {
        digits();
    } else {
        return unexpected(c, "in numeric literal");
    }
    bool integral = true;
    if (peek() == '.') {
        integral = false;
        text += static_cast<char>(get());
        if (digits() == 0) return unexpected(peek(), "after decimal point in numeric literal");
    }
    c = peek();
    if (c == 'e' || c == 'E') {
        integral = false;
        text += static_cast<char>(get());
        c = peek();
        if (c == '+' || c == '-') text += static_cast<char>(get());
        if (digits() == 0) return unexpected(peek(), "in exponent of numeric literal");
    }
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (integral) {
        std::int64_t i;
        if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) {
            out = i;
            return true;
        }
        std::uint64_t u;
        if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) {
            out = u;
            return true;
        }
    }
    // Out-of-range values saturate to infinity; only their being a number matters to callers.
    out = std::strtod(text.c_str(), nullptr);
    return true;
}

bool Reader::parseString(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
        const int c = get();
        if (c < 0) return fail("unexpected end of JSON input");
        if (c == '"') return true;
        if (c < 0x20) return unexpected(c, "in string literal");
        if (c == '\\') {
            const int e = get();
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto hex4 = [&](char32_t& v) {
                        v = 0;
                        for (int k = 0; k < 4; ++k) {
                            const int h = hexDigit(get());
                            if (h < 0) return false;
                            v = (v << 4) | static_cast<char32_t>(h);
                        }
                        return true;
                    };
                    char32_t cp;
                    if (!hex4(cp))
                        return fail("invalid character in \\u hexadecimal character escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // A high surrogate pairs only with an immediately following low one.
                        if (peek() == '\\') {
                            const std::size_t mark = pos_;
                            ++pos_;
                            if (peek() == 'u') {
                                ++pos_;
                                char32_t low;
                                if (!hex4(low)) {
                                    return fail(
                                        "invalid character in \\u hexadecimal character escape");
                                }
                                if (low >= 0xDC00 && low <= 0xDFFF) {
                                    append_utf8(out,
                                                0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                                    break;
                                }
                                append_utf8(out, 0xFFFD);
                                if (low >= 0xD800 && low <= 0xDBFF) {
                                    // Another high surrogate: let it try to pair in turn.
                                    pos_ -= 6;
                                    break;
                                }
                                append_utf8(out, low);
                                break;
                            }
                            pos_ = mark;
                        }
                        append_utf8(out, 0xFFFD);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        append_utf8(out, 0xFFFD);
                    } else {
                        append_utf8(out, cp);
                    }
                    break;
                }
                default:
                    return unexpected(e, "in string escape code");
            }
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // Buffer the whole multi-byte sequence the lead byte announces (as far as it continues)
        // before checking it.
        --pos_;
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        for (;;) {
            std::size_t have = buf_.size() - pos_;
            bool continues = true;
            for (std::size_t k = 1; k < have && k < need; ++k) {
                continues =
                    continues && (static_cast<unsigned char>(buf_[pos_ + k]) & 0xC0) == 0x80;
            }
            if (have >= need || !continues || !fill()) break;
        }
        char32_t cp;
        const std::size_t len = decode_utf8(buf_, pos_, cp);
        if (len == 0) {
            append_utf8(out, 0xFFFD);
            ++pos_;
        } else {
            out.append(buf_, pos_, len);
            pos_ += len;
        }
    }
}

std::optional<Value> parse(std::string_view text, std::string* error) {
    bool given = false;
    Reader reader([&](std::string& buf) {
        if (given) return false;
        given = true;
        buf.append(text);
        return true;
    });
    std::string err;
    auto v = reader.next();
    if (!v) {
        err = reader.error().empty() ? "unexpected end of JSON input" : reader.error();
    } else if (reader.skipSpace()) {
        err = "invalid character " + describe(reader.peek()) + " after top-level value";
        v.reset();
    }
    if (error) *error = err;
    return v;
}

const char* kind_name(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return "bool";
        case Value::value_t::string:
            return "string";
        case Value::value_t::array:
            return "array";
        case Value::value_t::object:
            return "object";
        default:
            return "number";
    }
}

bool expect_object(const Value& v, const char* what, std::string& err) {
    if (v.is_object() || v.is_null()) return true;
    err = std::string("cannot unmarshal ") + kind_name(v) + " into " + what;
    return false;
}

bool get_string(const Value& object, const char* key, std::string& out, std::string& err) {
    if (!object.is_object()) return true;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) {
        err = std::string("cannot unmarshal ") + kind_name(*it) + " into field " + key +
              " of type string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

bool get_int64(const Value& object, const char* key, std::int64_t& out, std::string& err) {
    if (!object.is_object()) return true;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_number_integer() || it->is_number_unsigned()) {
        err = std::string("cannot unmarshal ") + (it->is_number() ? "number" : kind_name(*it)) +
              " into field " + key + " of type int64";
        return false;
    }
    out = it->get<std::int64_t>();
    return true;
}

}  // namespace kelvra::json
