/*
 * Wraps nlohmann::json for the model client. parse repairs invalid UTF-8 before reading and turns
 * library exceptions into an empty optional plus a message, and write emits compact text. The
 * field readers check each value's kind, so a record decodes field by field and stops at the first
 * mismatch with a message naming the field and its type.
 */
#include "ai/engine/json.hpp"

#include "base/utf8.hpp"

namespace kelvra::json {

namespace {

// Invalid UTF-8 becomes U+FFFD, so one bad byte from a service does not lose the whole answer.
std::string valid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    utf8::append_lossy(out, text);
    return out;
}

}  // namespace

std::string write(const Value& v) {
    // Indent -1 gives compact text, false keeps non-ASCII as raw UTF-8 instead of escapes, and
    // replace writes invalid UTF-8 as U+FFFD instead of throwing.
    return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::optional<Value> parse(std::string_view text, std::string* error) {
    try {
        return Value::parse(valid(text));
    } catch (const Value::exception& e) {
        if (error) {
            // nlohmann's text starts with its own tag ("[json.exception.parse_error.101] ").
            std::string what = e.what();
            const auto tag = what.find("] ");
            *error = tag == std::string::npos ? what : what.substr(tag + 2);
        }
        return std::nullopt;
    }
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
            // All numeric kinds land here, whether signed, unsigned or floating point.
            return "number";
    }
}

bool expect_object(const Value& v, const char* what, std::string& err) {
    if (v.is_object() || v.is_null()) return true;
    err = std::string("cannot unmarshal ") + kind_name(v) + " into " + what;
    return false;
}

bool get_string(const Value& object, const char* key, std::string& out, std::string& err) {
    // A non-object, such as a null record accepted by expect_object, decodes as if every field
    // were missing.
    if (!object.is_object()) return true;
    const auto it = object.find(key);
    // Absent and null keys both succeed and keep the earlier value of out, so callers set defaults
    // before the call.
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
