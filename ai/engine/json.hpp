// JSON helpers of the model client, over nlohmann-json: tolerant reading and field access with
// readable type errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra::json {

using Value = nlohmann::json;  // objects keep keys sorted, a later duplicate key wins

// Compact text of v, object keys in sorted order; invalid UTF-8 is written as U+FFFD.
std::string write(const Value& v);

// Exactly one value, with only whitespace around it; on failure *error says why. Invalid UTF-8
// inside strings reads as U+FFFD.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

// Reading a record's fields from an object. A missing key or null leaves `out` as it is; a value
// of another type fails with a message in `err`.
bool get_string(const Value& object, const char* key, std::string& out, std::string& err);
bool get_int64(const Value& object, const char* key, std::int64_t& out, std::string& err);

// "object" when v is an object or null (a record decodes from both), else a type-mismatch message.
bool expect_object(const Value& v, const char* what, std::string& err);

// "string", "number", "object", ... as the JSON text names the kind of v.
const char* kind_name(const Value& v);

}  // namespace kelvra::json
