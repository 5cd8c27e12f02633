// The engine socket's wire format: round trips, the bytes older peers send and expect, bad input.
#include "proto/wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvra::proto {
namespace {

// Fills every field with content the encoder must escape or keep intact: quotes and shell
// operators, newlines, tabs, an escape sequence, multi-byte UTF-8, the largest 64-bit unsigned id,
// a negative exit code, a git state, and a history whose last entry is empty.
Request full_request() {
    Request r;
    r.command = "git psuh origin \"main\" && echo <done> | tee a&b";
    r.output = "line1\n\x1b[31mred\x1b[0m\ttab\r\n\u00e7\u00e3o \u65e5\u672c \U0001F600 \u2028";
    r.exit_code = -2;
    r.id = 18446744073709551615ull;
    r.shell = "zsh";
    r.cwd = "/home/u/my repo";
    r.os = "Debian GNU/Linux 12";
    r.git = GitState{"feature/x", "merging"};
    r.history = {"cd repo", "git status", ""};
    return r;
}

TEST(ProtoWire, RequestRoundTripsAsOneLine) {
    // Request{} covers the all-defaults case, which encodes without the optional keys. The full
    // request covers every key.
    for (const Request& r : {Request{}, full_request()}) {
        const std::string line = encode(r);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // The socket is line-delimited, so any newline inside a value (the output has several)
        // must go out escaped. Only the terminator may be a raw newline.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only: " << line;
        std::string err;
        auto back = decode_request(line, &err);
        ASSERT_TRUE(back) << err;
        EXPECT_EQ(*back, r);
    }
}

TEST(ProtoWire, AnswerRoundTrips) {
    Answer a;
    a.kind = Answer::Kind::suggestion;
    a.id = 7;
    a.title = "Typo";
    a.description = "Did you mean <push> & co?";
    a.actions = {{"Run it", "git push", Risk::low, false},
                 {"Force", "git push --force", Risk::high, true},
                 {"Reset", "git reset --hard", Risk::medium, true}};
    // none differs from the default Answer only by its id, so the id must survive even on a
    // no_suggestion line. clean covers the nothing_to_fix kind.
    Answer none;
    none.id = 3;
    Answer clean;
    clean.kind = Answer::Kind::nothing_to_fix;
    for (const Answer& x : {a, none, clean, Answer{}}) {
        const std::string line = encode(x);
        std::string err;
        auto back = decode_answer(line, &err);
        ASSERT_TRUE(back) << err << " in " << line;
        EXPECT_EQ(*back, x) << line;
    }
}

// What older peers send and expect keeps its bytes and meaning.
TEST(ProtoWire, OlderPeers) {
    // The terminal's former request template.
    auto r = decode_request(
        R"({"type":"analyze","command":"ls /nope","output":"No such file","exit_code":127})"
        "\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, "analyze");
    EXPECT_EQ(r->command, "ls /nope");
    EXPECT_EQ(r->output, "No such file");
    EXPECT_EQ(r->exit_code, 127);
    // Keys an old terminal never sent fall back to defaults: id 0 and no git state.
    EXPECT_EQ(r->id, 0u);
    EXPECT_FALSE(r->git);

    // Without new fields a request encodes as the old template did.
    Request plain;
    plain.command = "ls";
    plain.output = "x";
    plain.exit_code = 1;
    // With id, git, history and the other new fields left at their defaults, none of their keys is
    // written, and the remaining keys keep the old order.
    EXPECT_EQ(encode(plain), R"({"type":"analyze","command":"ls","output":"x","exit_code":1})"
                             "\n");

    // The exact line older terminals know as "no suggestion"; new keys come only after it.
    EXPECT_EQ(encode(Answer{}),
              R"({"type":"no_suggestion","title":"","description":"","actions":null})"
              "\n");
    Answer a;
    a.kind = Answer::Kind::suggestion;
    a.title = "t";
    a.actions = {{"Kill", "kill -9 <PID> && x", Risk::low, false}};
    a.id = 4;
    EXPECT_EQ(encode(a),
              R"({"type":"suggestion","title":"t","description":"","actions":[{"label":"Kill",)"
              R"("command":"kill -9 \u003cPID\u003e \u0026\u0026 x","risk":"low",)"
              R"("needs_confirmation":false}],"id":4})"
              "\n");

    // An older engine's answer: no flag, no id; the risk decides about confirmation.
    auto old = decode_answer(
        R"({"type":"suggestion","title":"T","description":"D","actions":[)"
        R"({"label":"a","command":"x","risk":"low"},{"label":"b","command":"y","risk":"medium"},)"
        R"({"label":"c","command":"z","risk":"HIGH"},{"label":"d","command":"w"}]})");
    ASSERT_TRUE(old);
    ASSERT_EQ(old->actions.size(), 4u);
    EXPECT_EQ(old->id, 0u);
    // Expected results for each action in order: low needs no confirmation, medium does, the
    // upper-case HIGH reads as high, and the action with no risk key comes out as high and
    // confirmed.
    const std::vector<std::pair<Risk, bool>> want = {
        {Risk::low, false}, {Risk::medium, true}, {Risk::high, true}, {Risk::high, true}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(old->actions[i].risk, want[i].first) << i;
        EXPECT_EQ(old->actions[i].needs_confirmation, want[i].second) << i;
    }
}

TEST(ProtoWire, ConfirmationCannotBeWaivedForRisk) {
    auto a = decode_answer(R"({"type":"suggestion","actions":[)"
                           R"({"label":"l","command":"rm -rf ~","risk":"high",)"
                           R"("needs_confirmation":false}]})");
    ASSERT_TRUE(a);
    // A sender's false flag is overridden on decode for high risk. The encode below does the same
    // for medium even though the struct says false, so both directions enforce confirmation.
    EXPECT_TRUE(a->actions.at(0).needs_confirmation);
    Answer out;
    out.kind = Answer::Kind::suggestion;
    out.actions = {{"l", "dd if=/dev/zero of=/dev/sda", Risk::medium, false}};
    EXPECT_NE(encode(out).find(R"("needs_confirmation":true)"), std::string::npos);
}

// A reader that tolerates what a sloppy sender produces, but never guesses a structure.
TEST(ProtoWire, LenientText) {
    // Leading spaces and a trailing CRLF are tolerated, and the unknown key zzz is skipped along
    // with its nested array and object. The output holds a valid surrogate pair plus a lone high
    // and a lone low surrogate.
    auto r = decode_request(
        "  {\"type\":\"analyze\",\"command\":\"a\xff"
        "b\",\"zzz\":[1,{}],"
        "\"output\":\"\\ud83d\\ude00 \\ud800 x \\udc00\"}  \r\n");
    ASSERT_TRUE(r);
    // The stray 0xFF byte becomes the three-byte UTF-8 form of U+FFFD instead of failing the line.
    EXPECT_EQ(r->command,
              "a\xEF\xBF\xBD"
              "b");
    // The pair joins into one code point, while each unpaired surrogate becomes a replacement
    // character. The missing exit_code stays 0.
    EXPECT_EQ(r->output, "\U0001F600 \uFFFD x \uFFFD");
    EXPECT_EQ(r->exit_code, 0);

    // Invalid UTF-8 written as U+FFFD rather than an exception.
    Request bad;
    bad.output = "x\xc3";
    // The output ends partway through a multi-byte sequence. encode writes a replacement for it,
    // so the decoded value is x followed by U+FFFD.
    auto back = decode_request(encode(bad));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->output, "x\xEF\xBF\xBD");

    // A bare JSON null decodes as a request with every field defaulted, and so does an object
    // without a type. Callers get an empty type and must not treat it as analyze.
    auto null_request = decode_request("null");
    ASSERT_TRUE(null_request);
    EXPECT_EQ(null_request->type, "");
    auto no_type = decode_request(R"({"command":"x"})");
    ASSERT_TRUE(no_type);
    EXPECT_EQ(no_type->type, "") << "an untyped request is not an analysis";
}

TEST(ProtoWire, MalformedRequests) {
    // Every entry must fail. The cases are empty or blank lines, unterminated JSON or JSON with a
    // second value after it, a top-level array or string, wrong value types, an exit code with a
    // fraction or one past the largest signed 64-bit integer, a negative or quoted id, 40 levels
    // of nested arrays, and a line longer than kMaxLineBytes.
    const std::vector<std::string> lines = {
        "",
        "   \n",
        "{",
        R"({"type":"analyze","command":"x")",
        R"({"type":"analyze"} {"type":"analyze"})",
        "[1,2]",
        "\"analyze\"",
        R"({"type":5})",
        R"({"command":["ls"]})",
        R"({"output":{}})",
        R"({"exit_code":"127"})",
        R"({"exit_code":1.5})",
        R"({"exit_code":9223372036854775808})",
        R"({"id":-1})",
        R"({"id":"7"})",
        R"({"git":"main"})",
        R"({"git":{"branch":1}})",
        R"({"history":"ls"})",
        R"({"history":["ls",2]})",
        std::string(40, '[') + std::string(40, ']'),
        std::string(R"({"output":")") + std::string(kMaxLineBytes, 'a') + "\"}",
    };
    for (const auto& line : lines) {
        std::string err;
        EXPECT_FALSE(decode_request(line, &err)) << line.substr(0, 80);
        // err must be filled whenever decoding fails, so a caller always has a reason to report.
        EXPECT_FALSE(err.empty()) << line.substr(0, 80);
    }
}

TEST(ProtoWire, MalformedAnswers) {
    // Unlike a request, an answer without a type (even {}) is rejected, and so is an unknown type.
    // Actions must be an array of objects whose command is a string and whose needs_confirmation
    // is a boolean, and the id must not be negative.
    const std::vector<std::string> lines = {
        "",
        "garbage",
        "{}",
        R"({"title":"x"})",
        R"({"type":"suggest"})",
        R"({"type":"suggestion","title":3})",
        R"({"type":"suggestion","actions":{}})",
        R"({"type":"suggestion","actions":["ls"]})",
        R"({"type":"suggestion","actions":[{"command":7}]})",
        R"({"type":"suggestion","actions":[{"command":"x","needs_confirmation":"no"}]})",
        R"({"type":"suggestion","id":-4})",
    };
    for (const auto& line : lines) {
        std::string err;
        EXPECT_FALSE(decode_answer(line, &err)) << line;
        EXPECT_FALSE(err.empty()) << line;
    }
}

}  // namespace
}  // namespace kelvra::proto
