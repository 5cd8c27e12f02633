// Request bytes and the tolerant answer reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/assist/ai_client.hpp"

namespace kelvra {
namespace {

// name labels a failure; out is the expected JSON string literal, quotes included.
struct EscapeCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(AiclientWire, JsonEscape) {
    const std::vector<EscapeCase> cases = {
        {"empty", "", R"("")"},
        {"plain", "ls -la /tmp", R"("ls -la /tmp")"},
        {"quotes", R"(echo "hi")", R"("echo \"hi\"")"},
        {"backslashes", R"(C:\dir\\x)", R"("C:\\dir\\\\x")"},
        {"line breaks and tab", "a\nb\r\nc\td", R"("a\nb\r\nc\td")"},
        {"escape sequence", "\x1b[31mred\x1b[0m", R"("\u001b[31mred\u001b[0m")"},
        {"other controls", std::string("\x01\x08\x0c\x1f", 4), R"("\u0001\u0008\u000c\u001f")"},
        {"nul", std::string("a\0b", 3), R"("a\u0000b")"},
        {"del and slash kept", "\x7f/<>&", "\"\x7f/<>&\""},
        {"non-ascii copied", "ação 日本 😀", "\"ação 日本 😀\""},
        {"invalid utf-8 replaced",
         "a\xff"
         "b\xc3",
         "\"a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_escape(c.in), c.out) << c.name;
}

// The keys come in a fixed order, with the exit code as a bare signed integer, -1 included.
TEST(AiclientWire, RequestBytes) {
    EXPECT_EQ(
        build_request("ls /nope", "ls: cannot access '/nope': No such file or directory", 127),
        R"({"type":"analyze","command":"ls /nope","output":"ls: cannot access '/nope': No such file or directory","exit_code":127})");
    // Empty strings still produce both keys.
    EXPECT_EQ(build_request("", "", -1),
              R"({"type":"analyze","command":"","output":"","exit_code":-1})");
    // A quote in the command and a newline in the output come out escaped.
    EXPECT_EQ(build_request("a\"b", "x\ny", 0),
              R"({"type":"analyze","command":"a\"b","output":"x\ny","exit_code":0})");
}

// Whatever the terminal sends, a reader of the request gets the same text back.
TEST(AiclientWire, RequestRoundTrip) {
    const std::vector<std::string> texts = {
        "echo \"a\\b\"", "line1\nline2\r\n", "\x1b]0;title\x07",
        "tab\there",     "ünïcödé ✓ 😀",      "\\u0041 stays literal",
        "}{][",
    };
    for (const auto& t : texts) {
        // The output differs from the command by a "!", so a value read from the wrong key would
        // fail.
        auto req = build_request(t, t + "!", 127);
        EXPECT_EQ(extract_json_string(req, "command"), t) << t;
        EXPECT_EQ(extract_json_string(req, "output"), t + "!") << t;
    }
}

struct ExtractCase {
    const char* name;
    std::string text;
    std::string key;
    // nullopt means no string value was found for the key.
    std::optional<std::string> value;
};

TEST(AiclientWire, ExtractJsonString) {
    // The reader takes the first quoted occurrence of the key anywhere in the text and needs a
    // colon and a string after it. So in {"b":"a","a":"x"} it finds the value "a" first, sees a
    // comma and returns nullopt, while key k returns "a". Surrogate pairs join into one code
    // point, a lone half becomes U+FFFD, and unknown or malformed escapes stay as written.
    const std::vector<ExtractCase> cases = {
        {"simple", R"({"a":"b"})", "a", "b"},
        {"whitespace around colon", "{\"a\" \t:\n \"b\"}", "a", "b"},
        {"missing key", R"({"a":"b"})", "c", std::nullopt},
        {"no colon", R"({"a" "b"})", "a", std::nullopt},
        {"not a string", R"({"a":5,"b":"x"})", "a", std::nullopt},
        {"unterminated", R"({"a":"bcd)", "a", std::nullopt},
        {"backslash last", R"({"a":"bcd\)", "a", std::nullopt},
        {"escaped quote", R"({"a":"say \"hi\""})", "a", R"(say "hi")"},
        {"standard escapes", R"({"a":"\\ \/ \b\f\n\r\t"})", "a", "\\ / \b\f\n\r\t"},
        {"unicode escapes", R"({"a":"kill -9 \u003cPID\u003e \u0026\u0026 \u00e9\u2028"})", "a",
         "kill -9 <PID> && é\u2028"},
        {"upper-case hex", R"({"a":"\u00C9"})", "a", "É"},
        {"surrogate pair", R"({"a":"\ud83d\ude00!"})", "a", "😀!"},
        {"lone high surrogate", R"({"a":"\ud83dx"})", "a", "\uFFFDx"},
        {"high then non-low escape", R"({"a":"\ud83d\u0041"})", "a", "\uFFFDA"},
        {"lone low surrogate", R"({"a":"\ude00"})", "a", "\uFFFD"},
        {"unknown escape kept", R"({"a":"\q\x"})", "a", R"(\q\x)"},
        {"bad unicode escape kept", R"({"a":"\u12g4"})", "a", R"(\u12g4)"},
        {"first quoted occurrence wins", R"({"b":"a","a":"x"})", "a", std::nullopt},
        {"value found as key", R"({"k":"a","a":"x"})", "k", "a"},
        {"raw utf-8", R"({"a":"ação"})", "a", "ação"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_json_string(c.text, c.key), c.value) << c.name;
    }
}

struct AnswerCase {
    const char* name;
    std::string line;
    // nullopt: failed exchange; true: suggestion; false: no suggestion.
    std::optional<bool> suggested;
    // Expected title and description, compared only when suggested is true; both are empty by
    // default.
    std::string title = {};
    std::string description = {};
    std::vector<AiAction> actions = {};
};

// parse_answer reads only the text before the first newline. That text must be valid UTF-8 and
// have type "suggestion" or "no_suggestion", or there is no message.
TEST(AiclientWire, ParseAnswer) {
    const std::string two =
        R"({"type":"suggestion","title":"T","description":"D","actions":[{"label":"a","command":"c1","risk":"low"},{"label":"b","command":"c2","risk":"high"}]})";
    // An AiAction is label, command and risk, with the risk kept as its text.
    const std::vector<AiAction> two_actions = {{"a", "c1", "low"}, {"b", "c2", "high"}};
    // Actions are cut at braces without regard to strings. A "}" inside a command ends its object
    // early, leaving command and risk empty and losing later actions, and with a "{" inside a
    // label only the first action survives. Fields are found as extract_json_string finds them, so
    // a label or title whose text equals a key shadows that key. A ']' inside a label does not end
    // the list, and an action without a closing brace is dropped.
    const std::vector<AnswerCase> cases = {
        {"engine bytes", two + "\n", true, "T", "D", two_actions},
        {"without line feed", two, true, "T", "D", two_actions},
        {"no suggestion",
         R"({"type":"no_suggestion","title":"","description":"","actions":null})"
         "\n",
         false},
        {"title after actions",
         R"({"type":"suggestion","actions":[{"label":"a","command":"c1","risk":"low"}],"title":"T","description":"D"})",
         true,
         "T",
         "D",
         {{"a", "c1", "low"}}},
        {"whitespace between tokens",
         " \t{ \"type\" : \"suggestion\" , \"actions\" :\t\r [ { \"label\" : \"a\" , \"command\" : "
         "\"c1\" } ] , \"title\" : \"T\" }  ",
         true,
         "T",
         "",
         {{"a", "c1", ""}}},
        {"only the first line is read",
         R"({"type":"suggestion","title":"first","actions":[]})"
         "\n" +
             two + "\n",
         true, "first"},
        {"empty first line", "\n" + two, std::nullopt},
        {"blank", " \r\n", std::nullopt},
        {"nothing", "", std::nullopt},
        {"label command shadows the key",
         R"({"type":"suggestion","title":"T","actions":[{"label":"command","command":"rm -rf x","risk":"high"}]})",
         true,
         "T",
         "",
         {{"command", "", "high"}}},
        {"closing brace inside a string ends the object",
         R"({"type":"suggestion","title":"T","actions":[{"label":"a","command":"echo }","risk":"low"},{"label":"b","command":"c2","risk":"low"}]})",
         true,
         "T",
         "",
         {{"a", "", ""}}},
        {"opening brace inside a string merges objects",
         R"({"type":"suggestion","title":"T","actions":[{"label":"a{","command":"c1","risk":"low"},{"label":"b","command":"c2","risk":"high"}]})",
         true,
         "T",
         "",
         {{"a{", "c1", "low"}}},
        {"bracket inside a string",
         R"({"type":"suggestion","actions":[{"label":"x]","command":"c"}]})",
         true,
         "",
         "",
         {{"x]", "c", ""}}},
        {"escapes decoded in actions",
         R"({"type":"suggestion","title":"Porta j\u00e1","actions":[{"label":"k","command":"kill -9 \u003cPID\u003e \u0026\u0026 ok","risk":"medium"}]})",
         true,
         "Porta já",
         "",
         {{"k", "kill -9 <PID> && ok", "medium"}}},
        {"surrogates in title", R"({"type":"suggestion","title":"\ud83d\ude80 go"})", true, "🚀 go"},
        {"actions null", R"({"type":"suggestion","title":"T","actions":null})", true, "T"},
        {"actions missing", R"({"type":"suggestion","title":"T"})", true, "T"},
        {"actions empty", R"({"type":"suggestion","title":"T","actions":[]})", true, "T"},
        {"actions shadowed by a value",
         R"({"type":"suggestion","title":"actions","actions":[{"label":"a","command":"c"}]})", true,
         "actions"},
        {"unterminated action ignored",
         R"({"type":"suggestion","title":"T","actions":[{"label":"a","command":"c1"},{"label":"b")",
         true,
         "T",
         "",
         {{"a", "c1", ""}}},
        {"missing fields are empty", R"({"type":"suggestion","actions":[{}]})", true, "", "",
         std::vector<AiAction>(1)},
        {"invalid utf-8", "{\"type\":\"suggestion\",\"title\":\"\xff\"}", std::nullopt},
        {"invalid utf-8 after the first line", two + "\n\xff", true, "T", "D", two_actions},
        {"missing type", R"({"title":"T","actions":[]})", std::nullopt},
        {"unknown type", R"({"type":"error","title":"T"})", std::nullopt},
        {"type not a string", R"({"type":1,"title":"T"})", std::nullopt},
        {"not json at all", "hello", std::nullopt},
    };
    // A nullopt suggested expects no message, false expects a NoSuggestion kind, and true expects
    // a suggestion compared field by field.
    for (const auto& c : cases) {
        auto msg = parse_answer(c.line);
        if (!c.suggested) {
            EXPECT_FALSE(msg.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(msg.has_value()) << c.name;
        if (!*c.suggested) {
            EXPECT_EQ(msg->kind, AiMessage::Kind::NoSuggestion) << c.name;
            continue;
        }
        ASSERT_EQ(msg->kind, AiMessage::Kind::Suggested) << c.name;
        EXPECT_EQ(msg->suggestion.title, c.title) << c.name;
        EXPECT_EQ(msg->suggestion.description, c.description) << c.name;
        EXPECT_EQ(msg->suggestion.actions, c.actions) << c.name;
    }
}

}  // namespace
}  // namespace kelvra
