#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "ai/cli/root.hpp"
#include "ai/cli/version.hpp"
#include "ai/engine/json.hpp"
#include "ai/engine/server.hpp"
#include "support.hpp"

using namespace kelvra;
using namespace enginetest;

namespace {

const std::string kNoSuggestion =
    R"({"type":"no_suggestion","title":"","description":"","actions":null})";

// The answer line of every rule, byte for byte.
TEST(WireBytes, EveryRuleAnswer) {
    const struct {
        std::string command, output, line;
    } cases[] = {
        {"cp a b", "No space left on device",
         R"({"type":"suggestion","title":"Disco cheio detectado","description":"Seu sistema pode estar sem espaço disponível","actions":[)"
         R"({"label":"Verificar espaço em disco","command":"df -h","risk":"low"},)"
         R"j({"label":"Limpar cache do sistema (Mac)","command":"rm -rf ~/Library/Caches/*","risk":"high"},)j"
         R"({"label":"Limpar cache do npm","command":"npm cache clean --force","risk":"medium"}]})"},
        {"nvm use 18", "bash: nvm: command not found",
         R"({"type":"suggestion","title":"NVM não carregado","description":"O nvm costuma existir como função do shell interativo e pode não estar disponível no executor atual","actions":[)"
         R"({"label":"Carregar nvm e usar a versão solicitada","command":"export NVM_DIR=\"$HOME/.nvm\"; [ -s \"$NVM_DIR/nvm.sh\" ] \u0026\u0026 . \"$NVM_DIR/nvm.sh\" \u0026\u0026 nvm use 18","risk":"low"}]})"},
        {"gti", "bash: gti: command not found",
         R"({"type":"suggestion","title":"Comando não encontrado","description":"O comando digitado não existe no sistema","actions":[]})"},
        {"node s", "EADDRINUSE",
         R"({"type":"suggestion","title":"Porta já está em uso","description":"Outro processo já está utilizando essa porta","actions":[)"
         R"({"label":"Listar processos na porta","command":"lsof -i :PORTA","risk":"low"},)"
         R"j({"label":"Finalizar processo (kill)","command":"kill -9 \u003cPID\u003e","risk":"high"}]})j"},
        {"node a", "Error: Cannot find module 'x'",
         R"({"type":"suggestion","title":"Módulo não encontrado","description":"Dependência pode não estar instalada","actions":[)"
         R"j({"label":"Instalar dependências (pnpm)","command":"pnpm install","risk":"medium"},)j"
         R"j({"label":"Instalar dependências (npm)","command":"npm install","risk":"medium"}]})j"},
        {"./x", "Permission denied",
         R"({"type":"suggestion","title":"Permissão negada","description":"Você não tem permissão para executar esse comando","actions":[)"
         R"({"label":"Dar permissão ao arquivo","command":"chmod +x \u003carquivo\u003e","risk":"medium"},)"
         R"({"label":"Executar com sudo","command":"sudo \u003ccomando\u003e","risk":"high"}]})"},
        {"nvm use 18", "", kNoSuggestion},
    };
    for (const auto& c : cases) {
        server::AnalyzeRequest req{"analyze", c.command, c.output, 127};
        EXPECT_EQ(server::answer(nullptr, req), c.line + "\n") << c.output;
    }
}

TEST(WireBytes, StringEscapes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"\u2028|\u2029", R"("\u2028|\u2029")"},
        {"é😀€", "\"é😀€\""},
        {"a\xff"
         "b",
         R"("a\ufffdb")"},
        {"\xc3", R"("\ufffd")"},                                // truncated sequence
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong form
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        std::string out;
        json::append_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
    // Actions without a command never reach the wire, whatever their place.
    analyzer::Suggestion s{
        "T", "D", {{"a", "", "", "low"}, {"b", "x", "", "high"}, {"c", "", "", "low"}}};
    EXPECT_EQ(
        server::encode_response(s),
        R"({"type":"suggestion","title":"T","description":"D","actions":[{"label":"b","command":"x","risk":"high"}]})"
        "\n");
}

// Feeds the reader one byte per read so every value crosses read boundaries.
std::vector<json::Value> readAll(const std::string& input, std::string* error = nullptr) {
    std::size_t at = 0;
    json::Reader reader([&](std::string& buf) {
        if (at >= input.size()) return false;
        buf += input[at++];
        return true;
    });
    std::vector<json::Value> values;
    while (auto v = reader.next())
        values.push_back(*v);
    if (error) *error = reader.error();
    return values;
}

TEST(JsonReader, StreamsOfValues) {
    const struct {
        std::string input;
        std::vector<std::string> values;  // as written back
        std::string error;
    } cases[] = {
        {R"({"a":1}{"b":2})", {R"({"a":1})", R"({"b":2})"}, ""},
        {"{\"a\":1}\n{\"b\":2}\n", {R"({"a":1})", R"({"b":2})"}, ""},
        {" \t\r\n[1, -2.5e3 ,true,false,null] \"s\" 7 ",
         {"[1,-2500,true,false,null]", R"("s")", "7"},
         ""},
        {R"({"k":1,"k":2})", {R"({"k":2})"}, ""},
        {R"("\ud83d\ude00|\ud83d|\ude00|\ud83d\u0041|\ud800\ud83d\ude00")",
         {"\"😀|\uFFFD|\uFFFD|\uFFFDA|\uFFFD😀\""},
         ""},
        {"\"a\xff\xc3(\xe2\x82\"", {"\"a\uFFFD\uFFFD(\uFFFD\uFFFD\""}, ""},
        {R"("\u003c\/\b")", {R"("\u003c/\b")"}, ""},
        {R"({"a":1}{"b":)", {R"({"a":1})"}, "unexpected end of JSON input"},
        {R"({"a":1} x)", {R"({"a":1})"}, "invalid character 'x' looking for beginning of value"},
        {R"({"a" 1})", {}, "invalid character '1' after object key"},
        {R"({"a":1,})", {}, "invalid character '}' looking for beginning of object key string"},
        {R"([1 2])", {}, "invalid character '2' after array element"},
        {"\"a\nb\"", {}, "invalid character '\\x0a' in string literal"},
        {R"("\x")", {}, "invalid character 'x' in string escape code"},
        {"01", {"0", "1"}, ""},
        {"-", {}, "unexpected end of JSON input"},
        {"nul", {}, "unexpected end of JSON input"},
        {"tru e", {}, "invalid character ' ' in literal true (expecting 'e')"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto values = readAll(c.input, &error);
        std::vector<std::string> written;
        for (const auto& v : values)
            written.push_back(json::write(v));
        EXPECT_EQ(written, c.values) << c.input;
        EXPECT_EQ(error, c.error) << c.input;
    }
}

TEST(JsonReader, DepthIsBounded) {
    std::string error;
    EXPECT_EQ(readAll(std::string(500, '[') + std::string(500, ']'), &error).size(), 1u);
    EXPECT_TRUE(readAll(std::string(100000, '['), &error).empty());
    EXPECT_EQ(error, "exceeded max depth");
}

// handle_connection on one end of a socket pair.
class Connection : public testing::Test {
  protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        peer = sv[0];
        server = std::thread(server::handle_connection, sv[1], nullptr);
    }
    void TearDown() override {
        ::close(peer);
        server.join();
    }
    int peer = -1;
    std::thread server;
};

struct ConnCase {
    const char* name;
    std::string input;
    std::vector<std::string> answers;  // titles in order; "-" = no_suggestion
    bool closes;                       // the engine ends the connection by itself
};

void PrintTo(const ConnCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectionCases : public Connection, public testing::WithParamInterface<ConnCase> {};

TEST_P(ConnectionCases, AnswersInOrder) {
    const auto& c = GetParam();
    ASSERT_TRUE(writeAll(peer, c.input));
    LineReader lines(peer);
    for (const auto& expected : c.answers) {
        const auto line = lines.next();
        ASSERT_TRUE(line.has_value()) << "missing answer " << expected;
        if (expected == "-") {
            EXPECT_EQ(*line, kNoSuggestion);
        } else {
            EXPECT_NE(line->find("\"title\":\"" + expected + "\""), std::string::npos) << *line;
        }
    }
    if (c.closes) {
        EXPECT_TRUE(lines.closedWithin());
    } else {
        EXPECT_FALSE(lines.next(200ms).has_value());
        EXPECT_FALSE(lines.closedWithin(0ms)) << "closed";
    }
    EXPECT_EQ(lines.pending(), "");
}

const std::string kNvm =
    R"({"type":"analyze","command":"nvm use 18","output":"bash: nvm: command not found","exit_code":127})";
const std::string kPerm =
    R"({"type":"analyze","command":"./x","output":"Permission denied","exit_code":126})";

INSTANTIATE_TEST_SUITE_P(
    Wire, ConnectionCases,
    testing::Values(
        ConnCase{"OtherTypeThenAnalyze",
                 R"({"type":"ping"})"
                 "\n" +
                     kNvm + "\n",
                 {"NVM não carregado"},
                 false},
        ConnCase{"TwoInOneWriteNoNewline",
                 kNvm + kPerm,
                 {"NVM não carregado", "Permissão negada"},
                 false},
        ConnCase{"TwoInOneWriteNewlines",
                 kNvm + "\n" + kPerm + "\n",
                 {"NVM não carregado", "Permissão negada"},
                 false},
        ConnCase{"MissingOutput", R"({"type":"analyze","command":"nvm use 18"})", {"-"}, false},
        ConnCase{"EmptyObject", "{}", {}, false},
        ConnCase{"NullIsSkipped", "null " + kPerm, {"Permissão negada"}, false},
        ConnCase{
            "UnknownKeysIgnored",
            R"({"type":"analyze","extra":{"deep":[1,{"x":null}]},"output":"ENOSPC","exit_code":-1})",
            {"Disco cheio detectado"},
            false},
        ConnCase{"CaseOfTypeMatters", R"({"type":"Analyze","output":"ENOSPC"})", {}, false},
        ConnCase{"InvalidUtf8Accepted",
                 "{\"type\":\"analyze\",\"command\":\"\xff\",\"output\":\"EACCES: permission "
                 "denied \xc3\"}",
                 {"Permissão negada"},
                 false},
        ConnCase{
            "MalformedCloses", kPerm + "{\"type\":analyze}" + kNvm, {"Permissão negada"}, true},
        ConnCase{"WrongFieldTypeCloses", R"({"type":"analyze","output":5})" + kNvm, {}, true},
        ConnCase{"FractionalExitCodeCloses",
                 R"({"type":"analyze","output":"x","exit_code":1.5})",
                 {},
                 true},
        ConnCase{"HugeExitCodeCloses",
                 R"({"type":"analyze","exit_code":9223372036854775808})",
                 {},
                 true},
        ConnCase{"TopLevelArrayCloses", "[" + kPerm + "]", {}, true},
        ConnCase{"TopLevelStringCloses", "\"analyze\" " + kPerm, {}, true},
        ConnCase{"GarbageCloses", "hello\n", {}, true}),
    [](const testing::TestParamInfo<ConnCase>& info) { return info.param.name; });

TEST_F(Connection, AnswersStillComeAfterThePeerStopsWriting) {
    ASSERT_TRUE(writeAll(peer, kNvm + kPerm));
    ::shutdown(peer, SHUT_WR);
    LineReader lines(peer);
    EXPECT_TRUE(lines.next().has_value());
    EXPECT_TRUE(lines.next().has_value());
    EXPECT_TRUE(lines.closedWithin());
}

TEST_F(Connection, BytesArrivingOneByOne) {
    const std::string input = kPerm + "\n" + kNvm;
    for (char ch : input)
        ASSERT_TRUE(writeAll(peer, std::string(1, ch)));
    LineReader lines(peer);
    const auto first = lines.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->find("Permissão negada"), std::string::npos);
    ASSERT_TRUE(lines.next().has_value());
}

TEST(Version, Resolution) {
    const struct {
        std::string text, module, revision;
        bool modified;
        std::string expected;
    } cases[] = {
        {"dev", "(devel)", "abcdef0123", true, "dev-abcdef0-dirty"},
        {"dev", "(devel)", "abcdef0123", false, "dev-abcdef0"},
        {"", "", "abc", true, "dev-abc-dirty"},
        {" 1.2.0 ", "0.1.0", "abcdef0123", true, "1.2.0"},
        {"dev", " 0.1.0\n", "abcdef0123", true, "0.1.0"},
        {"dev", "", "", true, "dev"},
        {"", "(devel)", "  ", false, "dev"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmd::resolve_version(c.text, {c.module, c.revision, c.modified}), c.expected)
            << c.text << "|" << c.module << "|" << c.revision;
    }
}

// What bash offers for a partial command line, using the generated script.
std::string bashCompletions(const std::string& words, int cword) {
    TempDir dir;
    { std::ofstream(dir / "c.bash") << *cmd::completion_script("bash"); }
    const std::string script = "source " + (dir / "c.bash") + "; COMP_WORDS=(" + words +
                               "); COMP_CWORD=" + std::to_string(cword) +
                               "; _kelvra_ai; echo \"${COMPREPLY[*]}\"";
    const std::string out = dir / "out";
    const std::string command = "bash -c '" + script + "' > " + out + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string text = readFile(out);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(Completion, BashOffersCommandsFlagsAndShells) {
    EXPECT_EQ(bashCompletions("kelvra-ai \"\"", 1), "serve help completion --help --version");
    EXPECT_EQ(bashCompletions("kelvra-ai se", 1), "serve");
    EXPECT_EQ(bashCompletions("kelvra-ai serve --", 2), "--socket --help");
    EXPECT_EQ(bashCompletions("kelvra-ai completion \"\"", 2), "bash zsh fish");
    EXPECT_EQ(bashCompletions("kelvra-ai help c", 2), "completion");
    for (const char* shell : {"zsh", "fish"}) {
        const auto s = cmd::completion_script(shell);
        ASSERT_TRUE(s.has_value());
        EXPECT_NE(s->find("kelvra-ai"), std::string::npos);
    }
    EXPECT_FALSE(cmd::completion_script("powershell").has_value());
}

}  // namespace
