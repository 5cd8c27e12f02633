// The engine's JSON reader and writer.
//
// Reading accepts what a lenient-but-correct decoder accepts on a socket: bytes that are not valid
// UTF-8 and unpaired surrogate escapes inside strings become U+FFFD instead of failing the whole
// message. Writing is compact (no whitespace), keys in the order the object holds them, and
// escapes <, >, &, U+2028 and U+2029 so the text is safe to embed anywhere; invalid UTF-8 is
// written as \ufffd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra::json {

using Value = nlohmann::json;  // objects keep keys sorted, a later duplicate key wins

// Appends s as a JSON string (with its quotes).
void append_string(std::string& out, std::string_view s);

// Compact text of v; object keys in sorted order.
std::string write(const Value& v);

std::optional<Value> parse(std::string_view text, std::string* error);

// Pulls more input: appends bytes to the buffer, returns false at the end of the input.
using Refill = std::function<bool(std::string&)>;

// Parses JSON values one after another from a stream, with or without whitespace between them.
class Reader {
  public:
    explicit Reader(Refill refill) : refill_(std::move(refill)) {}

    // The next value; nothing at the end of the input or on a syntax error (see error()).
    std::optional<Value> next();
    // Why next() gave nothing; empty at a clean end of input.
    const std::string& error() const { return error_; }

  private:
    friend std::optional<Value> parse(std::string_view text, std::string* error);

    bool fill();
    int peek();  // -1 at end of input
    int get();
    bool skipSpace();
    bool parseValue(Value& out, int depth);
    bool parseString(std::string& out);
    bool parseNumber(Value& out);
    bool parseLiteral(std::string_view word);
    bool fail(std::string message);
    bool unexpected(int c, const char* context);

    Refill refill_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    std::string error_;
};

// Exactly one value, with only whitespace around it; on failure *error says why.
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
