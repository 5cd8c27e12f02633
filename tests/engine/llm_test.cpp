#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/json/json.hpp"
#include "ai/llm/client.hpp"
#include "support.hpp"

using namespace kelvra;
using namespace enginetest;
using llm::Client;

namespace {

const std::string kAnswer =
    R"({"title":"Comando não encontrado","description":"Erro de digitação","actions":[)"
    R"({"label":"Rodar git","command":"git status","risk":"low"},)"
    R"({"label":"Só olhar","command":"","risk":"medium"}]})";

std::string anthropicEnvelope(const std::string& text) {
    return R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-sonnet-4-20250514",)"
           R"("content":[{"type":"text","text":)" +
           nlohmann::json(text).dump() +
           R"(}],"stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":20}})";
}

std::string openAIEnvelope(const std::string& text) {
    return R"({"id":"chatcmpl-1","object":"chat.completion","model":"gpt-4o-mini","choices":[)"
           R"({"index":0,"message":{"role":"assistant","content":)" +
           nlohmann::json(text).dump() + R"(},"finish_reason":"stop"}]})";
}

// The user message as it appears inside the JSON body.
const std::string kUserJson =
    R"("Command: git psuh \u0026\u0026 ls\nError output:\ngit: 'psuh' is not a git command. \u003csee\u003e")";

class ModelService : public testing::Test {
  protected:
    MockProvider mock;
};

TEST_F(ModelService, AnthropicRequestBytesAndHeaders) {
    mock.reply({200, anthropicEnvelope(kAnswer)});
    Client client(llm::ProviderAnthropic, "sk-ant-secret", mock.url() + "/");
    const auto r = client.Analyze("git psuh && ls", "git: 'psuh' is not a git command. <see>");
    ASSERT_TRUE(r.ok()) << r.error;
    const auto reqs = mock.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& q = reqs[0];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.path, "/v1/messages");
    EXPECT_EQ(q.headers.at("content-type"), "application/json");
    EXPECT_EQ(q.headers.at("x-api-key"), "sk-ant-secret");
    EXPECT_EQ(q.headers.at("anthropic-version"), "2023-06-01");
    EXPECT_EQ(q.headers.count("authorization"), 0u);
    EXPECT_EQ(q.headers.count("expect"), 0u);
    // The prompt has no characters that the two JSON writers would escape differently.
    const std::string system = nlohmann::json(llm::kSystemPrompt).dump();
    EXPECT_EQ(q.body, R"({"max_tokens":1024,"messages":[{"content":)" + kUserJson +
                          R"(,"role":"user"}],"model":"claude-sonnet-4-20250514","system":)" +
                          system + "}");
    // The key travels in its header only.
    EXPECT_EQ(q.raw.find("sk-ant-secret"), q.raw.find("x-api-key: sk-ant-secret") + 11);
    EXPECT_EQ(q.raw.find("sk-ant-secret", q.raw.find("sk-ant-secret") + 1), std::string::npos);
}

TEST_F(ModelService, OpenAIRequestBytesAndHeaders) {
    mock.reply({200, openAIEnvelope(kAnswer)});
    Client client(llm::ProviderOpenAI, "sk-openai-secret", mock.url() + "/v1");
    const auto r = client.Analyze("git psuh && ls", "git: 'psuh' is not a git command. <see>");
    ASSERT_TRUE(r.ok()) << r.error;
    const auto q = mock.requests().at(0);
    EXPECT_EQ(q.path, "/v1/chat/completions");
    EXPECT_EQ(q.headers.at("content-type"), "application/json");
    EXPECT_EQ(q.headers.at("authorization"), "Bearer sk-openai-secret");
    EXPECT_EQ(q.headers.count("x-api-key"), 0u);
    EXPECT_EQ(q.headers.count("anthropic-version"), 0u);
    // The prompt has no characters that the two JSON writers would escape differently.
    const std::string system = nlohmann::json(llm::kSystemPrompt).dump();
    EXPECT_EQ(q.body, R"({"max_tokens":1024,"messages":[{"content":)" + system +
                          R"(,"role":"system"},{"content":)" + kUserJson +
                          R"(,"role":"user"}],"model":"gpt-4o-mini"})");
    EXPECT_EQ(q.raw.find("sk-openai-secret", q.raw.find("sk-openai-secret") + 1),
              std::string::npos);
}

TEST(ModelServiceText, SystemPromptBytes) {
    EXPECT_EQ(llm::kSystemPrompt.size(), 1260u);
    EXPECT_EQ(llm::kSystemPrompt.substr(0, 40), "You are an AI assistant embedded in a te");
    EXPECT_EQ(llm::kSystemPrompt.back(), '}');
    EXPECT_EQ(llm::kSystemPrompt.find('\r'), std::string::npos);
    EXPECT_NE(llm::kSystemPrompt.find("\n\nRules:\n- Always respond in Portuguese (pt-BR)\n"),
              std::string::npos);
}

TEST_F(ModelService, AnswersBecomeSuggestions) {
    // Both envelopes, fences, the second text block, and risk names mapped case-sensitively.
    const std::string risky =
        R"({"title":"T","description":"D","actions":[{"label":"a","command":"x","risk":"High"},)"
        R"({"label":"b","command":"y","risk":"critical"},{"label":"c","command":"z","risk":"medium"},)"
        R"({"label":"d","command":"w","risk":"high"},{"label":"e","command":"v","risk":"low"},)"
        R"({"label":"f","command":"u"}]})";
    const struct {
        const char* name;
        llm::Provider provider;
        std::string envelope;
        std::string title;
        std::vector<std::pair<std::string, bool>> risks;  // risk, requires confirmation
    } cases[] = {
        {"anthropic plain",
         llm::ProviderAnthropic,
         anthropicEnvelope(kAnswer),
         "Comando não encontrado",
         {{"low", false}, {"medium", true}}},
        {"openai plain",
         llm::ProviderOpenAI,
         openAIEnvelope(kAnswer),
         "Comando não encontrado",
         {{"low", false}, {"medium", true}}},
        {"json fence",
         llm::ProviderAnthropic,
         anthropicEnvelope("```json\n" + kAnswer + "\n```"),
         "Comando não encontrado",
         {{"low", false}, {"medium", true}}},
        {"bare fence",
         llm::ProviderOpenAI,
         openAIEnvelope("  ```\n" + kAnswer + "\n```\n"),
         "Comando não encontrado",
         {{"low", false}, {"medium", true}}},
        {"second block",
         llm::ProviderAnthropic,
         R"({"content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":)" +
             nlohmann::json(R"({"title":"second"})").dump() +
             R"(},{"type":"text","text":"third"}]})",
         "second",
         {}},
        {"risk mapping",
         llm::ProviderOpenAI,
         openAIEnvelope(risky),
         "T",
         {{"low", false},
          {"low", false},
          {"medium", true},
          {"high", true},
          {"low", false},
          {"low", false}}},
        {"first choice only",
         llm::ProviderOpenAI,
         R"({"choices":[{"message":{"content":"{\"title\":\"one\"}"}},{"message":{"content":"x"}}]})",
         "one",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mock.reply({200, c.envelope});
        Client client(c.provider, "k",
                      mock.url() + (c.provider == llm::ProviderOpenAI ? "/v1" : ""));
        const auto r = client.Analyze("cmd", "out");
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.value->Title, c.title);
        ASSERT_EQ(r.value->Actions.size(), c.risks.size());
        for (std::size_t i = 0; i < c.risks.size(); ++i) {
            EXPECT_EQ(r.value->Actions[i].Risk, c.risks[i].first) << i;
            EXPECT_EQ(r.value->Actions[i].RequiresConfirmation, c.risks[i].second) << i;
            EXPECT_TRUE(r.value->Actions[i].Description.empty());
            EXPECT_FALSE(r.value->Actions[i].UpdatesSessionEnv);
        }
    }
}

TEST_F(ModelService, ErrorTexts) {
    const std::string prose = "Claro! Aqui está: " + kAnswer;
    const struct {
        const char* name;
        llm::Provider provider;
        int status;
        std::string body;
        std::string error;  // exact, or a prefix when it ends in "*"
    } cases[] = {
        {"status 201", llm::ProviderAnthropic, 201, anthropicEnvelope(kAnswer),
         "api error 201: " + anthropicEnvelope(kAnswer)},
        {"status 500", llm::ProviderOpenAI, 500, R"({"error":"overloaded"})",
         R"(api error 500: {"error":"overloaded"})"},
        {"empty content", llm::ProviderAnthropic, 200, R"({"content":[]})", "empty response"},
        {"missing content", llm::ProviderAnthropic, 200, R"({"id":"x"})", "empty response"},
        {"empty choices", llm::ProviderOpenAI, 200, R"({"choices":[]})", "empty response"},
        {"no text block", llm::ProviderAnthropic, 200, R"({"content":[{"type":"tool_use"}]})",
         "no text in response"},
        {"empty message", llm::ProviderOpenAI, 200, R"({"choices":[{"message":{"content":""}}]})",
         "no text in response"},
        {"not json", llm::ProviderAnthropic, 200, "<html>bad gateway</html>",
         "parse api response: invalid character '<' looking for beginning of value"},
        {"wrong envelope type", llm::ProviderOpenAI, 200, R"({"choices":{"a":1}})",
         "parse api response: *"},
        {"prose before json", llm::ProviderAnthropic, 200, anthropicEnvelope(prose),
         "parse suggestion json: invalid character 'C' looking for beginning of value (raw: " +
             prose + ")"},
        {"trailing text", llm::ProviderOpenAI, 200, openAIEnvelope(kAnswer + " ok?"),
         "parse suggestion json: invalid character 'o' after top-level value (raw: " + kAnswer +
             " ok?)"},
        {"wrong field type", llm::ProviderOpenAI, 200, openAIEnvelope(R"({"title":5})"),
         "parse suggestion json: *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mock.reply({c.status, c.body});
        Client client(c.provider, "k",
                      mock.url() + (c.provider == llm::ProviderOpenAI ? "/v1" : ""));
        const auto r = client.Analyze("cmd", "out");
        ASSERT_FALSE(r.ok());
        if (c.error.back() == '*') {
            EXPECT_EQ(r.error.substr(0, c.error.size() - 1), c.error.substr(0, c.error.size() - 1))
                << r.error;
        } else {
            EXPECT_EQ(r.error, c.error);
        }
    }
}

TEST_F(ModelService, TimeLimitCoversTheWholeExchange) {
    mock.reply({200, anthropicEnvelope(kAnswer), 5s});
    Client client(llm::ProviderAnthropic, "k", mock.url(), 300ms);
    const auto start = Clock::now();
    const auto r = client.Analyze("cmd", "out");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.rfind("api call: ", 0), 0u) << r.error;
    EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
    EXPECT_LT(Clock::now() - start, 4s);
}

TEST(ModelServiceErrors, UnreachableAndUnknownProvider) {
    int port;
    {
        MockProvider gone;  // a port that was just free
        port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    Client refused(llm::ProviderOpenAI, "k", "http://127.0.0.1:" + std::to_string(port) + "/v1");
    const auto r = refused.Analyze("c", "o");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.rfind("api call: ", 0), 0u) << r.error;

    Client odd("gemini", "k");
    EXPECT_EQ(odd.Analyze("c", "o").error, "unknown provider: gemini");
}

TEST(ModelServiceSetup, ProviderFromEnvironment) {
    const struct {
        const char* anthropic;  // nullptr = unset
        const char* openai;
        const char* expected;  // nullptr = no client
    } cases[] = {
        {"a-key", "o-key", "anthropic"},
        {nullptr, "o-key", "openai"},
        {"", "o-key", "openai"},
        {"a-key", nullptr, "anthropic"},
        {"", "", nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        c.anthropic ? ::setenv("ANTHROPIC_API_KEY", c.anthropic, 1)
                    : ::unsetenv("ANTHROPIC_API_KEY");
        c.openai ? ::setenv("OPENAI_API_KEY", c.openai, 1) : ::unsetenv("OPENAI_API_KEY");
        const auto client = Client::New();
        if (!c.expected) {
            EXPECT_FALSE(client.has_value());
        } else {
            ASSERT_TRUE(client.has_value());
            EXPECT_EQ(client->ProviderName(), c.expected);
        }
    }
    ::unsetenv("ANTHROPIC_API_KEY");
    ::unsetenv("OPENAI_API_KEY");
}

TEST(ModelServiceSetup, Endpoints) {
    const struct {
        llm::Provider provider;
        const char* base;  // nullptr = variable unset
        std::string url;
    } cases[] = {
        {llm::ProviderAnthropic, nullptr, "https://api.anthropic.com/v1/messages"},
        {llm::ProviderOpenAI, nullptr, "https://api.openai.com/v1/chat/completions"},
        {llm::ProviderAnthropic, "http://proxy:8080/", "http://proxy:8080/v1/messages"},
        {llm::ProviderOpenAI, "http://localhost:11434/v1",
         "http://localhost:11434/v1/chat/completions"},
        {llm::ProviderAnthropic, "", "https://api.anthropic.com/v1/messages"},
    };
    for (const auto& c : cases) {
        const bool anthropic = c.provider == llm::ProviderAnthropic;
        ::unsetenv("ANTHROPIC_API_KEY");
        ::unsetenv("OPENAI_API_KEY");
        ::setenv(anthropic ? "ANTHROPIC_API_KEY" : "OPENAI_API_KEY", "k", 1);
        const char* var = anthropic ? "ANTHROPIC_BASE_URL" : "OPENAI_BASE_URL";
        c.base ? ::setenv(var, c.base, 1) : ::unsetenv(var);
        const auto client = Client::New();
        ASSERT_TRUE(client.has_value());
        EXPECT_EQ(client->endpoint(), c.url);
        ::unsetenv(var);
    }
    ::unsetenv("ANTHROPIC_API_KEY");
    ::unsetenv("OPENAI_API_KEY");
}

TEST(SuggestionParser, Cleaning) {
    const struct {
        std::string text;
        std::string titleOrError;
        bool ok;
    } cases[] = {
        {"", "no text in response", false},
        {"   ", "parse suggestion json: unexpected end of JSON input (raw: )", false},
        {"```json{\"title\":\"a\"}```", "a", true},
        {"```{\"title\":\"b\"}```", "b", true},
        {"\n```json\n{\"title\":\"c\"}\n```\n", "c", true},
        {"```", "parse suggestion json: unexpected end of JSON input (raw: )", false},
        {"{\"title\":\"d\",\"extra\":[1,{\"x\":null}]}", "d", true},
        {"null", "", true},
        {"[1]", "parse suggestion json: cannot unmarshal array into suggestion (raw: [1])", false},
        {"{\"actions\":[{\"label\":\"x\",\"command\":\"\"}]}", "", true},
    };
    for (const auto& c : cases) {
        const auto r = llm::parseSuggestionJSON(c.text);
        ASSERT_EQ(r.ok(), c.ok) << c.text << " -> " << r.error;
        EXPECT_EQ(c.ok ? r.value->Title : r.error, c.titleOrError) << c.text;
    }
    // An advice-only action stays in the record; the server drops it from the wire.
    EXPECT_EQ(llm::parseSuggestionJSON(cases[9].text).value->Actions.size(), 1u);
}

}  // namespace
